// OutputTarget: the output file, made beside its path or opened for appending, and its lock.
#include "OutputTarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace ZuzuvovOvav {

// The scan engine's stop request. The writers are also linked without the
// scan engine (their tests, small tools); there the flag does not exist and
// a wait for a lock ends by time only.
extern std::atomic<bool> gStopNow __attribute__((weak));

int OutputTarget::sLockWaitMs = -1;
void (*OutputTarget::sLockWaitNotice)(const std::string& path, const std::string& holder) = nullptr;

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTempRandom = 8;
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The longest name the folder takes (255 where it cannot tell).
size_t NameMax(const std::string& folder) {
  const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? size_t(max) : 255;
}

// The tag between a temporary's target name and its random letters: no
// hidden file of the user's is taken for a temporary of ours (they are
// removed when a killed run left them).
constexpr char kTempTag[] = ".quirel-";
constexpr size_t kTempTagSize = sizeof kTempTag - 1;

// The hidden temporary names of a target named `base` in `folder` are this
// prefix and kTempRandom letters or digits: the name is cut so that the
// whole fits any name that fits.
std::string TempPrefix(const std::string& folder, const std::string& base) {
  const size_t max = NameMax(folder);
  const size_t fixed = 1 + kTempTagSize + kTempRandom;
  const size_t keep = std::min<size_t>(200, max > fixed + 1 ? max - fixed : 1);
  return "." + base.substr(0, keep) + kTempTag;
}

// Whether `name` is the form of a hidden temporary of some target in its
// folder: TempPrefix of a name, then kTempRandom letters or digits.
bool TempName(const std::string& name) {
  if (name.size() < 2 + kTempTagSize + kTempRandom || name[0] != '.') return false;
  const size_t random = name.size() - kTempRandom;
  return name.compare(random - kTempTagSize, kTempTagSize, kTempTag) == 0 &&
         name.find_first_not_of(kNameChars, random) == std::string::npos;
}

// Whether the open file `fd` can be what a writer puts under a temporary
// name: empty, or a PDF or TIFF file as its first bytes show.
bool WriterContents(int fd) {
  char head[5] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n == 0) return true;
  return (n == 5 && std::memcmp(head, "%PDF-", 5) == 0) ||
         (n >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0));
}

// Removes the hidden temporaries of any target in `folder` that are this
// user's and locked by no one: the runs that made them have ended (a live
// run holds its temporary locked). A file of another program's that merely
// has such a name is told apart by its contents. Each is removed under its
// lock, and only when the name still leads to it.
void RemoveDeadTemporaries(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!TempName(name)) continue;
    const int fd = ::openat(dirfd(d), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st, now;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && WriterContents(fd) &&
        ::fstatat(dirfd(d), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
      ::unlinkat(dirfd(d), name.c_str(), 0);
    ::close(fd);
  }
  ::closedir(d);
}

void SyncFolder(const std::string& folder) {
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  // The rename has happened; a folder that cannot be synced (some file
  // systems refuse) leaves it as durable as the file system makes it.
  ::fsync(fd);
  ::close(fd);
}

// Who holds the lock on the file open as `fd`, from the kernel's list of
// locks: "quirel, process 4711", or empty when the list does not tell.
std::string LockHolder(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return "";
  FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return "";
  char line[256];
  long pid = 0;
  while (pid == 0 && std::fgets(line, sizeof line, locks)) {
    long p = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    char kind[16], mode[16], access[16];
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &p, &major, &minor, &inode) == 7 &&
        std::strcmp(kind, "FLOCK") == 0 && major == ::major(st.st_dev) && minor == ::minor(st.st_dev) &&
        inode == st.st_ino && p != ::getpid())
      pid = p;
  }
  std::fclose(locks);
  if (pid <= 0) return "";
  std::string name;
  if (FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
    char buf[64] = "";
    if (std::fgets(buf, sizeof buf, comm)) name.assign(buf, std::strcspn(buf, "\n"));
    std::fclose(comm);
  }
  return (name.empty() ? "" : name + ", ") + "process " + std::to_string(pid);
}

// Waits for the exclusive lock on `fd` as Lock says; `path` is the user's.
int WaitForLock(int fd, const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const bool bounded = OutputTarget::sLockWaitMs >= 0;
  const auto deadline = start + std::chrono::milliseconds(std::max(OutputTarget::sLockWaitMs, 0));
  auto pause = std::chrono::milliseconds(5);
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err == EINTR) continue;
    // File systems that cannot lock keep working as before, unlocked.
    if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL) return ENOLCK;
    if (err != EWOULDBLOCK) return err;
    const auto now = std::chrono::steady_clock::now();
    if (OutputTarget::StopRequested() || (bounded && now >= deadline)) return EWOULDBLOCK;
    if (!told && OutputTarget::sLockWaitNotice && now - start >= std::chrono::seconds(1)) {
      told = true;
      OutputTarget::sLockWaitNotice(path, LockHolder(fd));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

// Jobs making one new file run one after the other: a job waits for those
// whose hidden temporary of the file's name was there before it makes its
// own (a live job holds its temporary locked, and the file once it is in
// place, to its end). Jobs that begin at the same moment may miss each
// other; then the one whose first page comes later waits at that page for
// the other job to end (Commit), and replaces its file, as a new scan does.
int WaitForJobsMaking(const std::string& folder, const std::string& prefix, const std::string& path) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() == prefix.size() + kTempRandom && name.compare(0, prefix.size(), prefix) == 0 && TempName(name))
      names.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const int fd = OpenRetrying((folder + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st;
    const int err = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? WaitForLock(fd, path) : 0;
    ::close(fd);
    if (err != 0 && err != ENOLCK) return err;
  }
  return 0;
}

// Whether `path` leads to the file open as `fd`.
bool AtPath(int fd, const std::string& path) {
  struct stat open, there;
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &there) == 0 && open.st_dev == there.st_dev &&
         open.st_ino == there.st_ino;
}

// How often a lock is taken again on the file that replaced the one waited for.
constexpr int kReplacedRetries = 20;

}  // namespace

void OutputTarget::TellOnStandardError(const std::string& path, const std::string& holder) {
  std::fprintf(stderr, "Waiting for another program to finish writing '%s'...%s\n", path.c_str(),
               holder.empty() ? "" : (" (" + holder + "; Ctrl-C ends the wait)").c_str());
  std::fflush(stderr);
}

bool OutputTarget::StopRequested() { return &gStopNow != nullptr && gStopNow.load(); }

int OutputTarget::NameFits(const std::string& path, size_t* nameMax) {
  const std::string folder = FolderOf(path);
  const std::string base = BaseName(path);
  const std::string temp = folder + "/" + TempPrefix(folder, base) + std::string(kTempRandom, 'X');
  const size_t max = NameMax(folder);
  if (nameMax) *nameMax = max;
  if (base.size() > max || path.size() >= PATH_MAX || temp.size() >= PATH_MAX) return ENAMETOOLONG;
  return 0;
}

int OutputTarget::CreateLocked(const std::string& folder, const std::string& temp, bool* locked) {
  // The mode a new file gets under the umask. Made without a name, locked,
  // then named: no other run ever sees it unlocked.
  int fd = OpenRetrying(folder.c_str(), O_RDWR | O_TMPFILE, 0666);
  if (fd >= 0) {
    *locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
    const int err = errno;
    ::close(fd);
    // Without /proc the name cannot be given this way; the other errors
    // are the folder's.
    if (err != ENOENT && err != EPERM && err != EACCES) {
      errno = err;
      return -1;
    }
  }
  fd = OpenRetrying(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return fd;
  *locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Locked by another run that takes it for a dead one: it is about to go.
  if (!*locked && errno == EWOULDBLOCK) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  // Until it was locked, another run could take it for a dead one and
  // remove it: then another name is tried.
  struct stat own, named;
  if (::fstat(fd, &own) == 0 && (::lstat(temp.c_str(), &named) != 0 || named.st_ino != own.st_ino)) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

OutputTarget::~OutputTarget() { Close(); }

std::string OutputTarget::FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int OutputTarget::CreateNew(const std::string& path) {
  Close();
  // What is at the path now decides whether it may be replaced: a folder
  // or a device never, a file only when we could have written it anyway.
  // A link is replaced itself, never written through.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode)) {
      if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    } else if (!S_ISLNK(st.st_mode)) {
      return EINVAL;
    }
  } else if (errno != ENOENT) {
    return errno;
  }
  if (const int err = NameFits(path)) return err;
  const std::string folder = FolderOf(path);
  const std::string prefix = TempPrefix(folder, BaseName(path));
  // Another program's job making this file, then one on the file to be
  // replaced, ends first.
  mPath = path;  // also for the text of a failed wait
  if (const int err = WaitForJobsMaking(folder, prefix, path)) return err;
  if (const int err = HoldFileAtPath()) return err;
  // A hidden name beside the target, short enough for the folder's limit.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kNameChars - 2);
  RemoveDeadTemporaries(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder + "/" + prefix;
    for (size_t i = 0; i < kTempRandom; ++i) temp += kNameChars[pick(rng)];
    bool locked = false;
    const int fd = CreateLocked(folder, temp, &locked);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int err = errno;
      ReleaseOldFile();
      return err;
    }
    mFd = fd;
    mTempLocked = locked;
    mPath = path;
    mTempPath = temp;
    mRealPath.clear();
    return 0;
  }
  ReleaseOldFile();
  return EEXIST;
}

int OutputTarget::OpenExisting(const std::string& path) {
  Close();
  RemoveDeadTemporaries(FolderOf(path));
  const int fd = OpenRetrying(path.c_str(), O_RDWR);
  if (fd < 0) return errno;
  struct stat st;
  const int statErr = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (statErr != 0) {
    ::close(fd);
    return statErr;
  }
  // A link the user named is followed once: the pages go to the file it
  // leads to now, and that file is what must stay at its place.
  char* real = ::realpath(path.c_str(), nullptr);
  mRealPath = real ? real : path;
  std::free(real);
  mFd = fd;
  mPath = path;
  mTempPath.clear();
  mDev = st.st_dev;
  mIno = st.st_ino;
  return 0;
}

int OutputTarget::Commit() {
  if (mFd < 0) return EBADF;
  if (mTempPath.empty()) return 0;
  if (::fsync(mFd) != 0) return errno;
  struct stat st;
  for (int attempt = 0;; ++attempt) {
    // What is at the path now is replaced only once no other job writes it:
    // a file made there since the opening is waited for too.
    if (mOldFd < 0 || !AtPath(mOldFd, mPath)) {
      ReleaseOldFile();
      if (const int err = HoldFileAtPath()) return err;
    }
    const bool there = ::lstat(mPath.c_str(), &st) == 0;
    if (there && S_ISREG(st.st_mode)) TakeOverAttributes(st);
    // Where nothing was, the name is taken only while it is still free: a
    // job that made its file there at the same moment is waited for.
    int rc = there ? ::rename(mTempPath.c_str(), mPath.c_str())
                   : ::renameat2(AT_FDCWD, mTempPath.c_str(), AT_FDCWD, mPath.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && !there && (errno == EINVAL || errno == ENOSYS)) rc = ::rename(mTempPath.c_str(), mPath.c_str());
    if (rc == 0) break;
    if (errno != EEXIST || there || attempt == kReplacedRetries) return errno;
  }
  ReleaseOldFile();
  SyncFolder(FolderOf(mPath));
  mTempPath.clear();
  mRealPath = mPath;
  // Under its own name the file stays locked for the rest of the job.
  if (mTempLocked) mLocked = mHeld = true;
  mTempLocked = false;
  if (::fstat(mFd, &st) == 0) {
    mDev = st.st_dev;
    mIno = st.st_ino;
  }
  return 0;
}

void OutputTarget::TakeOverAttributes(const struct stat& old) {
  struct stat own;
  if (::fstat(mFd, &own) != 0) return;
  // The group, when this user may give the file that group; otherwise the
  // group's bits would grant the user's own group what was the other's.
  const bool sameGroup = own.st_gid == old.st_gid || ::fchown(mFd, uid_t(-1), old.st_gid) == 0;
  mode_t mode = old.st_mode & 0777;  // set-id and sticky bits are not handed on
  if (!sameGroup) mode &= ~mode_t(070);
  ::fchmod(mFd, mode);
  if (!sameGroup) return;
  // The access ACL (which names its group entries against that group).
  char acl[4096];
  const ssize_t n = ::lgetxattr(mPath.c_str(), kAccessAcl, acl, sizeof acl);
  if (n > 0) ::fsetxattr(mFd, kAccessAcl, acl, size_t(n), 0);
}

int OutputTarget::Lock() {
  if (mFd < 0) return EBADF;
  if (mLocked) return 0;
  const int err = WaitForLock(mFd, mPath);
  if (err == ENOLCK) return 0;
  if (err == 0) mLocked = true;
  return err;
}

void OutputTarget::Unlock() {
  if (!mLocked || mHeld) return;
  // A temporary file keeps its own lock until it is moved into place.
  if (!mTempLocked) ::flock(mFd, LOCK_UN);
  mLocked = false;
}

int OutputTarget::Hold() {
  for (int attempt = 0;; ++attempt) {
    if (const int err = Lock()) return err;
    if (!mLocked || CheckStillAtPath() == 0 || attempt == kReplacedRetries) {
      mHeld = true;
      return 0;
    }
    // The program we waited for replaced the file: the job goes to the
    // file at the path now.
    const std::string path = mPath;
    Close();
    if (const int err = OpenExisting(path)) return err;
  }
}

int OutputTarget::HoldFileAtPath() {
  for (int attempt = 0; attempt <= kReplacedRetries; ++attempt) {
    // Nothing there, or a link (replaced itself, never written through).
    const int fd = OpenRetrying(mPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return 0;
    }
    const int err = WaitForLock(fd, mPath);
    if (err != 0 && err != ENOLCK) {
      ::close(fd);
      return err;
    }
    if (AtPath(fd, mPath)) {
      mOldFd = fd;
      return 0;
    }
    ::close(fd);
  }
  return 0;
}

void OutputTarget::ReleaseOldFile() {
  if (mOldFd >= 0) ::close(mOldFd);
  mOldFd = -1;
}

int OutputTarget::CheckStillAtPath() const {
  if (mFd < 0) return EBADF;
  if (!mTempPath.empty()) return 0;
  struct stat st;
  if (::stat(mRealPath.c_str(), &st) != 0) return errno == ENOENT ? ESTALE : errno;
  return st.st_dev == mDev && st.st_ino == mIno ? 0 : ESTALE;
}

int64_t OutputTarget::Size() const {
  struct stat st;
  return mFd >= 0 && ::fstat(mFd, &st) == 0 ? int64_t(st.st_size) : -1;
}

int OutputTarget::Close() {
  if (mFd < 0) return 0;
  // The name goes first, while the file is still locked.
  if (!mTempPath.empty()) ::unlink(mTempPath.c_str());
  ReleaseOldFile();
  mTempLocked = false;
  mHeld = false;
  Unlock();
  const int rc = ::close(mFd);
  mFd = -1;
  mTempPath.clear();
  mRealPath.clear();
  return rc == 0 ? 0 : errno;
}

std::string OutputTarget::WithCause(const std::string& sentence, const std::string& cause) {
  if (cause.empty()) return sentence;
  const bool named = cause.rfind("libtiff", 0) == 0;
  return sentence + (named ? " " : " The system reports: ") + cause + ".";
}

std::string OutputTarget::LockFailureText(int err) const {
  if (err == EWOULDBLOCK) return "Target file '" + mPath + "' is in use by another program.";
  return "Could not lock target file '" + mPath + "' (" + std::strerror(err) + ").";
}

std::string OutputTarget::ReplacedText() const {
  return "Target file '" + mPath + "' was replaced or removed by another program.";
}

}  // namespace ZuzuvovOvav

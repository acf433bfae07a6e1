// Installing the command-line tool into /usr/local/bin with administrator rights (pkexec).
#include "InstallCmdLine.h"

#include <QProcess>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FrontendLog.h"

namespace {

// Reads a whole file; 0 or the errno of the failure.
int ReadAll(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out->append(buf, size_t(n));
  }
  ::close(fd);
  return 0;
}

}  // namespace

int32_t PkexecAuthorization::RunWithPrivileges(const std::string& prompt, const std::vector<std::string>& command,
                                               const std::string& input, int32_t* exitStatus) {
  // pkexec shows the polkit agent's own dialog, which names the program
  // and its arguments; the reason is written to the log.
  quirel::frontend::Log("%s", prompt.c_str());
  QStringList args;
  for (const std::string& a : command) args << QString::fromStdString(a);
  QProcess pkexec;
  // Standard error is kept: it says why pkexec or the command failed.
  pkexec.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  // mReason is cleared before the run, so a reason left from an earlier run is never reported for
  // this one.
  mReason.clear();
  pkexec.start(QString::fromStdString(program), args);
  if (!pkexec.waitForStarted(-1)) {
    mReason = program + ": " + pkexec.errorString().toStdString();
    return errAuthorizationToolExecuteFailure;
  }
  // The tool's bytes go in whole, then the write channel is closed so the command sees end of
  // input; without the close it would wait for more.
  pkexec.write(input.data(), qint64(input.size()));
  pkexec.closeWriteChannel();
  pkexec.waitForFinished(-1);
  mReason = QString::fromLocal8Bit(pkexec.readAllStandardError()).trimmed().toStdString();
  if (pkexec.exitStatus() != QProcess::NormalExit) return errAuthorizationToolExecuteFailure;
  // Any other code comes back as success, with the code as the command's status: an install that
  // exits with 1 gives errAuthorizationSuccess and *exitStatus 1.
  switch (pkexec.exitCode()) {
    case 126:
      return errAuthorizationCanceled;
    case 127:
      return errAuthorizationDenied;
    default:
      *exitStatus = pkexec.exitCode();
      return errAuthorizationSuccess;
  }
}

std::vector<std::string> InstallCommand(const InstallPaths& paths) {
  // -T takes the last argument as the file's name, never as a folder to copy into; /dev/stdin
  // makes the source the bytes RunWithPrivileges writes.
  return {"/usr/bin/install", "-D", "-m", "0755", "-o", "root", "-g", "root", "-T", "/dev/stdin", paths.installedTool()};
}

int32_t InstallCmdLine(AdminAuthorization& auth, const InstallPaths& paths, std::string* installedAt) {
  struct stat bundleStat {};
  // Any stat failure, not only a missing file, is reported as fnfErr.
  if (paths.bundleTool.empty() || ::stat(paths.bundleTool.c_str(), &bundleStat) != 0) return fnfErr;
  // The installation made the bundle's tool a link to the tool it installed.
  struct stat link {};
  // lstat looks at the link itself, where stat above followed it; realpath then resolves the whole
  // chain of links.
  if (::lstat(paths.bundleTool.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(paths.bundleTool.c_str(), nullptr)) {
      if (installedAt) *installedAt = real;
      std::free(real);
      return 0;
    }
  }
  std::string tool;
  // From here on only these bytes are checked, compared and installed.
  if (int err = ReadAll(paths.bundleTool, &tool)) return err;
  // rfind at position 0 tests a prefix: the bytes must start with 0x7F "ELF" or "#!".
  if (tool.rfind("\x7f" "ELF", 0) != 0 && tool.rfind("#!", 0) != 0) return ENOEXEC;

  const std::string target = paths.installedTool();
  struct stat targetStat {};
  const bool installed = ::stat(target.c_str(), &targetStat) == 0;
  // Only a same-size file is read and compared; a different size goes straight to installing.
  if (installed && size_t(targetStat.st_size) == tool.size()) {
    std::string theirs;
    if (int err = ReadAll(target, &theirs)) return err;
    if (theirs == tool) return 0;
  }

  int32_t last = 0;
  const int32_t status = auth.RunWithPrivileges(installed ? kPromptUpdate : kPromptInstall, InstallCommand(paths), tool, &last);
  if (status != errAuthorizationSuccess) return status;
  if (last != 0) return last;
  std::string written;
  // A read failure or any differing byte in the read-back copy gives EIO.
  if (ReadAll(target, &written) != 0 || written != tool) return EIO;
  return 0;
}

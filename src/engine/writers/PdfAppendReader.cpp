// The PDF append reader's checks that decide whether a target may be
// appended to: the header, which update is the file's newest and whether
// it is sound, and the reading kept for the next opening of the same file.
#include "PdfAppendReader.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "PdfReadText.h"

namespace ZuzuvovOvav {

using namespace pdfread;

namespace {

constexpr const char* kNoEofText = "Target file does not end with a proper PDF EOF.";
constexpr const char* kNoStartText = "Start of xref table not found in target file.";
// What follows the text of a check when the newest update is unsound.
constexpr const char* kCutText =
    " Its last update is cut short: after its last %%EOF there is no complete cross-reference section and trailer, "
    "and PDF readers may show pages from it that an append would lose.";
constexpr const char* kDamagedText =
    " Its cross-reference sections are damaged, and PDF readers, which repair them as they read, may show pages "
    "that an append would lose.";
constexpr const char* kRepairText = " Repair it with 'qpdf in.pdf out.pdf' and append to the repaired file.";


// The file a reading was kept for: the same inode, length and times. A
// write sets both times to the moment it happens, so a file whose
// modification time is settled (below) and still the same was not written;
// the change time, compared too, tells of times set back by hand.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileKey& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// A file's times only prove that it is unchanged when they are older than
// the clock's granularity: a file changed a moment ago may change again
// within the same tick. One second is far beyond it.
bool Settled(const timespec& t) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return t.tv_sec + 1 < now.tv_sec;
}

struct Kept {
  std::mutex lock;
  FileKey key;
  std::unique_ptr<PdfAppendReader> reader;
};

Kept& KeptReading() {
  static Kept kept;
  return kept;
}


}  // namespace

bool PdfAppendReader::Read(std::istream& in, int64_t fileLen) {
  mIn = &in;
  mFd = -1;
  mFileLen = fileLen;
  return ReadAll();
}

bool PdfAppendReader::Read(int fd, int64_t fileLen) {
  mIn = nullptr;
  mFd = fd;
  mFileLen = fileLen;
  return ReadAll();
}

bool PdfAppendReader::ReadTarget(int fd, int64_t fileLen) {
  if (fileLen < 0) return Fail("Could not open PDF file for appending.");
  if (fileLen == 0) return true;
  if (fileLen < kMinFileLen) return Fail("Target file cannot be a well-formed PDF file (too short).");
  struct stat st {};
  FileKey key;
  const bool keyed = ::fstat(fd, &st) == 0 && st.st_size == fileLen && Settled(st.st_mtim);
  if (keyed) key = FileKey{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  Kept& kept = KeptReading();
  if (keyed) {
    // Taken, not copied: the next reading (another file, or this one
    // changed) is the reader's own again.
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.reader && kept.key == key) {
      *this = std::move(*kept.reader);
      kept.reader.reset();
      mFd = fd;
      return true;
    }
  }
  if (!Read(fd, fileLen)) return false;
  if (keyed) {
    auto copy = std::make_unique<PdfAppendReader>();
    std::string buf = std::move(mBuf);
    *copy = *this;
    mBuf = std::move(buf);
    copy->mFd = -1;
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.key = key;
    kept.reader = std::move(copy);
  }
  return true;
}

bool PdfAppendReader::ReadAll() {
  mStopped = mRefused = mOwnUpdateLeftOut = false;
  mNotice.clear();
  mSubsections.clear();
  mBuf.clear();
  mBufStart = 0;
  if (!(CheckPdfHeader() && CheckPdfEof() && ReadLastPdfTrailer() && ReadLastRoot() && ReadLastPages()))
    return false;
  if (mOwnUpdateLeftOut)
    mNotice = "the page that a killed run was writing at its end was never finished and is left out; the new pages "
              "follow its " + std::to_string(mOldPageCount) + (mOldPageCount == 1 ? " page." : " pages.");
  return true;
}

bool PdfAppendReader::CheckPdfHeader() {
  std::string head(View(0, 8));
  const size_t eol = head.find_first_of("\r\n");
  if (eol != npos) head.resize(eol);
  if (head.compare(0, 5, "%PDF-") != 0)
    return Fail("Target file does not start with a proper PDF version tag.");
  const bool ok = head.size() >= 8 && head[5] >= '1' && head[5] <= '9' && head[6] == '.' &&
                  (head[5] > '1' || head[7] > '2');
  if (!ok) return Fail("Target file format is too old (PDF 1.3 or newer is required).");
  return true;
}

bool PdfAppendReader::CheckPdfEof() {
  // A file without any "%%EOF" may still be whole but for its end; the
  // newest update decides (ReadLastPdfTrailer).
  mEofPos = FindEofBefore(mFileLen);
  return !mStopped || Fail("");
}

int64_t PdfAppendReader::LineEndAfter(int64_t eof) {
  const std::string_view after = View(eof + 5, 2);
  return eof + 5 + (after == "\r\n" ? 2 : !after.empty() && (after[0] == '\r' || after[0] == '\n') ? 1 : 0);
}

bool PdfAppendReader::OwnUpdateAfter(int64_t eof) {
  const std::string_view head = View(eof + 5, 64);
  size_t p = 0;
  SkipBlanks(head, &p);
  if (head.substr(p, kUpdateMark.size()) == kUpdateMark) return true;
  // A run killed after it had put the end in place but before the first
  // byte of its page leaves the page's place a hole of zero bytes.
  size_t q = 0;
  while (q < head.size() && (head[q] == '\r' || head[q] == '\n')) ++q;
  return q < head.size() && std::all_of(head.begin() + q, head.end(), [](char c) { return c == '\0'; });
}

int64_t PdfAppendReader::StartxrefOfCutEnd(int64_t from) {
  const int64_t at = FindStartxref(from, mFileLen);
  if (at < 0) return -1;
  // "startxref", its number, and no more than the first bytes of "%%EOF".
  const std::string_view rest = View(at + 9, mFileLen - at - 9);
  size_t p = 0;
  SkipBlanks(rest, &p);
  bool digits = false;
  ReadDecimal(rest, &p, &digits);
  SkipBlanks(rest, &p);
  const std::string_view cut = rest.substr(p);
  return digits && cut.size() < 5 && std::string_view("%%EOF").substr(0, cut.size()) == cut ? at : -1;
}

bool PdfAppendReader::ReadLastPdfTrailer() {
  // The newest update is what follows the "%%EOF" before it. It is read
  // when it ends in its "%%EOF" (blanks after it aside), or when it is
  // whole but for that "%%EOF". Otherwise it is unsound and the file is
  // refused: PDF readers may show pages from it that an append on top of
  // the update before would drop. (Our writer's updates are never cut
  // short so: a killed run leaves the end of the update before in place,
  // see NoteOwnUpdateLeftOut.)
  const int64_t eof = mEofPos;
  bool ended = false;
  if (eof >= 0 && mFileLen - eof - 5 <= kWindowSize) {
    const std::string_view trailing = View(eof + 5, mFileLen - eof - 5);
    ended = std::all_of(trailing.begin(), trailing.end(), Blank);
  }
  if (ended) {
    if (!ReadUpdate(FindStartxref(0, eof), LineEndAfter(eof))) return false;
    NoteOwnUpdateLeftOut(eof);
    return true;
  }
  if (const int64_t startxref = StartxrefOfCutEnd(eof < 0 ? 0 : eof + 5); startxref >= 0)
    return ReadUpdate(startxref, mFileLen);
  return Fail(std::string(kNoEofText) + kCutText + kRepairText);
}

bool PdfAppendReader::ReadUpdate(int64_t startxref, int64_t updateEnd) {
  if (startxref < 0) return Fail(std::string(kNoStartText) + kDamagedText + kRepairText);
  if (ReadChain(startxref, updateEnd)) return true;
  return mStopped || mRefused ? false : Fail(mErrorMsg + kDamagedText + kRepairText);
}

void PdfAppendReader::NoteOwnUpdateLeftOut(int64_t eof) {
  // The writer puts the end of the update before at the place of its
  // update's end before it writes the update (see ImageWriterPdf.h); a run
  // killed then leaves its unfinished page between the "%%EOF" of the
  // update before and that copy of its end, which points back over it.
  const int64_t before = FindEofBefore(eof, mPrevXref);
  if (before >= 0 && OwnUpdateAfter(before)) mOwnUpdateLeftOut = true;
}

}  // namespace ZuzuvovOvav

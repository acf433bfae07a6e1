// The PDF append reader's tail and cross-reference chain: the block cache
// over the file, the search for an update's end, and the sections and
// trailers of a /Prev chain.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <limits>
#include <set>

#include "PdfAppendReader.h"
#include "PdfReadText.h"

namespace ZuzuvovOvav {

using namespace pdfread;

// The scan engine's stop request; absent (null) where the writers are
// linked without the engine (their tests, small tools).
extern std::atomic<bool> gStopNow __attribute__((weak));

namespace {

constexpr const char* kStoppedText = "Reading of the target file was stopped.";
// Blocks of the file read at a time, and how far reading on from the end
// of what is held may read ahead.
constexpr int64_t kBlock = 4096;
constexpr int64_t kMaxAhead = 256 * 1024;
// Older trailers are parsed from what is held of the file, at least this
// much, and from a whole window only when that is not enough.
constexpr int64_t kSmallWindow = 512;

bool StopRequested() { return &gStopNow != nullptr && gStopNow.load(); }

bool DigitByte(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads a section byte by byte through the reader's block cache.
class PdfAppendReader::Cursor {
 public:
  Cursor(PdfAppendReader* reader, int64_t pos) : mReader(reader), mPos(pos) {}

  // The byte at the position, -1 at the end of the file (or after a stop).
  int Peek() {
    if (mFills != mReader->mBufFills || mPos < mStart || mPos - mStart >= int64_t(mChunk.size())) {
      mChunk = mReader->ViewFrom(mPos, 1);
      mStart = mPos;
      mFills = mReader->mBufFills;
      if (mChunk.empty()) return -1;
    }
    return static_cast<unsigned char>(mChunk[size_t(mPos - mStart)]);
  }
  void Next() { ++mPos; }
  int64_t Pos() const { return mPos; }

  void SkipBlanks() {
    for (int b = Peek(); b >= 0 && b < '!'; b = Peek()) Next();
  }
  // Decimal digits, saturating like ReadDecimal.
  int64_t Decimal() {
    constexpr int64_t kCap = std::numeric_limits<int64_t>::max() / 10 - 10;
    int64_t v = 0;
    for (int b = Peek(); DigitByte(b); b = Peek()) {
      if (v < kCap) v = v * 10 + (b - '0');
      Next();
    }
    return v;
  }
  // One cross-reference entry: offset, generation, type byte, with any
  // blanks and line ends between and after them.
  void Entry(int64_t* offset, int64_t* gen, int* type) {
    *offset = Decimal();
    SkipBlanks();
    *gen = Decimal();
    SkipBlanks();
    *type = Peek();
    if (*type >= 0) Next();
    SkipBlanks();
  }

 private:
  PdfAppendReader* mReader;
  int64_t mPos;
  std::string_view mChunk;
  int64_t mStart = 0;
  uint64_t mFills = ~uint64_t(0);
};

bool PdfAppendReader::Refuse(const std::string& text) {
  mRefused = true;
  return Fail(text);
}

bool PdfAppendReader::Fail(const std::string& text) {
  mErrorMsg = mStopped ? kStoppedText : text;
  return false;
}

size_t PdfAppendReader::ReadRaw(int64_t offset, char* to, size_t len) {
  if (mFd >= 0) {
    size_t got = 0;
    while (got < len) {
      const ssize_t n = ::pread(mFd, to + got, len - got, offset + int64_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    return got;
  }
  mIn->clear();
  mIn->seekg(offset);
  mIn->read(to, std::streamsize(len));
  return size_t(std::max<std::streamsize>(mIn->gcount(), 0));
}

std::string_view PdfAppendReader::View(int64_t offset, int64_t len) {
  return ViewFrom(offset, len).substr(0, size_t(std::max<int64_t>(len, 0)));
}

std::string_view PdfAppendReader::ViewFrom(int64_t offset, int64_t atLeast) {
  if (mStopped || offset < 0 || offset >= mFileLen || atLeast <= 0) return {};
  const int64_t len = std::min(atLeast, mFileLen - offset);
  const int64_t held = int64_t(mBuf.size());
  if (offset < mBufStart || offset + len > mBufStart + held) {
    if (mStoppable && StopRequested()) {
      mStopped = true;
      return {};
    }
    // Reading on from the end of what is held (a long section) reads
    // further ahead each time; any other place reads the blocks around it,
    // since the next section of a chain usually lies just before.
    int64_t start = offset / kBlock * kBlock;
    int64_t end = (offset + len + kBlock - 1) / kBlock * kBlock;
    if (held > 0 && offset >= mBufStart && offset <= mBufStart + held) {
      end = std::max(end, start + std::min(2 * held, kMaxAhead));
    } else {
      start = std::max<int64_t>(0, start - 2 * kBlock);
      end += kBlock;
    }
    end = std::min(mFileLen, end);
    mBuf.clear();
    mBuf.resize(size_t(end - start));
    mBuf.resize(ReadRaw(start, mBuf.data(), mBuf.size()));
    mBufStart = start;
    ++mBufFills;
  }
  const int64_t at = offset - mBufStart;
  if (at >= int64_t(mBuf.size())) return {};
  return std::string_view(mBuf).substr(size_t(at));
}

int64_t PdfAppendReader::FindEofBefore(int64_t before, int64_t notBefore) {
  constexpr int64_t kStep = 64 * 1024;
  notBefore = std::max<int64_t>(notBefore, 0);
  for (int64_t end = std::min(before, mFileLen); end > notBefore;) {
    const int64_t start = std::max<int64_t>(notBefore, end - kStep);
    // Four bytes more, for a mark that starts just before `end`.
    const std::string_view w = View(start, end - start + 4);
    if (mStopped) return -1;
    const size_t at = w.rfind("%%EOF", size_t(end - start - 1));
    if (at != npos) return start + int64_t(at);
    end = start;
  }
  return -1;
}

int64_t PdfAppendReader::FindForward(int64_t from, int64_t reach, std::string_view word) {
  const int64_t limit = std::min(mFileLen, from + reach);
  const int64_t overlap = int64_t(word.size()) - 1;
  for (int64_t at = from; at < limit;) {
    // What is held already, at least the word's length.
    std::string_view w = ViewFrom(at, std::min(int64_t(word.size()), limit - at));
    w = w.substr(0, size_t(std::min(int64_t(w.size()), limit - at)));
    if (int64_t(w.size()) < int64_t(word.size())) break;
    const size_t found = w.find(word);
    if (found != npos) return at + int64_t(found);
    at += int64_t(w.size()) - overlap;
  }
  return -1;
}

bool PdfAppendReader::ReadChain(int64_t startxref, int64_t updateEnd) {
  mRefused = false;
  mSubsections.clear();
  mObjNumBase = 0;
  mLastTrailer.clear();
  mTrailerEntries.clear();
  const std::string_view number = View(startxref + 9, 64);
  size_t p = 0;
  SkipBlanks(number, &p);
  mPrevXref = ReadDecimal(number, &p);

  // A damaged or hostile file may lead the /Prev chain back to a section
  // already read. A chain that only goes back in the file cannot loop, so
  // only the sections reached by a step forward (or in place) are noted:
  // every loop holds such a step, and its section comes round again.
  std::set<int64_t> reachedForward;
  int64_t offset = mPrevXref;
  bool newest = true;
  for (;;) {
    int64_t prev = -1;
    if (!ReadPdfTrailer(offset, newest, &prev)) return false;
    if (prev < 0) break;
    if (prev >= offset && !reachedForward.insert(prev).second)
      return Fail("Xref sections of target file refer back to each other (/Prev loop).");
    offset = prev;
    newest = false;
  }
  mCompleteLen = updateEnd;
  return true;
}

int64_t PdfAppendReader::FindStartxref(int64_t from, int64_t before) {
  from = std::max(from, before - kStartxrefReach);
  if (from >= before) return -1;
  const size_t p = View(from, before - from).rfind("startxref");
  return p == npos ? -1 : from + int64_t(p);
}

bool PdfAppendReader::XrefStreamAt(int64_t offset) {
  // "n g obj" and a stream dictionary of /Type /XRef.
  const std::string_view w = View(offset, 1024);
  size_t p = 0;
  for (int number = 0; number < 2; ++number) {
    bool digits = false;
    ReadDecimal(w, &p, &digits);
    if (!digits) return false;
    SkipBlanks(w, &p);
  }
  if (w.substr(p, 3) != "obj") return false;
  const size_t type = w.find("/Type", p);
  if (type == npos) return false;
  p = type + 5;
  SkipBlanks(w, &p);
  const std::string_view name = w.substr(p, 5);
  return name == "/XRef" && (p + 5 == w.size() || !std::isalnum(static_cast<unsigned char>(w[p + 5])));
}

bool PdfAppendReader::ReadPdfTrailer(int64_t offset, bool newest, int64_t* prev) {
  if (View(offset, 4) != "xref") {
    const char* const head = "Head of xref table not found in target file where indicated.";
    if (!XrefStreamAt(offset)) return Fail(head);
    return Refuse(std::string(head) +
                  " The file uses a compressed cross-reference stream (PDF 1.5 or later), which cannot be appended "
                  "to. Rewrite it with 'qpdf --object-streams=disable in.pdf out.pdf' and append to the new file.");
  }
  Cursor c(this, offset + 4);
  c.SkipBlanks();
  while (DigitByte(c.Peek())) {
    if (!ParseXrefsSub(c)) return false;
    c.SkipBlanks();
  }
  if (mStopped) return Fail("");
  return ParsePdfTrailer(c.Pos(), newest, prev);
}

bool PdfAppendReader::ParseXrefsSub(Cursor& c) {
  const int64_t first = c.Decimal();
  c.SkipBlanks();
  const int64_t count = c.Decimal();
  c.SkipBlanks();
  // Both numbers come from the file: compare without adding them, so that
  // huge values cannot overflow.
  if (first < 0 || count < 0 || first > kMaxObjNum + 1 || count > kMaxObjNum + 1 - first)
    return Refuse("Xref table of target file lists an object number out of range.");
  if (count > 0) {
    if (mSubsections.size() >= kMaxSubsections)
      return Refuse("Xref tables of target file have too many subsections.");
    mSubsections.push_back(Subsection{static_cast<int32_t>(first), static_cast<int32_t>(count), c.Pos()});
  }
  for (int64_t i = 0; i < count && c.Peek() >= 0; ++i) {
    int64_t offset, gen;
    int type;
    c.Entry(&offset, &gen, &type);
    // The update refers to objects by these numbers and frees the old
    // Catalog at its generation + 1: keep them in the format's range.
    if (type == 'n' && gen > kMaxGen)
      return Refuse("Xref table of target file lists a generation number out of range.");
  }
  mObjNumBase = std::max(mObjNumBase, static_cast<int32_t>(first + count));
  return true;
}

bool PdfAppendReader::FindObject(int32_t num, ObjDescT* desc) {
  for (const Subsection& s : mSubsections) {
    if (num < s.mFirst || int64_t(num) - s.mFirst >= s.mCount) continue;
    // The first subsection that lists the number decides, in use or free.
    Cursor c(this, s.mEntries);
    int64_t offset = 0, gen = 0;
    int type = -1;
    for (int64_t i = 0; i <= int64_t(num) - s.mFirst; ++i) {
      if (c.Peek() < 0) return false;
      c.Entry(&offset, &gen, &type);
    }
    if (type != 'n') return false;
    *desc = ObjDescT{offset, static_cast<int32_t>(gen), true};
    return true;
  }
  return false;
}

bool PdfAppendReader::ParsePdfTrailer(int64_t from, bool newest, int64_t* prev) {
  const int64_t t = FindForward(from, kWindowSize, "trailer");
  if (t < 0) return Fail("Trailer tag not found in target file.");
  PdfDict dict;
  PdfDict entries;
  std::string error;
  // Only the newest trailer's entries are copied into the update; older
  // trailers give no more than /Size, /Prev and /Encrypt and are read flat,
  // from a small window first.
  std::string_view dw = newest ? View(t + 7, kWindowSize) : ViewFrom(t + 7, kSmallWindow);
  dw = dw.substr(0, size_t(kWindowSize));
  bool parsed = ParseDictionary(dw, &dict, &error);
  if (!parsed && !newest && int64_t(dw.size()) < kWindowSize && t + 7 + int64_t(dw.size()) < mFileLen) {
    dw = View(t + 7, kWindowSize);
    parsed = ParseDictionary(dw, &dict, &error);
  }
  if (!parsed) return Fail(error);
  if (newest && !FlatReadingIsFaithful(dw, dict, &entries))
    return Refuse(
        "The trailer dictionary of the target file holds entries that cannot be carried over "
        "(nested dictionary, string or comment).");
  if (newest) {
    mLastTrailer = dict;
    mTrailerEntries = entries;
  }
  if (!dict.count("/Size")) return Fail("Trailer dictionary has no /Size key.");
  if (newest && !dict.count("/Root")) return Fail("Trailer dictionary has no /Root key.");
  if (dict.count("/Encrypt")) return Refuse("Cannot append to a protected PDF.");
  const auto it = dict.find("/Prev");
  *prev = it == dict.end() ? -1 : DecimalValue(it->second);
  return true;
}

}  // namespace ZuzuvovOvav

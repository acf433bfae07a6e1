// Several writers appending to one file at the same time, and appends that
// meet a file held or replaced by another program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <tiffio.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "ImageWriterPdf.h"
#include "ImageWriterTiff.h"
#include "OutputCheck.h"
#include "OutputTarget.h"
#include "WriterTestSupport.h"

// The scan engine's stop request, which this test binary does not link.
namespace ZuzuvovOvav {
// Starts false. The held-file test sets it from a helper thread during a lock wait and clears it
// afterwards. The PDF reader tests reach this same definition through an extern declaration.
std::atomic<bool> gStopNow{false};
}

using namespace ZuzuvovOvav;
using namespace writertest;

namespace {

// Both formats are driven through the ImageWriterImpl interface, so each test runs identical steps
// for PDF and TIFF.
std::unique_ptr<ImageWriterImpl> Writer(bool pdf) {
  if (pdf) return std::make_unique<ImageWriterPdfImpl>();
  return std::make_unique<ImageWriterTiffImpl>();
}

// Page sizes (width x rows) in file order, read by tools we did not write.
std::vector<std::pair<int, int>> PageSizes(const std::string& path, bool pdf) {
  std::vector<std::pair<int, int>> sizes;
  if (pdf) {
    // pdfimages -list prints two header lines, which tail -n +3 drops. Each remaining row starts
    // with page, num, type, width and height. Rows that do not parse that way are skipped.
    std::istringstream lines(Shell("pdfimages -list '" + path + "' | tail -n +3").out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      int page, num, w, h;
      std::string type;
      if (f >> page >> num >> type >> w >> h) sizes.push_back({w, h});
    }
  } else {
    const std::string out = Shell("tiffinfo '" + path + "'").out;
    // The constants 13 and 14 are the lengths of "Image Width: " and "Image Length: ", so atoi
    // starts at the number. The length is searched from the width's position, so both values come
    // from the same directory.
    for (size_t at = out.find("Image Width: "); at != std::string::npos; at = out.find("Image Width: ", at + 1)) {
      const size_t len = out.find("Image Length: ", at);
      sizes.push_back({std::atoi(out.c_str() + at + 13), std::atoi(out.c_str() + len + 14)});
    }
  }
  return sizes;
}

void ExpectValid(const std::string& path, bool pdf) {
  // tiffinfo -D also reads the image data. "rror" matches both "Error" and "error" in its output.
  const RunResult r = Shell(pdf ? "qpdf --check '" + path + "'" : "tiffinfo -D '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find(pdf ? "WARNING" : "rror"), std::string::npos) << r.out;
}

// The rows of every TIFF page, as libtiff reads them back.
std::vector<std::vector<uint8_t>> TiffRows(const std::string& path) {
  // Collects each directory's decoded scanlines in file order. An unopenable file gives no pages,
  // and a failed scanline read ends that page early, so damage shows up as a byte mismatch.
  std::vector<std::vector<uint8_t>> pages;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return pages;
  do {
    uint32_t rows = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &rows);
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(t))), all;
    for (uint32_t r = 0; r < rows && TIFFReadScanline(t, line.data(), r, 0) >= 0; ++r)
      all.insert(all.end(), line.begin(), line.end());
    pages.push_back(std::move(all));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

// Writes a one-page file, 30x10 line art for TIFF and gray for PDF, for the appends to extend.
// Returns its bytes so a test can check that a refused append left it unchanged.
std::string MakeStart(const std::string& path, bool pdf) {
  TestPage first = MakePage(pdf ? kImageTypeGray : kImageTypeLineArt, 30, 10, 99);
  auto w = Writer(pdf);
  EXPECT_TRUE(w->OpenFile(path.c_str(), *first) && w->WritePage(*first));
  w->CloseFile();
  return ReadFile(path);
}

}  // namespace

// Four writers each append four pages to a file that starts with one page, so 17 pages are
// expected. PDF writers run as threads of this process, and TIFF writers run in child processes.
TEST(ConcurrentAppend, EveryWritersPagesGoInWholeAndInOrder) {
  constexpr int kWriters = 4, kPages = 4;
  for (bool pdf : {true, false}) {
    SCOPED_TRACE(pdf ? "PDF, threads" : "TIFF, processes");
    ScratchDir dir;
    const std::string path = dir / (pdf ? "shared.pdf" : "shared.tif");
    MakeStart(path, pdf);
    // Writer k's page i is (301 + k) wide and (201 + i) rows high, large
    // enough for writes to overlap. Uncompressed TIFF for the processes: it
    // needs no compression threads.
    std::vector<std::vector<TestPage>> pages(kWriters);
    for (int k = 0; k < kWriters; ++k)
      for (int i = 0; i < kPages; ++i)
        pages[k].push_back(MakePage(kImageTypeGray, uint32_t(301 + k), uint32_t(201 + i), k * 10 + i, 0,
                                    100, /*append=*/true, /*compress=*/pdf ? 1 : 0));
    // A common start 100 ms ahead lets all the threads or children be set up first, and then all
    // call OpenFile together.
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    const auto append = [&](int k) {
      std::this_thread::sleep_until(start);
      auto w = Writer(pdf);
      bool ok = w->OpenFile(path.c_str(), *pages[k][0]);
      for (int i = 0; ok && i < kPages; ++i) {
        ok = w->WritePage(*pages[k][i]);
        // Writer k pauses k ms after each page (0 to 3 ms), so the writers keep different paces.
        std::this_thread::sleep_for(std::chrono::milliseconds(k));
      }
      w->CloseFile();
      // The error text is returned instead of false, so a failing writer's reason shows in the
      // report below.
      return ok ? std::string("ok") : w->mResults.mErrorMsg;
    };
    std::vector<std::string> outcomes(kWriters);
    if (pdf) {
      std::vector<std::thread> threads;
      // k is captured by value, and each thread writes only its own slot of outcomes.
      for (int k = 0; k < kWriters; ++k) threads.emplace_back([&, k] { outcomes[k] = append(k); });
      for (std::thread& t : threads) t.join();
    } else {
      std::vector<std::thread> waiters;
      for (int k = 0; k < kWriters; ++k)
        waiters.emplace_back([&, k] {
          // Each waiting thread runs the append in a child process with a 60-second limit, and
          // takes the child's returned string from r.out.
          const ChildResult r = RunInChild([&] { return append(k); }, 60);
          outcomes[k] = r.timedOut ? "timed out" : r.out;
        });
      for (std::thread& t : waiters) t.join();
    }
    for (int k = 0; k < kWriters; ++k) EXPECT_EQ(outcomes[k], "ok") << "writer " << k;
    ExpectValid(path, pdf);
    const auto sizes = PageSizes(path, pdf);
    ASSERT_EQ(sizes.size(), size_t(1 + kWriters * kPages));
    EXPECT_EQ(sizes[0], std::make_pair(30, 10));
    std::vector<int> next(kWriters, 0);
    const auto rows = pdf ? std::vector<std::vector<uint8_t>>() : TiffRows(path);
    // Pages are identified by size. Width 301+k names writer k, and next[k] counts that writer's
    // pages seen so far. For example, the first 303-wide page met must be writer 2's page 0, so it
    // must be 201 rows high.
    for (size_t p = 1; p < sizes.size(); ++p) {
      const int k = sizes[p].first - 301;
      ASSERT_TRUE(k >= 0 && k < kWriters) << "page " << p;
      const int i = next[k]++;
      EXPECT_EQ(sizes[p].second, 201 + i) << "page " << p << " of writer " << k << " out of order";
      // A writer's pages stand together: the file is its from opening to closing.
      if (i > 0) {
        EXPECT_EQ(sizes[p - 1].first, 301 + k) << "page " << p << " interleaved";
      }
      // Writes that overlapped would mix the pages' bytes.
      if (!pdf && i < kPages) {
        EXPECT_TRUE(rows.at(p) == PackedRows(pages[k][i])) << "page " << p;
      }
    }
  }
}

// In every case a separate read-only descriptor, `other`, stands for another program. It takes or
// tests an flock on the file, while the writer either appends to the file or makes a new one at
// the path.
TEST(ConcurrentAppend, FileHeldOrReplacedElsewhereFailsTheAppendAndStaysValid) {
  enum class What { kHeldAtOpening, kStoppedWhileWaiting, kHeldForTheJob, kReplaced, kNewOverHeld, kTwoNew };
  const std::vector<std::pair<std::string, What>> cases = {
      {"held at opening", What::kHeldAtOpening},
      {"stop while waiting", What::kStoppedWhileWaiting},
      {"held by the job between its pages", What::kHeldForTheJob},
      {"replaced", What::kReplaced},
      {"a new file over one held", What::kNewOverHeld},
      {"two new files at once", What::kTwoNew},
  };
  // The destructor restores the global lock wait even when an ASSERT leaves the loop early, so
  // later tests get the original value.
  struct Wait {
    int saved = OutputTarget::sLockWaitMs;
    ~Wait() { OutputTarget::sLockWaitMs = saved; }
  } restore;
  for (bool pdf : {true, false}) {
    for (const auto& [name, what] : cases) {
      SCOPED_TRACE(std::string(pdf ? "PDF " : "TIFF ") + name);
      ScratchDir dir;
      const std::string path = dir / (pdf ? "held.pdf" : "held.tif");
      const std::string start = MakeStart(path, pdf);
      // By enum order, the first four cases append, and kNewOverHeld and kTwoNew create a new
      // file. The 31x11 size differs from the 30x10 start page.
      TestPage page = MakePage(pdf ? kImageTypeGray : kImageTypeLineArt, 31, 11, 5, 0, 100, what < What::kNewOverHeld);
      // With a 20-second wait, only the stop request at 200 ms can end the wait in time for the
      // 5-second bound below. The other cases give up after 300 ms.
      OutputTarget::sLockWaitMs = what == What::kStoppedWhileWaiting ? 20000 : 300;
      // This is a separate open file description, so its flock conflicts with the writer's own
      // lock on the same file.
      const int other = open(path.c_str(), O_RDONLY);
      ASSERT_GE(other, 0);
      auto w = Writer(pdf);
      // These three cases hold the exclusive lock before the writer opens, so OpenFile must fail
      // within the wait.
      if (what == What::kHeldAtOpening || what == What::kStoppedWhileWaiting || what == What::kNewOverHeld) {
        ASSERT_EQ(flock(other, LOCK_EX), 0);
        std::thread stopper;
        if (what == What::kStoppedWhileWaiting)
          stopper = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            gStopNow = true;
          });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(w->OpenFile(path.c_str(), *page));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        if (stopper.joinable()) stopper.join();
        // The check before the scan reads the file under the same lock.
        ScanParams params;
        std::tie(params.mBaseFilePath, params.mAppend, params.mFileType) =
            std::make_tuple(path, true, pdf ? kFileTypePDF : kFileTypeTIFF);
        const OutputCheck check = CheckOutputTarget(params);
        if (what == What::kStoppedWhileWaiting) {
          EXPECT_TRUE(check.mStopped);
        } else {
          EXPECT_NE(check.mText.find("is in use by another program"), std::string::npos);
        }
        // Cleared so the following cases, and the reader tests, do not see a stop.
        gStopNow = false;
      } else if (what == What::kTwoNew) {
        // Both see no file at the path: the job begun later waits, before
        // its first sheet, for the one making the file.
        ASSERT_EQ(unlink(path.c_str()), 0);
        auto first = Writer(pdf);
        ASSERT_TRUE(first->OpenFile(path.c_str(), *page));
        EXPECT_FALSE(w->OpenFile(path.c_str(), *page));
        EXPECT_TRUE(first->WritePage(*page)) << first->mResults.mErrorMsg;
        first->CloseFile();
      } else {
        // Nobody holds the file here, so the open and the first page succeed.
        ASSERT_TRUE(w->OpenFile(path.c_str(), *page) && w->WritePage(*page)) << w->mResults.mErrorMsg;
        if (what == What::kReplaced) {
          // rename atomically puts a different file at the path while the writer still has the old
          // one open. The next page must be refused.
          WriteFile(dir / "new", "someone else's");
          ASSERT_EQ(rename((dir / "new").c_str(), path.c_str()), 0);
          EXPECT_FALSE(w->WritePage(*page));
          // The page written before is not in the user's file any more.
          EXPECT_EQ(w->mResults.mTotalPages, 0);
          EXPECT_TRUE(w->mResults.mFilePaths.empty());
        } else {
          // Between the job's pages another program cannot take the file.
          EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
          EXPECT_TRUE(w->WritePage(*page)) << w->mResults.mErrorMsg;
        }
      }
      // Every case but kHeldForTheJob ends in a file error naming the path. The replaced case says
      // "replaced or removed", and the others say "in use".
      if (what != What::kHeldForTheJob) {
        EXPECT_EQ(w->mResults.mStatus, kScanFileError);
        EXPECT_EQ(w->mResults.mErrorMsg, "Target file '" + path + "' " +
                                             (what == What::kReplaced ? "was replaced or removed by another program."
                                                                      : "is in use by another program."));
      }
      // LOCK_UN is harmless where `other` holds nothing. The non-blocking try below then succeeds
      // only if CloseFile released the writer's lock.
      flock(other, LOCK_UN);
      w->CloseFile();
      EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the lock outlived the closing";
      close(other);
      // A replaced file keeps the other program's bytes. kHeldForTheJob has 3 pages: the start
      // page and two appended. kTwoNew has only the first writer's page, because the start file
      // was unlinked. The held cases leave the start bytes untouched.
      if (what == What::kReplaced) {
        EXPECT_EQ(ReadFile(path), "someone else's");
      } else if (what == What::kHeldForTheJob || what == What::kTwoNew) {
        ExpectValid(path, pdf);
        EXPECT_EQ(PageSizes(path, pdf).size(), what == What::kTwoNew ? 1u : 3u);
      } else {
        EXPECT_TRUE(ReadFile(path) == start);
      }
    }
  }
}

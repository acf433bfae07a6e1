// The scan job that runs the command-line tool from the application
// bundle: the scanner query against the real tool and virtual scanners,
// whole scans with their previews read from the FIFO, a stop, crashes, a
// stand-in tool that announces its FIFO in pieces, and the controller's
// end-of-scan bookkeeping.
#include <gtest/gtest.h>

#include <csignal>

#include "FrontendTestSupport.h"
#include "ScanJob_NSTask.h"

using namespace quirel::frontend;
using namespace quirel::frontend::test;
using quirel::e2e::TempDir;

namespace {

// Sheets of small test pages for a virtual scanner: "pages=..." at 100 dpi.
std::string PagesScanner(const TempDir& dir, const std::string& model, int sides) {
  std::string list;
  for (int i = 0; i < sides; ++i) {
    const std::string path = dir.File("side" + std::to_string(i) + ".pgm");
    // Side i is placed as sheet i/2+1, face i%2+1, so with four sides i=3 becomes sheet 2, face 2
    // and a duplex scan reads the pages in file order.
    quirel::e2e::WritePnm(path, quirel::e2e::MakePage(i / 2 + 1, i % 2 + 1));
    // Only entries after the first get a leading comma, giving "a.pgm,b.pgm" with no comma at
    // either end.
    list += (i ? "," : "") + path;
  }
  return "model=" + model + ";dpi=100;pages=" + list;
}

// Settings for 160 x 224 pixel pages at 100 dpi, into `path`.
void SmallPages(Quirel_Settings& s, const std::string& path) {
  // Sizes are given in inches here: 1.6 in and 2.24 in at 100 dpi give the 160 x 224 pixels named
  // above, with the scan area set to the whole paper.
  s.mUsingMetric = false;
  s.mResolution = 100;
  s.mPaperWidth = s.mScanWidth = 1.6;
  s.mPaperLength = s.mScanHeight = 2.24;
  s.setFilePath(QString::fromStdString(path), false);
}

}  // namespace

TEST(ScanJobQuery, FindsTheScannersTheToolReports) {
  TempDir dir;
  const QString real = MakeBundle(dir, "Real");
  const struct {
    const char* name;
    QString bundle;
    std::string scanners;
    // Receives what findScanner returned, so each case states its own expectations, including that
    // no scanner was found.
    std::function<void(const std::optional<ScannerInfo>&)> check;
  } cases[] = {
      {"no virtual scanner", real, "", [](auto& info) { EXPECT_FALSE(info); }},
      {"one", real, "model=fi-7160",
       [](auto& info) {
         ASSERT_TRUE(info);
         EXPECT_EQ(info->modelName, "fi-7160");
         EXPECT_EQ(info->vendor, 0x4c5u);
         EXPECT_EQ(info->product, 0x132eu);
         EXPECT_EQ(info->location, 0x14100000u);
         EXPECT_TRUE(info->supported && info->hasAutoLen && info->supportsJpeg);
         EXPECT_FALSE(info->hasFlatbed || info->feedsFaceUp || info->multipleScanners);
         EXPECT_EQ(info->adfWidth, 8.85);
         EXPECT_EQ(info->adfLength, 106.3);
         EXPECT_EQ(info->adfLongResCutoff1, 400);
         EXPECT_EQ(info->adfLongLength1, 160);
         EXPECT_EQ(info->adfLongResCutoff2, 300);
         EXPECT_EQ(info->adfLongLength2, 215);
         EXPECT_EQ(info->adfLongScanModes, 7);
       }},
      {"the tool of the bundle named by QUIREL_BUNDLE", "", "model=fi-6130",
       [](auto& info) { EXPECT_TRUE(info && info->modelName == "fi-6130" && info->supported); }},
      {"two: the first, with the flag", real, "model=fi-6230;location=0x14300000|model=fi-7160",
       [](auto& info) {
         ASSERT_TRUE(info);
         EXPECT_EQ(info->modelName, "fi-6230");
         EXPECT_EQ(info->location, 0x14300000u);
         EXPECT_TRUE(info->multipleScanners && info->hasFlatbed && info->supported);
         EXPECT_GT(info->fbWidth, 8);
         EXPECT_GT(info->fbHeight, 11);
       }},
      {"a tool that fails with lines of error text", MakeBundle(dir, "Failing", "printf 'a\\nb\\nc\\nd\\n' >&2; exit 69\n"),
       "", [](auto& info) { EXPECT_FALSE(info); }},
      {"capabilities of a location printed with 0x", MakeBundle(dir, "Caps", R"(
case "$1" in
--enumerate) printf 'model vendor product location\nfi-X 0x4c5 1150 0x00abc extra\n' ;;
--capabilities) [ "$2" = 0x00abc ] || exit 3
  printf 'supported: y\nadf long scan modes: 263\nflatbed direction: left\nflatbed direction: top\n'
  printf 'adf width:  8.5in\nflatbed: yes\nfeeds face down: n\n' ;;
esac
)"),
       "", [](auto& info) {
         ASSERT_TRUE(info);
         // The script exits 3 unless --capabilities gets the location exactly as enumerated
         // ("0x00abc"), so this case only passes if the job hands back the printed text while also
         // reading it as 0xabc.
         EXPECT_EQ(info->location, 0xabcu);
         // The enumerated product has no 0x, yet it is read as hex: "1150" becomes 0x1150.
         EXPECT_EQ(info->product, 0x1150u);
         // "supported: y" counts as supported and "feeds face down: n" turns feedsFaceUp on, while
         // "flatbed: yes" leaves hasFlatbed off; the next case likewise reads "supported: yes" as
         // unsupported.
         EXPECT_TRUE(info->supported && info->feedsFaceUp);
         EXPECT_FALSE(info->fbLeft || info->hasFlatbed);
         EXPECT_EQ(info->adfLongScanModes, 7);
         EXPECT_EQ(info->adfWidth, 8.5);
       }},
      {"an empty field between two blanks, a capability that is not exactly its form",
       MakeBundle(dir, "Blanks", "[ \"$1\" = --enumerate ] && printf 'h\\nfi-Y 4c5  1150 abc\\n' || printf 'supported: yes\\n'\n"), "",
       [](auto& info) { EXPECT_TRUE(info && info->product == 0 && info->location == 0x1150u && !info->supported); }},
  };
  // In the last case the double blank leaves an empty product field, read as 0, so the following
  // 1150 is taken as the location.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv scanners("QUIREL_VIRTUAL_SCANNER", c.scanners);
    // QUIREL_BUNDLE is set to the real bundle for every case; only the case whose bundle is empty
    // depends on it to find the tool.
    ScopedEnv bundle("QUIREL_BUNDLE", real.toStdString());
    RecordingController controller(c.bundle);
    ScanJob_NSTask job(&controller);
    c.check(job.findScanner());
  }
}

TEST(ScanJobScan, ScansWithPreviewsStopsAndReportsCrashes) {
  TempDir dir;
  RecordingController controller(MakeBundle(dir, "Real"));
  // MakeScanJob hands back the general job type; the cast reaches isScanning and scanProcessId,
  // which the later sections use.
  auto job = MakeScanJob(&controller);
  auto* tool = dynamic_cast<ScanJob_NSTask*>(job.get());
  ASSERT_TRUE(tool);
  // The controller and its settings are shared by all three sections, so each section sets what it
  // needs: mDuplex stays true after the first until the stop loop clears it.
  Quirel_Settings& s = controller.settings();

  // A duplex scan of two sheets: four previews of the asked size, all
  // before the end of the scan.
  {
    ScopedEnv scanner("QUIREL_VIRTUAL_SCANNER", PagesScanner(dir, "fi-7160", 4));
    SmallPages(s, dir.File("duplex.pdf"));
    s.mDuplex = true;
    // 40 x 56 has the same 5:7 shape as the 160 x 224 pages, so a preview fitted inside it should
    // meet at least one bound exactly, as checked below.
    s.setPreviewSize(40, 56);
    // Waited for without the event loop: the previews still come first.
    job->startScan();
    job->waitForScanEnd();
    // finishedCount accumulates over the whole test: one here, one per stop run, and one for the
    // killed scan, which is why the last section waits for 4.
    ASSERT_EQ(controller.finishedCount, 1);
    EXPECT_EQ(controller.status, 0) << controller.err.toStdString();
    EXPECT_FALSE(controller.crashed);
    EXPECT_EQ(controller.lastScanResult(), kScanResultSuccess);
    EXPECT_TRUE(controller.msg.endsWith("4 pages scanned into " + s.filePath() + ".")) << controller.msg.toStdString();
    EXPECT_EQ(controller.previewsAtFinish, 4);
    for (const auto& page : controller.pages) {
      EXPECT_EQ(page.depth, 1);
      EXPECT_LE(page.width, 40);
      EXPECT_LE(page.height, 56);
      EXPECT_TRUE(page.width == 40 || page.height == 56) << page.width << "x" << page.height;
      EXPECT_GE(page.rowBytes, page.width);
    }
    EXPECT_EQ(quirel::e2e::PdfPageCount(s.filePath().toStdString()), 4);
    EXPECT_FALSE(tool->isScanning());
  }

  // Stopped at once, before the tool has taken its stop signals: status 8
  // and no page. Stopped after the first preview: status 8 and a valid
  // file of the sheets scanned before the stop.
  for (const bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce ? "at once" : "after the first preview");
    // 3000 sheets keep the scan running long enough for the stop to land mid-job.
    ScopedEnv scanner("QUIREL_VIRTUAL_SCANNER", "model=fi-7160;sheets=3000");
    controller.pages.clear();
    SmallPages(s, dir.File("stopped.pdf"));
    s.mDuplex = false;
    const int finished = controller.finishedCount;
    job->startScan();
    if (!atOnce) {
      // Waiting for a preview ensures at least one page was scanned before the stop, so the file
      // checked below must hold 1 to 2999 pages.
      ASSERT_TRUE(WaitFor([&] { return !controller.pages.empty(); }));
    }
    job->stopScan();
    ASSERT_TRUE(WaitFor([&] { return controller.finishedCount == finished + 1; }));
    EXPECT_EQ(controller.status, 8) << controller.err.toStdString();
    EXPECT_FALSE(controller.crashed);
    // Status 8 without a crash sorts into "problems", the same mapping the controller test at the
    // end lists.
    EXPECT_EQ(controller.lastScanResult(), kScanResultProblems);
    if (atOnce) {
      // The stop may find the tool still waiting for the preview reader,
      // which is no failure of the previews.
      EXPECT_TRUE(controller.msg.endsWith("\nStopped before the scan began; no page scanned.") ||
                  controller.msg == "Stopped before the scan began; no page scanned.")
          << controller.msg.toStdString();
      // Even when the stop comes at once, the message must not contain "nobody opened".
      EXPECT_FALSE(controller.msg.contains("nobody opened")) << controller.msg.toStdString();
      continue;
    }
    std::string report;
    EXPECT_TRUE(quirel::e2e::QpdfCheck(s.filePath().toStdString(), &report)) << report;
    const int pages = quirel::e2e::PdfPageCount(s.filePath().toStdString());
    EXPECT_GE(pages, 1);
    EXPECT_LT(pages, 3000);
  }

  // Killed by a signal mid-scan: a crash, whatever the status.
  {
    ScopedEnv scanner("QUIREL_VIRTUAL_SCANNER", "model=fi-7160;sheets=3000");
    controller.pages.clear();
    SmallPages(s, dir.File("killed.pdf"));
    LogCapture log;
    job->startScan();
    ASSERT_TRUE(WaitFor([&] { return !controller.pages.empty(); }));
    // The tool's own process is killed, not the test, so the job has to notice the signal through
    // its child.
    ASSERT_EQ(kill(pid_t(tool->scanProcessId()), SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return controller.finishedCount == 4; }));
    EXPECT_TRUE(controller.crashed);
    // A crash is a failure whatever exit status is recorded.
    EXPECT_EQ(controller.lastScanResult(), kScanResultFailed);
    ASSERT_FALSE(log.lines.empty());
    // rfind with position 0 is a prefix test: the first log line starts with the tool's arguments,
    // and the last line records the crash along with the error text.
    EXPECT_EQ(log.lines.front().rfind("scan job starting: --adf --mono --resolution 100 ", 0), 0u) << log.lines.front();
    EXPECT_EQ(log.lines.back().rfind("scan job finished, status: crashed\n - err: ", 0), 0u) << log.lines.back();
  }
}

TEST(ScanJobScan, StandInToolsAnnounceInPiecesCrashOrAreMissing) {
  TempDir dir;
  ScopedEnv fifoDir("FIFO_DIR", dir.Path());
  const struct {
    const char* name;
    std::string script;  // empty: no tool in the bundle
    int status;
    bool crashed;
    std::vector<std::string> pages;
    const char* msg;
    const char* err;
  } cases[] = {
      {"fifo announced in pieces, a second announcement, output after stdout closed", R"(
mkfifo "$FIFO_DIR/f"
printf 'side 1 scanned\npreview fi'; sleep 0.3; printf 'fo: %s/' "$FIFO_DIR"; sleep 0.3
printf 'f\npreview fifo: %s/none\n' "$FIFO_DIR"
exec 3>"$FIFO_DIR/f"
printf '2 2 1 2\nabcdt3 1 4 12\n123456789abct' >&3
exec 3>&-
rm "$FIFO_DIR/f"
echo '2 pages scanned.'
exec 1>&-
sleep 0.3; echo 'a page was discarded' >&2; exit 6
)",
       6, false, {"2x2/1", "3x1/4"}, "2 pages scanned.", "a page was discarded"},
      {"ended by a signal", "echo half >&2; kill -SEGV $$\n", -1, true, {}, "", "half"},
      {"no tool in the bundle", "", 127, false, {}, "", "cannot be run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir bundleDir;
    // A case with no script still gets a bundle, whose tool is deleted on the next line so that
    // the job finds nothing to run.
    QString bundle = MakeBundle(bundleDir, "StandIn", c.script.empty() ? "exit 0\n" : c.script);
    if (c.script.empty()) std::remove((bundle.toStdString() + "/Contents/MacOS/quirel").c_str());
    RecordingController controller(bundle);
    controller.settings().setPreviewSize(10, 10);
    LogCapture log;
    {
      ScanJob_NSTask job(&controller);
      job.startScan();
      ASSERT_TRUE(WaitFor([&] { return controller.finishedCount == 1; }, std::chrono::seconds(30)));
    }
    // A process ended by a signal has no exit status, so -1 skips the status check.
    if (c.status >= 0) {
      EXPECT_EQ(controller.status, c.status);
    }
    EXPECT_EQ(controller.crashed, c.crashed);
    std::vector<std::string> pages;
    // Each preview is written as width x height / depth; the FIFO headers "2 2 1 2" and "3 1 4 12"
    // come out as "2x2/1" and "3x1/4".
    for (const auto& p : controller.pages) pages.push_back(std::to_string(p.width) + "x" + std::to_string(p.height) + "/" + std::to_string(p.depth));
    EXPECT_EQ(pages, c.pages);
    // Every preview read must have reached the controller before it learned the job had ended.
    EXPECT_EQ(controller.previewsAtFinish, int(c.pages.size()));
    EXPECT_TRUE(controller.msg.endsWith(QString::fromLatin1(c.msg))) << controller.msg.toStdString();
    // The error text written after standard output was closed must still be collected.
    EXPECT_TRUE(controller.err.contains(QString::fromLatin1(c.err))) << controller.err.toStdString();
    // The preview announcements on standard output must not show up in the log.
    for (const std::string& line : log.lines) EXPECT_EQ(line.find("preview:"), std::string::npos) << line;
  }
}

TEST(ScanJobScan, ControllerSortsEveryEndIntoItsResult) {
  const struct {
    int status;
    bool crashed;
    int32_t result;
  } cases[] = {{0, false, kScanResultSuccess}, {8, false, kScanResultProblems}, {11, false, kScanResultProblems},
               {4, false, kScanResultFailed}, {8, true, kScanResultFailed},
               {6, false, kScanResultProblems}, {9, false, kScanResultProblems}, {10, false, kScanResultProblems}};
  for (const auto& c : cases) {
    // No bundle is needed: scanFinished is called directly, without running any tool.
    RecordingController controller("");
    LogCapture log;
    controller.scanFinished(c.status, c.crashed, "summary", "problem");
    // A crash outweighs the status: 8 alone is "problems", but 8 with a crash is "failed", as is 4
    // without one.
    EXPECT_EQ(controller.lastScanResult(), c.result) << c.status << (c.crashed ? " crashed" : "");
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string head = c.crashed ? "crashed" : std::to_string(c.status);
    // A crashed job logs the word "crashed" in place of its number; the msgs field is empty and
    // the summary follows on its own line.
    EXPECT_EQ(log.lines[0], "scan job finished, status: " + head + "\n - err: problem\n - msgs: \nsummary");
  }
}

// Tests of ScanParams: tone, turbo, JPEG, threshold, geometry, rotation, length and paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CmdTestDevice.h"
#include "FujiDevice.h"
#include "FujiScanParams.h"
#include "TempDir.h"

using namespace ZuzuvovOvav;
using quirel::testing::CmdTestDevice;
using quirel::testing::kFi7160;  // JPEG 6/130, turbo 7/131, 8.85 in feeder, long scans
using quirel::testing::kS500;    // weight 0.70
namespace usb = quirel::usb;

namespace {

// Product numbers given to CmdTestDevice to pick the model whose settings Adjust reads; the
// trailing notes record the model values that the expectations below depend on.
constexpr uint32_t kFi7180 = 0x132C;    // JPEG 5/130, turbo 6/131
constexpr uint32_t kFi5110C = 0x1097;   // turbo always, 8.5 in, turbo list 600 ... 150
constexpr uint32_t kFi6130 = 0x114F;    // weight 0, turbo list 600, 400, 300, 200
constexpr uint32_t kFi4220C2 = 0x10AF;  // flatbed 8.68 in, feeder 8.85 in

// Starts from the constructor's defaults for the type and sets only the resolution, the same in X
// and Y, so each case overrides just the fields it checks.
ScanParams Params(ImageTypeE type, uint16_t res = 300) {
  ScanParams p(type);
  p.mXRes = p.mYRes = res;
  return p;
}

}  // namespace

// A gray depth of 6 bits starts with tone points 16 and 231, and 8 bits gives 0 and 255. Switching
// to colour keeps a gray depth set earlier. Line art forces 1 bit, and returning to gray falls
// back to the default 6.
TEST(ScanParamsTone, SettersKeepDepthAndTonePointsConsistent) {
  ScanParams gray(kImageTypeGray);
  EXPECT_EQ(gray.mBitsOut, 6);
  EXPECT_EQ(gray.mBlackPoint, 16);
  EXPECT_EQ(gray.mWhitePoint, 231);
  gray.SetBitsOut(4);
  gray.SetImageType(kImageTypeColor);
  EXPECT_EQ(gray.mBitsOut, 4) << "a gray depth of 2 to 8 bits is kept";
  gray.SetImageType(kImageTypeLineArt);
  EXPECT_EQ(gray.mBitsPerComponent, 1);
  EXPECT_EQ(gray.mBitsOut, 1);
  gray.SetImageType(kImageTypeGray);
  EXPECT_EQ(gray.mBitsOut, 6) << "1 bit is not a gray depth";
  gray.SetBitsOut(8);
  EXPECT_EQ(gray.mBlackPoint, 0);
  EXPECT_EQ(gray.mWhitePoint, 255);
}

// Adjust turns turbo line art into an 8-bit gray scan at a lower resolution. It keeps the asked
// resolution as mOutXRes and stores the ratio in the turbo scales. For example, fi5110c at 600x600
// with scales 2 and 3 scans at 600/2=300 by 600/3=200. On fi6130 at 300x400 with scales 2 and 3 it
// scans at 150 by 133, with 400/3 truncated. A scale of 1000 on 300 dpi would give 0, and it is
// held at 1.
TEST(ScanParamsTurbo, ScansGrayAtTheNextUsableLowerResolution) {
  CmdTestDevice fi5110c(kFi5110C);
  CmdTestDevice fi6130(kFi6130);
  Device noModel;  // no turbo list at all
  struct Case {
    const Device* device;
    uint16_t x, y;
    double xScale, yScale;  // as set by the caller
    uint16_t newX, newY;
  } cases[] = {
      {&fi5110c.device, 300, 300, 0, 0, 200, 200},  // 200 is at most 1.5 times finer
      {&fi5110c.device, 600, 600, 0, 0, 400, 400},
      {&fi5110c.device, 150, 150, 0, 0, 150, 150},  // nothing lower
      {&fi5110c.device, 600, 600, 2, 3, 300, 200},  // the caller's scales divide
      {&fi6130.device, 300, 400, 0, 0, 300, 400},   // 200 refused: 400 > 1.5 x 200
      {&fi6130.device, 300, 400, 2, 3, 150, 133},
      {&noModel, 300, 300, 0, 0, 200, 200},
      {&noModel, 300, 300, 1000, 0, 1, 200},  // never down to 0 dpi
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << " scales " << c.xScale << "," << c.yScale);
    ScanParams p = Params(kImageTypeLineArt);
    p.mXRes = c.x;
    p.mYRes = c.y;
    // Left false for fi5110c so that the EXPECT_TRUE below shows Adjust switching turbo on by
    // itself for that model.
    p.mTurbo = c.device != &fi5110c.device;  // that model always scans line art in turbo
    p.mTurboXScale = c.xScale;
    p.mTurboYScale = c.yScale;
    p.Adjust(*c.device);
    EXPECT_TRUE(p.mTurbo);
    EXPECT_EQ(p.mXRes, c.newX);
    EXPECT_EQ(p.mYRes, c.newY);
    EXPECT_EQ(p.mOutXRes, c.x);
    // The stored scale is recomputed from the resolutions actually chosen. For example, 300 dpi
    // scanned at 200 gives 1.5.
    EXPECT_DOUBLE_EQ(p.mTurboXScale, double(c.x) / c.newX);
    EXPECT_DOUBLE_EQ(p.mTurboYScale, double(c.y) / c.newY);
    EXPECT_EQ(p.mImageType, kImageTypeGray);
    EXPECT_EQ(p.mBitsOut, 8);
    EXPECT_EQ(p.mBlackPoint, 0);
    EXPECT_EQ(p.mWhitePoint, 255);
  }

  // Turbo asked for gray, or line art not asked for turbo, stays as it is.
  ScanParams gray = Params(kImageTypeGray);
  // Turbo only applies to line art, so Adjust clears it on a gray job.
  gray.mTurbo = true;
  gray.Adjust(fi6130.device);
  EXPECT_FALSE(gray.mTurbo);
  // Line art without turbo keeps its type and uses no JPEG.
  ScanParams lineArt = Params(kImageTypeLineArt);
  lineArt.Adjust(fi6130.device);
  EXPECT_EQ(lineArt.mImageType, kImageTypeLineArt);
  EXPECT_FALSE(lineArt.mWillUseJpeg);
}

// A JPEG level set by the caller survives Adjust rather than being replaced by the model's level.
TEST(ScanParamsJpeg, ChosenLevelStaysAndDuplexInterleavesOnlyWithJpeg) {
  CmdTestDevice high(kFi7180, usb::kUsbSpeedHigh);
  ScanParams chosen = Params(kImageTypeColor);
  chosen.mJpegLevel = 3;
  chosen.Adjust(high.device);
  EXPECT_EQ(chosen.mJpegLevel, 3);

  ScanParams duplex = Params(kImageTypeGray);
  duplex.mDuplex = true;
  // Copied before Adjust so that the two duplex jobs differ only in whether JPEG is allowed.
  ScanParams noJpeg = duplex;
  noJpeg.mAllowJpeg = false;
  duplex.Adjust(high.device);
  noJpeg.Adjust(high.device);
  EXPECT_TRUE(duplex.mJpegInterleave);
  // With JPEG refused, the job cannot use it, and so duplex sides are not interleaved.
  EXPECT_FALSE(noJpeg.mCanUseJpeg);
  EXPECT_FALSE(noJpeg.mJpegInterleave);
}

// The S500's model weight 0.70 times density 1.2 gives 0.84. On fi6130, whose model weight is 0,
// no caller weight yields 0.75. A caller weight of 0.8 yields 0.6, which is 0.8 x 0.75.
TEST(ScanParamsThreshold, CallerAndModelWeightsCombine) {
  CmdTestDevice s500(kS500), fi6130(kFi6130), fi7160(kFi7160);
  struct Case {
    const Device* device;
    double weight, density, expected;
  } cases[] = {{&s500.device, 0, 1.2, 0.84},
               {&fi6130.device, 0, 1.0, 0.75},
               {&fi6130.device, 0.8, 1.0, 0.6},
               {&fi7160.device, 0.5, 0.5, 0.16}};
  for (const Case& c : cases) {
    ScanParams p = Params(kImageTypeGray);
    p.mThresholdWeight = c.weight;
    p.mDensityFactor = c.density;
    p.Adjust(*c.device);
    // The model name and weight tell failing cases apart, since this loop has no SCOPED_TRACE.
    EXPECT_NEAR(p.mThresholdWeight, c.expected, 1e-6) << c.device->GetSettings()->mModelName << " w " << c.weight;
  }
}

// Widths are in 1/1200 in: 4004 at 300 dpi is 1001 px. JPEG pads both counts to a multiple of 16
// (1008), and line art pads only the width. Padding that would pass the device's edge makes the
// job raw. On the 8.68 in flatbed (2604 px), 2595 would pad to 2608, so it stays 2595. With a 600
// (150 px) left offset, 2504 padded to 2512 passes 8.85 in (2655 px), so that job is raw too.
TEST(ScanParamsGeometry, WidthRoundsForTheDataFormatWithinTheDevice) {
  CmdTestDevice fi7160(kFi7160), fi5110c(kFi5110C), fi4220c2(kFi4220C2);
  struct Case {
    const char* what;
    const Device* device;
    ImageTypeE type;
    uint32_t width;  // 1/1200 in
    bool flatbed, allowJpeg;
    uint32_t pixels, lines;
    uint16_t res = 300;
    uint32_t left = 0;
  } cases[] = {
      {"gray JPEG 1001 px", &fi7160.device, kImageTypeGray, 4004, false, true, 1008, 1008},
      {"gray without JPEG", &fi7160.device, kImageTypeGray, 4004, false, false, 1001, 1001},
      {"line art: width only", &fi7160.device, kImageTypeLineArt, 4004, false, true, 1008, 1001},
      // JPEG blocks beyond the device's edge: the job goes raw, losing no column.
      {"2560 px exceed 8.5 in", &fi5110c.device, kImageTypeGray, 10180, false, true, 2545, 1001},
      {"feeder 8.85 in", &fi4220c2.device, kImageTypeGray, 10380, false, true, 2608, 1008},
      {"flatbed 8.68 in", &fi4220c2.device, kImageTypeGray, 10380, true, true, 2595, 1001},
      // Whole bytes of line art end short of the edge: the page is completed.
      {"line art short of the flatbed's edge", &fi4220c2.device, kImageTypeLineArt, 10410, true, true, 2600, 1001},
      // 2128 px are 10214.4/1200 in: 10214 would give the scanner 2127.
      {"gray JPEG at 250 dpi", &fi7160.device, kImageTypeGray, 10200, false, true, 2128, 848, 250},
      {"raw gray at 72 dpi", &fi7160.device, kImageTypeGray, 9921, false, false, 595, 240, 72},
      {"the left offset counts", &fi7160.device, kImageTypeGray, 10016, false, true, 2504, 1001, 300, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanParams p = Params(c.type, c.res);
    p.mScanWidth = c.width;
    p.mUpperLeftX = c.left;
    p.mScanHeight = 4004;
    p.mPaperWidth = 10000;
    p.mUseFlatbed = c.flatbed;
    p.mAllowJpeg = c.allowJpeg;
    // Set for line art only, so the line-art cases show that oversampling is ignored there while
    // gray cases leave it off.
    p.mOverSample = c.type == kImageTypeLineArt;  // never doubles line art
    p.Adjust(*c.device);
    EXPECT_EQ(p.mXPixelCount, c.pixels);
    EXPECT_EQ(p.mYPixelCount, c.lines);
    // Checks that mInWidth1200 is minimal. One unit less would map to one pixel fewer. For
    // example, 2128 px at 250 dpi needs 10215, not 10214.
    EXPECT_EQ(uint64_t(p.mInWidth1200 - 1) * c.res / 1200, c.pixels - 1) << "the smallest window of these pixels";
    EXPECT_EQ(p.mOutImageWidthPixel, c.pixels);
    // The raw buffer follows the requested area, not the padded window: 4004 x 300 / 1200 = 1001
    // even when 1008 px are scanned.
    EXPECT_EQ(p.mBufWidthRaw, c.width * c.res / 1200) << "the page holds the area, no more, no less";
    EXPECT_EQ(p.mBufHeightRaw, 4004u * c.res / 1200);
    // The paper grows to a rounded window wider than it.
    EXPECT_EQ(p.mPaperWidth, p.mInWidth1200 > 10000 && p.mInWidth1200 != c.width ? p.mInWidth1200 : 10000u);
  }
}

// With the default area, oversampling doubles 300 dpi to 600 in the pixel counts. A 10240/1200 in
// window gives 5120 px and 13248 gives 6624. The raw buffer is the unpadded area at 600 dpi (5100
// x 6600), while the output width halves back to 2560.
TEST(ScanParamsGeometry, OversampleDoublesGrayPixelCounts) {
  CmdTestDevice fi7160(kFi7160);
  ScanParams p = Params(kImageTypeGray);
  p.mOverSample = true;
  p.Adjust(fi7160.device);
  EXPECT_EQ(p.mInWidth1200, 10240u);
  EXPECT_EQ(p.mInHeight1200, 13248u);
  EXPECT_EQ(p.mXPixelCount, 5120u);
  EXPECT_EQ(p.mYPixelCount, 6624u);
  EXPECT_EQ(p.mBufWidthRaw, 5100u) << "the page holds the area only";
  EXPECT_EQ(p.mBufHeightRaw, 6600u);
  EXPECT_EQ(p.mOutImageWidthPixel, 2560u) << "the output is at the scan resolution";
}

// Rotations 4, 6 and 8 set landscape, and 3 and 12 clear it even when preset. A preset landscape
// with rotation 0 becomes 9. Rotation 20 is left as is, not landscape, and trips an assertion that
// is printed rather than fatal.
TEST(ScanParamsRotation, FrontQuarterTurnsMakeLandscape) {
  CmdTestDevice fi7160(kFi7160);
  struct Case {
    uint32_t rotation;
    bool preset;
    uint32_t rotationAfter;
    bool landscape;
  } cases[] = {{0, false, 0, false}, {0, true, 9, true},   {4, false, 4, true},   {8, false, 8, true},
               {6, false, 6, true},  {3, false, 3, false}, {12, true, 12, false}, {20, false, 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    ScanParams p = Params(kImageTypeLineArt);
    p.mRotation = c.rotation;
    p.mLandscape = c.preset;
    // Stderr is captured for every case so that all in-range rotations are also shown to print
    // nothing.
    testing::internal::CaptureStderr();
    p.Adjust(fi7160.device);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.mRotation, c.rotationAfter);
    EXPECT_EQ(p.mLandscape, c.landscape);
    EXPECT_EQ(err, c.rotation > 15 ? "line 25 of sources-cmd/FujiScanEnums, assertion failed: rp <= 0xf\n" : "");
  }
  // Other checks name their file without the folders of the build.
  testing::internal::CaptureStderr();
  // The expected text must name the line of the macro, which is the next line.
  const int line = __LINE__ + 1;
  // The assertion prints its message and returns, so the test goes on to read stderr.
  QUIREL_ASSERT(1 + 1 == 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "line " + std::to_string(line) + " of ScanParamsTest, assertion failed: 1 + 1 == 3\n");
}

// Rotation 8 makes the page landscape, so width and height swap. The 6000 height (1500 px) becomes
// a window width of 6016 (1504 px, padded to whole bytes). The paper height, given as 0, grows to
// match. The 10200 width becomes the output width: 2550 px, or 612 points at 72 per inch. A zero
// bottom trim shows automatic length was skipped.
TEST(ScanParamsRotation, LandscapeSwapsWidthAndLengthAndSkipsAutoLength) {
  CmdTestDevice fi7160(kFi7160);
  ScanParams p = Params(kImageTypeLineArt);
  p.mRotation = 8;
  p.mScanWidth = 10200;  // along the feed once turned
  p.mScanHeight = 6000;  // across the feed once turned: 1500 pixels
  p.mPaperHeight = 0;
  p.mDetectLength = true;
  p.Adjust(fi7160.device);
  EXPECT_EQ(p.mBottomTrim, 0u);
  EXPECT_EQ(p.mInWidth1200, 6016u);
  EXPECT_EQ(p.mPaperHeight, 6016u) << "the paper across the feed grows to the rounded window";
  EXPECT_EQ(p.mInHeight1200, 10200u);
  EXPECT_EQ(p.mOutImageWidthPixel, 2550u);
  EXPECT_DOUBLE_EQ(p.mOutImageWidthPoint, 612.0);
  EXPECT_EQ(p.mBufWidthRaw, 2550u);
  EXPECT_EQ(p.mBufHeightRaw, 1500u) << "the page holds the area only";

  // A second Adjust with counts takes the first count as mXPixelCount but leaves the raw buffer
  // sizes from the first pass.
  p.Adjust(1496u, 2600u);
  EXPECT_EQ(p.mXPixelCount, 1496u);
  EXPECT_EQ(p.mBufWidthRaw, 2550u);
  EXPECT_EQ(p.mBufHeightRaw, 1500u) << "raw lines that fall short are completed";
}

// Automatic length takes the longest length at the larger of the two
// resolutions (after turbo lowered them); the window is then cut by one JPEG
// block when it passes the longest length at the X resolution. The JPEG level
// and subsampling follow the connection speed.
TEST(ScanParamsLength, LongestLengthByResolutionOnBothSpeeds) {
  // Height 0 in a case switches on length detection and leaves the paper and scan heights at 0 for
  // Adjust to fill.
  constexpr uint32_t kAuto = 0;  // automatic length
  struct Case {
    const char* what;
    uint32_t product = kFi7160;
    int speed = usb::kUsbSpeedHigh;
    ImageTypeE type;
    uint16_t x;
    uint16_t y;
    int32_t subsample = 0;  // asked for; 0 takes the model's
    uint32_t top = 0;
    uint32_t height = kAuto;
    // expected
    uint16_t scanX;
    uint16_t scanY;
    int32_t level;
    int32_t jpegSubsample;
    uint32_t paper;
    uint32_t scanHeight;
    uint32_t trim;
    uint32_t inHeight;
    uint32_t lines;
  } cases[] = {
      {.what = "colour 400x300", .type = kImageTypeColor, .x = 400, .y = 300, .subsample = 129, .scanX = 400,
       .scanY = 300, .level = 6, .jpegSubsample = 129, .paper = 192000, .scanHeight = 192000, .trim = 35 + 8,
       .inHeight = 192000, .lines = 48000},
      {.what = "colour 300x400", .type = kImageTypeColor, .x = 300, .y = 400, .subsample = 129, .scanX = 300,
       .scanY = 400, .level = 6, .jpegSubsample = 129, .paper = 192000, .scanHeight = 192000, .trim = 47 + 8,
       .inHeight = 192000, .lines = 64000},
      {.what = "colour 400x300 window", .type = kImageTypeColor, .x = 400, .y = 300, .subsample = 129,
       .height = 200000, .scanX = 400, .scanY = 300, .level = 6, .jpegSubsample = 129, .paper = 200000,
       .scanHeight = 200000, .trim = 0, .inHeight = 199936, .lines = 49984},
      // Longer than a JPEG image can be: raw, not rounded to blocks.
      {.what = "colour 300x400 window", .type = kImageTypeColor, .x = 300, .y = 400, .subsample = 129,
       .height = 200000, .scanX = 300, .scanY = 400, .level = 6, .jpegSubsample = 129, .paper = 200000,
       .scanHeight = 200000, .trim = 0, .inHeight = 199998, .lines = 66666},
      // The window below its top offset ends within the longest length.
      {.what = "window top 1 in", .type = kImageTypeColor, .x = 300, .y = 300, .subsample = 129, .top = 1200,
       .scanX = 300, .scanY = 300, .level = 6, .jpegSubsample = 129, .paper = 258000, .scanHeight = 256800,
       .trim = 35 + 8, .inHeight = 256768, .lines = 64192},
      {.what = "colour top 1/50 in", .type = kImageTypeColor, .x = 300, .y = 300, .subsample = 129, .top = 24,
       .scanX = 300, .scanY = 300, .level = 6, .jpegSubsample = 129, .paper = 258000, .scanHeight = 257976,
       .trim = 35 + 8, .inHeight = 257920, .lines = 64480},
      {.what = "gray top 1 in at 250 dpi", .type = kImageTypeGray, .x = 250, .y = 250, .subsample = 129,
       .top = 1200, .scanX = 250, .scanY = 250, .level = 6, .jpegSubsample = 129, .paper = 258000,
       .scanHeight = 256800, .trim = 30 + 8, .inHeight = 256743, .lines = 53488},
      {.what = "gray longest paper below 1 in", .type = kImageTypeGray, .x = 300, .y = 300, .subsample = 129,
       .top = 1200, .height = 256800, .scanX = 300, .scanY = 300, .level = 6, .jpegSubsample = 129, .paper = 256800,
       .scanHeight = 256800, .trim = 0, .inHeight = 256768, .lines = 64192},
      {.what = "window top beyond the longest", .type = kImageTypeColor, .x = 300, .y = 300, .subsample = 129,
       .top = 300000, .scanX = 300, .scanY = 300, .level = 6, .jpegSubsample = 129, .paper = 258000,
       .scanHeight = 0, .trim = 35 + 8, .inHeight = 0, .lines = 0},
      {.what = "line art: no JPEG rows", .type = kImageTypeLineArt, .x = 600, .y = 600, .subsample = 129,
       .scanX = 600, .scanY = 600, .level = 6, .jpegSubsample = 129, .paper = 127560, .scanHeight = 127560,
       .trim = 71, .inHeight = 127560, .lines = 63780},
      {.what = "SuperSpeed colour 200x400", .product = kFi7180, .speed = usb::kUsbSpeedSuper,
       .type = kImageTypeColor, .x = 200, .y = 400, .scanX = 200, .scanY = 400, .level = 6, .jpegSubsample = 129,
       .paper = 192000, .scanHeight = 192000, .trim = 47 + 8, .inHeight = 192000, .lines = 64000},
      {.what = "high-speed colour 200x400", .product = kFi7180, .type = kImageTypeColor, .x = 200, .y = 400,
       .scanX = 200, .scanY = 400, .level = 5, .jpegSubsample = 130, .paper = 192000, .scanHeight = 192000,
       .trim = 47 + 8, .inHeight = 192000, .lines = 64000},
      {.what = "SuperSpeed turbo 600x400", .product = kFi7180, .speed = usb::kUsbSpeedSuper,
       .type = kImageTypeLineArt, .x = 600, .y = 400, .scanX = 300, .scanY = 300, .level = 7, .jpegSubsample = 129,
       .paper = 258000, .scanHeight = 258000, .trim = 35 + 8, .inHeight = 257984, .lines = 64496},
      {.what = "high-speed turbo 600x400", .product = kFi7180, .type = kImageTypeLineArt, .x = 600, .y = 400,
       .scanX = 300, .scanY = 300, .level = 6, .jpegSubsample = 129, .paper = 258000, .scanHeight = 258000,
       .trim = 35 + 8, .inHeight = 257984, .lines = 64496},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CmdTestDevice d(c.product, c.speed);
    ScanParams p(c.type);
    p.mXRes = c.x;
    p.mYRes = c.y;
    // Turbo is only asked for line art with unequal resolutions, so the 600x600 line art case is
    // not lowered.
    p.mTurbo = c.type == kImageTypeLineArt && c.x != c.y;
    p.mJpegSubsample = c.subsample;
    p.mUpperLeftY = c.top;
    p.mDetectLength = c.height == kAuto;
    // Paper and scan heights start equal. The cases then show where Adjust sets them apart, such
    // as the top offset lowering the scan height.
    p.mPaperHeight = p.mScanHeight = c.height;
    p.Adjust(d.device);
    EXPECT_EQ(p.mOutXRes, c.x);
    EXPECT_EQ(p.mOutYRes, c.y);
    EXPECT_EQ(p.mXRes, c.scanX);
    EXPECT_EQ(p.mYRes, c.scanY);
    EXPECT_EQ(p.mJpegLevel, c.level);
    EXPECT_EQ(p.mJpegSubsample, c.jpegSubsample);
    EXPECT_EQ(p.mPaperHeight, c.paper);
    EXPECT_EQ(p.mScanHeight, c.scanHeight);
    EXPECT_EQ(p.mBottomTrim, c.trim);
    EXPECT_EQ(p.mInHeight1200, c.inHeight);
    // For example, a 300x300 colour job with a 1 in top offset gets paper 258000 and scan height
    // 256800. That gives 64200 lines, cut to 64192 (a multiple of 16) and a window of 256768.
    // Without JPEG, the 300x400 window of 200000 gives 66666 lines and a window of 199998,
    // unrounded.
    EXPECT_EQ(p.mYPixelCount, c.lines);
  }
}

TEST(ScanParamsLength, AutomaticLengthIsTraced) {
  CmdTestDevice fi7160(kFi7160);
  ScanParams color = Params(kImageTypeColor);
  color.mDetectLength = true;
  color.mPaperHeight = 0;
  color.mUpperLeftY = 1200;
  // The verbose flag makes Adjust print its length change. It is reset right after so that other
  // tests print nothing.
  gVerbose = true;
  testing::internal::CaptureStderr();
  color.Adjust(fi7160.device);
  std::string trace = testing::internal::GetCapturedStderr();
  gVerbose = false;
  // The default scan height 13200 becomes 256800, which is the 258000 paper minus the 1200 top
  // offset.
  EXPECT_EQ(trace, "paper height adjusted from 0 to 258000 (scan height from 13200 to 256800)\n");
}

TEST(ScanParamsTempPath, NamesAFreshFileInThePrivateTemporaryFolderOrNowhere) {
  // The environment is saved here and restored at the end so that later tests see it unchanged.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string savedValue = saved ? saved : "";
  const quirel::testing::TempDir tmp("paramtest");
  ASSERT_FALSE(tmp.Path().empty());
  const std::string dir = tmp.Path();
  // Points the runtime folder at a fresh temporary folder, so the generated path must fall under
  // it.
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

  ScanParams p;
  // Returns 0 on success and an errno value on failure, as the error cases below expect.
  ASSERT_EQ(p.GenerateTempFilePath(), 0);
  const std::string prefix = dir + "/quirel/scan-";
  EXPECT_EQ(p.mBaseFilePath.rfind(prefix, 0), 0u) << p.mBaseFilePath;
  // The name after the prefix is 20 characters, all letters or digits, as the next check enforces.
  EXPECT_EQ(p.mBaseFilePath.size(), prefix.size() + 20);
  EXPECT_EQ(p.mBaseFilePath.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                              prefix.size()),
            std::string::npos);
  struct stat st;
  // Only a name is generated; no file of that name may exist afterwards.
  EXPECT_NE(lstat(p.mBaseFilePath.c_str(), &st), 0) << "a stray file was left";
  const std::string first = p.mBaseFilePath;
  // A second call must give a different name.
  p.GenerateTempFilePath();
  EXPECT_NE(p.mBaseFilePath, first);

  // A runtime folder that is not a folder of this user's own, and TMPDIR
  // none to be had: the runtime folder's error, and a path at which nothing
  // can be written, in that folder or anywhere. With a TMPDIR to be had,
  // this user's folder there.
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string savedTmpValue = savedTmp ? savedTmp : "";
  const std::string folder = dir + "/quirel", elsewhere = dir + "/elsewhere";
  // This succeeds only if the first calls created the folder and left it empty.
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  // The link target: removing it empty later shows that nothing was written through the link.
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
  struct Case {
    const char* what;
    int (*make)(const std::string& folder, const std::string& elsewhere);
    int error;
    bool tmpdir = false;  // TMPDIR `dir`, else a folder that does not exist
  } cases[] = {
      {"a file, TMPDIR to be had", [](const std::string& f, const std::string&) { return close(creat(f.c_str(), 0600)); },
       0, true},
      {"a file", [](const std::string& f, const std::string&) { return close(creat(f.c_str(), 0600)); }, ENOTDIR},
      {"a link to a folder", [](const std::string& f, const std::string& e) { return symlink(e.c_str(), f.c_str()); },
       ENOTDIR},
      {"another user's folder",
       [](const std::string& f, const std::string&) {
         // Makes the folder and hands it to another user id, which needs root.
         return mkdir(f.c_str(), 0777) != 0 ? -1 : chown(f.c_str(), 65534, 65534);
       },
       EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error == EACCES && getuid() != 0) continue;  // only root can give a folder away
    ASSERT_EQ(c.make(folder, elsewhere), 0);
    // TMPDIR either points at the test folder or at a path that does not exist, so no fallback
    // folder can be had.
    setenv("TMPDIR", c.tmpdir ? dir.c_str() : (dir + "/none").c_str(), 1);
    EXPECT_EQ(p.GenerateTempFilePath(), c.error);
    if (c.tmpdir) {
      // The fallback folder carries the user id in its name.
      const std::string own = dir + "/quirel-" + std::to_string(getuid()) + "/scan-";
      EXPECT_EQ(p.mBaseFilePath.rfind(own, 0), 0u) << p.mBaseFilePath;
      // Removing it empty shows that only a name was made there.
      EXPECT_EQ(rmdir((dir + "/quirel-" + std::to_string(getuid())).c_str()), 0);
      unlink(folder.c_str());
      continue;
    }
    // O_EXCL creation must fail, showing that the returned path cannot be written to.
    const int fd = open((p.mBaseFilePath + ".pdf").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_LT(fd, 0) << p.mBaseFilePath << ".pdf could be created";
    if (fd >= 0) unlink((p.mBaseFilePath + ".pdf").c_str()), close(fd);
    EXPECT_EQ(rmdir(elsewhere.c_str()), 0) << "something was written through the link";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
    // The case made either a file or link, or a folder, so whichever one exists is removed before
    // the next case.
    if (unlink(folder.c_str()) != 0) rmdir(folder.c_str());
  }

  if (saved)
    setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  if (savedTmp)
    setenv("TMPDIR", savedTmpValue.c_str(), 1);
  else
    unsetenv("TMPDIR");
  // Removes the link target left from the last case.
  rmdir(elsewhere.c_str());
}

// The model table: one row per supported scanner model.
//
// Each row names its fields (ModelRow below); the true booleans of a row are
// given as letters (see Has below).
#include "FujiDevice.h"

namespace ZuzuvovOvav {

namespace {

// Turbo resolutions of each model family, highest first, ended by a zero
// entry. The mode letter is informational: only the resolution is used.
constexpr uint16_t g = 'g';
// Both mode letters are held as uint16_t so they can sit as the first member of each entry below;
// 'g' and 'c' are the only letters the tables use.
constexpr uint16_t c = 'c';
// Shared by the four ScanSnap S500, S500M, S510 and S510M rows.
constexpr SpeedEntry sSpeeds500[] = {{g, 600}, {g, 400}, {g, 300}, {g, 200}, {g, 150}, {0, 0}};
// Same contents as sSpeeds500 but a separate array, so a change to one family's list leaves the
// other families alone; used by fi-5110EOX and fi-5110EOXM.
constexpr SpeedEntry sSpeeds5110eox[] = {{g, 600}, {g, 400}, {g, 300}, {g, 200}, {g, 150}, {0, 0}};
// The S1500 lists only two turbo resolutions, 600 and 300.
constexpr SpeedEntry sSpeedsS1500[] = {{g, 600}, {g, 300}, {0, 0}};
// Same contents as sSpeeds500; used only by the fi-5110C row.
constexpr SpeedEntry sSpeeds5110c[] = {{g, 600}, {g, 400}, {g, 300}, {g, 200}, {g, 150}, {0, 0}};
// Used only by the fi-6110 row.
constexpr SpeedEntry sSpeeds6110c[] = {{g, 600}, {g, 400}, {g, 300}, {0, 0}};
// Used by the fi-4120C and fi-4220C rows, the two that also limit reads to 32K.
constexpr SpeedEntry sSpeeds4x20c[] = {{g, 600}, {g, 300}, {g, 200}, {0, 0}};
// Same contents as sSpeeds4x20c, kept apart for the fi-4120C2 and fi-4220C2 rows.
constexpr SpeedEntry sSpeeds4x20c2[] = {{g, 600}, {g, 300}, {g, 200}, {0, 0}};
// Only the 150 dpi entry carries 'c' here; used by fi-5120C and fi-5220C.
constexpr SpeedEntry sSpeeds5x20c[] = {{g, 600}, {g, 400}, {g, 300}, {g, 200}, {c, 150}, {0, 0}};
// Differs from sSpeeds6x3_40z only in the 200 dpi entry ('g' here, 'c' there); used by fi-6130,
// fi-6230, fi-6140 and fi-6240, while each z model uses the next array.
constexpr SpeedEntry sSpeeds6x3_40[] = {{c, 600}, {c, 400}, {c, 300}, {g, 200}, {0, 0}};
constexpr SpeedEntry sSpeeds6x3_40z[] = {{c, 600}, {c, 400}, {c, 300}, {c, 200}, {0, 0}};
// Used by fi-7160, fi-7260, fi-7180 and fi-7280, whose lowest turbo resolution is 300.
constexpr SpeedEntry sSpeeds7x6_80[] = {{c, 600}, {c, 400}, {c, 300}, {0, 0}};
// Used by fi-4530C, fi-5530C and fi-5530C2.
constexpr SpeedEntry sSpeeds4530c[] = {{g, 600}, {g, 300}, {g, 200}, {0, 0}};
// Used only by the fi-4340C row.
constexpr SpeedEntry sSpeeds4340c[] = {{g, 600}, {g, 400}, {g, 300}, {g, 200}, {0, 0}};
// Used by fi-5650C and fi-5750C.
constexpr SpeedEntry sSpeeds5x50c[] = {{g, 600}, {g, 400}, {g, 300}, {0, 0}};
// Used by fi-6670, fi-6670A, fi-6770, fi-6770A and fi-6750S.
constexpr SpeedEntry sSpeeds6x70c[] = {{g, 600}, {g, 400}, {g, 300}, {g, 200}, {0, 0}};
// Used by fi-5900C and fi-5950.
constexpr SpeedEntry sSpeeds59x0[] = {{g, 600}, {g, 400}, {g, 300}, {0, 0}};
// Used only by the fi-6800 row.
constexpr SpeedEntry sSpeeds6800[] = {{g, 600}, {g, 400}, {g, 300}, {0, 0}};

// 512 KiB (512 × 1024); the maxRead that every row gets unless it names its own.
constexpr uint32_t k512K = 524288;
// 32 KiB (32 × 1024); only the fi-4120C and fi-4220C rows set it.
constexpr uint32_t k32K = 32768;

// Whether a flag letter is in a row's flag string. An unknown letter makes
// the table fail to compile instead of silently dropping a capability:
//   T turbo always          R counter reset        J JPEG
//   I duplex JPEG interleaved                      F flatbed
//   L flatbed left edge     C read check           P pixel-size read
//   D deskew                U tone table required  K prepick mode page
//   B buffering mode page   X continue after a double feed
constexpr bool Has(const char* flags, char letter) {
  // found only accumulates and the loop never returns early, so letters after a match still go
  // through the known-letter check. For example, Has("JICPU", 'J') still checks I, C, P and U.
  bool found = false;
  for (const char* p = flags; *p; ++p) {
    // The thirteen letters listed above; a new capability needs its letter added both here and in
    // Row.
    const char known[] = "TRJIFLCPDUKBX";
    bool ok = false;
    // The inner loop stops at the terminating zero of known, so a letter counts as known only if
    // it equals one of the thirteen real characters.
    for (const char* k = known; *k; ++k) ok = ok || *k == *p;
    // Row runs while the constinit table is built, and a constant evaluation may not reach a
    // throw. A row such as flags = "JICPZ" therefore stops compilation rather than yielding false
    // for every letter.
    if (!ok) throw "unknown model flag letter";
    found = found || *p == letter;
  }
  // An empty flag string gives false for every letter. A repeated letter, or letters in any order,
  // gives the same result.
  return found;
}

// The columns of a model that vary between models, named; Row() fills in
// those equal in every model (supported, face-down feed, best dynamic
// threshold 2, single-side read delay 1.1 ms). Lengths in inches.
struct JpegSetting {
  // Copied into mJpegLevel or mJpegTurboLevel depending on which member of ModelRow holds it; the
  // rows use 5, 6 and 7.
  int32_t level;
  int32_t subsample;  // 129, 130 or 131
};
struct Inches2 {
  // Used for both adf and flatbed; for flatbed, Row stores length in mFlatbedHeight.
  double width;
  double length;
};
// Example: fi-7160 has long1 = {400, 160} and long2 = {300, 215}. At 400 dpi pages may be 160
// inches long, and at 300 dpi or less they may be 215 inches.
struct LongScan {
  int32_t resCutoff;  // up to this resolution (dpi) ...
  double length;      // ... pages may be this long
};
// C++ designated initializers must follow declaration order, so every row lists its fields in the
// order declared here. A field a row omits takes its default member initializer if it has one, and
// is zeroed otherwise.
struct ModelRow {
  const char* model;
  uint32_t productId;
  // Rows that leave maxRead out get k512K.
  uint32_t maxRead = k512K;  // largest READ in bytes
  // Only the presence of a letter matters, not its position. "JIFCPU" and "UPCFIJ" give the same
  // booleans.
  const char* flags;         // the true booleans, as letters (see Has)
  JpegSetting jpeg;
  JpegSetting turboJpeg;
  float thresholdWeight = 0;  // 0: the default 0.75 applies
  const SpeedEntry* speeds;
  int32_t lengthDetection;  // 0 none, 1 detection, 2 through a size read
  // In inches, e.g. 0.118. In this table only the S500/S510 family, fi-5110EOX/EOXM and fi-5110C
  // rows leave it at 0.
  double autoLenTrim = 0;
  int32_t colorOrder;  // 0 RGB, 5 BGR
  // Every row sets 1 except fi-4340C, which sets 0.
  int32_t colorInterleave;
  // Rows use 5 or 10. Row always sets the single-side delay to 1.1 ms, whatever this value is.
  float neitherSideDelayMs;
  // Rows use 5, 125 or 2020; the larger value goes with the 32K-read fi-4x20C rows.
  uint32_t usbDelay;  // microseconds between commands
  Inches2 adf;        // feeder width and normal maximum length
  // 7 sets all three bits, allowing long scans in every mode. fi-4340C sets 1, which allows line
  // art only. Rows that leave this at 0 also leave long1 and long2 zero.
  uint32_t longScanModes = 0;  // bit 0 line art, bit 1 gray, bit 2 colour
  LongScan long1 = {};
  LongScan long2 = {};  // a lower cutoff with a longer length; 0: none
  // In this table each row with flag letter F also sets flatbed, and no row without F does.
  Inches2 flatbed = {};  // 0 without a flatbed
};

// constexpr is needed because sProductSettings is constinit: the whole conversion, including every
// Has check, must finish at compile time. Each row calls Has once per capability, twelve times,
// and each call scans its whole flag string. Example: fi-6240's "JIFCPUKB" turns on JPEG,
// interleave, flatbed, read check, pixel-size read, tone table, prepick and buffering. It leaves
// turbo-always, counter reset, left edge, deskew and continue-after-double off.
constexpr ProductSettings Row(const ModelRow& m) {
  // Members must appear in ProductSettings' declaration order. Any member not named here takes
  // that struct's default member initializer, or zero. Both JPEG pairs are split: jpeg feeds the
  // two mJpeg members near the top, and turboJpeg feeds the two that follow mSpeeds.
  return ProductSettings{
      .mSupported = true,
      .mModelName = m.model,
      .mProductId = m.productId,
      .mMaxReadSize = m.maxRead,
      .mTurboAlways = Has(m.flags, 'T'),
      .mFeedsFaceDown = true,
      .mNeedsCounterReset = Has(m.flags, 'R'),
      .mSupportsJpeg = Has(m.flags, 'J'),
      .mJpegInterleave = Has(m.flags, 'I'),
      .mJpegLevel = m.jpeg.level,
      .mJpegSubsample = m.jpeg.subsample,
      .mDefaultThresholdWeight = m.thresholdWeight,
      .mSpeeds = m.speeds,
      .mJpegTurboLevel = m.turboJpeg.level,
      .mJpegTurboSubsample = m.turboJpeg.subsample,
      .mHasFlatbed = Has(m.flags, 'F'),
      .mFlatbedLeft = Has(m.flags, 'L'),
      .mImplementsReadCheck = Has(m.flags, 'C'),
      .mUsePixReadSize = Has(m.flags, 'P'),
      .mNeedsDeskew = Has(m.flags, 'D'),
      .mRequiresLut = Has(m.flags, 'U'),
      .mNeedToSpecifyPrepick = Has(m.flags, 'K'),
      .mNeedToSpecifyBuffering = Has(m.flags, 'B'),
      .mLengthDetection = m.lengthDetection,
      .mAutoLenTrim = m.autoLenTrim,
      .mBestDtcSupported = 2,
      .mBestColorOrder = m.colorOrder,
      .mColorInterleave = m.colorInterleave,
      .mReadDataSingleSideDelayMs = 1.1f,
      .mReadDataNeitherSideDelayMs = m.neitherSideDelayMs,
      .mUsbDelay = m.usbDelay,
      .mCanContinueAfterDouble = Has(m.flags, 'X'),
      .mAdfWidth = m.adf.width,
      .mAdfLength = m.adf.length,
      .mLongScanModes = m.longScanModes,
      .mLongResCutoff1 = m.long1.resCutoff,
      .mLongLength1 = m.long1.length,
      .mLongResCutoff2 = m.long2.resCutoff,
      .mLongLength2 = m.long2.length,
      .mFlatbedWidth = m.flatbed.width,
      .mFlatbedHeight = m.flatbed.length,
  };
}

}  // namespace

// One row per model, its fields named. Fields left out are 0: no threshold
// weight of its own (0.75 applies), no trim, no long scans, no flatbed.
constinit const ProductSettings Device::sProductSettings[] = {
    Row({.model = "ScanSnap S500", .productId = 0x10FE, .flags = "JICPU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.70f, .speeds = sSpeeds500, .lengthDetection = 2, .colorOrder = 5,
         .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.64, 34}}),
    Row({.model = "ScanSnap S500M", .productId = 0x1135, .flags = "JICPU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.70f, .speeds = sSpeeds500, .lengthDetection = 2, .colorOrder = 5,
         .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.64, 34}}),
    Row({.model = "ScanSnap S510", .productId = 0x1155, .flags = "JICPU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.70f, .speeds = sSpeeds500, .lengthDetection = 2, .colorOrder = 5,
         .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.64, 34}}),
    Row({.model = "ScanSnap S510M", .productId = 0x116F, .flags = "JICPU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.70f, .speeds = sSpeeds500, .lengthDetection = 2, .colorOrder = 5,
         .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.64, 34}}),
    Row({.model = "fi-5110EOX", .productId = 0x1096, .flags = "TJICPU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.82f, .speeds = sSpeeds5110eox, .lengthDetection = 2, .colorOrder = 5,
         .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.5, 34}}),
    Row({.model = "fi-5110EOXM", .productId = 0x10F2, .flags = "TJICPU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.82f, .speeds = sSpeeds5110eox, .lengthDetection = 2, .colorOrder = 5,
         .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.5, 34}}),
    Row({.model = "ScanSnap S1500/M", .productId = 0x11A2, .flags = "TJICPU", .jpeg = {7, 129},
         .turboJpeg = {7, 131}, .thresholdWeight = 0.69f, .speeds = sSpeedsS1500, .lengthDetection = 1,
         .autoLenTrim = 0.118, .colorOrder = 5, .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 125,
         .adf = {8.5, 34}}),
    Row({.model = "fi-5110C", .productId = 0x1097, .flags = "TJICPU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.76f, .speeds = sSpeeds5110c, .lengthDetection = 2, .colorOrder = 5,
         .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.5, 34}}),
    Row({.model = "fi-6110", .productId = 0x11FC, .flags = "TJICPU", .jpeg = {7, 129}, .turboJpeg = {7, 131},
         .speeds = sSpeeds6110c, .lengthDetection = 1, .autoLenTrim = 0.118, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.7, 34}, .longScanModes = 7, .long1 = {200, 125}}),
    Row({.model = "fi-4120C", .productId = 0x1041, .maxRead = k32K, .flags = "JIPDU", .jpeg = {5, 129},
         .turboJpeg = {5, 129}, .thresholdWeight = 0.68f, .speeds = sSpeeds4x20c, .lengthDetection = 2,
         .autoLenTrim = 0.157, .colorOrder = 5, .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 2020,
         .adf = {8.5, 14}, .longScanModes = 7, .long1 = {400, 28}}),
    Row({.model = "fi-4220C", .productId = 0x1042, .maxRead = k32K, .flags = "JIFLPDU", .jpeg = {5, 129},
         .turboJpeg = {5, 129}, .thresholdWeight = 0.68f, .speeds = sSpeeds4x20c, .lengthDetection = 2,
         .autoLenTrim = 0.157, .colorOrder = 5, .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 2020,
         .adf = {8.5, 14}, .longScanModes = 7, .long1 = {400, 28}, .flatbed = {8.5, 11.6929}}),
    Row({.model = "fi-4120C2", .productId = 0x10AE, .flags = "JICPDU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.73f, .speeds = sSpeeds4x20c2, .lengthDetection = 2, .autoLenTrim = 0.118,
         .colorOrder = 5, .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.85, 14},
         .longScanModes = 7, .long1 = {400, 34}}),
    Row({.model = "fi-4220C2", .productId = 0x10AF, .flags = "JIFLCPU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.73f, .speeds = sSpeeds4x20c2, .lengthDetection = 2, .autoLenTrim = 0.118,
         .colorOrder = 5, .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.85, 14},
         .longScanModes = 7, .long1 = {400, 34}, .flatbed = {8.68, 11.6929}}),
    Row({.model = "fi-5120C", .productId = 0x10E0, .flags = "JIPDU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.76f, .speeds = sSpeeds5x20c, .lengthDetection = 2, .autoLenTrim = 0.118,
         .colorOrder = 5, .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.85, 14},
         .longScanModes = 7, .long1 = {400, 28}}),
    Row({.model = "fi-5220C", .productId = 0x10E1, .flags = "JIFLPDU", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.76f, .speeds = sSpeeds5x20c, .lengthDetection = 2, .autoLenTrim = 0.118,
         .colorOrder = 5, .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.85, 14},
         .longScanModes = 7, .long1 = {400, 28}, .flatbed = {8.68, 11.6929}}),
    Row({.model = "fi-6130", .productId = 0x114F, .flags = "JICPU", .jpeg = {7, 129}, .turboJpeg = {7, 131},
         .speeds = sSpeeds6x3_40, .lengthDetection = 1, .autoLenTrim = 0.118, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 5, .usbDelay = 125, .adf = {8.85, 34}, .longScanModes = 7, .long1 = {200, 125}}),
    Row({.model = "fi-6130z", .productId = 0x11F3, .flags = "JICPU", .jpeg = {7, 129}, .turboJpeg = {7, 131},
         .speeds = sSpeeds6x3_40z, .lengthDetection = 1, .autoLenTrim = 0.118, .colorOrder = 0,
         .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 125, .adf = {8.85, 34}, .longScanModes = 7,
         .long1 = {200, 125}}),
    Row({.model = "fi-7160", .productId = 0x132E, .flags = "JICUKB", .jpeg = {6, 130}, .turboJpeg = {7, 131},
         .thresholdWeight = 0.64f, .speeds = sSpeeds7x6_80, .lengthDetection = 1, .autoLenTrim = 0.118,
         .colorOrder = 0, .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 5, .adf = {8.85, 106.3},
         .longScanModes = 7, .long1 = {400, 160}, .long2 = {300, 215}}),
    Row({.model = "fi-6230", .productId = 0x1150, .flags = "JIFCPU", .jpeg = {7, 129}, .turboJpeg = {7, 131},
         .speeds = sSpeeds6x3_40, .lengthDetection = 1, .autoLenTrim = 0.118, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 5, .usbDelay = 125, .adf = {8.85, 34}, .longScanModes = 7, .long1 = {200, 125},
         .flatbed = {8.68, 11.6929}}),
    Row({.model = "fi-6230z", .productId = 0x11F4, .flags = "JIFCPU", .jpeg = {7, 129}, .turboJpeg = {7, 131},
         .speeds = sSpeeds6x3_40z, .lengthDetection = 1, .autoLenTrim = 0.118, .colorOrder = 0,
         .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 125, .adf = {8.85, 34}, .longScanModes = 7,
         .long1 = {200, 125}, .flatbed = {8.68, 11.6929}}),
    Row({.model = "fi-7260", .productId = 0x132F, .flags = "JIFCUKB", .jpeg = {6, 130}, .turboJpeg = {7, 131},
         .thresholdWeight = 0.64f, .speeds = sSpeeds7x6_80, .lengthDetection = 1, .autoLenTrim = 0.118,
         .colorOrder = 0, .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 5, .adf = {8.85, 106.3},
         .longScanModes = 7, .long1 = {400, 160}, .long2 = {300, 215}, .flatbed = {8.68, 11.6929}}),
    Row({.model = "fi-6140", .productId = 0x114D, .flags = "JICPUKB", .jpeg = {7, 129}, .turboJpeg = {7, 131},
         .thresholdWeight = 0.65f, .speeds = sSpeeds6x3_40, .lengthDetection = 1, .autoLenTrim = 0.118,
         .colorOrder = 0, .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 125, .adf = {8.85, 34},
         .longScanModes = 7, .long1 = {200, 125}}),
    Row({.model = "fi-6140z", .productId = 0x11F1, .flags = "JICPUKB", .jpeg = {7, 129}, .turboJpeg = {7, 131},
         .thresholdWeight = 0.65f, .speeds = sSpeeds6x3_40z, .lengthDetection = 1, .autoLenTrim = 0.118,
         .colorOrder = 0, .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 125, .adf = {8.85, 34},
         .longScanModes = 7, .long1 = {200, 125}}),
    Row({.model = "fi-7180", .productId = 0x132C, .flags = "JICUKBX", .jpeg = {5, 130}, .turboJpeg = {6, 131},
         .thresholdWeight = 0.64f, .speeds = sSpeeds7x6_80, .lengthDetection = 1, .autoLenTrim = 0.118,
         .colorOrder = 0, .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 5, .adf = {8.85, 106.3},
         .longScanModes = 7, .long1 = {400, 160}, .long2 = {300, 215}}),
    Row({.model = "fi-6240", .productId = 0x114E, .flags = "JIFCPUKB", .jpeg = {7, 129}, .turboJpeg = {7, 131},
         .thresholdWeight = 0.65f, .speeds = sSpeeds6x3_40, .lengthDetection = 1, .autoLenTrim = 0.118,
         .colorOrder = 0, .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 125, .adf = {8.85, 34},
         .longScanModes = 7, .long1 = {200, 125}, .flatbed = {8.68, 11.6929}}),
    Row({.model = "fi-6240z", .productId = 0x11F2, .flags = "JIFCPUKB", .jpeg = {7, 129}, .turboJpeg = {7, 131},
         .thresholdWeight = 0.65f, .speeds = sSpeeds6x3_40z, .lengthDetection = 1, .autoLenTrim = 0.118,
         .colorOrder = 0, .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 125, .adf = {8.85, 34},
         .longScanModes = 7, .long1 = {200, 125}, .flatbed = {8.68, 11.6929}}),
    Row({.model = "fi-7280", .productId = 0x132D, .flags = "JIFCUKBX", .jpeg = {5, 130}, .turboJpeg = {6, 131},
         .thresholdWeight = 0.64f, .speeds = sSpeeds7x6_80, .lengthDetection = 1, .autoLenTrim = 0.118,
         .colorOrder = 0, .colorInterleave = 1, .neitherSideDelayMs = 5, .usbDelay = 5, .adf = {8.85, 106.3},
         .longScanModes = 7, .long1 = {400, 160}, .long2 = {300, 215}, .flatbed = {8.68, 11.6929}}),
    Row({.model = "fi-4530C", .productId = 0x1078, .flags = "JICPUK", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.64f, .speeds = sSpeeds4530c, .lengthDetection = 2, .autoLenTrim = 0.197,
         .colorOrder = 5, .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {12.16, 17},
         .longScanModes = 7, .long1 = {400, 34}}),
    Row({.model = "fi-5530C", .productId = 0x10E2, .flags = "ICPUK", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .speeds = sSpeeds4530c, .lengthDetection = 2, .autoLenTrim = 0.089, .colorOrder = 5, .colorInterleave = 1,
         .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {12.16, 34}}),
    Row({.model = "fi-5530C2", .productId = 0x114A, .flags = "JICPUK", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .speeds = sSpeeds4530c, .lengthDetection = 2, .autoLenTrim = 0.089, .colorOrder = 5, .colorInterleave = 1,
         .neitherSideDelayMs = 5, .usbDelay = 125, .adf = {12.16, 34}}),
    Row({.model = "fi-4340C", .productId = 0x10CF, .flags = "FLP", .jpeg = {7, 129}, .turboJpeg = {7, 129},
         .thresholdWeight = 0.75f, .speeds = sSpeeds4340c, .lengthDetection = 1, .autoLenTrim = 0.079,
         .colorOrder = 0, .colorInterleave = 0, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {8.64, 14},
         .longScanModes = 1, .long1 = {400, 60.68}, .flatbed = {8.5, 14}}),
    Row({.model = "fi-5650C", .productId = 0x10AD, .flags = "JCPKB", .jpeg = {7, 129}, .turboJpeg = {7, 130},
         .thresholdWeight = 0.69f, .speeds = sSpeeds5x50c, .lengthDetection = 1, .autoLenTrim = 0.236,
         .colorOrder = 0, .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {12.16, 34}}),
    Row({.model = "fi-5750C", .productId = 0x1095, .flags = "JFLCPKB", .jpeg = {7, 129}, .turboJpeg = {7, 130},
         .thresholdWeight = 0.69f, .speeds = sSpeeds5x50c, .lengthDetection = 1, .autoLenTrim = 0.236,
         .colorOrder = 0, .colorInterleave = 1, .neitherSideDelayMs = 10, .usbDelay = 125, .adf = {12.16, 34},
         .flatbed = {12, 18}}),
    Row({.model = "fi-6670", .productId = 0x1176, .flags = "JCPKBX", .jpeg = {6, 129}, .turboJpeg = {7, 130},
         .speeds = sSpeeds6x70c, .lengthDetection = 1, .autoLenTrim = 0.157, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 10, .usbDelay = 5, .adf = {12.16, 18.25}, .longScanModes = 7, .long1 = {400, 36.48},
         .long2 = {200, 126.25}}),
    Row({.model = "fi-6670A", .productId = 0x1177, .flags = "CPKBX", .jpeg = {6, 129}, .turboJpeg = {7, 130},
         .speeds = sSpeeds6x70c, .lengthDetection = 1, .autoLenTrim = 0.157, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 10, .usbDelay = 5, .adf = {12.16, 18.25}, .longScanModes = 7, .long1 = {400, 36.48},
         .long2 = {200, 126.25}}),
    Row({.model = "fi-6770", .productId = 0x1174, .flags = "JFLCPKBX", .jpeg = {6, 129}, .turboJpeg = {7, 130},
         .speeds = sSpeeds6x70c, .lengthDetection = 1, .autoLenTrim = 0.157, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 10, .usbDelay = 5, .adf = {12.16, 18.25}, .longScanModes = 7, .long1 = {400, 36.48},
         .long2 = {200, 126.25}, .flatbed = {12, 18}}),
    Row({.model = "fi-6770A", .productId = 0x1175, .flags = "FLCPKBX", .jpeg = {6, 129}, .turboJpeg = {7, 130},
         .speeds = sSpeeds6x70c, .lengthDetection = 1, .autoLenTrim = 0.157, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 10, .usbDelay = 5, .adf = {12.16, 18.25}, .longScanModes = 7, .long1 = {400, 36.48},
         .long2 = {200, 126.25}, .flatbed = {12, 18}}),
    Row({.model = "fi-6750S", .productId = 0x1178, .flags = "JFLCPKBX", .jpeg = {6, 129}, .turboJpeg = {7, 130},
         .speeds = sSpeeds6x70c, .lengthDetection = 1, .autoLenTrim = 0.157, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 10, .usbDelay = 5, .adf = {12.16, 18.25}, .longScanModes = 7, .long1 = {400, 36.48},
         .long2 = {200, 126.25}, .flatbed = {12, 18}}),
    Row({.model = "fi-5900C", .productId = 0x10E7, .flags = "JCPKBX", .jpeg = {5, 130}, .turboJpeg = {6, 130},
         .speeds = sSpeeds59x0, .lengthDetection = 1, .autoLenTrim = 0.118, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 10, .usbDelay = 5, .adf = {12.5, 20.64}, .longScanModes = 7, .long1 = {400, 36.48},
         .long2 = {200, 126.25}}),
    Row({.model = "fi-5950", .productId = 0x1213, .flags = "JCPKBX", .jpeg = {5, 130}, .turboJpeg = {6, 130},
         .speeds = sSpeeds59x0, .lengthDetection = 1, .autoLenTrim = 0.118, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 10, .usbDelay = 5, .adf = {12.5, 20.64}, .longScanModes = 7, .long1 = {400, 36.48},
         .long2 = {200, 126.25}}),
    Row({.model = "fi-6800", .productId = 0x119D, .flags = "RJCPKB", .jpeg = {5, 130}, .turboJpeg = {6, 131},
         .speeds = sSpeeds6800, .lengthDetection = 1, .autoLenTrim = 0.079, .colorOrder = 0, .colorInterleave = 1,
         .neitherSideDelayMs = 5, .usbDelay = 5, .adf = {12.16, 20.64}, .longScanModes = 7, .long1 = {400, 36.48},
         .long2 = {200, 126.25}}),
    ProductSettings{},  // product id 0 ends the table
};

}  // namespace ZuzuvovOvav

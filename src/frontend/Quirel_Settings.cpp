// Quirel_Settings: the scan settings, their defaults, their dictionary form and the tool's command line.
#include "Quirel_Settings.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstdint>
#include <langinfo.h>
#include <limits>

#include "FrontendLog.h"
#include "FujiScanParams.h"
#include "OutputName.h"
#include "PrefsStore.h"

namespace quirel::frontend {

// Indexed by orientation code: 0 to 3 are the "Long" names and 4 to 7 the "Wide" ones.
// readFromDictionary maps a stored name back to its index.
const char* const kOrientationNames[8] = {"Long0", "Long90", "Long180", "Long270",
                                          "Wide0", "Wide90", "Wide180", "Wide270"};

namespace {

// Conversion factors between millimetres and inches, for a stored dictionary written in a
// different unit from the current locale's.
constexpr double mmtoin = 1 / 25.4;
constexpr double intomm = 25.4;

// Feeder rotation arguments by orientation modulo 4: backs as the fronts,
// and backs flipped.
const char* const kRotationArgs[4][2] = {
    {"--rotate-n-n", "--rotate-n-f"},
    {"--rotate-r-l", "--rotate-r-r"},
    {"--rotate-f-f", "--rotate-f-n"},
    {"--rotate-l-r", "--rotate-l-l"},
};

// Booleans are stored as the text "YES" or "NO", which DictReader::boolean reads back; a stored
// "yes" in lower case reads as NO there.
QString Yes(bool b) { return b ? QStringLiteral("YES") : QStringLiteral("NO"); }

// Only integral and floating-point types count as numbers, so a numeric string such as "300" is
// treated as a value of the wrong type rather than converted.
bool IsNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

// Reads the settings dictionary with the rules for missing keys, and keeps
// the keys whose values are of the wrong type for one log line.
class DictReader {
 public:
  // Holds a reference, so the reader must not outlive the dictionary; readFromDictionary uses it
  // only as a local.
  explicit DictReader(const QVariantMap& dict) : mDict(dict) {}

  bool has(const char* key) const { return mDict.contains(QLatin1String(key)); }

  // YES for the string "YES" and for a true boolean; missing, any other
  // text, a false boolean and a value of another type (noted) are NO.
  bool boolean(const char* key) {
    auto it = mDict.find(QLatin1String(key));
    if (it == mDict.end()) return false;
    if (it->typeId() == QMetaType::Bool) return it->toBool();
    if (it->typeId() != QMetaType::QString) return wrong(key, false);
    return it->toString() == QLatin1String("YES");
  }

  // A number's integer value (toward zero); missing is 0.
  int32_t integer(const char* key, int32_t fallback) {
    auto it = mDict.find(QLatin1String(key));
    if (it == mDict.end()) return 0;
    if (!IsNumber(*it)) return wrong(key, fallback);
    const double d = it->toDouble();
    // Integral values are range-checked as 64-bit integers; a stored 5000000000 lies outside int32
    // and yields the fallback, with the key noted as wrong.
    if (it->typeId() != QMetaType::Double && it->typeId() != QMetaType::Float) {
      const qlonglong n = it->toLongLong();
      if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return wrong(key, fallback);
      return int32_t(n);
    }
    // The open bounds min-1 and max+1 let through any finite double whose truncation fits in
    // int32, for example 299.9 becomes 299 and -0.5 becomes 0. NaN, infinities and larger
    // magnitudes give the fallback.
    if (!std::isfinite(d) || d <= double(std::numeric_limits<int32_t>::min()) - 1 ||
        d >= double(std::numeric_limits<int32_t>::max()) + 1)
      return wrong(key, fallback);
    return int32_t(std::trunc(d));
  }

  // A floating-point value; missing is 0. `fallback` is taken unconverted
  // for a value of the wrong type, so the caller scales only read values.
  std::optional<double> real(const char* key, double fallback, double* out) {
    auto it = mDict.find(QLatin1String(key));
    if (it == mDict.end()) {
      *out = 0;
      return std::nullopt;
    }
    const double d = it->toDouble();
    // A NaN or infinite double is handled like a value of the wrong type and reported.
    if (!IsNumber(*it) || !std::isfinite(d)) {
      *out = wrong(key, fallback);
      return std::nullopt;
    }
    *out = d;
    // The optional holds a value only when a number was actually read, which is how callers tell
    // read values (to be converted) from missing or fallback ones.
    return d;
  }

  // The text of a string value; none when missing or of another type (the
  // latter is noted as wrong).
  std::optional<QString> text(const char* key) {
    auto it = mDict.find(QLatin1String(key));
    if (it == mDict.end()) return std::nullopt;
    if (it->typeId() != QMetaType::QString) {
      wrong(key, 0);
      return std::nullopt;
    }
    return it->toString();
  }

  // Logs nothing when every value had the right type; otherwise one line lists all noted keys in
  // the order they were read.
  void logWrongKeys() const {
    if (mWrong.isEmpty()) return;
    Log("settings: values of the wrong type are not used: %s", mWrong.join(QStringLiteral(", ")).toUtf8().constData());
  }

 private:
  template <typename T>
  T wrong(const char* key, T fallback) {
    // A key read more than once with the wrong type is listed once per read.
    mWrong << QString::fromLatin1(key);
    return fallback;
  }

  const QVariantMap& mDict;
  QStringList mWrong;
};

// Key under which the open-with entry for one output type is stored, e.g. "Open With App (pdf)".
QString OpenWithKey(const QString& type) { return QStringLiteral("Open With App (%1)").arg(type); }

}  // namespace

bool LocaleUsesMetric() {
  // The first byte is 1 for the metric system, 2 for US customary units.
  const char* m = nl_langinfo(_NL_MEASUREMENT_MEASUREMENT);
  // A null result or any first byte other than 2 counts as metric, so an unreported measurement
  // system falls back to millimetres.
  return !m || m[0] != 2;
}

Quirel_Settings::Quirel_Settings() {
  mUsingMetric = LocaleUsesMetric();
  // Paper defaults follow the locale's unit, and the scan area starts as the whole paper,
  // replacing the field initialisers, which are in millimetres.
  mPaperWidth = mUsingMetric ? 210 : 8.5;
  mPaperLength = mUsingMetric ? 297 : 11;
  mScanWidth = mPaperWidth;
  mScanHeight = mPaperLength;
}

std::optional<QVariantMap> Quirel_Settings::readDictionary() const { return CopyScanSettingFromPrefs(); }

void Quirel_Settings::writeDictionary(const QVariantMap& dict) const { WriteScanSettingsToPrefs(dict); }

// PrefsVersion 2 tells readFromDictionary to take both threshold flags as stored; the legacy
// "Landscape" key is never written.
void Quirel_Settings::writeToDictionary(QVariantMap* dict) const {
  QVariantMap& d = *dict;
  d[QStringLiteral("PrefsVersion")] = 2;
  d[QStringLiteral("UsingMetric")] = Yes(mUsingMetric);
  d[QStringLiteral("ScanType")] = mScanTypeTag;
  d[QStringLiteral("UseTifZLib")] = Yes(mUseTifZLib);
  d[QStringLiteral("Resolution")] = mResolution;
  d[QStringLiteral("AutoLength")] = Yes(mAutoLength);
  d[QStringLiteral("PaperWidth")] = mPaperWidth;
  d[QStringLiteral("PaperHeight")] = mPaperLength;
  d[QStringLiteral("Flatbed")] = Yes(mFlatbed);
  d[QStringLiteral("Duplex")] = Yes(mDuplex);
  d[QStringLiteral("FlipBacks")] = Yes(mFlipBacks);
  d[QStringLiteral("SkipFirst")] = Yes(mSkipFirst);
  d[QStringLiteral("SkipLast")] = Yes(mSkipLast);
  // An orientation outside 0 to 7 is stored as "Long0".
  d[QStringLiteral("Orientation")] =
      QString::fromLatin1(kOrientationNames[mOrientation >= 0 && mOrientation < 8 ? mOrientation : 0]);
  d[QStringLiteral("FullPage")] = Yes(mScanFullPage);
  d[QStringLiteral("ScanLeft")] = mScanLeft;
  d[QStringLiteral("ScanWidth")] = mScanWidth;
  d[QStringLiteral("ScanTop")] = mScanTop;
  d[QStringLiteral("ScanHeight")] = mScanHeight;
  // On the flatbed both double-feed keys are stored as YES whatever the fields hold, so reading
  // the dictionary back turns both detections on.
  d[QStringLiteral("DoubleFeedByThickness")] = Yes(mFlatbed || mDoubleThickness);
  d[QStringLiteral("DoubleFeedByLength")] = Yes(mFlatbed || mDoubleLength);
  d[QStringLiteral("DefaultThreshold")] = Yes(mDefaultThreshold);
  d[QStringLiteral("DynamicThreshold")] = Yes(mDynamicThreshold);
  d[QStringLiteral("Threshold")] = mThreshold;
  d[QStringLiteral("Despeckle")] = mDespeckle;
  d[QStringLiteral("BlackPoint")] = mBlackPoint;
  d[QStringLiteral("WhitePoint")] = mWhitePoint;
  d[QStringLiteral("FormatType")] = mFileType;
  d[QStringLiteral("FileAction")] = mFileAction;
  d[QStringLiteral("Action Shows Preview")] = Yes(mPreview);
  d[QStringLiteral("OpenAfterScan")] = Yes(mOpenAfterScan);
  d[QStringLiteral("Was1200")] = Yes(mWas1200);
  d[QStringLiteral("DensityThreshold")] = Yes(mDensityThreshold);
  d[QStringLiteral("DensityFactor")] = mDensityFactor;
}

void Quirel_Settings::readFromDictionary(const QVariantMap& dict) {
  // A default-constructed record supplies the fallbacks for wrong-typed values, already in the
  // current locale's unit.
  const Quirel_Settings defaults;
  DictReader r(dict);

  // The unit always comes from the locale; "UsingMetric" only tells which unit the stored lengths
  // are in. A stored metric paper height of 297 read in an inch locale becomes 297 / 25.4, about
  // 11.69.
  mUsingMetric = LocaleUsesMetric();
  const bool storedMetric = r.boolean("UsingMetric");
  double k = 1;
  if (storedMetric && !mUsingMetric) k = mmtoin;
  else if (!storedMetric && mUsingMetric) k = intomm;
  // Wrong-typed lengths take the defaults, which are in the locale's unit
  // already; read ones are converted.
  auto length = [&](const char* key, double fallback) {
    double v = 0;
    // The optional converts to true only when a number was read, so a missing length stays 0 and a
    // wrong-typed one takes its default unscaled.
    if (r.real(key, fallback, &v)) return v * k;
    return v;
  };

  mScanTypeTag = r.integer("ScanType", defaults.mScanTypeTag);
  mUseTifZLib = r.boolean("UseTifZLib");
  mResolution = r.integer("Resolution", defaults.mResolution);
  mAutoLength = r.boolean("AutoLength");
  mPaperWidth = length("PaperWidth", defaults.mPaperWidth);
  mPaperLength = length("PaperHeight", defaults.mPaperLength);
  mFlatbed = r.boolean("Flatbed");
  mDuplex = r.boolean("Duplex");
  mFlipBacks = r.boolean("FlipBacks");
  mSkipFirst = r.boolean("SkipFirst");
  mSkipLast = r.boolean("SkipLast");

  // Only names 1 to 7 are matched, so "Long0", an unknown name or a non-string value leaves 0.
  // Without an "Orientation" key, a true legacy "Landscape" key selects 7, "Wide270".
  mOrientation = 0;
  if (!r.has("Orientation")) {
    if (r.boolean("Landscape")) mOrientation = 7;
  } else if (auto name = r.text("Orientation")) {
    for (int i = 1; i < 8; ++i)
      if (*name == QLatin1String(kOrientationNames[i])) mOrientation = i;
  }

  mScanFullPage = r.boolean("FullPage");
  mScanLeft = length("ScanLeft", defaults.mScanLeft);
  mScanWidth = length("ScanWidth", defaults.mScanWidth);
  mScanTop = length("ScanTop", defaults.mScanTop);
  mScanHeight = length("ScanHeight", defaults.mScanHeight);
  mDoubleThickness = r.boolean("DoubleFeedByThickness");
  mDoubleLength = r.boolean("DoubleFeedByLength");

  mDynamicThreshold = r.boolean("DynamicThreshold");
  int32_t version = 0;
  if (r.has("PrefsVersion")) version = r.integer("PrefsVersion", 0);
  // A missing version, a wrong-typed one (fallback 0) or 0 takes the old form: the stored
  // DynamicThreshold flag becomes the default-threshold choice and the dynamic threshold is turned
  // off.
  if (version < 1) {
    mDefaultThreshold = mDynamicThreshold;
    mDynamicThreshold = false;
  } else {
    mDefaultThreshold = r.boolean("DefaultThreshold");
  }
  mThreshold = r.integer("Threshold", defaults.mThreshold);
  mDespeckle = r.integer("Despeckle", defaults.mDespeckle);
  mBlackPoint = r.integer("BlackPoint", defaults.mBlackPoint);
  mWhitePoint = r.integer("WhitePoint", defaults.mWhitePoint);
  mFileType = r.integer("FormatType", defaults.mFileType);
  mFileAction = r.integer("FileAction", defaults.mFileAction);
  // A missing or zero FileAction becomes 3, the field's default.
  if (mFileAction == 0) mFileAction = 3;
  // Preview defaults to on when its key is absent, unlike the other booleans, which read as NO
  // when missing.
  mPreview = r.has("Action Shows Preview") ? r.boolean("Action Shows Preview") : true;
  mOpenAfterScan = r.boolean("OpenAfterScan");
  mWas1200 = r.boolean("Was1200");
  mDensityThreshold = r.boolean("DensityThreshold");
  // A present but wrong-typed or non-finite factor keeps the default 1.1, the same value a missing
  // key gets.
  if (r.has("DensityFactor")) {
    double v = defaults.mDensityFactor;
    r.real("DensityFactor", defaults.mDensityFactor, &v);
    mDensityFactor = v;
  } else {
    mDensityFactor = 1.1;
  }
  // Logged last so that one line covers every key read above.
  r.logWrongKeys();
}

QString Quirel_Settings::description() const {
  // Names the record by its own address in hexadecimal.
  return QString::asprintf("settings (%lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
}

void Quirel_Settings::setFilePath(const QString& path, bool appending) {
  mFilePath = path;
  mAppending = appending;
}

void Quirel_Settings::normalizeExtension() {
  const int slash = int(mFilePath.lastIndexOf(QLatin1Char('/')));
  const int dot = int(mFilePath.lastIndexOf(QLatin1Char('.')));
  // For example "scans/.hidden" and "scans.d/file" keep their names, because the last dot is right
  // after the last slash or before it.
  if (dot <= slash + 1) return;  // no extension (a leading dot names a hidden file)
  // Letter case as the output name rule reads it: "Report.PDF" is a PDF.
  const QString extension = mFilePath.mid(dot + 1).toLower();
  const QString base = mFilePath.left(dot);
  // Only pdf and tif are swapped: "Scan.PDF" with a TIFF format becomes "Scan.tif", and a ".tiff"
  // path never changes.
  if (extension == QLatin1String("pdf") && mFileType != kFormatPdf)
    mFilePath = base + QLatin1String(".tif");
  else if (extension == QLatin1String("tif") && mFileType == kFormatPdf)
    mFilePath = base + QLatin1String(".pdf");
}

QString Quirel_Settings::CompleteOutputPath(const QString& path, int32_t fileType) {
  // An empty path stays empty rather than becoming a bare extension.
  if (path.isEmpty()) return path;
  // Every format other than PDF, deflate TIFF included, follows the TIFF naming rule.
  const uint32_t type = fileType == kFormatPdf ? ZuzuvovOvav::kFileTypePDF : ZuzuvovOvav::kFileTypeTIFF;
  // The path is passed to the byte-string rule in the local file-name encoding and decoded back
  // the same way.
  return QFile::decodeName(
      QByteArray::fromStdString(ZuzuvovOvav::CompleteOutputPath(QFile::encodeName(path).toStdString(), type)));
}

void Quirel_Settings::setPreviewSize(double width, double height) {
  mPreviewWidth = width;
  mPreviewHeight = height;
}

bool Quirel_Settings::dimsFlipped() const {
  // On the flatbed only Long90 and Long270 swap width and length; on the feeder Wide0 and Wide180
  // also swap.
  if (mFlatbed) return mOrientation == 1 || mOrientation == 3;
  return mOrientation == 1 || mOrientation == 3 || mOrientation == 4 || mOrientation == 6;
}

bool Quirel_Settings::autoLength() const {
  // Length detection needs the feeder and orientation 0 or 2, Long0 or Long180.
  return mAutoLength && !mFlatbed && (mOrientation == 0 || mOrientation == 2);
}

// Combines the flatbed and auto-length conditions with the stored flag.
bool Quirel_Settings::doubleLength() const { return mDoubleLength && !mFlatbed && !autoLength(); }

// Flip, skip-first and skip-last apply only through duplex(), so all three are off on the flatbed
// or without duplex.
bool Quirel_Settings::duplex() const { return mDuplex && !mFlatbed; }
bool Quirel_Settings::flipBacks() const { return mFlipBacks && duplex(); }
bool Quirel_Settings::skipFirst() const { return mSkipFirst && duplex(); }
bool Quirel_Settings::skipLast() const { return mSkipLast && duplex(); }

bool Quirel_Settings::defaultThreshold() const {
  // With density thresholding on, none of defaultThreshold(), dynamicThreshold() and
  // fixedThreshold() is true.
  return mScanTypeTag == kScanTypeLineArt && mDefaultThreshold && !mDensityThreshold;
}

bool Quirel_Settings::dynamicThreshold() const {
  return mScanTypeTag == kScanTypeLineArt && mDynamicThreshold && !mDensityThreshold;
}

bool Quirel_Settings::fixedThreshold() const {
  return mScanTypeTag == kScanTypeLineArt && !mDefaultThreshold && !mDynamicThreshold && !mDensityThreshold;
}

// Turbo applies with density thresholding, or with the default threshold while the dynamic one is
// off. Line art with both default and dynamic set uses the dynamic threshold instead.
bool Quirel_Settings::turboLineArt() const {
  return mScanTypeTag == kScanTypeLineArt && !fixedThreshold() && !dynamicThreshold();
}

// The -1 answers mark values that do not apply in the current mode.
int32_t Quirel_Settings::threshold() const { return fixedThreshold() ? mThreshold : -1; }

int32_t Quirel_Settings::despeckle() const { return fixedThreshold() ? mDespeckle : -1; }

int32_t Quirel_Settings::blackPoint() const { return mScanTypeTag == kScanTypeLineArt ? -1 : mBlackPoint; }
int32_t Quirel_Settings::whitePoint() const { return mScanTypeTag == kScanTypeLineArt ? -1 : mWhitePoint; }
// A full-page scan reports -1 for all four area values.
double Quirel_Settings::scanLeft() const { return mScanFullPage ? -1 : mScanLeft; }
double Quirel_Settings::scanTop() const { return mScanFullPage ? -1 : mScanTop; }
double Quirel_Settings::scanWidth() const { return mScanFullPage ? -1 : mScanWidth; }
double Quirel_Settings::scanHeight() const { return mScanFullPage ? -1 : mScanHeight; }

void Quirel_Settings::addDimension(double length, const QString& tag, QStringList* args) const {
  // Lengths become units of 1/1200 inch. For example, 8.5 in gives 10200, and 210 mm gives 210 /
  // 25.4 × 1200, about 9921.26, sent as 9921. Zero, negative and NaN lengths add nothing.
  const double v = (mUsingMetric ? length / 25.4 : length) * 1200;
  // Rounded half away from zero; a value beyond 32 bits is held at the
  // largest one (the tool names it as too long) rather than wrapping. A
  // length above 0 that rounds to 0 is sent as 0, which the tool refuses for
  // a width or length, instead of being left out, which would scan the
  // whole paper (or a default one).
  if (!(v > 0)) return;
  const int32_t n = v >= double(INT32_MAX) ? INT32_MAX : int32_t(std::round(v));
  *args << QStringLiteral("--") + tag << QString::number(n);
}

void Quirel_Settings::addCutoff(int32_t value, const QString& tag, QStringList* args) {
  // A zero value adds nothing, in keeping with mThreshold's "0: none given".
  if (value != 0) *args << QStringLiteral("--") + tag << QString::number(value);
}

QStringList Quirel_Settings::getArgs() const {
  const bool f = dimsFlipped();
  const bool a = autoLength();
  const bool lineArt = mScanTypeTag == kScanTypeLineArt;
  QStringList args;

  // Each known scan type tag maps to a mode and a bit depth; an unknown tag adds no mode option.
  args << (mFlatbed ? QStringLiteral("--flatbed") : QStringLiteral("--adf"));
  switch (mScanTypeTag) {
    case kScanTypeLineArt: args << QStringLiteral("--mono"); break;
    case kScanTypeGray4: args << QStringLiteral("--gray") << QStringLiteral("--bits") << QStringLiteral("4"); break;
    case kScanTypeGray8: args << QStringLiteral("--gray") << QStringLiteral("--bits") << QStringLiteral("8"); break;
    case kScanTypeColor4: args << QStringLiteral("--rgb") << QStringLiteral("--bits") << QStringLiteral("4"); break;
    case kScanTypeColor8: args << QStringLiteral("--rgb") << QStringLiteral("--bits") << QStringLiteral("8"); break;
    default: break;
  }
  args << QStringLiteral("--resolution") << QString::number(mResolution);
  if (turboLineArt()) args << QStringLiteral("--turbo") << QStringLiteral("0");

  // When dimensions are flipped, the paper's length goes out as its width and vice versa; with
  // auto-length, --auto-length takes the place of the height.
  addDimension(f ? mPaperLength : mPaperWidth, QStringLiteral("paper-width"), &args);
  if (a && !f)
    args << QStringLiteral("--auto-length");
  else
    addDimension(f ? mPaperWidth : mPaperLength, QStringLiteral("paper-height"), &args);

  // Reads the fields directly with the same condition as duplex(); the skip flags are sent only
  // inside it.
  if (mDuplex && !mFlatbed) {
    args << QStringLiteral("--duplex");
    if (mSkipFirst) args << QStringLiteral("--skip-first");
    if (mSkipLast) args << QStringLiteral("--skip-last");
  }

  // Rotation follows the orientation modulo 4, so Wide90 (5) uses the same row as Long90 (1); the
  // column comes from the stored mFlipBacks field alone.
  if (mOrientation >= 0 && mOrientation < 8)
    args << QString::fromLatin1(kRotationArgs[mOrientation % 4][mFlipBacks ? 1 : 0]);

  const QString width = QStringLiteral("width"), height = QStringLiteral("height");
  const QString left = QStringLiteral("left"), top = QStringLiteral("top");
  // A full-page scan sends an origin of 0,0 and the paper size as the area. The area names swap
  // when flipped: with Long90 the paper width goes out as --height.
  if (mScanFullPage) {
    args << QStringLiteral("--left") << QStringLiteral("0");
    addDimension(mPaperWidth, f ? height : width, &args);
    args << QStringLiteral("--top") << QStringLiteral("0");
    if (!(a && !f)) addDimension(mPaperLength, f ? width : height, &args);
  } else {
    addDimension(mScanLeft, f ? top : left, &args);
    addDimension(mScanWidth, f ? height : width, &args);
    addDimension(mScanTop, f ? left : top, &args);
    if (!(a && !f)) addDimension(mScanHeight, f ? width : height, &args);
  }

  // Always sent: "n" on the flatbed, otherwise "t" for thickness, "l" for length (only where
  // doubleLength() allows) and "tl" for both.
  args << QStringLiteral("--double-feed");
  if (mFlatbed)
    args << QStringLiteral("n");
  else if (mDoubleThickness && doubleLength())
    args << QStringLiteral("tl");
  else if (mDoubleThickness)
    args << QStringLiteral("t");
  else if (doubleLength())
    args << QStringLiteral("l");
  else
    args << QStringLiteral("n");

  // Line art sends either the dynamic mode or the fixed cutoffs, while the default and density
  // choices send neither. Other types send black and white points, each omitted when zero.
  if (lineArt) {
    if (dynamicThreshold()) {
      args << QStringLiteral("--dtc") << QStringLiteral("d");
    } else if (fixedThreshold()) {
      addCutoff(mThreshold, QStringLiteral("threshold"), &args);
      addCutoff(mDespeckle, QStringLiteral("despeckle"), &args);
    }
  } else {
    addCutoff(mBlackPoint, QStringLiteral("black"), &args);
    addCutoff(mWhitePoint, QStringLiteral("white"), &args);
  }

  // The factor is written with a '.' whatever the locale.
  if (lineArt && mDensityThreshold)
    args << QStringLiteral("--density") << QString::number(mDensityFactor + 0.00005, 'f', 4);

  // Deflate TIFF adds zlib compression only for gray and color. An unknown format sends no format
  // option.
  switch (mFileType) {
    case kFormatTiffDeflate:
      args << QStringLiteral("--tiff");
      if (!lineArt) args << QStringLiteral("--compress") << QStringLiteral("zlib");
      break;
    case kFormatPdf: args << QStringLiteral("--pdf"); break;
    case kFormatTiff: args << QStringLiteral("--tiff"); break;
    default: break;
  }

  // Both preview sizes must be positive. Sizes are truncated toward zero, so 640.7 becomes 640,
  // and sizes of INT32_MAX or more are clamped to it.
  if (mPreview && mPreviewWidth > 0 && mPreviewHeight > 0) {
    auto truncated = [](double v) {
      return v >= double(INT32_MAX) ? QString::number(INT32_MAX) : QString::number(int32_t(v));
    };
    args << QStringLiteral("--preview") << truncated(mPreviewWidth) << truncated(mPreviewHeight);
  }
  if (mAppending) args << QStringLiteral("--append");
  // The output path, when set, is always the last argument; CommandWords depends on that.
  if (!mFilePath.isEmpty()) args << mFilePath;
  return args;
}

// Joined with single spaces and no quoting; getCommandString gives the shell-quoted form.
QString Quirel_Settings::getArgsString() const { return getArgs().join(QLatin1Char(' ')); }

QString Quirel_Settings::ShellQuoted(const QString& arg) {
  static const QString plain = QStringLiteral("@%+=:,./-_");
  // An empty argument is always quoted, giving ''.
  bool safe = !arg.isEmpty();
  for (QChar c : arg)
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && !plain.contains(c)) safe = false;
  if (safe) return arg;
  QString quoted = arg;
  // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

namespace {

// The arguments of a command a user runs, grouped so that an option stays
// with its values: "--paper-width 10200", "--preview" left out.
QStringList CommandWords(QStringList args) {
  QStringList words{QStringLiteral("quirel")};
  for (qsizetype i = 0; i < args.size(); ++i) {
    // The preview option and its two sizes are dropped together whenever both sizes follow it.
    if (args[i] == QLatin1String("--preview") && i + 2 < args.size()) {
      i += 2;
      continue;
    }
    QString word = Quirel_Settings::ShellQuoted(args[i]);
    // An option's values follow it: anything that does not start with "--"
    // (the output path is last and always a word of its own).
    while (args[i].startsWith(QLatin1String("--")) && i + 2 < args.size() && !args[i + 1].startsWith(QLatin1String("--")))
      word += QLatin1Char(' ') + Quirel_Settings::ShellQuoted(args[++i]);
    words << word;
  }
  return words;
}

}  // namespace

QString Quirel_Settings::getCommandString() const { return CommandWords(getArgs()).join(QLatin1Char(' ')); }

QString Quirel_Settings::getCommandLines(int width) const {
  QString text, line;
  for (const QString& word : CommandWords(getArgs())) {
    // A line breaks before a word that would take it past width, but a single word longer than
    // width still stands alone on its line.
    if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
      text += line + QLatin1String(" \\\n");
      line = QStringLiteral("  ");
    }
    // Continuation lines start with a two-space indent, which counts as empty here so that no
    // extra space follows it.
    line += (line.isEmpty() || line == QLatin1String("  ") ? QString() : QStringLiteral(" ")) + word;
  }
  return text + line;
}

void Quirel_Settings::updateOpenWithApp(const HelperApp* app, const QString& type) const {
  // The whole stored dictionary is read, one key is changed, and all of it is written back; with
  // nothing stored, a dictionary holding only that key is written.
  QVariantMap dict = readDictionary().value_or(QVariantMap());
  const QString key = OpenWithKey(type);
  if (app) {
    // A missing value ends the entry: the later ones are left out.
    QVariantMap entry;
    const std::pair<const char*, const QString*> values[] = {
        {"bundle", &app->bundleId}, {"path", &app->appPath}, {"name", &app->appName}};
    for (const auto& [name, value] : values) {
      // Values go in the order bundle, path, name: a null path keeps only the bundle, and a null
      // bundle stores an empty entry.
      if (value->isNull()) break;
      entry.insert(QLatin1String(name), *value);
    }
    dict.insert(key, entry);
  } else {
    // A null app forgets the application remembered for the type.
    dict.remove(key);
  }
  writeDictionary(dict);
}

std::optional<HelperApp> Quirel_Settings::getOpenWithAppForType(const QString& type) const {
  const auto dict = readDictionary();
  if (!dict) return std::nullopt;
  auto it = dict->find(OpenWithKey(type));
  if (it == dict->end()) return std::nullopt;
  if (it->typeId() != QMetaType::QVariantMap) {
    Log("settings: \"%s\" is not a dictionary; no application is remembered", OpenWithKey(type).toUtf8().constData());
    return std::nullopt;
  }
  const QVariantMap entry = it->toMap();
  auto text = [&](const char* key) {
    const QVariant v = entry.value(QLatin1String(key));
    // Missing or non-string members become null strings in the returned HelperApp.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
  };
  return HelperApp(text("bundle"), text("path"), text("name"));
}

}  // namespace quirel::frontend

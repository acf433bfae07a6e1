// Parsing of the tool's scan arguments and their mapping onto the engine's scan parameters.
#include "ToolArgs.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "OutputName.h"
#include "ToolOptionTable.h"
#include "ToolQueries.h"

using namespace ZuzuvovOvav;

namespace quirel::tool {

namespace {

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads a whole number in [lo, hi] written as --help shows it: decimal
// digits only, no sign, no blanks, no other base.
bool ParseInt(const std::string& text, long lo, long hi, long* value) {
  if (!AllDigits(text)) return false;
  errno = 0;
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || v < lo || v > hi) return false;
  *value = v;
  return true;
}

// Reads a number in [lo, hi] written as digits with at most one decimal
// point between digits ("2", "1.1000"); no sign, exponent, blanks or words.
bool ParseDouble(const std::string& text, double lo, double hi, double* value) {
  size_t point = text.find('.');
  if (point == std::string::npos) {
    if (!AllDigits(text)) return false;
  } else if (!AllDigits(text.substr(0, point)) || !AllDigits(text.substr(point + 1))) {
    return false;
  }
  errno = 0;
  double v = std::strtod(text.c_str(), nullptr);
  if (errno != 0 || !std::isfinite(v) || v < lo || v > hi) return false;
  *value = v;
  return true;
}

int RotationLetter(char c) {
  switch (c) {
    case 'n': return 0;
    case 'l': return 1;
    case 'r': return 2;
    case 'f': return 3;
    default: return -1;
  }
}

// The gray resolution turbo line art at `resolution` dpi is scanned at with
// a scale that is not 0, as the engine chooses it (on any model).
long TurboResolution(long resolution, double scale) {
  uint16_t x = uint16_t(resolution), y = x;
  ScanParams::TurboResolutions(nullptr, scale, scale, &x, &y);
  return std::min(x, y);
}

// The largest scale, in hundredths, at which turbo line art at `resolution`
// dpi is scanned at a resolution the scanner takes, written as the option
// takes it ("6", "2.55").
std::string LargestTurboScale(long resolution) {
  long hundredths = resolution * 100 / kMinResolution;
  while (hundredths > 100 && TurboResolution(resolution, double(hundredths) / 100) < kMinResolution) --hundredths;
  std::string text = std::to_string(hundredths / 100);
  if (long rest = hundredths % 100; rest != 0)
    text += "." + std::string(1, char('0' + rest / 10)) + (rest % 10 != 0 ? std::string(1, char('0' + rest % 10)) : "");
  return text;
}

// The lowest resolution a scan at `resolution` may be made at. Line art may
// be scanned as gray at a lower resolution and thresholded here (--turbo, or
// a model that always does): by the scale given, or, when the scanner's
// speeds choose, at two thirds of it or 300 dpi, whichever is lower.
long LowestScanResolution(long resolution, bool lineArt, double turboScale) {
  if (!lineArt) return resolution;
  if (turboScale >= 1) return TurboResolution(resolution, turboScale);
  return std::max(1L, std::min(long(double(resolution) / 1.5), std::min(resolution, 300L)));
}

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// A number of the table as the messages write it: "0.1", "16", "1000000".
std::string NumberText(double value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
  return std::string(text, end);
}

std::string WordChoice(const ToolOption& o) {
  const std::vector<std::string> shown = ShownWords(o);
  if (shown.size() == 2) return shown[0] + " or " + shown[1];
  std::string text = "one of ";
  for (size_t i = 0; i < shown.size(); ++i) text += (i == 0 ? "" : ", ") + shown[i];
  return text;
}

const ToolOption* FindOption(const std::string& arg) {
  for (const ToolOption& o : ToolOptionTable()) {
    if (arg == o.name || (o.alias && arg == o.alias)) return &o;
    // "--rotate-F-B" stands for every argument that begins as it does.
    const std::string name = o.name;
    if (o.kind == ValueKind::kRotation && arg.rfind(name.substr(0, name.size() - 3), 0) == 0) return &o;
  }
  return nullptr;
}

// Reads option `o`, given as args[*i], and its values into `s`.
bool ReadOption(const ToolOption& o, const std::vector<std::string>& args, size_t* i, ToolSettings* s, std::string* error) {
  const std::string& a = args[*i];
  if (o.kind == ValueKind::kRotation) {
    const int rotation = RotationFromArgument(a);
    if (rotation < 0) return Fail(error, "unknown rotation \"" + a + "\" (expected --rotate-F-B with F and B each n, l, r or f)");
    s->*o.sets = rotation;
  }
  const int values = o.kind == ValueKind::kNone || o.kind == ValueKind::kRotation ? 0 : o.sets2 ? 2 : 1;
  for (int n = 0; n < values; ++n) {
    long ToolSettings::*member = n == 0 ? o.sets : o.sets2;
    if (*i + 1 >= args.size()) return Fail(error, a + " needs " + o.needs);
    const std::string& v = args[++*i];
    const std::string refused = "the value \"" + v + "\" of " + a + " ";
    long number = 0;
    double decimal = 0;
    const OptionWord* word = nullptr;
    uint32_t location = 0;
    switch (o.kind) {
      case ValueKind::kWhole:
        if (!ParseInt(v, long(o.lo), long(o.hi), &number))
          return Fail(error, refused + "is not a " + o.what + " from " + NumberText(o.lo) + " to " + NumberText(o.hi));
        s->*member = number;
        break;
      case ValueKind::kDecimal:
        if (!ParseDouble(v, o.lo, o.hi, &decimal))
          return Fail(error, refused + "is not a " + o.what + " from " + NumberText(o.lo) + " to " + NumberText(o.hi) + o.rangeNote);
        if (const char* why = o.refuse ? o.refuse(decimal) : nullptr) return Fail(error, refused + why);
        s->*o.setsDecimal = decimal;
        break;
      case ValueKind::kWord:
        for (const OptionWord& w : o.words)
          if (v == w.word) word = &w;
        if (!word) return Fail(error, refused + "is not " + WordChoice(o));
        s->*member = word->value;
        break;
      case ValueKind::kLocation:
        if (!ParseLocation(v, &location))
          return Fail(error, "\"" + v + "\" is not a USB location (expected a hexadecimal number as --enumerate prints it)");
        s->*member = long(location);
        break;
      default:
        break;
    }
    if (o.setsText) s->*o.setsText = v;
  }
  if ((o.kind == ValueKind::kNone || o.kind == ValueKind::kText) && o.sets) s->*o.sets = o.value;
  s->given |= uint64_t(1) << (&o - ToolOptionTable().data());
  return true;
}

// The first conflict among the options given, as its refusal.
std::string FirstConflict(const ToolSettings& s) {
  const std::span<const ToolOption> table = ToolOptionTable();
  for (size_t row = 0; row < table.size(); ++row) {
    if (!(s.given >> row & 1)) continue;
    for (const OptionConflict& c : table[row].conflicts) {
      if (!c.applies(s)) continue;
      std::string text = c.message;
      for (const auto& [mark, by] : {std::pair<std::string, std::string>{"{option}", table[row].name},
                                     {"{type}", s.type == kImageTypeGray ? "--gray" : "--rgb"}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), by);
      return text;
    }
  }
  return "";
}

// The defaults that depend on other settings, and the checks of the values
// against each other that the table's conflicts do not cover.
bool CompleteSettings(ToolSettings* s, ToolOptions* options, std::string* error) {
  const bool lineArt = s->type == kImageTypeLineArt;
  if (s->bits < 0) s->bits = lineArt ? 1 : 8;
  if (lineArt && s->bits != 1) return Fail(error, "--bits must be 1 for --mono");
  if (!lineArt && s->bits != 4 && s->bits != 8) return Fail(error, "--bits must be 4 or 8 for --gray and --rgb");
  if (const std::string conflict = FirstConflict(*s); !conflict.empty()) return Fail(error, conflict);
  const double turboScale = s->turboScale;
  if (turboScale > 0 && TurboResolution(s->resolution, turboScale) < kMinResolution) {
    const std::string largest = LargestTurboScale(s->resolution);
    return Fail(error, "--turbo " + s->turboText + " scans line art at " + std::to_string(s->resolution) + " dpi as gray at " +
                           std::to_string(TurboResolution(s->resolution, turboScale)) + " dpi, below the " +
                           std::to_string(kMinResolution) + " dpi a scanner takes at least. Give " +
                           (largest == "1" ? "--turbo 1" : "a --turbo scale from 1 to " + largest) +
                           " (or 0 to let the scanner's speeds choose), or a higher --resolution");
  }
  if (lineArt) {
    const bool given[] = {s->threshold >= 0, s->despeckle >= 0, s->dtc == 1};
    const char* const names[] = {"--threshold", "--despeckle", "--dtc d"};
    for (int i = 0; i < 3; ++i)
      if (given[i]) options->thresholdOptions.push_back(names[i]);
  }
  if (turboScale >= 0 && !options->thresholdOptions.empty())
    options->notes.push_back(ThresholdOptionsNote(options->thresholdOptions, nullptr));

  // Both sides of a sheet share one page geometry, set by the front's turn:
  // a back turned a quarter more or less than its front would not fit it.
  auto quarterTurn = [](long code) { return code == 1 || code == 2; };
  if (s->duplex && !s->flatbed && quarterTurn(s->rotation >> 2) != quarterTurn(s->rotation & 3))
    return Fail(error, "with --duplex, --rotate-F-B must turn both sides by a quarter turn (l or r) or neither");
  // Length detection serves pages whose length runs along the feed; a
  // quarter-turned page's length is its width, which must be given.
  if (s->autoLength && !s->flatbed && quarterTurn(s->rotation >> 2))
    return Fail(error, "--auto-length cannot be used with a quarter turn (l or r): give the sheet's length as --paper-width");
  // Lengths describe the page as it comes out: a page turned a quarter is
  // as wide as the sheet is long. The default letter sheet turns with it.
  const bool turned = quarterTurn(s->rotation >> 2);
  if (s->paperWidth < 0) s->paperWidth = turned ? 13200 : 10200;
  if (s->paperHeight < 0) s->paperHeight = turned ? 10200 : 13200;
  return true;
}

// Checks the scan area against the paper and the scanner's smallest window,
// and sets it in `p` as the scanner measures it, on the sheet.
bool SetScanArea(ToolSettings s, ScanParams* p, ToolOptions* options, std::string* error) {
  if (s.left >= s.paperWidth)
    return Fail(error, "--left lies beyond the paper width: it is " + std::to_string(s.left) + ", the paper " +
                           std::to_string(s.paperWidth) + " wide (in 1/1200 inch); give a --left below " +
                           std::to_string(s.paperWidth) + ", or a wider --paper-width");
  if (s.width <= 0) s.width = s.paperWidth - s.left;
  if (s.height <= 0 && !p->mDetectLength) {
    if (s.top >= s.paperHeight)
      return Fail(error, "--top lies beyond the paper height: it is " + std::to_string(s.top) + ", the paper " +
                             std::to_string(s.paperHeight) + " long (in 1/1200 inch); give a --top below " +
                             std::to_string(s.paperHeight) + ", or a longer --paper-height");
    s.height = s.paperHeight - s.top;
  }

  // The scanner refuses a window less than one pixel wide or long.
  const long lowest = LowestScanResolution(s.resolution, s.type == kImageTypeLineArt, std::max(0.0, s.turboScale));
  const long fewest = (1200 + lowest - 1) / lowest;
  struct Extent {
    long length;
    const char* what;
    const char* give;
  };
  const Extent extents[] = {{s.width, "wide", "--width, or --paper-width beyond --left"},
                            {p->mDetectLength ? fewest : s.height, "long", "--height, or --paper-height beyond --top"}};
  for (const Extent& e : extents)
    if (e.length < fewest)
      return Fail(error, "the scan area is " + std::to_string(e.length) + " " + e.what + " (in 1/1200 inch), less than one pixel at " +
                             std::to_string(lowest) + " dpi" +
                             (lowest < s.resolution ? " (line art at " + std::to_string(s.resolution) +
                                                          " dpi may be scanned as gray at " + std::to_string(lowest) + " dpi)"
                                                    : std::string()) +
                             ": make it at least " + std::to_string(fewest) + " " + e.what + " (" + e.give + ")");

  // The options measure the area on the page as it comes out; the
  // scanner's window is measured on the sheet.
  const AreaOnSheet onSheet =
      PageAreaOnSheet(int(s.rotation >> 2), s.paperWidth, s.paperHeight, p->mDetectLength, s.left, s.top, s.width, s.height);
  if (onSheet.fit == AreaOnSheet::kPastRight)
    return Fail(error, "the scan area (--left " + std::to_string(s.left) + " --width " + std::to_string(s.width) +
                           ") runs past the right edge of the page, " + std::to_string(s.paperWidth) +
                           " wide (--paper-width): on a turned page the area must lie on the page");
  if (onSheet.fit == AreaOnSheet::kPastBottom)
    return Fail(error, "the scan area (--top " + std::to_string(s.top) + " --height " + std::to_string(s.height) +
                           ") runs past the bottom edge of the page, " + std::to_string(s.paperHeight) +
                           " long (--paper-height): on a turned page the area must lie on the page");
  if (onSheet.topDropped)
    options->notes.push_back("--top changes nothing with --auto-length and a half turn (--rotate-f-...): the "
                             "page's top is the end of the sheet, which is found only as it is scanned");
  p->mUpperLeftX = uint32_t(onSheet.left);
  p->mUpperLeftY = uint32_t(onSheet.top);
  p->mScanWidth = uint32_t(s.width);
  if (s.height > 0) p->mScanHeight = uint32_t(s.height);
  return true;
}

// The engine's record of the scan the completed settings describe.
ScanParams MakeScanParams(const ToolSettings& s) {
  ScanParams p{ImageTypeE(s.type)};
  p.SetBitsOut(int(s.bits));
  if (s.black >= 0) p.mBlackPoint = int32_t(s.black);
  if (s.white >= 0) p.mWhitePoint = int32_t(s.white);
  p.mXRes = p.mYRes = uint16_t(s.resolution);
  if (s.turboScale >= 0) {
    p.mTurbo = true;
    p.mTurboXScale = p.mTurboYScale = s.turboScale;
  }
  p.mFileType = (s.tiff || (!s.pdf && FileTypeOfPath(s.path) != kFileTypePDF)) ? kFileTypeTIFF : kFileTypePDF;
  p.mCompressOption = s.deflate ? 1 : 0;
  p.mDuplex = s.duplex && !s.flatbed;
  p.mSkipFirstPage = p.mDuplex && s.skipFirst;
  p.mSkipLastPage = p.mDuplex && s.skipLast;
  p.mUseFlatbed = s.flatbed;
  p.mDetectLength = s.autoLength && !s.flatbed;
  p.mPaperWidth = uint32_t(s.paperWidth);
  p.mPaperHeight = p.mDetectLength ? 0 : uint32_t(s.paperHeight);
  // As the application's own scan takes its settings: the threshold's low
  // byte (so 256 is 0, the scanner's default); a despeckle value of 1 to
  // 100 sets the strength, a larger one lets the resolution choose it; a
  // white point at or below the black point makes a hard step.
  if (s.threshold >= 0) p.mThreshold = uint8_t(s.threshold & 0xFF);
  if (s.despeckle >= 0) p.mDespeckleFactor = int32_t(s.despeckle);
  p.mDtcVariation = s.dtc == 1 ? 'd' : 'n';
  p.mDensityFactor = s.density;
  p.mRotation = uint32_t(s.rotation);
  p.mDoubleByThickness = !s.flatbed && (s.doubleFeed & 1);
  p.mDoubleByLength = !s.flatbed && (s.doubleFeed & 2);
  p.mAppend = s.append;
  p.mAllowJpeg = !s.noJpeg;
  p.mPreviewWidth = int16_t(std::max(0L, s.previewWidth));
  p.mPreviewHeight = int16_t(std::max(0L, s.previewHeight));
  p.mLocation = uint32_t(s.location);
  p.mImagesPerFile = int32_t(s.pagesPerFile);
  p.mProgramDescription = "quirel";
  p.mBaseFilePath = s.path;
  return p;
}

}  // namespace

std::string ThresholdOptionsNote(const std::vector<std::string>& options, const char* model) {
  std::string names;
  for (size_t i = 0; i < options.size(); ++i) names += (i == 0 ? "" : " and ") + options[i];
  const std::string them = options.size() == 1 ? "it" : "them";
  const std::string why = model ? std::string(" on the ") + model + ": it scans all line art as gray, which is thresholded here"
                                : " with --turbo: turbo line art is thresholded here";
  return names + (options.size() == 1 ? " changes" : " change") + " nothing" + why +
         ", by a threshold calculated for each page (--density adjusts it); " +
         (model ? "leave " + them + " out" : "leave out --turbo to use " + them);
}

int RotationFromArgument(const std::string& arg) {
  const std::string prefix = "--rotate-";
  if (arg.size() != prefix.size() + 3 || arg.compare(0, prefix.size(), prefix) != 0 || arg[prefix.size() + 1] != '-')
    return -1;
  int front = RotationLetter(arg[prefix.size()]);
  int back = RotationLetter(arg[prefix.size() + 2]);
  if (front < 0 || back < 0) return -1;
  return (front << 2) | back;
}

bool ParseToolArgs(const std::vector<std::string>& args, ToolOptions* options, std::string* error) {
  using Mode = ToolOptions::Mode;
  ToolSettings s;
  bool scanOption = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const ToolOption* o = FindOption(a);
    if (!o) {
      if (a.size() > 1 && a[0] == '-') return Fail(error, "unknown argument \"" + a + "\" (see quirel --help)");
      if (i + 1 != args.size()) return Fail(error, "the output path must be the last argument; \"" + a + "\" is followed by more");
      s.path = a;
      scanOption = true;
      continue;
    }
    if (!ReadOption(*o, args, &i, &s, error)) return false;
    if (o->ends) break;
    scanOption = scanOption || o->section == HelpSection::kScan;
  }
  options->mode = Mode(s.mode);
  options->verbose = s.verbose;
  if (options->mode == Mode::kHelp || options->mode == Mode::kVersion) return true;
  options->capabilitiesLocation = s.capabilities;
  if (options->mode != Mode::kNone)
    return scanOption ? Fail(error, "scan arguments cannot be combined with --enumerate or --capabilities") : true;
  if (!scanOption) return Fail(error, "nothing to do (see quirel --help)");
  if (s.path.empty()) return Fail(error, "no output path: give the output file as the last argument");
  if (!CompleteSettings(&s, options, error)) return false;
  ScanParams p = MakeScanParams(s);
  if (!SetScanArea(s, &p, options, error)) return false;
  options->preview = s.previewWidth >= 0;
  options->mode = Mode::kScan;
  options->params = p;
  return true;
}

}  // namespace quirel::tool

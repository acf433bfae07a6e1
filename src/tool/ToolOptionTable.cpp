// The rows of the tool's options and the --help text printed from them.
#include "ToolOptionTable.h"

#include <algorithm>

#include "FujiScanParams.h"
#include "OutputName.h"
#include "ToolArgs.h"

using namespace ZuzuvovOvav;

namespace quirel::tool {

namespace {

using S = ToolSettings;
using Mode = ToolOptions::Mode;
using K = ValueKind;

// The line-art threshold and despeckle values the desktop application's
// settings may hold (any 32-bit value; it passes those that are not 0).
constexpr long kMaxSetting = 2147483647L;

bool LineArt(const S& s) { return s.type == kImageTypeLineArt; }

// Without a format option the output path's extension chooses the format.
bool TiffOutput(const S& s) { return s.tiff || (!s.pdf && FileTypeOfPath(s.path) != kFileTypePDF); }

// Shared by --duplex, --skip-first and --skip-last. The message says {option} rather than a fixed
// name so that one row can refuse each of them.
constexpr OptionConflict kOnFlatbed{
    "--flatbed", [](const S& s) { return s.flatbed != 0; },
    "{option} cannot be used with --flatbed: the flatbed scans one side of one sheet. Leave out {option}, or scan "
    "from the feeder (--adf)"};
// The conflict list of --duplex: the flatbed row alone.
constexpr OptionConflict kFeederOnly[] = {kOnFlatbed};
// The list for --skip-first and --skip-last. Both rows can match at once: --skip-first given with
// --flatbed and without --duplex has flatbed != 0 and duplex == 0.
constexpr OptionConflict kOneSideOfDuplex[] = {
    kOnFlatbed,
    {"--duplex", [](const S& s) { return s.duplex == 0; },
     "{option} only works with --duplex: it leaves out a side of a two-sided job. Leave out {option}, or scan both "
     "sides with --duplex"}};
// Used only by --auto-length, so its message names that option outright instead of using {option}.
constexpr OptionConflict kLengthDetection[] = {
    {"--flatbed", [](const S& s) { return s.flatbed != 0; },
     "--auto-length cannot be used with --flatbed: only the feeder detects the paper's length. Give it with "
     "--paper-height, or scan from the feeder (--adf)"}};
// Attached to --height. It fires when autoLength is nonzero, because the area's length then comes
// from the detected sheet.
constexpr OptionConflict kAreaHeight[] = {
    {"--auto-length", [](const S& s) { return s.autoLength != 0; },
     "--height cannot be used with --auto-length: the scan area then runs to the end of each sheet. Leave out "
     "--height, or --auto-length and give --paper-height"}};
// Used by --turbo, --dtc, --threshold and --despeckle. The predicate is true for any type other
// than line art, and {type} becomes --gray or --rgb. Its `with` text names both of those because
// either one triggers it.
constexpr OptionConflict kLineArtOnly[] = {
    {"--gray --rgb", [](const S& s) { return !LineArt(s); },
     "{option} applies to line art (--mono) only, not to {type}. Leave out {option}, or scan line art with --mono"}};
// LineArt is passed as the predicate itself, so its signature has to match
// OptionConflict::applies. It is used by --black and --white.
constexpr OptionConflict kGrayAndColourOnly[] = {
    {"--mono", LineArt,
     "{option} applies to gray and colour (--gray, --rgb) only, not to --mono line art. Leave out {option}, or scan "
     "with --gray or --rgb"}};
// turboScale stays -1 when --turbo is not given. The test >= 0 therefore also counts --turbo 0,
// where the scanner's speeds choose the scale. The LineArt test keeps this from firing on gray or
// colour, where kLineArtOnly already refuses --turbo.
constexpr OptionConflict kJpegOfTurbo[] = {
    {"--turbo", [](const S& s) { return LineArt(s) && s.turboScale >= 0; },
     "--no-jpeg has no effect with --turbo: turbo line art is scanned as gray, which the scanner may send as JPEG. "
     "Leave out --no-jpeg, or leave out --turbo to scan line art as line art"}};
// Attached only to the --pdf row, not to --tiff, so the pair is refused through --pdf's row.
constexpr OptionConflict kOneFormat[] = {
    {"--tiff", [](const S& s) { return s.tiff != 0; },
     "--pdf and --tiff cannot be used together: give one of them, or neither to take the format from the output "
     "file's extension (.pdf, .tif or .tiff)"}};
// Worked case: --compress zlib with output out.pdf and no format option gives pdf 0, tiff 0 and a
// PDF extension. TiffOutput is then false and the option is refused. With --tiff it is accepted.
// --compress none sets deflate to 0, so it never matches.
constexpr OptionConflict kTiffCompression[] = {
    {"PDF", [](const S& s) { return s.deflate != 0 && !TiffOutput(s); },
     "--compress zlib applies to TIFF only: a PDF's gray and colour pages are always compressed by Flate (line art "
     "by Group 4). Leave out --compress, or write TIFF (--tiff)"}};

// The values follow ToolSettings::doubleFeed: 1 thickness, 2 length, 3 both. "lt" repeats the
// value of "tl", so ShownWords drops it and --help shows n|t|l|tl.
constexpr OptionWord kDoubleFeedWords[] = {{"n", 0}, {"t", 1}, {"l", 2}, {"tl", 3}, {"lt", 3}};
// The --dtc row has valueName "d", so --help shows "--dtc d" and not the two words. dtc stays -1
// when the option is not given.
constexpr OptionWord kDtcWords[] = {{"d", 1}, {"n", 0}};
// The words set ToolSettings::deflate to 1 or 0.
constexpr OptionWord kCompressWords[] = {{"zlib", 1}, {"none", 0}};

// Below 1 the gray scan would be finer than the line art made from it.
const char* TurboBelowOne(double scale) {
  // The value has already passed the 0..16 range. 0 is let through (the scanner chooses) and so is
  // any value from 1 up. For example 0.5 is refused, while 0, 1 and 16 pass. A null return accepts
  // the value.
  return scale > 0 && scale < 1 ? "is below 1: give a scale factor from 1 to 16, or 0 to let the scanner's speeds choose it"
                                : nullptr;
}

// Short names for the section field in the rows below.
constexpr auto kQuery = HelpSection::kQuery;
constexpr auto kProgram = HelpSection::kProgram;

// The row order carries meaning. Row n is bit n of ToolSettings::given, and --help lists rows in
// this order. A joinNext row shares the next row's help line, so groups such as --adf/--flatbed,
// --mono/--gray/--rgb, --left..--height, --black/--white and --pdf/--tiff must stay next to each
// other, with the help text on the last row. The designated initializers must follow the member
// order of ToolOption.
const ToolOption kOptions[] = {
    {.name = "--enumerate", .sets = &S::mode, .value = long(Mode::kEnumerate), .section = kQuery,
     .help = "list the supported scanners attached: model, USB vendor,\nproduct and location ids in hexadecimal"},
    {.name = "--capabilities", .kind = K::kText, .sets = &S::mode, .value = long(Mode::kCapabilities),
     .setsText = &S::capabilities, .needs = "the scanner's USB location", .section = kQuery, .valueName = "LOC",
     .help = "print the limits of the scanner at USB location LOC\n(as --enumerate prints it)"},

    {.name = "--adf", .sets = &S::flatbed, .value = 0, .joinNext = " | "},
    {.name = "--flatbed", .sets = &S::flatbed, .help = "paper from the document feeder (default) or the flatbed"},
    {.name = "--mono", .sets = &S::type, .value = kImageTypeLineArt, .joinNext = " | "},
    {.name = "--gray", .sets = &S::type, .value = kImageTypeGray, .joinNext = " | "},
    {.name = "--rgb", .sets = &S::type, .value = kImageTypeColor, .help = "line art (default), gray or colour"},
    {.name = "--bits", .kind = K::kWhole, .sets = &S::bits, .lo = 1, .hi = 8, .valueName = "N",
     .help = "bits per sample: 1 for line art, 4 or 8 for gray and colour"},
    {.name = "--resolution", .kind = K::kWhole, .sets = &S::resolution, .lo = kMinResolution, .hi = kMaxResolution,
     .valueName = "DPI", .help = "resolution (default 300)"},
    {.name = "--turbo", .kind = K::kDecimal, .setsDecimal = &S::turboScale, .setsText = &S::turboText, .lo = 0,
     .hi = 16, .what = "scale factor", .rangeNote = " (0 lets the scanner's speeds decide)", .refuse = TurboBelowOne,
     .conflicts = kLineArtOnly, .valueName = "SCALE",
     .help = "line art scanned as gray at the resolution divided by SCALE\n(1 to 16, giving 50 dpi or more; 0 lets the "
             "scanner's speeds\nchoose) and thresholded here: --threshold, --despeckle and\n--dtc then change nothing "
             "(a note says so, as on the models\nthat always scan line art so), and --no-jpeg is refused"},
    {.name = "--paper-width", .kind = K::kWhole, .sets = &S::paperWidth, .lo = 1, .hi = kMaxLength1200,
     .valueName = "N", .help = "paper width (default 10200, 8.5 in; 13200 when turned)"},
    {.name = "--paper-height", .kind = K::kWhole, .sets = &S::paperHeight, .lo = 1, .hi = kMaxLength1200,
     .valueName = "N", .help = "paper height (default 13200, 11 in; 10200 when turned)"},
    {.name = "--auto-length", .sets = &S::autoLength, .conflicts = kLengthDetection,
     .help = "detect the paper length (feeder; not with a quarter turn nor\nwith --height)"},
    {.name = "--duplex", .sets = &S::duplex, .conflicts = kFeederOnly, .help = "scan both sides (feeder only)"},
    {.name = "--skip-first", .sets = &S::skipFirst, .conflicts = kOneSideOfDuplex,
     .help = "duplex: do not write the job's first side (feeder only)"},
    {.name = "--skip-last", .sets = &S::skipLast, .conflicts = kOneSideOfDuplex,
     .help = "duplex: do not write the job's last back side, when the feed\nran to its end (feeder only)"},
    {.name = "--rotate-F-B", .kind = K::kRotation, .sets = &S::rotation,
     .help = "turn fronts (F) and backs (B): n none, l left, r right,\nf turn over; e.g. --rotate-r-l"},
    {.name = "--left", .kind = K::kWhole, .sets = &S::left, .lo = 0, .hi = kMaxLength1200, .valueName = "N",
     .joinNext = " "},
    {.name = "--width", .kind = K::kWhole, .sets = &S::width, .lo = 1, .hi = kMaxLength1200, .valueName = "N",
     .joinNext = " "},
    {.name = "--top", .kind = K::kWhole, .sets = &S::top, .lo = 0, .hi = kMaxLength1200, .valueName = "N",
     .joinNext = " "},
    {.name = "--height", .kind = K::kWhole, .sets = &S::height, .lo = 1, .hi = kMaxLength1200,
     .conflicts = kAreaHeight, .valueName = "N",
     .help = "scan area on the page (default: all), at\nleast one pixel wide and long; turned, it must lie on the "
             "page.\nA duplex back turned otherwise than its front (r-l, l-r, n-f,\nf-n) gets the area from its "
             "bottom right corner"},
    {.name = "--double-feed", .kind = K::kWord, .sets = &S::doubleFeed, .words = kDoubleFeedWords,
     .help = "double-feed detection by thickness and/or length (default t)"},
    {.name = "--dtc", .kind = K::kWord, .sets = &S::dtc, .words = kDtcWords, .conflicts = kLineArtOnly,
     .valueName = "d", .help = "line art: the scanner's dynamic threshold"},
    {.name = "--threshold", .kind = K::kWhole, .sets = &S::threshold, .lo = 0, .hi = kMaxSetting,
     .conflicts = kLineArtOnly, .valueName = "N",
     .help = "line art: fixed threshold; its low byte counts (N modulo 256),\nand 0 is the scanner's default"},
    {.name = "--despeckle", .kind = K::kWhole, .sets = &S::despeckle, .lo = 0, .hi = kMaxSetting,
     .conflicts = kLineArtOnly, .valueName = "N",
     .help = "line art: despeckle; 1..100 sets its strength, above 100 the\nresolution chooses it (0: off)"},
    {.name = "--density", .kind = K::kDecimal, .setsDecimal = &S::density, .lo = kMinDensityFactor,
     .hi = kMaxDensityFactor, .what = "factor", .valueName = "F",
     .help = "line art: density factor for the calculated threshold"},
    {.name = "--black", .kind = K::kWhole, .sets = &S::black, .lo = 0, .hi = kMaxPointValue,
     .conflicts = kGrayAndColourOnly, .valueName = "N", .joinNext = " "},
    {.name = "--white", .kind = K::kWhole, .sets = &S::white, .lo = 0, .hi = kMaxPointValue,
     .conflicts = kGrayAndColourOnly, .valueName = "N",
     .help = "gray and colour: black and white points 0..255; a white point\nat or below the black point makes a hard "
             "step"},
    {.name = "--pdf", .sets = &S::pdf, .conflicts = kOneFormat, .joinNext = " | "},
    {.name = "--tiff", .sets = &S::tiff,
     .help = "output format (one of them); without either, the output\nfile's extension chooses (.pdf, .tif, .tiff, "
             "any case), else TIFF"},
    {.name = "--compress", .kind = K::kWord, .sets = &S::deflate, .words = kCompressWords,
     .conflicts = kTiffCompression, .help = "TIFF: Deflate for gray and colour pages"},
    {.name = "--append", .sets = &S::append, .help = "add the pages to an existing file"},
    {.name = "--pages-per-file", .kind = K::kWhole, .sets = &S::pagesPerFile, .lo = 0, .hi = 1000000,
     .valueName = "N", .help = "start a new numbered file every N pages"},
    {.name = "--no-jpeg", .sets = &S::noJpeg, .conflicts = kJpegOfTurbo, .help = "never let the scanner send JPEG"},
    {.name = "--location", .kind = K::kLocation, .sets = &S::location, .valueName = "LOC",
     .help = "scan on the scanner at this USB location (default: the first)"},
    {.name = "--preview", .kind = K::kWhole, .sets = &S::previewWidth, .sets2 = &S::previewHeight, .lo = 0,
     .hi = 4096, .valueName = "W H",
     .help = "write page previews of at most W x H pixels into a FIFO\nwhose path is printed as \"preview fifo: PATH\""},

    {.name = "--verbose", .sets = &S::verbose, .section = kProgram,
     .help = "trace the engine's work on standard error"},
    {.name = "--help", .alias = "-h", .sets = &S::mode, .value = long(Mode::kHelp), .ends = true, .section = kProgram,
     .help = "this text"},
    {.name = "--version", .sets = &S::mode, .value = long(Mode::kVersion), .ends = true, .section = kProgram,
     .help = "the program's version"},
};

// given is a uint64_t, so a 65th row would have no bit.
static_assert(std::size(kOptions) <= 64, "ToolSettings::given has a bit for each row");

// The rows of one --help section, each line's options in the left column.
std::string HelpRows(HelpSection section) {
  // `text` is the finished section, and `left` gathers the synopses of the rows that share one
  // line.
  std::string text, left;
  // Rows of other sections are skipped. A joinNext row still expects its partner to be in the same
  // section, otherwise the text it gathered would carry over to a later line.
  for (const ToolOption& o : kOptions) {
    if (o.section != section) continue;
    left += OptionSynopsis(o);
    // For example, --adf adds "--adf | " here, and the --flatbed row then completes the line as
    // "--adf | --flatbed".
    if (o.joinNext) {
      left += o.joinNext;
      continue;
    }
    // Help text starts at column 25 (2 indent + 23). "--resolution DPI" is 16 characters and gets
    // 7 spaces. A left part of 23 characters or more, such as the --left..--height line, gets
    // three spaces, so its first help line starts further right.
    constexpr size_t kColumn = 23;
    text += "  " + left + (left.size() < kColumn ? std::string(kColumn - left.size(), ' ') : "   ");
    // Each newline in the help is followed by 25 spaces, so continuation lines line up at the help
    // column. For this reason every row without joinNext needs help text.
    for (const char* c = o.help; *c; ++c) text += *c == '\n' ? "\n" + std::string(kColumn + 2, ' ') : std::string(1, *c);
    text += "\n";
    // Empties the left column for the next help line.
    left.clear();
  }
  return text;
}

}  // namespace

// A view of the static array, valid for the whole run.
std::span<const ToolOption> ToolOptionTable() { return kOptions; }

// Keeps a word only if no earlier word has the same value, so the first spelling of each value is
// the one shown. The check is quadratic, which is fine for lists this short.
std::vector<std::string> ShownWords(const ToolOption& option) {
  std::vector<std::string> shown;
  const auto& words = option.words;
  for (size_t i = 0; i < words.size(); ++i)
    if (std::none_of(words.begin(), words.begin() + long(i), [&](const OptionWord& w) { return w.value == words[i].value; }))
      shown.push_back(words[i].word);
  return shown;
}

// valueName takes precedence over words. --dtc gives "--dtc d" and --double-feed gives
// "--double-feed n|t|l|tl". A flag with neither gives just its name, for example "--duplex".
std::string OptionSynopsis(const ToolOption& option) {
  std::string value = option.valueName ? option.valueName : "";
  // Joins the shown words with '|' and puts no separator before the first.
  if (!option.valueName)
    for (const std::string& word : ShownWords(option)) value += (value.empty() ? "" : "|") + word;
  // option.name is a const char*, so the value is first made into a std::string, which builds a
  // string for the sum.
  return value.empty() ? option.name : option.name + (" " + value);
}

// The three sections are filled in from the table in query, scan and program order. Only the usage
// lines, the units note and the closing paragraphs are fixed text here.
std::string ToolHelpText() {
  return "usage: quirel [scan options] OUTPUT-FILE\n"
         "       quirel --enumerate\n"
         "       quirel --capabilities LOCATION\n"
         "       quirel --help | --version\n"
         "\n"
         "Queries:\n" +
         HelpRows(HelpSection::kQuery) +
         "\n"
         "Scan options (lengths in 1/1200 inch, of the page as it comes out: with a quarter\n"
         "turn the width runs along the sheet's length, and with any turn the scan area is\n"
         "measured from the top left corner of the page as it comes out):\n" +
         HelpRows(HelpSection::kScan) + "\n" + HelpRows(HelpSection::kProgram) +
         "\n"
         "N, W, H and DPI are written in decimal digits only (no sign, no blanks); F and SCALE\n"
         "may have a decimal point (1.5).\n"
         "\n"
         "Progress goes to standard output, the summary last; a failure's text goes to\n"
         "standard error. Ctrl-C (SIGINT), SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,\n"
         "SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU and SIGPWR stop the scan; pages already\n"
         "scanned stay in the file.\n"
         "\n"
         "Exit status: 0 done (also after a stop that left no sheet unscanned); 8 stopped\n"
         "on request, sheets may be left in the feeder; 6 a sheet was not scanned (jam,\n"
         "double feed, cover open; the message names it) or double feeds were noted;\n"
         "9 pages written, then a problem; 1 the engine cannot start; 2 no scanner; 3 the\n"
         "scanner's check failed; 4 the scan failed, or the job does not fit the model;\n"
         "5 the output cannot be made or appended to; 10 a page would pass the format's\n"
         "size limit or the file-size limit (ulimit -f); 11 disk full; 12 another write\n"
         "failure; 64 malformed command line; 69 no USB bus.\n"
         "Environment: QUIREL_VIRTUAL_SCANNER replaces the USB bus by virtual scanners\n"
         "(see the README). Paper sizes, file naming and exit statuses: man quirel.\n";
}

}  // namespace quirel::tool

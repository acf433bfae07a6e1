// The tool's options, one row each: the name, the kind and range of its
// value, the setting it sets and the settings it cannot be used with. The
// parser reads the command line by these rows and --help is printed from
// them, so the two cannot drift apart.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quirel::tool {

// What the options set. A number that is -1 was not given: its default
// depends on other settings and is chosen after the whole line is read.
struct ToolSettings {
  long mode = 0;  // a ToolOptions::Mode
  long verbose = 0;
  std::string capabilities;
  long type = 0;  // an ImageTypeE: line art
  long bits = -1;
  long resolution = 300;
  double turboScale = -1;
  std::string turboText;
  long paperWidth = -1, paperHeight = -1;
  long autoLength = 0, duplex = 0, skipFirst = 0, skipLast = 0, flatbed = 0;
  long rotation = 0;
  long left = 0, top = 0, width = -1, height = -1;
  long doubleFeed = 1;  // 1 by thickness, 2 by length, 3 both
  long dtc = -1, threshold = -1, despeckle = -1, black = -1, white = -1;
  double density = 1.0;
  long pdf = 0, tiff = 0, deflate = 0, append = 0, noJpeg = 0;
  long previewWidth = -1, previewHeight = -1;
  long location = 0;
  long pagesPerFile = 0;
  std::string path;  // the last argument
  uint64_t given = 0;  // bit n: the table's row n was given
};

enum class ValueKind {
  kNone,      // a flag: sets its setting to `value`
  kWhole,     // decimal digits, from `lo` to `hi`
  kDecimal,   // digits with at most one decimal point, from `lo` to `hi`
  kWord,      // one of `words`
  kText,      // any text (also sets its setting to `value`)
  kLocation,  // a USB location as --enumerate prints it
  kRotation,  // the letters in the option's own name: --rotate-F-B
};

// Where --help lists an option.
enum class HelpSection { kQuery, kScan, kProgram };

struct OptionWord {
  const char* word;
  long value;  // a word with the value of an earlier one is a synonym that --help leaves out
};

// A setting an option cannot be used with.
struct OptionConflict {
  const char* with;                       // what the option is refused with, as the manual names it
  bool (*applies)(const ToolSettings&);   // true when that setting is in force
  const char* message;                    // the refusal; "{option}" is the option's name, "{type}" --gray or --rgb
};

struct ToolOption {
  const char* name;
  const char* alias = nullptr;
  ValueKind kind = ValueKind::kNone;
  long ToolSettings::*sets = nullptr;   // flags, whole numbers, words, locations, rotations
  long value = 1;                       // what a flag sets
  long ToolSettings::*sets2 = nullptr;  // a second whole number (--preview W H)
  double ToolSettings::*setsDecimal = nullptr;
  std::string ToolSettings::*setsText = nullptr;  // the value as given
  double lo = 0, hi = 0;
  std::span<const OptionWord> words = {};
  const char* what = "whole number";      // the value, in the message that refuses it
  const char* rangeNote = "";             // added to that message
  const char* needs = "a value";          // in the message for a missing value
  // A further check of the value read; returns the refusal, or null.
  const char* (*refuse)(double value) = nullptr;
  std::span<const OptionConflict> conflicts = {};
  bool ends = false;  // the rest of the command line is not read (--help)
  HelpSection section = HelpSection::kScan;
  const char* valueName = nullptr;  // in --help; words are shown as "a|b" without one
  const char* joinNext = nullptr;   // shares the next row's --help line, joined by this text
  const char* help = nullptr;       // lines after the first are indented under it
};

std::span<const ToolOption> ToolOptionTable();

// The words of a row that are not synonyms of an earlier one.
std::vector<std::string> ShownWords(const ToolOption& option);

// How a row's name and value are written: "--resolution DPI",
// "--double-feed n|t|l|tl".
std::string OptionSynopsis(const ToolOption& option);

// The text of --help.
std::string ToolHelpText();

}  // namespace quirel::tool

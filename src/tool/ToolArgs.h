// The scan arguments of the command-line tool and their mapping onto the
// engine's ScanParams. The desktop application passes its settings as these
// arguments; the workflow action reads the same arguments with this parser
// (ScanJob_InProcess::setParams), so that both scan a set of settings alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FujiScanParams.h"

namespace quirel::tool {

struct ToolOptions {
  enum class Mode { kNone, kHelp, kVersion, kEnumerate, kCapabilities, kScan };
  Mode mode = Mode::kNone;
  bool verbose = false;
  std::string capabilitiesLocation;  // --capabilities
  bool preview = false;              // --preview W H
  // Options that the desktop application sends in combinations where they
  // change nothing: each named once on standard error after the scan, behind any failure's own text.
  std::vector<std::string> notes;
  // The line-art threshold options given ("--threshold", "--despeckle",
  // "--dtc d"): on a model that scans all line art as gray they change
  // nothing either, which a note tells once the model is known.
  std::vector<std::string> thresholdOptions;
  ZuzuvovOvav::ScanParams params;    // the scan, when mode is kScan
};

// Parses the arguments (without the program name) by the rows of
// ToolOptionTable(). Returns false with a message in *error for anything
// malformed; nothing is guessed, and nothing is printed.
bool ParseToolArgs(const std::vector<std::string>& args, ToolOptions* options, std::string* error);

// The note that the line-art threshold `options` change nothing with
// --turbo (`model` null) or on `model`, which scans all line art as gray.
std::string ThresholdOptionsNote(const std::vector<std::string>& options, const char* model);

// Rotation code (front code << 2 | back code) of a "--rotate-F-B" argument:
// each letter n (none), l (left), r (right) or f (turn over). -1 when malformed.
int RotationFromArgument(const std::string& arg);

}  // namespace quirel::tool

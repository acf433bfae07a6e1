// Exit statuses of the command-line tool: the scan statuses of ScanStatus.h,
// a scan's results turned into one by ProgramStatus (ScanResults.h). What
// each means, as the README and quirel(1) state it, is kStatusMeanings.
#pragma once

#include <cstdio>
#include <string>

#include "ScanStatus.h"

namespace quirel::tool {

using ZuzuvovOvav::kScanEndedWithProblems;
using ZuzuvovOvav::kScanErrorMessage;
using ZuzuvovOvav::kScanNoScanner;
using ZuzuvovOvav::kScanNotStarted;
using ZuzuvovOvav::kScanOK;
using ZuzuvovOvav::kScanStoppedEarly;
using ZuzuvovOvav::kScanUsage;
using ZuzuvovOvav::kScanUsbUnavailable;

// Beside its message, a refusal that a front end words for its own controls
// names its cause, and the option to change, in a line of its own on
// standard error: "quirel-outcome: KEY [OPTION]" (quirel(1) lists the keys).
inline void WriteOutcome(FILE* err, const char* key, const std::string& option = std::string()) {
  std::fprintf(err, "quirel-outcome: %s%s%s\n", key, option.empty() ? "" : " ", option.c_str());
}

}  // namespace quirel::tool

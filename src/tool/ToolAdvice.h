// What the tool tells a user to do after a scan that ended badly, beyond the
// engine's own text: after a page write failure, after a scanner that
// stopped in the middle of a sheet, and when the scanner was not ready.
#pragma once

#include <string>

#include "FujiScanParams.h"
#include "ScanResults.h"

namespace quirel::tool {

// The advice for the end `r` tells, one paragraph without a final newline;
// empty when the end needs none from here.
std::string EndAdvice(const ZuzuvovOvav::ScanResults& r, const ZuzuvovOvav::ScanParams& params);

}  // namespace quirel::tool

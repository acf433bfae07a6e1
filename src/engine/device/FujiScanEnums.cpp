// The engine's assertion report and the side rotation of a rotation code.
#include "FujiScanEnums.h"

#include <string>

#include "LineReport.h"

namespace ZuzuvovOvav {

bool gVerbose = false;

void AssertFailed(int line, const char* file, const char* expression) {
  quirel::host::ReportAtLine(line, file, (std::string("assertion failed: ") + expression).c_str());
}

uint32_t SideRotation(uint32_t rotationCode, bool front) {
  uint32_t rp = rotationCode;
  // This check is reported at the place the engine has always named for it,
  // so that its line reads the same whichever build prints it.
  if (!(rp <= 0xf)) AssertFailed(25, "sources-cmd/FujiScanEnums", "rp <= 0xf");
  return front ? (rp >> 2) : (rp & 3);
}

}  // namespace ZuzuvovOvav

// Failure lines that name the place in the source (see LineReport.h).
#include "LineReport.h"

#include <cstdio>
#include <exception>
#include <string>

namespace quirel::host {

void ReportAtLine(int line, const char* file, const char* text) {
  // A compiler's file path names the build machine's folders: only the
  // file's name, without its extension, says where the report comes from.
  std::string name = file ? file : "";
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    name.erase(dot);
    if (slash != std::string::npos) name.erase(0, slash + 1);
  }
  std::fprintf(stderr, "line %d of %s, %s\n", line, name.c_str(), text ? text : "");
}

void ReportCaughtAtLine(int line, const char* file) noexcept {
  try {
    try {
      throw;
    } catch (const char* what) {
      ReportAtLine(line, file, what);
    } catch (const std::exception& e) {
      ReportAtLine(line, file, e.what());
    } catch (...) {
      ReportAtLine(line, file, "unknown exception");
    }
  } catch (...) {
    // No memory for the line: the failure goes unreported.
  }
}

}  // namespace quirel::host

// The desktop application's scan job: the command-line tool in its bundle.
#include "ScanJob_NSTask.h"

namespace quirel::frontend {

std::unique_ptr<ScanJob_Base> MakeScanJob(ScanJobController* controller) {
  return std::make_unique<ScanJob_NSTask>(controller);
}

}  // namespace quirel::frontend

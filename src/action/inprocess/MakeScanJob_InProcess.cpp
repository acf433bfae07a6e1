// The workflow action's scan job: the engine in process.
#include "ScanJob_InProcess.h"

namespace quirel::action {

std::unique_ptr<frontend::ScanJob_Base> MakeScanJob(frontend::ScanJobController* controller) {
  return std::make_unique<ScanJob_InProcess>(controller);
}

}  // namespace quirel::action

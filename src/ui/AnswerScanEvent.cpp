/*
 * Logs the receiver scan's status reports and switches the spinner through the caller's two
 * callbacks; a status without a case is ignored.
 */
#include "ui/AnswerScanEvent.h"

#include "app/ScanStatus.h"
#include "base/Logging.h"

namespace qvui {

// Both callbacks must hold a target: calling an empty std::function throws. They run
// synchronously, on the caller's thread.
void AnswerScanEvent(int32_t status, const std::function<void()>& spinnerOn, const std::function<void()>& spinnerOff) {
  switch (ScanStatusOf(status)) {
    case ScanStatus::kScanStart: LOG(LS_INFO) << "Domain Scan Start"; break;
    case ScanStatus::kScanStopped: LOG(LS_INFO) << "Domain Scan stopped"; break;
    case ScanStatus::kProbingStart:
      LOG(LS_INFO) << "Domain probing Start, change UI";
      spinnerOn();
      break;
    case ScanStatus::kProbeRecord: LOG(LS_INFO) << "Domain probing Inprogress"; break;
    case ScanStatus::kProbingStopped:
      LOG(LS_INFO) << "Domain probing Stopped, change UI";
      spinnerOff();
      break;
    default: break;
  }
}

}  // namespace qvui

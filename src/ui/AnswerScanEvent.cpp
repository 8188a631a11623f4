#include "ui/AnswerScanEvent.h"

#include "base/Logging.h"

namespace qvui {

void AnswerScanEvent(int32_t status, const std::function<void()>& spinnerOn, const std::function<void()>& spinnerOff) {
  switch (status) {
    case 0: LOG(LS_INFO) << "Domain Scan Start"; break;
    case 2: LOG(LS_INFO) << "Domain Scan stopped"; break;
    case 3:
      LOG(LS_INFO) << "Domain probing Start, change UI";
      spinnerOn();
      break;
    case 4: LOG(LS_INFO) << "Domain probing Inprogress"; break;
    case 5:
      LOG(LS_INFO) << "Domain probing Stopped, change UI";
      spinnerOff();
      break;
    default: break;
  }
}

}  // namespace qvui

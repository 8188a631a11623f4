/*
 * Runs work on a hub's event thread and waits for it, and uses that to process due timers after
 * moving the test clock.
 */
#include "support/lan/LanTestClock.h"

#include "core/QVScheduler.h"
#include "lan/QVLanStreamHub.h"
#include "lan/TransporterThread.h"
#include "support/kit/KitTime.h"

namespace lantest {

bool OnHubEventThread(QVLanStreamHub* hub, const std::function<void()>& task) {
  TransporterThread* thread = hub->GetEventThread();
  return thread != nullptr && thread->Invoke(task, qvtest::kLongWaitMs);
}

bool AdvanceHubClock(LanTestClock* clock, QVLanStreamHub* hub, uint64_t ms) {
  // The clock moves first and stays moved even when this returns false.
  clock->Advance(ms);
  QVScheduler* scheduler = hub->GetEventScheduler();
  return scheduler != nullptr && OnHubEventThread(hub, [scheduler] { scheduler->ProcessDue(); });
}

}  // namespace lantest

/*
 * Wraps a belongings manager and keeps a table of the domains with a sweep under way, fed by the
 * manager's own status signal. Each report updates that table first and is then relayed as a
 * notification. The destructor uses the table to know which sweeps to stop and wait for, before it
 * closes the relay. With a null manager nothing is connected and the calls do nothing or answer
 * false.
 */
#include "app/BelongingsManagerApple.h"

#include <chrono>
#include <vector>

#include "app/BM_SignalReceiver.h"
#include "app/BelongingsRecordApple.h"
#include "app/FacadeLimits.h"
#include "base/Logging.h"
#include "core/NotificationManager.h"
#include "domain/BelongingsManager.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVPeerTracer.h"

BelongingsManagerApple::BelongingsManagerApple(BelongingsManager* manager,
                                               NotificationManager* notifications)
    : m_Manager(manager),
      m_pSignalReceiver(std::make_shared<BM_SignalReceiver>(
          notifications != nullptr ? notifications : DefaultNotificationManager())) {
  if (m_Manager == nullptr) return;
  // The slot holds the relay and the sweep table shared: it stays valid, inert,
  // when it outlives this wrapper.
  m_Manager->SignalStatusReport.connect(
      [receiver = m_pSignalReceiver, sweeps = m_Sweeps](QVLiveDomain* domain, int status,
                                                        BelongingsRecord& record) {
        // The table changes before the relay runs, and its lock is released first, so notification
        // handlers never run under the mutex. A domain is held once, however often its begin is
        // reported.
        if (status == kQVTracerSweepBegan || status == kQVTracerSweepEnded) {
          std::lock_guard<std::mutex> lock(sweeps->mutex);
          if (status == kQVTracerSweepEnded) {
            sweeps->running.erase(domain);
          } else {
            sweeps->running.insert(domain);
          }
        }
        receiver->OnScanStatus(domain, status, record);
        if (status == kQVTracerSweepEnded) sweeps->ended.notify_all();
      });
}

BelongingsManagerApple::~BelongingsManagerApple() {
  if (m_Manager == nullptr) return;
  // The scanners' threads end inside StopScanBelongings.
  m_Manager->StopScanBelongings();
  // Copied out so that no lock is held while stopping: the slot takes the same mutex to record a
  // sweep's end, and a stop that waited for that report would deadlock.
  std::vector<void*> sweeping;
  {
    std::lock_guard<std::mutex> lock(m_Sweeps->mutex);
    sweeping.assign(m_Sweeps->running.begin(), m_Sweeps->running.end());
  }
  for (void* domain : sweeping) m_Manager->StopProbeDomain(static_cast<QVLiveDomain*>(domain));
  bool ended = false;
  {
    // Returns at once when no sweep is running. An empty table only means the end was recorded,
    // since the slot erases the domain before relaying; that last report may still be in progress,
    // which is why Detach follows.
    std::unique_lock<std::mutex> lock(m_Sweeps->mutex);
    ended = m_Sweeps->ended.wait_for(lock, std::chrono::milliseconds(kSweepEndWaitMs),
                                     [this] { return m_Sweeps->running.empty(); });
  }
  if (!ended) {
    LOG(LS_WARNING) << "BelongingsManagerApple: a sweep did not end within " << kSweepEndWaitMs
                    << " ms; its reports go nowhere";
  }
  if (!m_pSignalReceiver->Detach(kFacadeDetachWaitMs)) {
    LOG(LS_WARNING) << "BelongingsManagerApple: a scan report is still being relayed";
  }
}

void BelongingsManagerApple::StartScanBelongings() {
  if (m_Manager != nullptr) m_Manager->StartScanBelongings();
}

void BelongingsManagerApple::StopScanBelongings() {
  if (m_Manager != nullptr) m_Manager->StopScanBelongings();
}

bool BelongingsManagerApple::StartProbeDomain(void* domainHandle) {
  if (m_Manager == nullptr || domainHandle == nullptr) return false;
  // A sweep that begins reports 3 (counted by the slot) before Start answers.
  return m_Manager->StartProbeDomain(static_cast<QVLiveDomain*>(domainHandle));
}

void BelongingsManagerApple::StopProbeDomain(void* domainHandle) {
  if (m_Manager != nullptr && domainHandle != nullptr) {
    m_Manager->StopProbeDomain(static_cast<QVLiveDomain*>(domainHandle));
  }
}

// Hands over the wrapper's own record, not a copy made here.
bool BelongingsManagerApple::ProbeBelonging(BelongingsRecordApple* record) {
  if (m_Manager == nullptr || record == nullptr) return false;
  return m_Manager->ProbeBelonging(*record->GetBelongingsRecord());
}

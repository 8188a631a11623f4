// The facade's wrapper of the player's belongings manager: forwards scanning and
// probing, and relays every status report of the manager as the notification
// "QV_Notification_Belongings_Scan_Status" (BM_SignalReceiver).
//
// Destruction stops scanning and every sweep under way, waits (bounded) for those
// sweeps' last report, then withdraws the relay (waiting for a report being
// relayed): nothing is posted afterwards. The slot itself stays connected, inert,
// until the manager goes: a sweep's thread lives on with its tracer and may still
// be inside the signal's emission, so the signal is never changed from here.
//
// Ownership: the manager is not owned (the player's); the relay is.
//
// Threading: the calls on the facade's thread (the main thread); reports on the
// tracers' threads.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>


class BM_SignalReceiver;
class BelongingsManager;
class BelongingsRecordApple;
class NotificationManager;
class QVLiveDomain;

class BelongingsManagerApple {
 public:
  // How long destruction waits for a running sweep's last report.
  static constexpr int kSweepEndWaitMs = 10000;

  // |notifications|: where reports are posted (null: the process-wide manager).
  explicit BelongingsManagerApple(BelongingsManager* manager,
                                  NotificationManager* notifications = nullptr);
  ~BelongingsManagerApple();
  BelongingsManagerApple(const BelongingsManagerApple&) = delete;
  BelongingsManagerApple& operator=(const BelongingsManagerApple&) = delete;

  void StartScanBelongings();
  void StopScanBelongings();
  bool StartProbeDomain(void* domainHandle);
  void StopProbeDomain(void* domainHandle);
  // Probes the record's receiver through its own domain's broadcast tracer.
  bool ProbeBelonging(BelongingsRecordApple* record);

  BelongingsManager* m_pManager() const { return m_Manager; }

 private:
  // Shared with the slot: the sweeps under way, by domain.
  struct Sweeps {
    std::mutex mutex;
    std::condition_variable ended;
    std::set<void*> running;  // guarded by mutex
  };

  BelongingsManager* const m_Manager;
  const std::shared_ptr<Sweeps> m_Sweeps = std::make_shared<Sweeps>();
  const std::shared_ptr<BM_SignalReceiver> m_pSignalReceiver;
};

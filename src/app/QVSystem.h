// The process-wide object through which the windows reach the player core before a
// login exists. Creating it creates the player translator (the player and its exec
// thread), subscribes to the LAN domain's status, logs the player in to the LAN
// domain with the options' account (the log-in runs later on the exec thread),
// subscribes to the belongings manager's scan reports and registers the GUI
// thread's executor as "GUIThreadExecutor"; then it becomes the process-wide
// instance unless one exists already.
//
// Scan reports (QV_Notification_Belongings_Scan_Status): a status outside 0..5 is
// dropped; every observer hears OnScanEvent; for 1 and 4 a new record is made from
// the report and observers hear addDiscoverBelongingRecord (discovering state 1) or
// delDiscoverBelongingRecord (0).
//
// Destruction: the notification subscriptions and the executor are withdrawn first
// (each waits for a call into it), then the player translator goes (scans and
// sweeps end before its relay is disconnected).
//
// Threading: construction, the observer registration, the scan and probe calls and
// ExecOperationOnMainThread on the main thread. The domain-status handler runs on
// the player's exec thread, the scan-report handler and the observers on the
// tracers' threads: the observer list is guarded and called over a copy, and
// RemoveBelongingsObserver returns once no call into that observer runs on another
// thread (bounded by the options' detachWaitMs; from inside one of its calls it
// does not wait for that call). Past that bound the removal goes on: an observer
// added by std::shared_ptr is held by each call while it runs, so its owner may
// let it go all the same; a raw observer must outlive the late call itself. The
// notification handlers touch only state they share with their registrations, so
// one that outlasts the destructor's removal finds it still there.
// ExecOperation runs on the thread that asked for the operation.
//
// The program's end: once the Exit began (ProgramExitBegun), no scan, sweep or
// probe starts any more (each refusal is logged); ProbeBelonging may be refused
// from any thread.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

#include "app/QVSystemOptions.h"
#include "core/QVOperationManager.h"

class BelongingsManagerApple;
class BelongingsRecordApple;
class BelongingsScanObserver;
class CommandManagerApple;
class NotificationTranslatorApple;
class OperationApple;
class QVPlayerAppleTranslator;

inline constexpr char kQVNotificationDomainStatusChanged[] =
    "QV_Notification_Domain_Status_Changed";

class QVSystem {
 public:
  explicit QVSystem(const QVSystemOptions& options = QVSystemOptions());
  ~QVSystem();
  QVSystem(const QVSystem&) = delete;
  QVSystem& operator=(const QVSystem&) = delete;

  // The process-wide instance; null until the first one has been made.
  static QVSystem* defaultQVSystem();
  // Destroys the process-wide instance and clears it.
  static void releaseDefaultQVSystem();
  // "major.minor" of the kernel release (uname); a null string when unreadable.
  static QString getOSVersion();

  QVPlayerAppleTranslator* QVPlayer() const { return m_pQVPlayer.get(); }
  BelongingsManagerApple* BelongingsManager() const { return m_pBelongingsManager; }
  CommandManagerApple* CommandManager() const { return m_pCommandManager; }
  // The logged-in LAN domain; null until it first reported "STATE" 1.
  void* DomainHandle() const;
  const QVSystemOptions& Options() const { return m_Options; }

  // Appends |observer| unless it is registered already; true.
  bool AddBelongingsObserver(BelongingsScanObserver* observer);
  // The same with the observer pinned: each report holds it while it reaches it.
  bool AddBelongingsObserver(const std::shared_ptr<BelongingsScanObserver>& observer);
  void RemoveBelongingsObserver(BelongingsScanObserver* observer);
  // False once the Exit began; true otherwise.
  bool StartScanBelongings();
  void StopScanBelongings();
  // False without a domain handle or once the Exit began; otherwise the LAN
  // domain's sweep's start.
  bool StartProbeLanDomain();
  void StopProbeLanDomain();
  // False at once, with no probe sent, once the Exit began.
  bool ProbeBelonging(BelongingsRecordApple* record);

  // Notification handlers ({"STATE", "DOMAINHANDLE"}; a scan report).
  void OnLanDomainStatusChanged(const QVariantMap& info);
  void OnBelongingsScanReport(const QVariantMap& info);

  // The GUI thread's executor: runs the operation on the main thread, waiting for
  // it when |wait| (inline when asked on the main thread).
  void ExecOperation(std::unique_ptr<OperationApple> operation, bool wait);
  void ExecOperationOnMainThread(std::unique_ptr<OperationApple> operation);

 private:
  struct ObserverRecord;
  struct Reports;

  bool AddObserverRecord(std::shared_ptr<ObserverRecord> record);

  const QVSystemOptions m_Options;
  std::unique_ptr<QVPlayerAppleTranslator> m_pQVPlayer;
  BelongingsManagerApple* m_pBelongingsManager = nullptr;
  CommandManagerApple* m_pCommandManager = nullptr;
  NotificationTranslatorApple* const m_Notifications;
  // What the notification handlers touch: the observers and the domain handle.
  const std::shared_ptr<Reports> m_Reports;
  void* m_DomainStatusHandle = nullptr;
  void* m_ScanReportHandle = nullptr;
  void* m_ExecutorHandle = nullptr;
};

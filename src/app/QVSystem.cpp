/*
 * Connects the player core's notifications to the windows: reports arrive as variant maps, are
 * decoded into a domain handle or a belongings record, and go to the registered observers. What
 * the handlers touch lives in the shared Reports block, while the system object owns the player
 * translator and borrows the two managers from it. The domain handle stored by the log-in report
 * is what the LAN probe calls read later, so a probe started before that report returns false.
 * Calls that start work first check whether the program's exit has begun; calls that stop work do
 * not.
 */
#include "app/QVSystem.h"

#include <QVariant>

#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/BM_SignalReceiver.h"
#include "app/BelongingsManagerApple.h"
#include "app/BelongingsRecordApple.h"
#include "app/BelongingsScanObserver.h"
#include "app/FacadeLimits.h"
#include "app/GuiThread.h"
#include "app/NotificationInfo.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OperationApple.h"
#include "app/OperationManagerApple.h"
#include "app/PinnedHandlerGate.h"
#include "app/QVObjConversion.h"
#include "app/QVPlayerAppleTranslator.h"
#include "base/Logging.h"
#include "core/ProgramExit.h"
#include "core/QVPostingExecutor.h"
#include "player/QVPlayerConfiguration.h"

namespace {

// Filled by the first constructor that finds it null and cleared by the destructor only while it
// still points to that object, so a second system never displaces the first.
std::atomic<QVSystem*> g_DefaultQVSystem{nullptr};

constexpr int32_t kDomainLoggedIn = 1;
constexpr int32_t kScanRecordFound = 1;
constexpr int32_t kProbeRecordFound = 4;
constexpr uint32_t kLastScanStatus = 5;

// Numbers of a scan report: absent or of another kind read as 0.
qlonglong ReportSigned(const QVariantMap& info, const char* key) {
  return info.value(QLatin1String(key)).toLongLong();
}

qulonglong ReportUnsigned(const QVariantMap& info, const char* key) {
  return info.value(QLatin1String(key)).toULongLong();
}

// The type is checked first because QVariant would turn a number into text; a value of another
// kind gives a null string instead.
QString ReportText(const QVariantMap& info, const char* key) {
  const QVariant value = info.value(QLatin1String(key));
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Only a value whose type is exactly NotificationInfo yields its pointer; an absent key or another
// type gives null.
void* ReportPointer(const QVariantMap& info, const char* key) {
  const QVariant value = info.value(QLatin1String(key));
  if (value.metaType() != QMetaType::fromType<NotificationInfo>()) return nullptr;
  return value.value<NotificationInfo>().Data();
}

// The record a found-or-lost report describes, its properties set in the order of
// the report's reader (lengths before their bytes).
std::unique_ptr<BelongingsRecordApple> RecordOfReport(const QVariantMap& info) {
  auto record = std::make_unique<BelongingsRecordApple>();
  // Any nonzero status counts as valid; the scan handler asks for a record only for statuses 1 and
  // 4.
  record->setM_bValid(ReportSigned(info, "Status") != 0);
  record->setM_SupportedFeatures(static_cast<uint32_t>(ReportUnsigned(info, "m_SupportedFeatures")));
  record->setM_WantedFeature(static_cast<uint32_t>(ReportUnsigned(info, "m_WantedFeature")));
  record->setM_Name(ReportText(info, "m_Name"));
  record->setM_Password(ReportText(info, "m_Password"));
  record->setM_Address(ReportText(info, "m_Address"));
  record->setM_Options(ReportText(info, "m_Options"));
  record->setM_Port(static_cast<int32_t>(ReportSigned(info, "m_Port")));
  record->setM_DeviceType(static_cast<int32_t>(ReportSigned(info, "m_DeviceType")));
  record->setM_DiscoveringState(static_cast<int32_t>(ReportSigned(info, "m_DiscoveringState")));
  record->setM_CommWay(static_cast<int32_t>(ReportSigned(info, "m_CommWay")));
  record->setM_UIDLength(static_cast<int32_t>(ReportSigned(info, "m_UIDLength")));
  record->setM_UID(ReportPointer(info, "m_UID"));
  record->setM_MACLength(static_cast<int32_t>(ReportSigned(info, "m_MACLength")));
  record->setM_MAC(ReportPointer(info, "m_MAC"));
  record->setJid(ReportText(info, "jid"));
  record->setServerType(ReportText(info, "serverType"));
  record->setXmppSupport(info.value(QStringLiteral("xmppSupport")).toBool());
  record->setXfOptions(static_cast<int32_t>(ReportSigned(info, "xfOptions")));
  record->setWanIP(static_cast<uint32_t>(ReportUnsigned(info, "wanIP")));
  // The ports are read at 64 bits and cut to 16 by the cast, so 65537 would be stored as 1.
  record->setWanAuthPort(static_cast<uint16_t>(ReportUnsigned(info, "wanAuthPort")));
  record->setWanAudioPort(static_cast<uint16_t>(ReportUnsigned(info, "wanAudioPort")));
  record->setWanVideoPort(static_cast<uint16_t>(ReportUnsigned(info, "wanVideoPort")));
  record->setDomainHandle(ReportPointer(info, "DomainHandle"));
  record->setM_Attr(static_cast<uint8_t>(ReportUnsigned(info, "m_Attr")));
  record->setM_Version(static_cast<uint32_t>(ReportUnsigned(info, "m_Version")));
  return record;
}

// The GUI thread's executor runs the operation there (inline when asked there).
void ExecOnGuiThread(std::unique_ptr<OperationApple> operation, bool wait) {
  // TakeOperation below is called through the pointer, so an empty one is dropped here without
  // running anything.
  if (operation == nullptr) return;
  GuiThread::Executor()->ExecOperation(operation->TakeOperation(), wait);
}

}  // namespace

// One registration. The observer's address is its identity for the duplicate check and for
// removal, and each call into it passes through the gate that removal closes. Records are shared
// so that a report working on a copy of the list can still use one that was erased meanwhile.
struct QVSystem::ObserverRecord {
  ObserverRecord(BelongingsScanObserver* o, std::weak_ptr<const void> pin)
      : observer(o), gate(std::move(pin)) {}
  BelongingsScanObserver* const observer;
  PinnedHandlerGate gate;
};

// Shared with the notification registrations (pinned), which may outlast the
// system object by a call that overran the removal's wait.
struct QVSystem::Reports {
  // Copies the list under the lock and lets it go before anything is called. An observer can
  // therefore add or remove registrations from inside its own call without deadlocking on this
  // mutex.
  std::vector<std::shared_ptr<ObserverRecord>> Observers() {
    std::lock_guard<std::mutex> lock(observersLock);
    return observers;
  }
  void OnLanDomainStatusChanged(const QVariantMap& info);
  void OnBelongingsScanReport(const QVariantMap& info);

  std::mutex observersLock;
  std::vector<std::shared_ptr<ObserverRecord>> observers;  // guarded by observersLock
  // Written by the domain-status handler and read by the probe calls on another thread, hence
  // atomic. A report of any state other than 1 leaves the stored handle as it was.
  std::atomic<void*> domainHandle{nullptr};
};

QVSystem::QVSystem(const QVSystemOptions& options)
    : m_Options(options),
      m_Notifications(NotificationTranslatorApple::defaultNotificationTranslator()),
      m_Reports(std::make_shared<Reports>()) {
  if (!m_Options.logPath.isEmpty()) {
    QVariantMap value;
    value.insert(QStringLiteral("VALUE"), m_Options.logPath);
    m_Notifications->PostNotification(QLatin1String(kQVPlayerConfigLogFile), value);
  }
  m_pQVPlayer = std::make_unique<QVPlayerAppleTranslator>(m_Options.player);
  // Both managers are borrowed from the translator and are valid only while it lives; the
  // destructor clears them just before destroying it.
  m_pBelongingsManager = m_pQVPlayer->GetBelongingsManager();
  m_pCommandManager = m_pQVPlayer->GetCommandManager();
  // The lambdas carry this plain pointer; the shared m_Reports passed as the last argument of each
  // registration is what keeps the block alive for them.
  Reports* reports = m_Reports.get();
  // Subscribed before LoginDomain is called, so that the log-in's status cannot be posted while
  // nobody listens.
  m_DomainStatusHandle = m_Notifications->AddNotification(
      QLatin1String(kQVNotificationDomainStatusChanged),
      [reports](const QVariantMap& info) { reports->OnLanDomainStatusChanged(info); }, m_Reports);
  m_pQVPlayer->LoginDomain(m_Options.lanDomainName, m_Options.lanUserName, m_Options.lanPassword,
                           QLatin1String(kQVNotificationDomainStatusChanged));
  m_ScanReportHandle = m_Notifications->AddNotification(
      QLatin1String(kQVNotificationBelongingsScanStatus),
      [reports](const QVariantMap& info) { reports->OnBelongingsScanReport(info); }, m_Reports);
  // Touches nothing of the system object, so a late call needs nothing kept.
  m_ExecutorHandle = OperationManagerApple::defaultOperationManager()->RegisterExecutor(
      QLatin1String(kGUIThreadExecutorName),
      [](std::unique_ptr<OperationApple> operation, bool wait) {
        ExecOnGuiThread(std::move(operation), wait);
      });
  // The exchange succeeds only when the stored pointer is null. A further system object still
  // works for its owner, but defaultQVSystem() goes on returning the first.
  QVSystem* none = nullptr;
  if (!g_DefaultQVSystem.compare_exchange_strong(none, this)) {
    LOG(LS_WARNING) << "QVSystem: a process-wide system object exists already";
  }
}

QVSystem::~QVSystem() {
  QVSystem* self = this;
  // Does nothing when another object is the process-wide one, or when releaseDefaultQVSystem() has
  // already taken this one out.
  g_DefaultQVSystem.compare_exchange_strong(self, nullptr);
  m_Notifications->RemoveNotification(QLatin1String(kQVNotificationBelongingsScanStatus),
                                      m_ScanReportHandle);
  m_Notifications->RemoveNotification(QLatin1String(kQVNotificationDomainStatusChanged),
                                      m_DomainStatusHandle);
  OperationManagerApple::defaultOperationManager()->UnregisterExecutor(
      QLatin1String(kGUIThreadExecutorName), m_ExecutorHandle);
  m_pBelongingsManager = nullptr;
  m_pCommandManager = nullptr;
  m_pQVPlayer.reset();
  // The Reports block can outlive this object through a handler call still running. With the list
  // emptied, a report that copies it from here on reaches no observer.
  std::lock_guard<std::mutex> lock(m_Reports->observersLock);
  m_Reports->observers.clear();
}

QVSystem* QVSystem::defaultQVSystem() { return g_DefaultQVSystem.load(); }

// The pointer is swapped out before the delete, so a second call gets null, and deleting null does
// nothing.
void QVSystem::releaseDefaultQVSystem() { delete g_DefaultQVSystem.exchange(nullptr); }

// Takes the first two numbers of the kernel release and ignores the rest: "5.15.0-generic" gives
// "5.15". A release that does not begin with two numbers joined by a dot gives a null string.
QString QVSystem::getOSVersion() {
  utsname name{};
  if (::uname(&name) != 0) return QString();
  int major = 0;
  int minor = 0;
  if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return QString();
  return QStringLiteral("%1.%2").arg(major).arg(minor);
}

// A null observer counts as success and adds nothing. The empty weak pointer tells the gate that
// there is no owner to hold during a call.
bool QVSystem::AddBelongingsObserver(BelongingsScanObserver* observer) {
  if (observer == nullptr) return true;
  return AddObserverRecord(std::make_shared<ObserverRecord>(observer, std::weak_ptr<const void>()));
}

// The address serves for comparison and the weak pointer for the gate, so being registered does
// not by itself keep the observer alive between reports.
bool QVSystem::AddBelongingsObserver(const std::shared_ptr<BelongingsScanObserver>& observer) {
  if (observer == nullptr) return true;
  return AddObserverRecord(std::make_shared<ObserverRecord>(observer.get(), observer));
}

// The search and the append share one lock, so two adds of the same observer cannot both append. A
// duplicate keeps the first record with its pin: an observer first added as a raw pointer stays
// unpinned even if it is added again by shared pointer.
bool QVSystem::AddObserverRecord(std::shared_ptr<ObserverRecord> record) {
  std::lock_guard<std::mutex> lock(m_Reports->observersLock);
  for (const auto& known : m_Reports->observers) {
    if (known->observer == record->observer) return true;
  }
  m_Reports->observers.push_back(std::move(record));
  return true;
}

void QVSystem::RemoveBelongingsObserver(BelongingsScanObserver* observer) {
  // The record leaves the list under the lock, but its gate is closed after the lock is released.
  // Waiting with the lock held would stall other reports in Observers() and block a running
  // observer that itself adds or removes a registration.
  std::shared_ptr<ObserverRecord> removed;
  {
    std::lock_guard<std::mutex> lock(m_Reports->observersLock);
    std::vector<std::shared_ptr<ObserverRecord>>& observers = m_Reports->observers;
    auto it = std::find_if(observers.begin(), observers.end(),
                           [observer](const auto& record) { return record->observer == observer; });
    if (it == observers.end()) return;
    removed = std::move(*it);
    observers.erase(it);
  }
  // Erasing alone is not enough, since a report may have copied the list earlier; closing the gate
  // deals with that copy. Running out of time is only logged, because the record has already left
  // the list.
  if (!removed->gate.Close(m_Options.detachWaitMs)) {
    LOG(LS_WARNING) << "RemoveBelongingsObserver: a report still reaches the observer after "
                    << m_Options.detachWaitMs << " ms"
                    << (removed->gate.Pinned() ? "; it stays until that call ends" : "");
  }
}

void* QVSystem::DomainHandle() const { return m_Reports->domainHandle.load(); }

bool QVSystem::StartScanBelongings() {
  if (ProgramExitBegun()) {
    LOG(LS_INFO) << "StartScanBelongings refused: the program is ending";
    return false;
  }
  m_pBelongingsManager->StartScanBelongings();
  return true;
}

void QVSystem::StopScanBelongings() { m_pBelongingsManager->StopScanBelongings(); }

bool QVSystem::StartProbeLanDomain() {
  if (ProgramExitBegun()) {
    LOG(LS_INFO) << "StartProbeLanDomain refused: the program is ending";
    return false;
  }
  // Loaded once, so the null check and the call use the same handle even if a status report
  // replaces it in between.
  void* domain = m_Reports->domainHandle.load();
  if (domain == nullptr) return false;
  return m_pBelongingsManager->StartProbeDomain(domain);
}

// Has no exit check, so a sweep already running can still be stopped while the program ends.
void QVSystem::StopProbeLanDomain() {
  void* domain = m_Reports->domainHandle.load();
  if (domain != nullptr) m_pBelongingsManager->StopProbeDomain(domain);
}

bool QVSystem::ProbeBelonging(BelongingsRecordApple* record) {
  if (ProgramExitBegun()) {
    LOG(LS_INFO) << "ProbeBelonging refused: the program is ending";
    return false;
  }
  return m_pBelongingsManager->ProbeBelonging(record);
}

void QVSystem::OnLanDomainStatusChanged(const QVariantMap& info) {
  m_Reports->OnLanDomainStatusChanged(info);
}

void QVSystem::OnBelongingsScanReport(const QVariantMap& info) {
  m_Reports->OnBelongingsScanReport(info);
}

void QVSystem::Reports::OnLanDomainStatusChanged(const QVariantMap& info) {
  int32_t state = 0;
  // A missing or unreadable state is ignored just like any state other than 1.
  if (!FacadeIntValue(info.value(QStringLiteral("STATE")), &state) || state != kDomainLoggedIn) {
    return;
  }
  const QVariant handle = info.value(QStringLiteral("DOMAINHANDLE"));
  if (handle.metaType() != QMetaType::fromType<NotificationInfo>()) return;
  void* const domain = handle.value<NotificationInfo>().Data();
  // From here on a typed address has a domain to be probed through.
  if (domainHandle.exchange(domain) == nullptr && domain != nullptr) {
    LOG(LS_INFO) << "OnLanDomainStatusChanged: the LAN domain is logged in";
  }
}

void QVSystem::Reports::OnBelongingsScanReport(const QVariantMap& info) {
  int32_t status = -1;
  // The unsigned cast checks both ends of the range at once: -1 becomes 4294967295, which is above
  // 5, and is dropped.
  if (!FacadeIntValue(info.value(QStringLiteral("Status")), &status) ||
      static_cast<uint32_t>(status) > kLastScanStatus) {
    return;
  }
  // One copy serves both rounds below, so an observer added between them does not receive a record
  // whose scan event it never heard.
  const std::vector<std::shared_ptr<ObserverRecord>> reached = Observers();
  for (const auto& record : reached) {
    record->gate.Run([&] { record->observer->OnScanEvent(status); });
  }
  if (status != kScanRecordFound && status != kProbeRecordFound) return;
  std::unique_ptr<BelongingsRecordApple> found = RecordOfReport(info);
  // An absent discovering state reads as 0, so a status 1 report without that key is delivered as
  // a lost record, not a found one. Values other than 0 and 1 reach no record callback.
  const int32_t discovering = found->m_DiscoveringState();
  if (discovering != 0 && discovering != 1) return;
  for (const auto& record : reached) {
    // The observers are lent the same record one after another, and it is destroyed when this
    // handler returns. An observer that needs it longer has to copy it during the call.
    record->gate.Run([&] {
      if (discovering == 1) {
        record->observer->addDiscoverBelongingRecord(found.get());
      } else {
        record->observer->delDiscoverBelongingRecord(found.get());
      }
    });
  }
}

void QVSystem::ExecOperation(std::unique_ptr<OperationApple> operation, bool wait) {
  ExecOnGuiThread(std::move(operation), wait);
}

// Runs the operation at once on the calling thread, without switching, and destroys it on return;
// the caller must already be on the main thread.
void QVSystem::ExecOperationOnMainThread(std::unique_ptr<OperationApple> operation) {
  if (operation != nullptr) operation->ExecOperation();
}

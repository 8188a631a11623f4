/*
 * Stands in for a receiver: calls are logged by name, return values come from the injected
 * Answers, and scan reports go out through Deliver. One non-recursive mutex guards all the state,
 * so hooks, observers and held callbacks are copied or moved out under the lock and run after it
 * is released, which lets them call back into the facade. Deliver and RemoveBelongingsObserver
 * cooperate through the in-flight list: the one marks each running report, the other waits for the
 * marks of other threads to go.
 */
#include "support/app/ScriptedReceiverFacade.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "app/BelongingsRecordApple.h"
#include "app/BelongingsScanObserver.h"

namespace apptest {

void ScriptedReceiverFacade::SetAnswers(const Answers& answers) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Answers = answers;
}

std::vector<std::string> ScriptedReceiverFacade::Calls() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Calls;
}

std::vector<ScriptedReceiverFacade::LoginSeen> ScriptedReceiverFacade::Logins() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Logins;
}

// Takes m_Mutex itself, so callers must log before they lock; doing it the other way round would
// deadlock.
void ScriptedReceiverFacade::Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Calls.push_back(call);
}

// Walks a copy of the list, so observers may come and go during a report. One added meanwhile gets
// only the next report.
void ScriptedReceiverFacade::Deliver(const std::function<void(BelongingsScanObserver*)>& report) {
  const std::thread::id self = std::this_thread::get_id();
  std::vector<BelongingsScanObserver*> observers;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    observers = m_Observers;
  }
  for (BelongingsScanObserver* observer : observers) {
    {
      // Still registered? A removal between the copy and now wins.
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (std::find(m_Observers.begin(), m_Observers.end(), observer) == m_Observers.end()) continue;
      // Marked under the same lock as the check above, so a removal either prevents this report or
      // sees it running and waits.
      m_InFlight.emplace_back(observer, self);
    }
    report(observer);
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_InFlight.erase(std::find(m_InFlight.begin(), m_InFlight.end(), std::make_pair(observer, self)));
    }
    m_Landed.notify_all();
  }
}

// Both calls form one report: an observer that removes itself in OnScanEvent still gets the record
// call and must outlive it. The record is lent, not copied, and has to live until this returns.
void ScriptedReceiverFacade::ReportFound(BelongingsRecordApple* record, int32_t status) {
  Deliver([record, status](BelongingsScanObserver* observer) {
    observer->OnScanEvent(status);
    observer->addDiscoverBelongingRecord(record);
  });
}

void ScriptedReceiverFacade::ReportLost(BelongingsRecordApple* record, int32_t status) {
  Deliver([record, status](BelongingsScanObserver* observer) {
    observer->OnScanEvent(status);
    observer->delDiscoverBelongingRecord(record);
  });
}

void ScriptedReceiverFacade::ReportStatus(int32_t status) {
  Deliver([status](BelongingsScanObserver* observer) { observer->OnScanEvent(status); });
}

void ScriptedReceiverFacade::SetCurrentLogin(const QString& name, const QString& address) {
  auto record = std::make_unique<BelongingsRecordApple>();
  record->setM_Name(name);
  record->setM_Address(address);
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_CurrentLogin = std::move(record);
}

void ScriptedReceiverFacade::ClearCurrentLogin() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_CurrentLogin.reset();
}

bool ScriptedReceiverFacade::AddBelongingsObserver(BelongingsScanObserver* observer) {
  Record("AddBelongingsObserver");
  std::lock_guard<std::mutex> lock(m_Mutex);
  // An observer added twice is listed once and gets each report once. The pointers are not owned,
  // so an observer must be removed before it is destroyed.
  if (std::find(m_Observers.begin(), m_Observers.end(), observer) == m_Observers.end()) {
    m_Observers.push_back(observer);
  }
  return true;
}

void ScriptedReceiverFacade::RemoveBelongingsObserver(BelongingsScanObserver* observer) {
  Record("RemoveBelongingsObserver");
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(m_Mutex);
  // Unlisting comes first, so no new report can start; the wait then covers those already running.
  // It releases the mutex while sleeping, which Deliver needs to clear its mark.
  m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), observer),
                    m_Observers.end());
  // A report on this very thread (the observer leaving from inside one) is not
  // waited for.
  m_Landed.wait_for(lock, std::chrono::seconds(30), [this, observer, self] {
    return std::none_of(m_InFlight.begin(), m_InFlight.end(), [observer, self](const auto& call) {
      return call.first == observer && call.second != self;
    });
  });
}

bool ScriptedReceiverFacade::StartScanBelongings() {
  Record("StartScanBelongings");
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Answers.scan;
}

void ScriptedReceiverFacade::StopScanBelongings() { Record("StopScanBelongings"); }

bool ScriptedReceiverFacade::StartProbeLanDomain() {
  Record("StartProbeLanDomain");
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Answers.probeDomain;
}

void ScriptedReceiverFacade::StopProbeLanDomain() { Record("StopProbeLanDomain"); }

bool ScriptedReceiverFacade::ProbeBelonging(BelongingsRecordApple* record) {
  Record("ProbeBelonging:" + (record != nullptr ? record->m_Name().toStdString() : std::string()));
  std::function<void()> during;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A copy, because the hook may call SetAnswers, which would otherwise replace the function
    // while it runs. The answers are read again afterwards, so such a change already applies to
    // this probe.
    during = m_Answers.duringProbe;
  }
  if (during) during();
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Answers.probe && record != nullptr && !m_Answers.probedName.empty()) {
    record->setM_Name(QString::fromStdString(m_Answers.probedName));
    record->setM_Version(m_Answers.probedVersion);
  }
  return m_Answers.probe;
}

void* ScriptedReceiverFacade::DomainHandle() {
  Record("DomainHandle");
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Answers.domainHandle;
}

int32_t ScriptedReceiverFacade::Login(BelongingsRecordApple* record) {
  std::function<void()> during;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    during = m_Answers.duringLogin;
  }
  // Runs before the call is logged, unlike the probe's hook. If the hook calls DomainHandle, the
  // log reads "DomainHandle", "Login:x" here, but "ProbeBelonging:x", "DomainHandle" for a probe.
  if (during) during();
  Record("Login:" + (record != nullptr ? record->m_Name().toStdString() : std::string()));
  std::lock_guard<std::mutex> lock(m_Mutex);
  // A null record is logged as "Login:" but adds no LoginSeen, so Logins can be shorter than the
  // logged logins.
  if (record != nullptr) {
    LoginSeen seen;
    seen.name = record->m_Name().toStdString();
    seen.ownerId = record->m_OwnerID().toStdString();
    seen.password = record->m_Password().toStdString();
    seen.address = record->m_Address().toStdString();
    seen.port = record->m_Port();
    seen.wantedFeature = record->m_WantedFeature();
    seen.commWay = record->m_CommWay();
    m_Logins.push_back(seen);
  }
  return m_Answers.login;
}

void ScriptedReceiverFacade::StartLogin(std::unique_ptr<BelongingsRecordApple> record,
                                        std::function<void(int32_t)> done) {
  bool hold = false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    hold = m_Answers.holdLogins;
  }
  if (!hold) {
    ReceiverFacade::StartLogin(std::move(record), std::move(done));
    return;
  }
  // Recorded as a login, its answer kept.
  Login(record.get());
  std::lock_guard<std::mutex> lock(m_Mutex);
  // There is one slot: a later held login takes the place of an unanswered one.
  m_HeldLogin = std::move(done);
}

bool ScriptedReceiverFacade::AnswerHeldLogin(int32_t result) {
  std::function<void(int32_t)> done;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    done = std::move(m_HeldLogin);
    // A moved-from std::function has an unspecified value; clearing it makes LoginHeld answer
    // false and lets |done| start another held login.
    m_HeldLogin = nullptr;
  }
  if (!done) return false;
  done(result);
  return true;
}

bool ScriptedReceiverFacade::LoginHeld() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return static_cast<bool>(m_HeldLogin);
}

int32_t ScriptedReceiverFacade::LoginPort() {
  Record("LoginPort");
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Answers.loginPort;
}

std::unique_ptr<BelongingsRecordApple> ScriptedReceiverFacade::GetCurrentLoginRecord() {
  Record("GetCurrentLoginRecord");
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Copied under the lock, so SetCurrentLogin cannot replace the record halfway through.
  return m_CurrentLogin != nullptr ? m_CurrentLogin->copyWithZone() : nullptr;
}

int32_t ScriptedReceiverFacade::CurrentControlMode() {
  Record("CurrentControlMode");
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Answers.controlMode;
}

}  // namespace apptest

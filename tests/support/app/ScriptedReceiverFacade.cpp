#include "support/app/ScriptedReceiverFacade.h"

#include <algorithm>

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

void ScriptedReceiverFacade::Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Calls.push_back(call);
}

std::vector<BelongingsScanObserver*> ScriptedReceiverFacade::Observers() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Observers;
}

void ScriptedReceiverFacade::ReportFound(BelongingsRecordApple* record, int32_t status) {
  for (BelongingsScanObserver* observer : Observers()) {
    observer->OnScanEvent(status);
    observer->addDiscoverBelongingRecord(record);
  }
}

void ScriptedReceiverFacade::ReportLost(BelongingsRecordApple* record, int32_t status) {
  for (BelongingsScanObserver* observer : Observers()) {
    observer->OnScanEvent(status);
    observer->delDiscoverBelongingRecord(record);
  }
}

void ScriptedReceiverFacade::ReportStatus(int32_t status) {
  for (BelongingsScanObserver* observer : Observers()) observer->OnScanEvent(status);
}

bool ScriptedReceiverFacade::AddBelongingsObserver(BelongingsScanObserver* observer) {
  Record("AddBelongingsObserver");
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (std::find(m_Observers.begin(), m_Observers.end(), observer) == m_Observers.end()) {
    m_Observers.push_back(observer);
  }
  return true;
}

void ScriptedReceiverFacade::RemoveBelongingsObserver(BelongingsScanObserver* observer) {
  Record("RemoveBelongingsObserver");
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), observer),
                    m_Observers.end());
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
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Answers.probe;
}

void* ScriptedReceiverFacade::DomainHandle() {
  Record("DomainHandle");
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Answers.domainHandle;
}

int32_t ScriptedReceiverFacade::Login(BelongingsRecordApple* record) {
  Record("Login:" + (record != nullptr ? record->m_Name().toStdString() : std::string()));
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (record != nullptr) {
    m_Logins.push_back({record->m_Name().toStdString(), record->m_OwnerID().toStdString(),
                        record->m_Password().toStdString()});
  }
  return m_Answers.login;
}

int32_t ScriptedReceiverFacade::CurrentControlMode() {
  Record("CurrentControlMode");
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Answers.controlMode;
}

}  // namespace apptest

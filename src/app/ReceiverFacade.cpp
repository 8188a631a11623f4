/*
 * Passes the windows' calls on to the system object or the server object. Either may be null, and
 * a call then gives a fixed answer instead of failing: false or null for discovery, -1 for a
 * login, 0 for the control mode. Discovery and the domain handle need only the system, the login
 * calls only the server, so one half works without the other.
 */
#include "app/ReceiverFacade.h"

#include <utility>

#include "app/OVCServer.h"
#include "app/BelongingsRecordApple.h"
#include "app/QVSystem.h"
#include "app/QVSystemOptions.h"

// The record belongs to this call, so it is still alive while |done| runs. An empty |done| skips
// the answer but not the login.
void ReceiverFacade::StartLogin(std::unique_ptr<BelongingsRecordApple> record,
                                std::function<void(int32_t)> done) {
  const int32_t result = Login(record.get());
  if (done) done(result);
}

// The system is kept as a bare pointer and must outlive the facade.
DefaultReceiverFacade::DefaultReceiverFacade(QVSystem* system, std::shared_ptr<OVCServer> server)
    : m_System(system), m_Server(std::move(server)) {}

bool DefaultReceiverFacade::AddBelongingsObserver(BelongingsScanObserver* observer) {
  return m_System != nullptr && m_System->AddBelongingsObserver(observer);
}

bool DefaultReceiverFacade::AddSharedBelongingsObserver(
    const std::shared_ptr<BelongingsScanObserver>& observer) {
  return m_System != nullptr && m_System->AddBelongingsObserver(observer);
}

void DefaultReceiverFacade::RemoveBelongingsObserver(BelongingsScanObserver* observer) {
  if (m_System != nullptr) m_System->RemoveBelongingsObserver(observer);
}

bool DefaultReceiverFacade::StartScanBelongings() {
  return m_System != nullptr && m_System->StartScanBelongings();
}

void DefaultReceiverFacade::StopScanBelongings() {
  if (m_System != nullptr) m_System->StopScanBelongings();
}

bool DefaultReceiverFacade::StartProbeLanDomain() {
  return m_System != nullptr && m_System->StartProbeLanDomain();
}

void DefaultReceiverFacade::StopProbeLanDomain() {
  if (m_System != nullptr) m_System->StopProbeLanDomain();
}

bool DefaultReceiverFacade::ProbeBelonging(BelongingsRecordApple* record) {
  return m_System != nullptr && m_System->ProbeBelonging(record);
}

void* DefaultReceiverFacade::DomainHandle() {
  return m_System != nullptr ? m_System->DomainHandle() : nullptr;
}

// The fallback builds a default options object instead of repeating the number, so it follows any
// change to that default.
int32_t DefaultReceiverFacade::LoginPort() {
  return m_System != nullptr ? m_System->Options().receiverLoginPort
                             : QVSystemOptions().receiverLoginPort;
}

int32_t DefaultReceiverFacade::Login(BelongingsRecordApple* record) {
  return m_Server != nullptr ? m_Server->Login(record) : -1;
}

void DefaultReceiverFacade::StartLogin(std::unique_ptr<BelongingsRecordApple> record,
                                       std::function<void(int32_t)> done) {
  // Without a server the callback gets -1 before this call returns, and the record is destroyed
  // unused.
  if (m_Server == nullptr) {
    if (done) done(-1);
    return;
  }
  m_Server->StartLogin(std::move(record), std::move(done));
}

std::unique_ptr<BelongingsRecordApple> DefaultReceiverFacade::GetCurrentLoginRecord() {
  if (m_Server == nullptr) return nullptr;
  // The server's record is only borrowed here; the caller gets a copy of its own, which does not
  // depend on how long the server keeps the original.
  const BelongingsRecordApple* record = m_Server->GetCurrentLoginRecord();
  return record != nullptr ? record->copyWithZone() : nullptr;
}

int32_t DefaultReceiverFacade::CurrentControlMode() {
  return m_Server != nullptr ? m_Server->CurrentControlMode() : 0;
}

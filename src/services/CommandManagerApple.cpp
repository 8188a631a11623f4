/*
 * Puts callbacks on the player's command manager by wrapping each one in a heap-allocated receiver
 * that the manager sees as an ordinary handler. Registered receivers stay until they are removed,
 * while those for returns and job events are one-shot and delete themselves. Each issue call
 * therefore has two outcomes: on success the receiver is left to its own lifetime, on failure it
 * is deleted here.
 */
#include "services/CommandManagerApple.h"

#include "services/JobEventReceiverApple.h"
#include "services/QVCommandManager.h"
#include "services/QVJob.h"
#include "services/QVJobApple.h"

CommandManagerApple::CommandManagerApple(QVCommandManager* manager) : m_Manager(manager) {}

CommandManagerApple::~CommandManagerApple() = default;

void* CommandManagerApple::AddCommandHandler(const std::string& name, Callback callback) {
  if (m_Manager == nullptr) return nullptr;
  auto* receiver = new CommandReceiverApple(std::move(callback), false);
  m_Manager->AddCommandHandler(name, receiver);
  return receiver;
}

// The handle must be exactly what AddCommandHandler returned, because the cast back from void* is
// unchecked. It is unregistered before the delete so that the manager's table does not keep a
// pointer to freed memory.
void CommandManagerApple::RemoveCommandHandler(const std::string& name, void* handle) {
  if (handle == nullptr) return;
  auto* receiver = static_cast<CommandReceiverApple*>(handle);
  if (m_Manager != nullptr) m_Manager->RemoveCommandHandler(name, receiver);
  delete receiver;
}

bool CommandManagerApple::IssueCommand(const std::string& name, const Map* arguments,
                                       Callback returnCallback) {
  if (m_Manager == nullptr) return false;
  // Issuing can add entries to the map, such as "EventCallName", so a copy keeps the caller's
  // const map unchanged.
  Map args = arguments != nullptr ? *arguments : Map();
  CommandReceiverApple* receiver =
      returnCallback ? new CommandReceiverApple(std::move(returnCallback), true) : nullptr;
  // After a true result the receiver may already have run and deleted itself, so it must not be
  // touched again.
  if (m_Manager->IssueCommand(name, &args, receiver)) return true;
  delete receiver;  // a failed issue never calls its return handler
  return false;
}

bool CommandManagerApple::IssueAuthorizedCommand(BelongingsRecord* record,
                                                 const std::string& name,
                                                 const Map* arguments,
                                                 Callback returnCallback) {
  if (m_Manager == nullptr) return false;
  Map args = arguments != nullptr ? *arguments : Map();
  auto* receiver = new CommandReceiverApple(std::move(returnCallback), true);
  if (m_Manager->IssueAuthorizedCommand(record, name, &args, receiver)) return true;
  delete receiver;
  return false;
}

QVJobApple* CommandManagerApple::IssueJob(const std::string& name, const Map* arguments,
                                          Callback eventCallback) {
  if (m_Manager == nullptr) return nullptr;
  Map args = arguments != nullptr ? *arguments : Map();
  JobEventReceiverApple* receiver =
      eventCallback ? new JobEventReceiverApple(std::move(eventCallback), true) : nullptr;
  QVJob* job = m_Manager->IssueJob(name, &args, receiver);
  if (job == nullptr) {
    delete receiver;  // no job: nothing will call it
    return nullptr;
  }
  auto* facade = new QVJobApple(job);
  if (receiver != nullptr) {
    // The link has to be taken before AttachJob, after which the receiver may no longer exist.
    facade->SetEventReceiverLink(receiver->GetLink());
    receiver->AttachJob(job);  // may delete the receiver
  }
  return facade;
}

bool CommandManagerApple::CanSendCommand() {
  return m_Manager != nullptr && m_Manager->CanSendCommand();
}

bool CommandManagerApple::CanReceiveCommand() {
  return m_Manager != nullptr && m_Manager->CanReceiveCommand();
}

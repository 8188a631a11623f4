#include "services/JobEventReceiverApple.h"

#include <utility>

#include "services/QVJob.h"

JobEventReceiverApple::JobEventReceiverApple(Callback callback, bool oneShot)
    : m_Callback(std::move(callback)), m_bOneShot(oneShot), m_Link(std::make_shared<Link>()) {
  m_Link->receiver = this;
}

JobEventReceiverApple::~JobEventReceiverApple() {
  std::lock_guard<std::mutex> lock(m_Link->mutex);
  m_Link->receiver = nullptr;
}

void JobEventReceiverApple::OnJobEvent(const std::string&, Map& args, Map& returns) {
  if (m_bOneShot) {
    std::lock_guard<std::mutex> lock(m_Link->mutex);
    if (m_Link->spent) return;
    m_Link->spent = true;
  }
  CommandReceiverApple::Invoke(m_Callback, &args, &returns);
  if (!m_bOneShot) return;
  QVJob* job;
  {
    std::lock_guard<std::mutex> lock(m_Link->mutex);
    job = m_Link->job;
    if (job == nullptr) {
      // The issuer has not attached the job yet: it detaches and deletes.
      m_Link->orphan = true;
      return;
    }
  }
  job->ReleaseEventHandler();
  delete this;
}

void JobEventReceiverApple::AttachJob(QVJob* job) {
  {
    std::lock_guard<std::mutex> lock(m_Link->mutex);
    m_Link->job = job;
    if (!m_Link->orphan) return;
  }
  // Waits for the event being handed over to end, then nothing reaches us.
  if (job != nullptr) job->ReleaseEventHandler();
  delete this;
}

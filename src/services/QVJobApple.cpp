#include "services/QVJobApple.h"

#include "services/QVJob.h"

QVJobApple::QVJobApple(QVJob* job) : m_Job(job) {}

QVJobApple::~QVJobApple() {
  if (m_Job != nullptr) {
    // After this no event reaches a receiver, and one being handed over has ended
    // (a one-shot receiver serving it has deleted itself by then).
    m_Job->ReleaseEventHandler();
  }
  if (m_ReceiverLink) {
    JobEventReceiverApple* receiver;
    {
      std::lock_guard<std::mutex> lock(m_ReceiverLink->mutex);
      receiver = m_ReceiverLink->receiver;
    }
    delete receiver;
  }
  delete m_Job;
}

bool QVJobApple::RaiseEvent(const Map* arguments) {
  if (m_Job == nullptr) return false;
  Map args = arguments != nullptr ? *arguments : Map();
  return m_Job->RaiseEvent(args);
}

bool QVJobApple::Control(const Map* arguments) {
  if (m_Job == nullptr) return false;
  Map args = arguments != nullptr ? *arguments : Map();
  return m_Job->Control(args);
}

void QVJobApple::SetTimeOut(unsigned milliseconds) {
  if (m_Job != nullptr) m_Job->SetTimeOut(milliseconds);
}

unsigned QVJobApple::GetTimeOut() { return m_Job != nullptr ? m_Job->GetTimeOut() : 0; }

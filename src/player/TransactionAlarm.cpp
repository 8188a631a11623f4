/*
 * Runs a timed wait on a thread of its own, which ends in the expiry signal or, once Stop sets the
 * event, without it.
 */
#include "player/TransactionAlarm.h"

TransactionAlarm::TransactionAlarm(int timeoutMs) : m_TimeoutMs(timeoutMs) {
  SetName("MM_TransAlarm", this);
}

TransactionAlarm::~TransactionAlarm() { Stop(); }

bool TransactionAlarm::Start(talk_base::Runnable*) {
  m_Event.Reset();
  m_bArmed.store(true);
  return talk_base::Thread::Start();
}

void TransactionAlarm::Stop() {
  m_bArmed.store(false);
  m_Event.Set();
  talk_base::Thread::Stop();
}

void TransactionAlarm::Run() {
  // The armed flag is checked again because a Stop may land just as the wait times out.
  if (m_Event.Wait(m_TimeoutMs) || !m_bArmed.load()) return;
  m_bExpired.store(true);
  SignalExpired(this);
}

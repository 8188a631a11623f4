/*
 * Both overrides bump an atomic counter before the base class does the pipe work.
 */
#include "core/QVSocketWakeupSignaler.h"

void QVSocketWakeupSignaler::OnEvent(uint32_t ff, int err) {
  events_.fetch_add(1);
  SocketWakeupDispatcher::OnEvent(ff, err);
}

void QVSocketWakeupSignaler::Signal() {
  signals_.fetch_add(1);
  SocketWakeupDispatcher::Signal();
}

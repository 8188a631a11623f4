/*
 * Passes a stop to the wait flag; the exchange consumes the mark, so one Signal stops one wait.
 */
#include "core/QVHoldOnSignaler.h"

QVHoldOnSignaler::QVHoldOnSignaler(QVSocketManager* manager, std::atomic<bool>* wait_flag)
    : QVEventDispatcher(manager), wait_flag_(wait_flag) {}

void QVHoldOnSignaler::Signal() {
  stop_asked_.store(true);
  QVEventDispatcher::Signal();
}

void QVHoldOnSignaler::OnEvent(uint32_t /*ff*/, int /*err*/) {
  wait_flag_->store(!stop_asked_.exchange(false));
}

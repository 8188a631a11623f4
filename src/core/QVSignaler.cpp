/*
 * Ends a socket manager's wait through a borrowed flag.
 */
#include "core/QVSignaler.h"

QVSignaler::QVSignaler(QVSocketManager* manager, std::atomic<bool>* wait_flag)
    : QVEventDispatcher(manager), wait_flag_(wait_flag) {}

// An event carrying an error clears it too.
void QVSignaler::OnEvent(uint32_t /*ff*/, int /*err*/) { wait_flag_->store(false); }

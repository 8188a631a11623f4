/*
 * Caps the dispatches at the queue size on entry, at least one, and blocks only for the first.
 */
#include "media/VSThreadMessages.h"

#include <algorithm>
#include <cstddef>

#include "base/Thread.h"

void VSDispatchPendingMessages(talk_base::Thread* thread, int waitMs) {
  size_t budget = std::max<size_t>(thread->size(), 1);
  talk_base::Message msg;
  int wait = waitMs;
  while (budget-- > 0 && thread->Get(&msg, wait)) {
    thread->Dispatch(&msg);
    wait = 0;
  }
}

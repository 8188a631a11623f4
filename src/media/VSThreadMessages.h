// Message handling shared by the stages that run a loop of their own on their
// worker thread and take their messages between rounds.
#pragma once

namespace talk_base {
class Thread;
}

// Dispatches the messages waiting for |thread| (those queued when it begins),
// waiting up to |waitMs| for the first. Only what waits now: a poster that never
// stops must not keep the caller's loop from its work. Runs on |thread|.
void VSDispatchPendingMessages(talk_base::Thread* thread, int waitMs);

// The per-thread record {thread, scheduler} that a playback controller publishes
// for each thread it runs on, so that code on that thread (the LAN message
// transporter) finds the thread and scheduler to run its timers on.
//
// Threading: the key is made once, thread-safely; each thread sees only the record
// it stored itself.
#pragma once

#include <pthread.h>

namespace talk_base {
class Thread;
}
class QVScheduler;

// Neither pointer is owned. The record's creator owns and deletes the record.
struct SchedulerContext {
  talk_base::Thread* thread = nullptr;
  QVScheduler* scheduler = nullptr;
};

// The process-wide thread-specific slot, created on first use (no destructor
// function: a record left set when its thread ends is not freed by the slot).
pthread_key_t GetSchedulerContextKey();
// Stores |context| (may be null) for the calling thread.
void SetSchedulerContext(pthread_key_t key, SchedulerContext* context);
// The calling thread's record, or null.
SchedulerContext* GetSchedulerContext(pthread_key_t key);

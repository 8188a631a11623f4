/*
 * Forwards posts and thread checks to the exec thread, loading its pointer once per call so null
 * test and use agree.
 */
#include "player/QVPlayerExec.h"

#include "base/MessageData.h"
#include "base/Thread.h"

bool QVPlayerExec::IsOwnThread() const {
  talk_base::Thread* thread = GetThread();
  return thread != nullptr && thread->IsOwnThread();
}

bool QVPlayerExec::Post(uint32_t id, talk_base::MessageData* data) const {
  talk_base::Thread* thread = GetThread();
  if (thread == nullptr) {
    delete data;
    return false;
  }
  thread->Post(m_pHandler, id, data);
  return true;
}

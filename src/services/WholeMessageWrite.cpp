/*
 * Splits a blocking write in two, hand-over and wait, so that the write lock covers only the
 * first.
 */
#include "services/WholeMessageWrite.h"

#include <memory>

#include "base/CriticalSection.h"
#include "domain/QVStream.h"

talk_base::StreamResult WriteWholeMessage(QVStream* stream, talk_base::CriticalSection* writeLock,
                                          const void* data, size_t length, int seconds,
                                          size_t* written, int* error) {
  // Declared outside the lock's scope, so the pending write outlives it and Wait runs unlocked.
  std::unique_ptr<QVStream::PendingWrite> pending;
  if (writeLock != nullptr) {
    talk_base::CritScope scope(writeLock);
    pending = stream->HandOverWrite(data, length, seconds, 0);
  } else {
    pending = stream->HandOverWrite(data, length, seconds, 0);
  }
  return pending->Wait(written, error);
}

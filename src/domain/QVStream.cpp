/*
 * Implements the transport-independent part of a stream: the reference count, the default
 * time-outs, hand-over writes and the conversion of time-outs to milliseconds. The count starts at
 * 0, and the Release that takes it from 1 to 0 deletes the stream. The base hand-over methods run
 * the derived class's write at once and wrap its outcome, so Wait returns without waiting.
 */
#include "domain/QVStream.h"

#include <algorithm>
#include <memory>

#include "base/Check.h"
#include "base/Logging.h"

QVStream::~QVStream() = default;

int QVStream::GetRefCount() const { return m_RefCount.load(); }

int QVStream::AddRef() { return m_RefCount.fetch_add(1) + 1; }

bool QVStream::TryAddRef() {
  int count = m_RefCount.load();
  // A failed exchange reloads count, so the zero test is repeated on the fresh value; a plain
  // fetch_add could raise a count that had just reached 0.
  while (count > 0 && !m_RefCount.compare_exchange_weak(count, count + 1)) {
  }
  return count > 0;
}

void QVStream::Release() {
  int count = m_RefCount.load();
  // Never below zero: a stray Release must not turn the next AddRef/Release pair
  // into a deletion while the owner still uses the stream.
  while (count > 0 && !m_RefCount.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) {
    LOG(LS_ERROR) << "Release: stream " << this << " has no reference";
    QV_DCHECK_MSG(false, "QVStream::Release without AddRef");
    return;
  }
  // count still holds the value before the decrement, so 1 means this call dropped the last
  // reference.
  if (count == 1) delete this;
}

void QVStream::SetTimeout(int value) {
  m_ReadTimeout = value;
  m_WriteTimeout = value;
}

QVStream::PendingWrite::~PendingWrite() = default;

talk_base::StreamResult QVStream::FinishedWrite::Wait(size_t* written, int* error) {
  if (written != nullptr) *written = m_Written;
  if (error != nullptr) *error = m_Error;
  return m_Result;
}

std::unique_ptr<QVStream::PendingWrite> QVStream::HandOverWrite(const void* data, size_t length,
                                                                int seconds, int microseconds) {
  size_t written = 0;
  int error = 0;
  const talk_base::StreamResult result =
      WriteWithTimeout(data, length, &written, &error, seconds, microseconds);
  return std::make_unique<FinishedWrite>(result, written, error);
}

std::unique_ptr<QVStream::PendingWrite> QVStream::HandOverWriteAll(const void* data,
                                                                   size_t length) {
  size_t written = 0;
  int error = 0;
  const talk_base::StreamResult result = WriteAll(data, length, &written, &error);
  return std::make_unique<FinishedWrite>(result, written, error);
}

bool QVStream::HoldOn() { return false; }

void QVStream::Continue() {}

void QVStream::WakeUp() {}

int64_t QVStream::TimeoutToMillis(int seconds, int microseconds, int64_t defaultMillis) {
  if (seconds < 0) return -1;
  if (seconds == 0 && microseconds == 0) return defaultMillis;
  // 2^31 - 1 ms: the longest wait the millisecond waits of the threading layer take.
  constexpr int64_t kMaxMillis = 0x7FFFFFFF;
  const int64_t micros = std::max(microseconds, 0);
  // Adding 999 rounds up: (0, 1) gives 1 ms instead of 0, and (2, 1500) gives 2002 ms. The product
  // is 64-bit, so large seconds reach the cap without overflowing.
  const int64_t millis = static_cast<int64_t>(seconds) * 1000 + (micros + 999) / 1000;
  return std::min(millis, kMaxMillis);
}

/*
 * Plays a list of scripted steps to whoever reads and captures whatever is written, all in memory.
 * The Push calls append to the script, TakeLocked consumes its front step, and Read and
 * ReadWithTimeout turn what it reports into stream results. One mutex guards the state, and
 * changed_ wakes the calls that wait: ReadWithTimeout for more steps and WaitForWritten for more
 * output. Transfers check closed before held, so a stream that is both reports closed.
 */
#include "support/kit/ScriptedStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace qvtest {

using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

ScriptedStream::ScriptedStream() = default;

ScriptedStream::~ScriptedStream() = default;

void ScriptedStream::PushData(std::string_view bytes, size_t max_per_read) {
  Step step{StepKind::kData, std::string(bytes)};
  step.max_per_read = max_per_read;
  Push(std::move(step));
}

void ScriptedStream::PushBytes(const void* data, size_t length, size_t max_per_read) {
  PushData(std::string_view(static_cast<const char*>(data), length), max_per_read);
}

void ScriptedStream::PushBlock() { Push(Step{StepKind::kBlock, {}}); }

void ScriptedStream::PushError(int error) {
  Step step{StepKind::kError, {}};
  step.error = error;
  Push(std::move(step));
}

void ScriptedStream::PushEndOfStream() { Push(Step{StepKind::kEnd, {}}); }

// The decision to emit is taken under the lock and acted on after it, since a handler that reads
// during the event needs the same non-recursive mutex.
void ScriptedStream::Push(Step step) {
  bool emit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty data step would read as nothing at all; leave it out.
    if (step.kind == StepKind::kData && step.bytes.empty()) return;
    script_.push_back(std::move(step));
    emit = auto_read_event_;
  }
  changed_.notify_all();
  if (emit) EmitEvent(talk_base::SE_READ);
}

size_t ScriptedStream::PendingBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t total = 0;
  for (const Step& step : script_) {
    // A half-read step counts only its rest: 10 bytes with offset 4 add 6.
    if (step.kind == StepKind::kData) total += step.bytes.size() - step.offset;
  }
  return total;
}

std::string ScriptedStream::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

std::string ScriptedStream::TakeWritten() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(written_, std::string());
}

// Counts what is in the capture at the moment, so TakeWritten sets the count back to zero for a
// later wait.
bool ScriptedStream::WaitForWritten(size_t bytes, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return written_.size() >= bytes; });
}

void ScriptedStream::SetWriteError(int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  write_error_ = error;
}

void ScriptedStream::SetWriteCapacity(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  write_capacity_ = bytes;
}

void ScriptedStream::SetAutoReadEvent(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_read_event_ = enabled;
}

void ScriptedStream::EmitEvent(int events, int error) { SignalEvent(this, events, error); }

talk_base::StreamState ScriptedStream::GetState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_ ? talk_base::SS_CLOSED : talk_base::SS_OPEN;
}

ScriptedStream::Taken ScriptedStream::TakeLocked(unsigned char* out, size_t length,
                                                 bool short_read, size_t* taken, int* error) {
  *taken = 0;
  if (script_.empty()) return Taken::kEmpty;
  Step& step = script_.front();
  switch (step.kind) {
    case StepKind::kData: {
      // At least one byte results: both readers ask for a positive length, Push keeps empty steps
      // out, and finished ones are popped below. A step of 10 bytes with max_per_read 4 gives
      // 8-byte Reads 4, then 4, then 2; ReadWithTimeout ignores the limit.
      size_t n = std::min(length, step.bytes.size() - step.offset);
      if (short_read && step.max_per_read > 0) n = std::min(n, step.max_per_read);
      std::memcpy(out, step.bytes.data() + step.offset, n);
      step.offset += n;
      if (step.offset == step.bytes.size()) script_.pop_front();
      *taken = n;
      return Taken::kBytes;
    }
    case StepKind::kBlock:
      script_.pop_front();
      return Taken::kBlock;
    case StepKind::kError:
      *error = step.error;
      script_.pop_front();
      return Taken::kError;
    case StepKind::kEnd:
      // The step is not popped, so the end repeats on each read and steps pushed after it are not
      // reached.
      return Taken::kEnd;
  }
  return Taken::kEmpty;
}

StreamResult ScriptedStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) {
    SetError(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  if (held_) {
    SetError(error, kQVStreamErrorHeld);
    return SR_BLOCK;
  }
  if (buffer_len == 0) {
    SetCount(read, 0);
    return SR_SUCCESS;
  }
  size_t taken = 0;
  int err = 0;
  switch (TakeLocked(static_cast<unsigned char*>(buffer), buffer_len, true, &taken, &err)) {
    case Taken::kBytes:
      SetCount(read, taken);
      return SR_SUCCESS;
    case Taken::kError:
      SetError(error, err);
      return SR_ERROR;
    case Taken::kEnd:
      return SR_EOS;
    case Taken::kBlock:
    case Taken::kEmpty:
      break;
  }
  // Reached for a block step and for an empty script alike; neither the count nor the error is
  // written here.
  return SR_BLOCK;
}

void ScriptedStream::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

StreamResult ScriptedStream::ReadWithTimeout(void* buffer, size_t length, size_t* read,
                                             int* error, int seconds, int microseconds) {
  SetCount(read, 0);
  SetError(error, 0);
  const int64_t deadline = DeadlineFor(seconds, microseconds);
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  // A snapshot, so only WakeUp calls made during this read end it; earlier ones have no effect. A
  // counter also lets one WakeUp end several waiting reads, with no flag to reset.
  const uint64_t wakes = wakes_;
  while (total < length) {
    if (closed_) {
      SetError(error, kQVStreamErrorClosed);
      return SR_ERROR;
    }
    if (held_) {
      SetError(error, kQVStreamErrorHeld);
      return SR_BLOCK;
    }
    size_t taken = 0;
    int err = 0;
    const Taken what = TakeLocked(bytes + total, length - total, false, &taken, &err);
    total += taken;
    // Stored before the result is looked at, so each early return reports the bytes so far: asked
    // for 10 with 4 bytes and a block scripted, the read gives SR_BLOCK and a count of 4.
    SetCount(read, total);
    switch (what) {
      case Taken::kBytes:
        continue;
      case Taken::kBlock:
        SetError(error, kQVStreamErrorHeld);
        return SR_BLOCK;
      case Taken::kError:
        SetError(error, err);
        return SR_ERROR;
      case Taken::kEnd:
        return SR_EOS;
      case Taken::kEmpty:
        break;
    }
    // Looked at only when the script has nothing, so scripted data wins over a wake-up.
    if (wakes_ != wakes) {
      SetError(error, kQVStreamErrorHeld);
      return SR_BLOCK;
    }
    // A negative deadline means no time limit.
    if (deadline < 0) {
      changed_.wait(lock);
      continue;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      SetError(error, kQVStreamErrorHeld);
      return SR_BLOCK;
    }
    // The next round looks at the script again and ends at the deadline.
    changed_.wait_for(lock, std::chrono::milliseconds(left));
  }
  SetCount(read, total);
  return SR_SUCCESS;
}

// Writes do not wait: the time-out is unused, and a used-up capacity answers at once.
StreamResult ScriptedStream::WriteWithTimeout(const void* data, size_t length, size_t* written,
                                              int* error, int /*seconds*/,
                                              int /*microseconds*/) {
  SetCount(written, 0);
  SetError(error, 0);
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      SetError(error, kQVStreamErrorClosed);
      return SR_ERROR;
    }
    if (held_) {
      SetError(error, kQVStreamErrorHeld);
      return SR_BLOCK;
    }
    if (write_error_ != 0) {
      SetError(error, write_error_);
      return SR_ERROR;
    }
    n = std::min(length, write_capacity_);
    written_.append(static_cast<const char*>(data), n);
    // SIZE_MAX stands for no limit and must not shrink. With a capacity of 5, a write of 8
    // captures 5 and gives SR_BLOCK with a count of 5; the next takes nothing until
    // SetWriteCapacity raises it.
    if (write_capacity_ != SIZE_MAX) write_capacity_ -= n;
  }
  changed_.notify_all();
  SetCount(written, n);
  if (n < length) {
    SetError(error, kQVStreamErrorHeld);
    return SR_BLOCK;
  }
  return SR_SUCCESS;
}

bool ScriptedStream::HoldOn() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  changed_.notify_all();
  return true;
}

// No notify is needed: a read that finds the stream held returns instead of waiting.
void ScriptedStream::Continue() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = false;
}

void ScriptedStream::WakeUp() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakes_;
  }
  changed_.notify_all();
}

bool ScriptedStream::IsHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace qvtest

// An in-memory QVStream whose reads follow a script that the test writes: data
// (optionally delivered in short pieces), blocks (a read reports a time-out at
// once), errors and the end of stream, in any order, so malformed or cut-off input
// reaches the code under test without sockets and without waiting. Writes are
// captured, and can be made to fail or stall.
//
// Reads consume the script in order:
//   data     bytes are handed out; Read hands out at most |max_per_read| at a time
//            (a short read); ReadWithTimeout goes on to the next step for the rest;
//   block    the read that reaches it ends with SR_BLOCK (error 35) and what it had
//            read so far; the step is used up;
//   error    the read ends with SR_ERROR and the scripted error; used up;
//   end      reads end with SR_EOS (with what they had read so far); stays.
// With the script used up, ReadWithTimeout waits for more steps within its
// time-out (kit rules, KitStream.h) and Read answers SR_BLOCK, so the stream also
// works as a live pipe that the test feeds from another thread.
//
// Events: SignalEvent is emitted only by EmitEvent, or after each Push when
// SetAutoReadEvent is on, always on the calling thread.
//
// Threading: every call is safe from any thread; events are emitted without the
// stream's lock held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "support/kit/KitStream.h"

namespace qvtest {

class ScriptedStream : public KitStream {
 public:
  ScriptedStream();
  ~ScriptedStream() override;

  // Script steps. |max_per_read| 0 means no limit.
  void PushData(std::string_view bytes, size_t max_per_read = 0);
  void PushBytes(const void* data, size_t length, size_t max_per_read = 0);
  void PushBlock();
  void PushError(int error);
  void PushEndOfStream();
  // Bytes of data steps not read yet.
  size_t PendingBytes() const;

  // Everything written so far, and the same while emptying the capture.
  std::string Written() const;
  std::string TakeWritten();
  // Waits until at least |bytes| have been written in all; false on time-out.
  bool WaitForWritten(size_t bytes, int timeout_ms);
  // Writes fail with SR_ERROR and |error| from now on (0: they succeed again).
  void SetWriteError(int error);
  // Writes take at most |bytes| more bytes, then answer SR_BLOCK (error 35) at
  // once. SIZE_MAX (the default) removes the limit.
  void SetWriteCapacity(size_t bytes);

  void SetAutoReadEvent(bool enabled);
  void EmitEvent(int events, int error = 0);

  // StreamInterface
  talk_base::StreamState GetState() const override;
  talk_base::StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                               int* error) override;
  void Close() override;

  // QVStream
  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) override;
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds,
                                           int microseconds) override;
  // Held: transfers answer SR_BLOCK (error 35). Always true.
  bool HoldOn() override;
  void Continue() override;
  void WakeUp() override;

 protected:
  bool IsHeld() const override;

 private:
  enum class StepKind { kData, kBlock, kError, kEnd };
  struct Step {
    StepKind kind;
    std::string bytes;
    size_t offset = 0;
    size_t max_per_read = 0;
    int error = 0;
  };
  enum class Taken { kBytes, kBlock, kError, kEnd, kEmpty };

  void Push(Step step);
  // Takes up to |length| bytes (bounded by the step's piece size when |short_read|)
  // from the front step, or reports what the front step is. Lock held.
  Taken TakeLocked(unsigned char* out, size_t length, bool short_read, size_t* taken,
                   int* error);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> script_;
  std::string written_;
  int write_error_ = 0;
  size_t write_capacity_ = SIZE_MAX;
  bool closed_ = false;
  bool held_ = false;
  uint64_t wakes_ = 0;
  bool auto_read_event_ = false;
};

}  // namespace qvtest

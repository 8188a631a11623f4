// Base of the kit's streams: what SocketStream and ScriptedStream share. It adds to
// QVStream a default time-out in milliseconds (so tests can make (0, 0) waits
// short), a destruction callback (to observe reference counting), and the
// whole-length transfers built on the timed ones.
//
// Time-out rules of every kit stream (ReadWithTimeout, WriteWithTimeout):
// (0, 0) waits the default time-out (10000 ms unless set), negative seconds wait
// without limit (until data, Close, WakeUp or HoldOn), anything else waits that
// long rounded up to whole milliseconds. The time-out bounds the whole call, not
// each wait inside it.
//
// Results and error numbers: SR_SUCCESS when the whole length moved; SR_BLOCK with
// kQVStreamErrorHeld (35) on time-out, WakeUp or hold; SR_ERROR with
// kQVStreamErrorClosed (38) once Close was called; SR_EOS when the peer closed
// (reads; the count says how much of the request arrived before); SR_ERROR with
// the system's errno for socket failures or the scripted error.
//
// Threading: one reader and one writer thread at a time; Close, WakeUp, HoldOn and
// Continue may come from any thread and end a wait in progress.
#pragma once

#include <atomic>
#include <functional>

#include "domain/QVStream.h"

namespace qvtest {

class KitStream : public QVStream {
 public:
  static constexpr int64_t kDefaultTimeoutMs = 10000;
  // WriteAll gives up after this many consecutive rounds that moved nothing.
  static constexpr int kWriteAllStalledRounds = 3;

  ~KitStream() override;

  // Called at the end of destruction (after the subclass is gone).
  void SetOnDestroyed(std::function<void()> on_destroyed);

  // The wait of a (0, 0) time-out. Tests shorten it to stay fast.
  void SetDefaultTimeoutMs(int64_t ms) { default_timeout_ms_.store(ms); }
  int64_t DefaultTimeoutMs() const { return default_timeout_ms_.load(); }

  // QVStream: also makes |value| seconds the default wait (0 restores 10000 ms).
  void SetTimeout(int value) override;

  // StreamInterface::Write as one timed write with the default time-out.
  talk_base::StreamResult Write(const void* data, size_t data_len, size_t* written,
                                int* error) override;

  // Attempts of ReadWithTimeout until |length| bytes arrived. |tries| bounds the
  // consecutive attempts that bring nothing: spent, the read fails with SR_ERROR and
  // kQVStreamErrorOverBudget; with 0 the first such attempt ends the read with its
  // own result. SR_ERROR and SR_EOS end it at once, and so does SR_BLOCK while the
  // stream is held.
  talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error,
                                  int tries, int seconds, int microseconds) override;
  // Rounds of WriteWithTimeout with the default time-out until everything is
  // written; SR_BLOCK after kWriteAllStalledRounds rounds without progress or while
  // held; SR_ERROR on failure.
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                   int* error) override;

 protected:
  KitStream() = default;
  virtual bool IsHeld() const = 0;
  // The absolute deadline (steady-clock milliseconds) of a time-out, -1 for none.
  int64_t DeadlineFor(int seconds, int microseconds) const;
  static int64_t NowMs();
  // Store through the optional out-parameters of the stream calls.
  static void SetCount(size_t* out, size_t value) {
    if (out) *out = value;
  }
  static void SetError(int* out, int value) {
    if (out) *out = value;
  }

 private:
  std::atomic<int64_t> default_timeout_ms_{kDefaultTimeoutMs};
  std::function<void()> on_destroyed_;
};

}  // namespace qvtest

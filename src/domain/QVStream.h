// One byte stream to a peer, as every transport domain hands it out: the library's
// stream interface plus transfers that wait with a time-out, whole-length transfers,
// a hold state and a reference count.
//
// Time-outs are (seconds, microseconds) pairs: (0, 0) means the stream's default,
// negative seconds mean no limit (the wait then ends only when the transfer can go
// on, the stream is closed or it is woken).
//
// Results are talk_base::StreamResult values: SR_ERROR 0, SR_SUCCESS 1, SR_BLOCK 2
// (timed out or held), SR_EOS 3.
//
// Ownership: a hub hands out streams that it keeps, and holds a reference of its own
// on each (AddRef when it lists a stream it made, Release when it disposes of it).
// A user that keeps a stream beyond the hub's life calls AddRef and later Release;
// Release deletes the stream when the count goes from 1 to 0, which happens only
// once the hub and every user have let go, so a listed stream is never freed under
// its hub. A stream whose count was never raised (an authentication channel handed
// to its caller) is deleted by its owner directly.
//
// Threading: one thread reads and one thread writes at a time. The count is atomic:
// AddRef and Release may come from any thread, AddRef only from one that holds a
// reference or reaches the stream through the hub that lists it. Implementations say
// which calls may come from other threads (Close, WakeUp and HoldOn usually may, to
// end a wait in progress).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/Sigslot.h"
#include "base/StreamInterface.h"

// Error numbers that streams report through their error out-parameter besides the
// operating system's own. The values are the system's published ones.
enum QVStreamError : int {
  // ReadAll spent its budget of attempts that brought nothing.
  kQVStreamErrorOverBudget = -1,
  // The peer closed the connection.
  kQVStreamErrorPeerClosed = 32,
  // The stream is held, or a wait timed out.
  kQVStreamErrorHeld = 35,
  // The stream was closed on this side.
  kQVStreamErrorClosed = 38,
};

class QVStream : public talk_base::StreamInterface, public sigslot::has_slots<> {
 public:
  // The serving mode that a hub listener chooses for an accepted stream: the LAN hub
  // reads streams of mode 1 from its event thread and leaves mode 0 to blocking
  // readers. Other values are carried unchanged.
  enum OperationMode : int32_t {
    kOperationModeBlocking = 0,
    kOperationModeEvent = 1,
  };

  ~QVStream() override;

  virtual int GetRefCount() const;
  // Returns the new count.
  virtual int AddRef();
  // Adds a reference only while the stream holds one, never to one whose count has
  // reached zero (it may be going): for a thread that holds none itself.
  bool TryAddRef();
  // Lowers the count and deletes the stream when it was 1. A Release without a
  // matching AddRef is a programmer error: checked, and otherwise ignored.
  virtual void Release();

  // One transfer of exactly |length| bytes within the time-out. SR_SUCCESS when the
  // whole length moved; otherwise *read / *written hold what moved so far.
  // |read|/|written| and |error| may be null.
  virtual talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read,
                                                  int* error, int seconds,
                                                  int microseconds) = 0;
  virtual talk_base::StreamResult WriteWithTimeout(const void* data, size_t length,
                                                   size_t* written, int* error, int seconds,
                                                   int microseconds) = 0;

  // Sets both default time-outs (seconds; 0 means the implementation's default).
  virtual void SetTimeout(int value);

  // The whole length through attempts of ReadWithTimeout; |tries| bounds the
  // consecutive attempts that bring nothing (the implementation documents 0).
  // SR_SUCCESS done, SR_BLOCK timed out or held, SR_ERROR failed (error
  // kQVStreamErrorOverBudget when the budget is spent), SR_EOS the peer closed.
  virtual talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error,
                                          int tries, int seconds, int microseconds) = 0;
  virtual talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                           int* error) = 0;

  // A write handed over (HandOverWrite, HandOverWriteAll), and its outcome.
  class PendingWrite {
   public:
    virtual ~PendingWrite();
    // The outcome as WriteWithTimeout (WriteAll) gives it. Waits, within the bound
    // the hand-over set, when another thread does the write. Once only.
    virtual talk_base::StreamResult Wait(size_t* written, int* error) = 0;
  };
  // The outcome of a write that has already happened.
  class FinishedWrite final : public PendingWrite {
   public:
    FinishedWrite(talk_base::StreamResult result, size_t written, int error)
        : m_Result(result), m_Written(written), m_Error(error) {}
    talk_base::StreamResult Wait(size_t* written, int* error) override;

   private:
    talk_base::StreamResult m_Result;
    size_t m_Written;
    int m_Error;
  };

  // One whole message put in line to be written: it goes out unbroken, after
  // everything written or handed over before it, within the time-out
  // (HandOverWrite, as WriteWithTimeout) or the stream's whole-write bounds
  // (HandOverWriteAll, as WriteAll). Writers that share a lock to keep their
  // messages whole hold it for the hand-over only and wait after releasing it: a
  // stream that another thread writes may need that thread to take the same lock
  // before it gets to the message. Base: the write itself, here and now.
  virtual std::unique_ptr<PendingWrite> HandOverWrite(const void* data, size_t length,
                                                      int seconds, int microseconds);
  virtual std::unique_ptr<PendingWrite> HandOverWriteAll(const void* data, size_t length);

  // Holds the stream (incoming bytes are read and dropped) until Continue; false
  // when the stream cannot be held. Base: false.
  virtual bool HoldOn();
  virtual void Continue();
  // Wakes a transfer that waits on the stream. Base: nothing.
  virtual void WakeUp();

  int GetReadTimeout() const { return m_ReadTimeout; }
  int GetWriteTimeout() const { return m_WriteTimeout; }

  // The wait in milliseconds that a (seconds, microseconds) pair asks for: -1 for
  // no limit (negative seconds), |defaultMillis| for (0, 0), else the pair rounded
  // up to whole milliseconds and capped at about 24 days. Negative microseconds
  // count as 0.
  static int64_t TimeoutToMillis(int seconds, int microseconds, int64_t defaultMillis);

 protected:
  QVStream() = default;

  int m_ReadTimeout = 0;
  int m_WriteTimeout = 0;

 private:
  std::atomic<int> m_RefCount{0};
};

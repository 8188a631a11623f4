// A one-shot alarm on a thread of its own: once started it emits SignalExpired
// with itself when its time-out passes unless it was stopped first. It fires at
// most once per Start.
//
// Threading: Start and Stop on any one thread at a time (never from inside the
// expired signal, which runs on the alarm's thread and must not delete the alarm);
// Stop waits for the alarm's thread, so it also waits for a running expiry.
#pragma once

#include <atomic>

#include "base/Event.h"
#include "base/Sigslot.h"
#include "base/Thread.h"

class TransactionAlarm : public talk_base::Thread {
 public:
  explicit TransactionAlarm(int timeoutMs);
  // Stops the alarm.
  ~TransactionAlarm() override;

  sigslot::signal1<TransactionAlarm*> SignalExpired;

  // Arms the alarm and starts its thread (|runnable| is not used); false when the
  // thread does not start.
  bool Start(talk_base::Runnable* runnable = nullptr) override;
  // Disarms the alarm, wakes and joins its thread. Safe twice and before Start.
  void Stop() override;

  int timeout_ms() const { return m_TimeoutMs; }
  // Whether the alarm has fired.
  bool expired() const { return m_bExpired.load(); }

 protected:
  void Run() override;

 private:
  const int m_TimeoutMs;
  talk_base::Event m_Event{true, false};
  std::atomic<bool> m_bArmed{false};
  std::atomic<bool> m_bExpired{false};
};

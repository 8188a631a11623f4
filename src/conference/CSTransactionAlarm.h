// A one-shot alarm on a thread of its own that guards a stream-mode transaction
// of a conference controller: armed by Start, it emits SignalTimeout once when its
// interval passes, unless Stop came first. Each alarm carries a serial of its own
// (never reused in the process) that its expiry passes on, so whoever hears an
// expiry can tell it from that of an alarm it has already replaced.
//
// Threading: Start and Stop from any thread but the alarm's own (Stop there only
// disarms); SignalTimeout is emitted on the alarm's thread and must be connected
// before Start. Once Stop has returned, nothing more is emitted.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/Event.h"
#include "base/Sigslot.h"
#include "base/Thread.h"

class CSTransactionAlarm : public talk_base::Thread {
 public:
  // The alarm and its serial.
  sigslot::signal2<CSTransactionAlarm*, uint64_t> SignalTimeout;

  // |name|: the feature name of the guarded transaction.
  CSTransactionAlarm(int timeoutMs, std::string name);
  ~CSTransactionAlarm() override;

  // Disarms, wakes the wait and joins the thread.
  void Stop() override;
  void Run() override;
  // Arms and starts the thread; false when it does not start (it is then disarmed).
  bool Start(talk_base::Runnable* runnable = nullptr) override;

  const std::string& name() const { return m_Name; }
  uint64_t serial() const { return m_Serial; }

 private:
  const std::string m_Name;
  talk_base::Event m_WakeEvent{false, false};
  const int m_TimeoutMs;
  std::atomic<bool> m_Armed{false};
  const uint64_t m_Serial;
};

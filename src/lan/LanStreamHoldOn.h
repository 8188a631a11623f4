// One hold of a LAN stream hub: a thread that drains and drops what the peer sends
// on the held streams until the hub continues. The held streams' sockets of the
// hub's blocking socket manager are served by this thread's hold-on wait
// (QVSocketManager::HoldOnSockets), so their drop handlers run here; held streams
// of the event socket manager are drained by the hub's event thread.
//
// Life: Start, HoldStreams (returns once the wait runs), StopHoldOn (returns once
// the wait has ended and the streams are continued), Stop, delete. A wait that
// ends by itself (a poll failure) reports SignalHoldOnDone (1, -1); the streams then
// stay held. Stop ends a wait that runs and keeps one that has not begun from
// beginning, so it never joins a thread that waits without a bound.
//
// Ownership: owned by the hub. The streams and the blocking socket manager are the
// hub's; the thread's own socket manager serves only its message queue.
//
// Threading: HoldStreams, StopHoldOn and Stop come from the hub (one caller at a
// time); OnMessage and SignalHoldOnDone run on the hold-on thread. The holding
// mark is atomic and set before the started event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/Event.h"
#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/Thread.h"

namespace talk_base {
class AsyncSocket;
}

class QVSocketManager;
class QVStream;

class LanStreamHoldOn : public talk_base::MessageHandler,
                        public talk_base::Thread,
                        public sigslot::has_slots<> {
 public:
  // |blocking|: the hub's blocking socket manager (not owned). |waitMs|: how long
  // HoldStreams and StopHoldOn wait for the hold-on thread.
  LanStreamHoldOn(QVSocketManager* blocking, int waitMs);
  ~LanStreamHoldOn() override;

  // (1, the hold-on wait's result: 1 after StopHoldOn, -1 when the poll failed),
  // emitted on the hold-on thread when the wait ends.
  sigslot::signal2<int, int> SignalHoldOnDone;

  // Starts the thread once; true when it runs.
  bool Start(talk_base::Runnable* runnable = nullptr) override;
  // When running: ends the hold (StopHoldOn), then quits and joins the thread.
  void Stop() override;
  // Holds every stream (QVStream::HoldOn) and starts the hold-on wait on the
  // sockets of the blocking manager among them. True once the wait runs; false
  // (logged) when the thread has not begun it within the wait bound: the streams
  // stay held and the wait may still begin later.
  bool HoldStreams(const std::vector<QVStream*>& streams);
  // Ends the hold-on wait and continues the held streams. True when nothing was
  // held or the wait ended within the bound; false (logged) when the thread still
  // waits or dispatches: nothing is continued then, and the hold stays.
  bool StopHoldOn();
  // Whether the hold-on wait runs.
  bool IsHolding() const { return m_bHolding.load(); }

  // Message 0: the hold-on wait.
  void OnMessage(talk_base::Message* msg) override;

 private:
  QVSocketManager* const m_pBlocking;
  const int m_WaitMs;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bHolding{false};
  talk_base::Event m_Started{false, false};
  std::mutex m_EndMutex;
  std::condition_variable m_Ended;
  // Set by Stop under m_EndMutex: a wait that has not begun by then never begins.
  bool m_bStopping = false;
  // Set by HoldStreams before the wait is posted; read by the wait and StopHoldOn.
  std::vector<QVStream*> m_Streams;
  std::vector<talk_base::AsyncSocket*> m_Sockets;
};

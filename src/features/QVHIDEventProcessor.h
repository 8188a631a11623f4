// The remote-input reader: a thread that reads HIDEvent records from the
// remote-input channel and emits one signal per record by its kind (mouse,
// keyboard, remote control; other kinds are read and dropped). The desktop makes
// it, sets its mode and channel, connects the input handler and starts and stops
// it with the desktop.
//
// Its reads wait without a time-out: the thread ends when the channel is held (the
// playback controller's hold-on), when it fails or the peer closes it, or when Stop
// wakes the read in progress. A processor whose thread ended reads no further
// records, also after the channel continues.
//
// Threading: SetMode, SetChannel, Start and Stop on the desktop's thread, never at
// once; the body and the signals run on the processor's own thread (checked), so
// the slots connected to them run there. Connect before Start.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Sigslot.h"
#include "base/Thread.h"

class QVStream;

class QVHIDEventProcessor : public talk_base::Thread {
 public:
  QVHIDEventProcessor();
  ~QVHIDEventProcessor() override;

  // (action, x, y) of a mouse record.
  sigslot::signal3<int, int, int> SignalMouseEvent;
  // (action, symbol) of a keyboard record.
  sigslot::signal2<int, int> SignalKeyboardEvent;
  // (action, x or dx, y or dy) of a remote-control record.
  sigslot::signal3<int, int, int> SignalRCEvent;

  // When running: not running any more, and in mode 0 the read in progress is woken
  // and the thread joined. The wake relies on the channel latching a WakeUp that
  // comes between two reads (LAN streams do), so the join is bounded. A stopped
  // processor is not started again: the desktop makes a new one.
  void Stop() override;
  void Run() override;
  // Without a channel nothing happens; with one the processor runs, and in mode 0
  // its thread starts.
  void Start();

  // The desktop's remote-input mode: 0 runs the thread, any other value does not.
  bool SetMode(uint8_t mode);
  // Sets the channel (not owned; it must outlive the processor's run). False, and
  // nothing changes, when one is set already.
  bool SetChannel(QVStream* stream);

 private:
  // The thread is started only through Start().
  bool Start(talk_base::Runnable* runnable) override;

  std::atomic<bool> running_{false};
  QVStream* channel_ = nullptr;
  uint8_t mode_ = 0;
};

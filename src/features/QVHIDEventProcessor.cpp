/*
 * Reads fixed-size input records from a channel on its own thread and hands each to the signal for
 * its kind. The owner sets mode and channel, connects slots and then calls Start; Stop clears the
 * running flag, wakes the blocked read and joins the thread. The flag is the only state both
 * threads write or poll.
 */
#include "features/QVHIDEventProcessor.h"

#include "base/Check.h"
#include "base/Logging.h"
#include "domain/QVStream.h"
#include "features/HIDEvent.h"

QVHIDEventProcessor::QVHIDEventProcessor() { SetName("QVHIDEvents", this); }

// The join has to happen here, while the members that Run uses still exist.
QVHIDEventProcessor::~QVHIDEventProcessor() { Stop(); }

bool QVHIDEventProcessor::SetMode(uint8_t mode) {
  mode_ = mode;
  return true;
}

bool QVHIDEventProcessor::SetChannel(QVStream* stream) {
  if (channel_ != nullptr) return false;
  channel_ = stream;
  return true;
}

void QVHIDEventProcessor::Start() {
  if (channel_ == nullptr) return;
  // Set before the thread starts, since Run would otherwise find it false and end at once.
  running_.store(true);
  if (mode_ == 0) talk_base::Thread::Start(nullptr);
}

bool QVHIDEventProcessor::Start(talk_base::Runnable* runnable) {
  return talk_base::Thread::Start(runnable);
}

void QVHIDEventProcessor::Stop() {
  // The exchange lets one call alone take the wake path; a repeated Stop goes straight to the
  // join.
  if (!running_.exchange(false)) {
    // A thread that ended by itself is still joined.
    talk_base::Thread::Stop();
    return;
  }
  if (mode_ != 0) return;
  // The read waits without a time-out: wake it so the join is bounded.
  if (channel_ != nullptr) channel_->WakeUp();
  talk_base::Thread::Stop();
}

void QVHIDEventProcessor::Run() {
  QV_DCHECK(IsOwnThread());
  LOG(LS_INFO) << "Start receive HID event!";
  uint8_t record[HIDEvent::kSize];
  while (running_.load()) {
    size_t read = 0;
    int error = 0;
    const talk_base::StreamResult result =
        channel_->ReadWithTimeout(record, sizeof(record), &read, &error, -1, 0);
    // Stop wakes the read: nothing more to report.
    if (!running_.load()) break;
    if (result == talk_base::SR_BLOCK) {
      if (error == kQVStreamErrorHeld) {
        LOG(LS_INFO) << "HID processor needs to quit because of channel hold-on";
        break;
      }
      continue;
    }
    if (result == talk_base::SR_ERROR) {
      LOG(LS_ERROR) << "Run: HID channel received error! Error code:" << error;
      break;
    }
    if (result == talk_base::SR_EOS) {
      // Whatever part of a record came before the close is dropped.
      LOG(LS_INFO) << "Run: HID channel closed by the peer (" << read << " bytes of a record)";
      break;
    }
    // SR_SUCCESS: the whole record arrived.
    HIDEvent event;
    // A record that cannot be decoded ends the thread; it is not skipped.
    if (!HIDEvent::Decode(record, sizeof(record), &event)) break;
    LOG(LS_INFO) << "Run:  Receive HID event from peer";
    // Mouse and remote control pass param1, param3 and param4, so a mouse record with 1, 40 and 25
    // there emits (1, 40, 25). The keyboard passes param1 and param2.
    switch (event.kind) {
      case HIDEvent::kMouse:
        SignalMouseEvent(event.param1, event.param3, event.param4);
        break;
      case HIDEvent::kKeyboard:
        SignalKeyboardEvent(event.param1, event.param2);
        break;
      case HIDEvent::kRemoteControl:
        SignalRCEvent(event.param1, event.param3, event.param4);
        break;
      default:
        // Leaves only the switch, so reading goes on with the next record.
        break;
    }
  }
  LOG(LS_INFO) << "HID receiver work done!!!";
}

// The family of video encoders (H.264, MJPEG): each runs on its own worker thread
// (QVSignalThread) and may have a filter (VSPFilter) in front that converts the
// reader's frames; the encoder calls its filter directly. Both inputs forward to
// the matching output here.
//
// Configuration records arrive through Configure (from the producer's relay). A
// row-pitch notice (type 8) is not applied at once: the encoder holds it back and
// takes every held notice, oldest first, when the next frame whose packet type
// carries a mark (VSPacketIsMarked) arrives (H.264 hands them to its filter, MJPEG
// reads frames at the last one's pitch). The held-back FIFO keeps at most
// kMaxHeldBackConfigs notices; at the limit the oldest is dropped (logged once per
// encoder), since a newer row pitch supersedes it.
//
// Threading: Configure runs on the producer's thread and the FIFO is taken on the
// encoder's worker thread; the FIFO has a mutex of its own. SetFilter is called
// before any thread starts.
//
// Lifetime: started with QVSignalThread::Start and ended with Destroy, never with
// delete.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "base/Sigslot.h"
#include "core/QVSignalThread.h"
#include "media/VSEncoder.h"
#include "media/tVideoConfig.h"

class VSPFilter;

class VSVideoEncoder : public VSEncoder, public QVSignalThread {
 public:
  static constexpr size_t kMaxHeldBackConfigs = 16;

  // Names the worker "VSVideoEncoder".
  VSVideoEncoder();

  // Ends the encode loop and returns when it has ended; nothing here.
  virtual void Stop() {}
  virtual void Configure(tVideoConfig* config) = 0;

  // Puts |filter| in front of the encoder: its output 1 to the encoder's input 1,
  // its output 2 to input 2, and SignalVideoConfig to VSPFilter::OnVideoConfig. Null
  // means no filter and connects nothing. A later call first removes the earlier
  // filter's connections. Not virtual.
  void SetFilter(VSPFilter* filter);
  VSPFilter* GetFilter() const { return m_pFilter; }

  void OnDataReady(int type, void* packet) override { ForwardData(type, packet); }
  void OnControlReady(int type, void* data) override { ForwardControl(type, data); }

  sigslot::signal1<tVideoConfig*> SignalVideoConfig;

 protected:
  ~VSVideoEncoder() override;

  void DoWork() override {}

  // Appends a copy of a row-pitch notice, dropping the oldest at the limit.
  void HoldBackConfig(const tVideoConfig& config);
  // Takes the oldest held-back notice into |config|; false (|config| untouched) when
  // none waits.
  bool TakeHeldBackConfig(tVideoConfig* config);
  size_t HeldBackConfigCount();

  VSPFilter* m_pFilter = nullptr;

 private:
  std::mutex held_back_mutex_;
  std::deque<tVideoConfig> held_back_;  // guarded by held_back_mutex_
  bool held_back_overflow_logged_ = false;  // guarded by held_back_mutex_
  sigc::connection filter_data_;
  sigc::connection filter_control_;
  sigc::connection filter_config_;
};

// The family of video readers: the head of the video path, which has a platform
// frame reader draw each frame into a frame buffer on the stage's own worker thread
// (QVSignalThread) and hands the pixels on.
//
// Init stores the frame reader and connects its SignalReconfig to OnReaderSignal;
// the destructor (or DetachFrameReader) disconnects it under the reader's emission
// lock. Both inputs forward to the matching output; Suspend, Resume, Stop,
// OnScaleChange and the thread hooks do nothing here.
//
// SignalVideoConfig carries the reader's configuration notices (a row-pitch change
// as a tVideoConfig of type 8) to the encoder; OnScaleChange receives the pipeline's
// configuration records.
//
// Lifetime: started with QVSignalThread::Start and ended with Destroy, never with
// delete. The frame reader outlives the stage.
#pragma once

#include "base/Sigslot.h"
#include "core/QVSignalThread.h"
#include "media/VSReader.h"
#include "media/tVideoConfig.h"

class VideoFrameReader;

class VSVideoReader : public VSReader, public QVSignalThread {
 public:
  VSVideoReader() = default;

  using VSPipelineStage::Init;
  // Stores |source| and listens to its reconfiguration codes; false for a null source.
  virtual bool Init(VideoFrameReader* source);
  // Ends the capture loop and returns when it has ended; nothing here.
  virtual void Stop() {}
  // A code from the frame reader's SignalReconfig, on the emitting thread.
  virtual void OnReaderSignal(int code, void* data) = 0;
  virtual void OnScaleChange(tVideoConfig* config) {}

  void OnDataReady(int type, void* packet) override { ForwardData(type, packet); }
  void OnControlReady(int type, void* data) override { ForwardControl(type, data); }

  sigslot::signal1<tVideoConfig*> SignalVideoConfig;

 protected:
  ~VSVideoReader() override;

  void DoWork() override {}
  // Stops listening to the frame reader; idempotent.
  void DetachFrameReader();

  VideoFrameReader* m_pFrameReader = nullptr;

 private:
  sigc::connection reconfig_connection_;
};

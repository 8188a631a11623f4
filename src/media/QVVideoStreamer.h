// The family of pipeline owners (the video stream producer): built by a feature,
// given the platform sources and the stream hub, started, suspended, resumed and
// stopped. Its inputs do nothing here.
#pragma once

#include "media/VSPipelineStage.h"

class AudioReader;
class QVStreamHub;
class VideoFrameReader;

class QVVideoStreamer : public VSPipelineStage {
 public:
  using VSPipelineStage::Init;
  // Builds the pipeline for |video| and |audio| (null: no sound); false when a
  // required stage is missing.
  virtual bool Init(VideoFrameReader* video, AudioReader* audio) = 0;
  virtual void AttachTransport(QVStreamHub* hub) = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Nothing here.
  virtual void Suspend() {}
  virtual void Resume() {}

  void OnDataReady(int type, void* packet) override {}
  void OnControlReady(int type, void* data) override {}
};

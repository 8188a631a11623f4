// The family of video filters: a filter sits in front of a video encoder
// (VSVideoEncoder::SetFilter), which calls it directly: SetConfig once from its
// Init, Process for each frame on its worker thread. Later configuration records
// reach OnVideoConfig through the encoder's SignalVideoConfig. A filter sends the
// frame-done token (kVSControlFrameToken, no data) on output 2 once it has read the
// source frame. Both inputs forward to the matching output.
//
// Threading: none of its own; called on the encoder's threads.
#pragma once

#include "media/VSPipelineStage.h"
#include "media/tVideoConfig.h"

class VSPFilter : public VSPipelineStage {
 public:
  // The first configuration: stores a copy; true.
  virtual bool SetConfig(tVideoConfig* config);
  // A record of type exactly kVideoConfigCreate replaces the stored configuration;
  // then Reconfigure runs with the record whatever its type.
  virtual void OnVideoConfig(tVideoConfig* config);
  // Converts |source| (|bitsPerPixel| 16, 24, else 32) into the encoder's plane
  // array |planes|; 0.
  virtual int Process(int bitsPerPixel, const void* source, void* planes) = 0;
  // The encoder announces its input picture.
  virtual int SetOutputBuffer(void* planes) = 0;
  // A later configuration: stores a copy; true.
  virtual bool Reconfigure(tVideoConfig* config);

  void OnDataReady(int type, void* packet) override { ForwardData(type, packet); }
  void OnControlReady(int type, void* data) override { ForwardControl(type, data); }

 protected:
  tVideoConfig m_VideoCfg;
};

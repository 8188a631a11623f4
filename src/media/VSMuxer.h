// The family of muxers (MPEG-TS): fed with encoded video and audio on input 1.
// Both inputs forward to the matching output here.
#pragma once

#include "media/VSPipelineStage.h"

class VSMuxer : public VSPipelineStage {
 public:
  using VSPipelineStage::Init;
  // Prepares the muxer for the wanted streams; false when it cannot mux.
  virtual bool Init(bool video, bool audio) = 0;

  void OnDataReady(int type, void* packet) override { ForwardData(type, packet); }
  void OnControlReady(int type, void* data) override { ForwardControl(type, data); }
};

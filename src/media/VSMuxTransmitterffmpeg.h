// The mux transmitter (facility "VS_Transmitter_Mux_mpegts"): records the pipeline
// with a VSMuxerffmpeg of its own, to the file named by "VS_Transmitter_Mux_FileName"
// (memory mode when that is ""). Its inputs go to the muxer; the muxer's outputs and
// events come back out of the transmitter. Audio is asked for only when the
// pipeline board names AAC with a rate. Stop(true) finishes the recording and
// deletes the transmitter, as the owner of a main transmitter expects.
//
// Threading: as its muxer. Init and Stop on the owner's thread while no packet
// arrives.
#pragma once

#include "media/VSTransmitter.h"

class VSMuxerffmpeg;
class VSMuxTransmitterffmpegConfiguration;

inline constexpr char kVSMuxTransmitterffmpegName[] = "VS_Transmitter_Mux_mpegts";

class VSMuxTransmitterffmpeg : public VSTransmitter {
 public:
  // |configuration|: the process-wide one unless a test gives its own; not owned.
  explicit VSMuxTransmitterffmpeg(VSMuxTransmitterffmpegConfiguration* configuration = nullptr);
  ~VSMuxTransmitterffmpeg() override;

  bool Init() override;
  void Stop(bool release) override;
  void OnDataReady(int type, void* packet) override;
  void OnControlReady(int type, void* data) override;

  virtual void OnMuxerData(int type, void* packet);
  virtual void OnMuxerControl(int type, void* packet);
  virtual void OnMuxerEvent(VSPipelineStage* stage, int code);

  VSMuxerffmpeg* Muxer() const { return muxer_; }

 private:
  VSMuxTransmitterffmpegConfiguration* const configuration_;
  VSMuxerffmpeg* muxer_ = nullptr;
};

// The conference relay transmitter "CS_VS_Transmitter_VR_Adapter": the pipeline's
// main transmitter while a conference controller sends its feature in the video
// stream mode. It is the media relay (VRTransmitAdapter) bound to that controller:
// the controller's video pumper takes its pace ticks, the controller's outer hub
// its TS frames (or the configured file its recording). Only the settings differ
// from the multi-mode controller's relay: no broadcast, and the conference
// configuration's "VS_Transmitter_VR_Adapter_Output_FileName", read when the
// relay is made.
//
// Lifetime and threading: as VRTransmitAdapter. Made by its stage factory
// (CS_VRTransmitAdapterFactory) on a thread whose controller slot names the
// controller; the controller outlives the pipeline it builds.
#pragma once

#include "media/VRTransmitAdapter.h"

class PBCConferenceService;

inline constexpr char kCSVRTransmitAdapterName[] = "CS_VS_Transmitter_VR_Adapter";

class CS_VRTransmitAdapter : public VRTransmitAdapter {
 public:
  // |controller| must not be null.
  explicit CS_VRTransmitAdapter(PBCConferenceService* controller);

  PBCConferenceService* Controller() const { return m_Controller; }

 private:
  PBCConferenceService* const m_Controller;
};

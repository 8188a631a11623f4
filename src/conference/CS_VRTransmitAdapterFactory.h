// The stage factory (a static object) that registers the conference relay
// transmitter "CS_VS_Transmitter_VR_Adapter" with the pipeline's stage registry.
// A stage name is never a controller name: the playback-controller factory does
// not answer it.
//
// Threading: Create on the pipeline-building thread; it reads that thread's
// controller slot (PBCConferenceServiceFactory).
#pragma once

#include <string>

#include "media/VSStageFactory.h"

class CS_VRTransmitAdapterFactory : public VSStageFactory {
 public:
  CS_VRTransmitAdapterFactory();

 protected:
  // A relay bound to the calling thread's conference controller; none (logged)
  // on a thread without one.
  VSPipelineStage* NewStage(const std::string& name) override;
};

// The family of transmitters: the pipeline's sinks besides the streaming gate.
// Both inputs forward to the matching output here.
//
// Lifetime: a started transmitter ends with Stop(true), which releases it; one that
// was never stopped is deleted by its owner.
#pragma once

#include "media/VSPipelineStage.h"

class VSTransmitter : public VSPipelineStage {
 public:
  bool Init() override = 0;
  // Nothing here.
  virtual void Start() {}
  // |release|: the transmitter also releases itself. Nothing here.
  virtual void Stop(bool release) {}

  void OnDataReady(int type, void* packet) override { ForwardData(type, packet); }
  void OnControlReady(int type, void* data) override { ForwardControl(type, data); }
};

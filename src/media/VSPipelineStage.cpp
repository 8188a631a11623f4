/*
 * Connects one stage's output signal to another's input method and returns the connection, so the
 * caller can undo it.
 */
#include "media/VSPipelineStage.h"

sigc::connection VSPipelineStage::ConnectData(VSPipelineStage* sink) {
  return SignalData.connect(sigc::mem_fun(*sink, &VSPipelineStage::OnDataReady));
}

sigc::connection VSPipelineStage::ConnectControl(VSPipelineStage* sink) {
  return SignalControl.connect(sigc::mem_fun(*sink, &VSPipelineStage::OnControlReady));
}

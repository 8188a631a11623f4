// A stage of the media pipeline (reader, filter, encoder, muxer, gate, transmitter,
// the pipeline owner): two data outputs, one event output and two data inputs.
//
//   output 1  SignalData(type, packet)      frames, encoded packets, audio frames
//   output 2  SignalControl(type, data)     frame token down, frame-done token up
//   event     SignalEvent(stage, code)      1007: this stage failed or ended
//   input 1   OnDataReady(type, packet)
//   input 2   OnControlReady(type, data)
//
// Stages know each other only through these family headers; the owner makes them
// by facility name (VSStageFactory) and wires output to input (ConnectData,
// ConnectControl) before any stage thread starts. A packet is handed on
// synchronously on the emitting thread; it stays the sender's and is valid only
// during the call. Destroying a stage disconnects it in both directions.
//
// Threading: the inputs run on whatever thread emits into them. A libsigc++ signal
// must not be emitted from two threads at once: a stage whose output can be reached
// from several threads serialises its emissions. Wiring is made before the threads
// start and removed after they end.
#pragma once

#include "base/Sigslot.h"

class VSPipelineStage : public sigslot::has_slots<> {
 public:
  // The only event code a stage sends: it failed or ended, the pipeline is to stop.
  static constexpr int kEventExit = 1007;

  VSPipelineStage() = default;
  virtual ~VSPipelineStage() = default;
  VSPipelineStage(const VSPipelineStage&) = delete;
  VSPipelineStage& operator=(const VSPipelineStage&) = delete;

  // Prepares the stage; false unless a family says otherwise.
  virtual bool Init() { return false; }
  virtual void OnDataReady(int type, void* packet) = 0;
  virtual void OnControlReady(int type, void* data) = 0;

  // Connects this stage's output 1 to |sink|'s input 1 (ConnectData) or output 2 to
  // input 2 (ConnectControl); a signal calls its sinks in connection order.
  sigc::connection ConnectData(VSPipelineStage* sink);
  sigc::connection ConnectControl(VSPipelineStage* sink);

  sigslot::signal2<int, void*> SignalData;
  sigslot::signal2<int, void*> SignalControl;
  sigslot::signal2<VSPipelineStage*, int> SignalEvent;

 protected:
  // Default forwarding: input 1 to output 1, input 2 to output 2, unchanged.
  void ForwardData(int type, void* packet) { SignalData.emit(type, packet); }
  void ForwardControl(int type, void* data) { SignalControl.emit(type, data); }
};

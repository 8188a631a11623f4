// What the relay transmitter (VRTransmitAdapter, made where the media pipeline is
// built) needs of the multi-mode controller it serves, and the thread slot through
// which it finds that controller. The controller stores itself in the slot on every
// thread that may build its feature's pipeline; the transmitter's factory reads the
// slot of the calling thread when it makes a transmitter.
//
// Threading: the slot is per OS thread. The accessors are called on the thread
// that builds the pipeline, while the controller lives.
#pragma once

#include <string>

class QVStreamHub;
class VRVideoPumper;

// The transmitter's settings as the controller's configuration gives them.
struct VRTransmitAdapterSettings {
  // Records into this file instead of sending when not empty.
  std::string OutputFileName;
  bool Broadcast = false;
  bool BroadcastBackup = false;
};

class VRAdapterController {
 public:
  virtual ~VRAdapterController() = default;

  // The peer's hub (the domain made it), or null.
  virtual QVStreamHub* GetOuterStreamHub() = 0;
  // The pumper of the video mode, or null in the presentation mode.
  virtual VRVideoPumper* GetVideoPumper() = 0;
  virtual VRTransmitAdapterSettings GetTransmitAdapterSettings() = 0;

  // The controller stored for the calling thread (null clears the slot), and the
  // one stored, or null.
  static void SetForCurrentThread(VRAdapterController* controller);
  static VRAdapterController* ForCurrentThread();
};

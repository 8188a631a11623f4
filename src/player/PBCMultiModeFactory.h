// The factory of the multi-mode playback controller "PBC_MultiMode" (a static
// object). The relay transmitter that the controller's pipeline builds in the video
// mode is made by the media library's own factory, which finds its controller
// through VRAdapterController's per-thread slot.
//
// Threading: Create is safe from any thread.
#pragma once

#include <string>

#include "player/QVPlaybackControllerFactory.h"

inline constexpr char kPBCMultiModeName[] = "PBC_MultiMode";

class PBCMultiModeFactory : public QVPlaybackControllerFactory {
 public:
  PBCMultiModeFactory();

 protected:
  QVPlaybackController* CreatePlaybackController(const std::string& name) override;
};

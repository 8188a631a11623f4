// The static factory of the camera features: registers "QV_Feature_Cam" under
// facility id 1 and "QV_Feature_PushCam" by name at static start, and removes both
// at static end. It makes a QVCam or a QVPushCam with that name and type 1, and
// null for any other name.
#pragma once

#include "player/QVPlayerFeatureFactory.h"

class QVCamFactory : public QVPlayerFeatureFactory {
 public:
  QVCamFactory();

 protected:
  QVPlayerFeature* CreatePlayerFeature(const std::string& name) override;
};

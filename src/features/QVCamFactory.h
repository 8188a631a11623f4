// The static factory of the camera feature: registers "QV_Feature_Cam" under
// facility id 1 at static start and unregisters it at static end; creates a QVCam
// named "QV_Feature_Cam" with type 1 for that name and null for any other.
#pragma once

#include "player/QVPlayerFeatureFactory.h"

class QVCamFactory : public QVPlayerFeatureFactory {
 public:
  QVCamFactory();

 protected:
  QVPlayerFeature* CreatePlayerFeature(const std::string& name) override;
};

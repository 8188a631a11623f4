// The static factory of the desktop features: registers "QV_Feature_Desktop" under
// facility id 0 and "QV_Feature_PushDesktop" by name at static start, and removes
// both at static end. It makes a QVDesktop or a QVPushDesktop with that name and
// type 0, and null for any other name.
#pragma once

#include "player/QVPlayerFeatureFactory.h"

class QVDesktopFactory : public QVPlayerFeatureFactory {
 public:
  QVDesktopFactory();

 protected:
  QVPlayerFeature* CreatePlayerFeature(const std::string& name) override;
};

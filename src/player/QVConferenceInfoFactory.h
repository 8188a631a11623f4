// The static factory of the conference-information feature: registers
// "QV_Feature_ConferenceInfo" under id 3 at static start and unregisters it at
// static end; creates a QVConferenceInfo named "QV_Feature_ConferenceInfo" with
// type 3 for that name and null for any other.
#pragma once

#include "player/QVPlayerFeatureFactory.h"

class QVConferenceInfoFactory : public QVPlayerFeatureFactory {
 public:
  QVConferenceInfoFactory();

 protected:
  QVPlayerFeature* CreatePlayerFeature(const std::string& name) override;
};

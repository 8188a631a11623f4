/*
 * A static factory object registers one feature name with its type and builds a new feature for
 * that name, so linking it in is enough.
 */
#include "player/QVConferenceInfoFactory.h"

#include "player/QVConferenceInfo.h"
#include "player/QVFeatureTypes.h"

QVConferenceInfoFactory::QVConferenceInfoFactory()
    : QVPlayerFeatureFactory(
          {{kQVFeatureName_ConferenceInfo, kQVFeatureType_ConferenceInfo, true}}) {}

QVPlayerFeature* QVConferenceInfoFactory::CreatePlayerFeature(const std::string& name) {
  if (name != kQVFeatureName_ConferenceInfo) return nullptr;
  return new QVConferenceInfo();
}

namespace {
QVConferenceInfoFactory g_conference_info_factory;
}  // namespace

#include "player/QVPlayerFeatureFactory.h"

#include "player/QVFeatureTypes.h"

#include "core/FacilityRegistry.h"
#include "player/QVPlayerFeature.h"

QVPlayerFeatureFactory::QVPlayerFeatureFactory(std::vector<Entry> entries) {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  for (Entry& entry : entries) {
    bool claimed = entry.register_id ? registry->RegisterFactory(entry.type, entry.name, this)
                                     : registry->RegisterFactory(entry.name, this);
    if (claimed) entries_.push_back(std::move(entry));
  }
}

QVPlayerFeatureFactory::~QVPlayerFeatureFactory() {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  for (const Entry& entry : entries_) {
    if (entry.register_id) {
      registry->UnregisterFactory(entry.type, entry.name);
    } else {
      registry->UnregisterFactory(entry.name);
    }
  }
}

void* QVPlayerFeatureFactory::Create(const std::string& name) {
  for (const Entry& entry : entries_) {
    if (entry.name != name) continue;
    QVPlayerFeature* feature = CreatePlayerFeature(name);
    if (feature == nullptr) return nullptr;
    feature->SetName(entry.name);
    feature->SetType(entry.type);
    return static_cast<void*>(feature);
  }
  return nullptr;
}

QVPlayerFeature* QVPlayerFeatureFactory::CreateFeature(const std::string& name) {
  return static_cast<QVPlayerFeature*>(DefaultFacilityRegistry()->CreateFacility(name));
}

QVPlayerFeature* QVPlayerFeatureFactory::CreateFeature(int32_t id) {
  return static_cast<QVPlayerFeature*>(DefaultFacilityRegistry()->CreateFacility(id));
}

QVPlayerFeature* QVPlayerFeatureFactory::CreateFeatureForCode(uint32_t code) {
  switch (code) {
    case kQVFeature_Desktop:
      return CreateFeature(kQVFeatureType_Desktop);
    case kQVFeature_Cam:
      return CreateFeature(kQVFeatureType_Cam);
    case kQVFeature_PushDesktop:
      return CreateFeature(kQVFeatureName_PushDesktop);
    case kQVFeature_PushCam:
      return CreateFeature(kQVFeatureName_PushCam);
    case kQVFeature_ImageCast:
      return CreateFeature(kQVFeatureName_ImageCast);
    case kQVFeature_ConferenceInfo:
      return CreateFeature(kQVFeatureName_ConferenceInfo);
    case kQVFeature_FileTransporter:
      return CreateFeature(kQVFeatureName_FileTransporter);
    case kQVFeature_OnlyRX:
      return CreateFeature(kQVFeatureName_OnlyRX);
    default:
      return nullptr;
  }
}

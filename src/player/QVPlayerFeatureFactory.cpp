#include "player/QVPlayerFeatureFactory.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "core/FacilityRegistry.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlayerFeature.h"

namespace {

// The names feature factories claimed, in claim order, with the id when it was
// registered too; never destroyed, so factories may leave from static destructors
// in any order.
struct FeatureNames {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<int32_t>>> claims;  // guarded by mutex
};

FeatureNames* ClaimedFeatureNames() {
  static FeatureNames* names = new FeatureNames();
  return names;
}

// The first name a feature factory claimed with |id|, or empty.
std::string FeatureNameForId(int32_t id) {
  FeatureNames* list = ClaimedFeatureNames();
  std::lock_guard<std::mutex> lock(list->mutex);
  for (const auto& claim : list->claims) {
    if (claim.second == id) return claim.first;
  }
  return std::string();
}

}  // namespace

QVPlayerFeatureFactory::QVPlayerFeatureFactory(std::vector<Entry> entries) {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  FeatureNames* list = ClaimedFeatureNames();
  for (Entry& entry : entries) {
    bool claimed = entry.register_id ? registry->RegisterFactory(entry.type, entry.name, this)
                                     : registry->RegisterFactory(entry.name, this);
    if (!claimed) continue;
    {
      std::lock_guard<std::mutex> lock(list->mutex);
      list->claims.emplace_back(entry.name, entry.register_id ? std::optional<int32_t>(entry.type)
                                                              : std::nullopt);
    }
    entries_.push_back(std::move(entry));
  }
}

QVPlayerFeatureFactory::~QVPlayerFeatureFactory() {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  FeatureNames* list = ClaimedFeatureNames();
  for (const Entry& entry : entries_) {
    {
      // Out of the list first: no creation by this name starts once it goes.
      std::lock_guard<std::mutex> lock(list->mutex);
      auto it = std::find_if(list->claims.begin(), list->claims.end(),
                             [&](const auto& claim) { return claim.first == entry.name; });
      if (it != list->claims.end()) list->claims.erase(it);
    }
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
  // Anything else the registry makes is no QVPlayerFeature: casting it would use a
  // desktop or a reader as a feature.
  if (!IsFeatureName(name)) return nullptr;
  return static_cast<QVPlayerFeature*>(DefaultFacilityRegistry()->CreateFacility(name));
}

QVPlayerFeature* QVPlayerFeatureFactory::CreateFeature(int32_t id) {
  // By the feature's own name: another factory may have registered the id first.
  const std::string name = FeatureNameForId(id);
  if (name.empty()) return nullptr;
  return CreateFeature(name);
}

bool QVPlayerFeatureFactory::IsFeatureName(const std::string& name) {
  FeatureNames* list = ClaimedFeatureNames();
  std::lock_guard<std::mutex> lock(list->mutex);
  return std::any_of(list->claims.begin(), list->claims.end(),
                     [&](const auto& claim) { return claim.first == name; });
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

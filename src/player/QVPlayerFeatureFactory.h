// Base of the factories of features. A concrete factory is a static object that
// passes its names (each with the feature's type and whether the type is also
// registered as the name's facility id) to this constructor; what the registry
// creates for them is the QVPlayerFeature base pointer as void*. Other factories
// (the platform's desktop and camera, readers, services) share the registry, so
// CreateFeature creates only names and ids a feature factory claimed: a peer that
// names any other facility gets no feature. A created feature has its name and
// type set.
//
// Threading: CreateFeature is safe from any thread; construction and destruction
// happen during static start and end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/FacilityFactory.h"

class QVPlayerFeature;

class QVPlayerFeatureFactory : public FacilityFactory {
 public:
  struct Entry {
    std::string name;
    int32_t type;      // the feature's facility type (GetType)
    bool register_id;  // also register |type| as the name's facility id
  };

  // Registers every entry; a name the registry already holds is not claimed.
  explicit QVPlayerFeatureFactory(std::vector<Entry> entries);
  // Unregisters the entries it claimed.
  ~QVPlayerFeatureFactory() override;
  QVPlayerFeatureFactory(const QVPlayerFeatureFactory&) = delete;
  QVPlayerFeatureFactory& operator=(const QVPlayerFeatureFactory&) = delete;

  void* Create(const std::string& name) final;

  // Creates through the registry: null unless a feature factory claimed |name|
  // (or registered |id| as a name's facility id; the first such name answers).
  static QVPlayerFeature* CreateFeature(const std::string& name);
  static QVPlayerFeature* CreateFeature(int32_t id);
  // The feature for one QVFeatureID bit: desktop and camera by facility id, the
  // others by name. Null for any other code or when no feature factory claims it.
  static QVPlayerFeature* CreateFeatureForCode(uint32_t code);
  // True while a feature factory holds |name| in the registry.
  static bool IsFeatureName(const std::string& name);
  // True when |code| is exactly one of the bits of |table|.
  static bool IsCodeIn(uint32_t code, uint32_t table) {
    return code != 0 && (code & (code - 1)) == 0 && (code & table) != 0;
  }

 protected:
  // A new feature for one of this factory's names, or null; the base sets its
  // name and type afterwards.
  virtual QVPlayerFeature* CreatePlayerFeature(const std::string& name) = 0;

 private:
  std::vector<Entry> entries_;
};

/*
 * Keeps the names of controller factories in a process-wide list beside the facility registry, so
 * that only a listed name can be turned into a controller. Construction claims a name in the
 * registry first and lists it only on success; destruction undoes both.
 */
#include "player/QVPlaybackControllerFactory.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/FacilityRegistry.h"
#include "player/QVPlaybackController.h"

namespace {

// Names claimed by controller factories; never destroyed, so factories may leave
// from static destructors in any order.
struct ControllerNames {
  std::mutex mutex;
  // A multiset, because a name freed in the registry may be claimed by another factory before the
  // old entry is erased here; erasing one entry then leaves the newer claim listed.
  std::multiset<std::string> names;  // guarded by mutex
};

ControllerNames* Names() {
  static ControllerNames* names = new ControllerNames();
  return names;
}

}  // namespace

QVPlaybackControllerFactory::QVPlaybackControllerFactory(std::vector<std::string> names) {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  ControllerNames* list = Names();
  for (std::string& name : names) {
    if (!registry->RegisterFactory(name, this)) continue;
    {
      std::lock_guard<std::mutex> lock(list->mutex);
      list->names.insert(name);
    }
    names_.push_back(std::move(name));
  }
}

QVPlaybackControllerFactory::~QVPlaybackControllerFactory() {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  ControllerNames* list = Names();
  for (const std::string& name : names_) {
    registry->UnregisterFactory(name);
    std::lock_guard<std::mutex> lock(list->mutex);
    auto it = list->names.find(name);
    if (it != list->names.end()) list->names.erase(it);
  }
}

void* QVPlaybackControllerFactory::Create(const std::string& name) {
  if (std::find(names_.begin(), names_.end(), name) == names_.end()) return nullptr;
  return static_cast<void*>(CreatePlaybackController(name));
}

QVPlaybackController* QVPlaybackControllerFactory::CreateController(const std::string& name) {
  if (!IsControllerName(name)) return nullptr;
  // The check has released the list's lock by now, so the creation code may itself call
  // IsControllerName.
  return static_cast<QVPlaybackController*>(DefaultFacilityRegistry()->CreateFacility(name));
}

bool QVPlaybackControllerFactory::IsControllerName(const std::string& name) {
  ControllerNames* list = Names();
  std::lock_guard<std::mutex> lock(list->mutex);
  return list->names.count(name) != 0;
}

// Base of the factories of playback controllers. A concrete factory is a static
// object that passes its facility names to this constructor; the names are
// registered in the facility registry and in the process-wide list of controller
// names, so a name that a peer sends is turned into a controller only when it
// names a controller (never another kind of facility).
//
// Threading: Create and IsControllerName are safe from any thread; construction
// and destruction happen during static start and end.
#pragma once

#include <string>
#include <vector>

#include "core/FacilityFactory.h"

class QVPlaybackController;

class QVPlaybackControllerFactory : public FacilityFactory {
 public:
  // Registers every name; a name the registry already holds is not claimed.
  explicit QVPlaybackControllerFactory(std::vector<std::string> names);
  // Unregisters the names it claimed.
  ~QVPlaybackControllerFactory() override;
  QVPlaybackControllerFactory(const QVPlaybackControllerFactory&) = delete;
  QVPlaybackControllerFactory& operator=(const QVPlaybackControllerFactory&) = delete;

  // The base pointer as void*, so the registry's callers can cast it back to
  // QVPlaybackController*.
  void* Create(const std::string& name) final;

  // A new controller named |name| (its SetName not yet called), owned by the
  // caller; null when |name| is not a registered controller name.
  static QVPlaybackController* CreateController(const std::string& name);
  // Whether |name| is registered by a controller factory.
  static bool IsControllerName(const std::string& name);

 protected:
  // A new controller for one of this factory's names, or null.
  virtual QVPlaybackController* CreatePlaybackController(const std::string& name) = 0;

 private:
  std::vector<std::string> names_;
};

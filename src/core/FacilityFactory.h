// A factory of one component family. A concrete factory is a static object whose
// constructor registers its names (and ids) in DefaultFacilityRegistry() and whose
// destructor unregisters them; a factory serving several names compares the name
// and creates the matching class.
#pragma once

#include <string>

class FacilityFactory {
 public:
  virtual ~FacilityFactory() = default;

  // A new object for |name|, which the caller casts to the interface it expects for
  // that name and owns; null when |name| is not one of this factory's names.
  virtual void* Create(const std::string& name) { return nullptr; }
};

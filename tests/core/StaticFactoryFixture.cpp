// A factory registered by a static object in a translation unit that no test
// references by symbol: FacilityRegistryTest finds it by name and by id, which
// proves that the build keeps statically registered factories.
#include <string>

#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"

namespace {

class StaticFixtureFactory : public FacilityFactory {
 public:
  StaticFixtureFactory() {
    DefaultFacilityRegistry()->RegisterFactory(9001, "QV_Test_StaticFixture", this);
  }
  ~StaticFixtureFactory() override {
    DefaultFacilityRegistry()->UnregisterFactory(9001, "QV_Test_StaticFixture");
  }
  void* Create(const std::string& name) override {
    if (name != "QV_Test_StaticFixture") return nullptr;
    return new std::string("made by the static fixture factory");
  }
};

StaticFixtureFactory g_static_fixture_factory;

}  // namespace

// Features are made only for names and ids a feature factory claimed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerFeatureFactory.h"
#include "support/player/PlayerTestDoubles.h"

namespace qvtest {
namespace {

constexpr int32_t kSharedId = 9101;  // the plain factory registers it first
constexpr int32_t kPlainOnlyId = 9102;
constexpr int32_t kUnknownId = 9103;
constexpr char kClaimedName[] = "Test_FF_Claimed";

// A facility that is no feature (as the platform's desktop is): its factory
// answers an object of another type, which it keeps.
class PlainFacilityFactory : public FacilityFactory {
 public:
  PlainFacilityFactory() {
    FacilityRegistry* registry = DefaultFacilityRegistry();
    registered_ = registry->RegisterFactory(kSharedId, "Test_FF_PlainById", this) &&
                  registry->RegisterFactory(kPlainOnlyId, "Test_FF_Plain", this);
  }
  ~PlainFacilityFactory() override {
    DefaultFacilityRegistry()->UnregisterFactory(kPlainOnlyId, "Test_FF_Plain");
    DefaultFacilityRegistry()->UnregisterFactory(kSharedId, "Test_FF_PlainById");
  }
  void* Create(const std::string&) override {
    ++creates;
    return &thing_;
  }
  bool registered() const { return registered_; }
  std::atomic<int> creates{0};

 private:
  struct Thing {
    char bytes[4] = {};
  } thing_;
  bool registered_ = false;
};

class ClaimingFeatureFactory : public QVPlayerFeatureFactory {
 public:
  ClaimingFeatureFactory() : QVPlayerFeatureFactory({{kClaimedName, kSharedId, true}}) {}

 protected:
  QVPlayerFeature* CreatePlayerFeature(const std::string&) override { return new TestFeature(); }
};

TEST(QVPlayerFeatureFactoryTest, MakesOnlyWhatAFeatureFactoryClaimed) {
  PlainFacilityFactory plain;
  ASSERT_TRUE(plain.registered());
  {
    ClaimingFeatureFactory features;
    struct Case {
      const char* what;
      std::string name;  // empty: by |id|
      int32_t id;
      bool made;
    };
    for (const Case& c : {Case{"a feature's name", kClaimedName, 0, true},
                          Case{"a feature's id, registered first by another", "", kSharedId, true},
                          Case{"a plain facility's name", "Test_FF_Plain", 0, false},
                          Case{"a plain facility's other name", "Test_FF_PlainById", 0, false},
                          Case{"a plain facility's own id", "", kPlainOnlyId, false},
                          Case{"an unknown name", "Test_FF_Nobody", 0, false},
                          Case{"an unknown id", "", kUnknownId, false}}) {
      SCOPED_TRACE(c.what);
      QVPlayerFeature* made = c.name.empty() ? QVPlayerFeatureFactory::CreateFeature(c.id)
                                             : QVPlayerFeatureFactory::CreateFeature(c.name);
      // Only a real feature is deleted as one; the plain factory keeps its object.
      const bool plainObject = made != nullptr && plain.creates.load() != 0;
      std::unique_ptr<QVPlayerFeature> feature(plainObject ? nullptr : made);
      EXPECT_EQ(made != nullptr, c.made);
      EXPECT_FALSE(plainObject) << "a plain facility was used as a feature";
      if (c.made && feature != nullptr) {
        EXPECT_EQ(feature->GetName(), kClaimedName);
        EXPECT_EQ(feature->GetType(), kSharedId);
      }
      EXPECT_EQ(QVPlayerFeatureFactory::IsFeatureName(c.name), c.made && !c.name.empty());
      // Not even asked: its Create may do anything for a name it serves.
      EXPECT_EQ(plain.creates.load(), 0);
      plain.creates = 0;
    }
    // The registry itself answers the plain factory for the shared id.
    EXPECT_EQ(DefaultFacilityRegistry()->CreateFacility(kSharedId), plain.Create("x"));
  }
  // The claim goes with its factory.
  EXPECT_FALSE(QVPlayerFeatureFactory::IsFeatureName(kClaimedName));
  EXPECT_EQ(QVPlayerFeatureFactory::CreateFeature(kClaimedName), nullptr);
  EXPECT_EQ(QVPlayerFeatureFactory::CreateFeature(kSharedId), nullptr);
}

TEST(QVPlayerFeatureFactoryTest, CodesMakeOnlyClaimedFeatures) {
  ScopedTestConfigs configs;
  std::unique_ptr<QVPlayerFeature> desktop(
      QVPlayerFeatureFactory::CreateFeatureForCode(kQVFeature_Desktop));
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->GetName(), kQVFeatureName_Desktop);
  EXPECT_EQ(QVPlayerFeatureFactory::CreateFeatureForCode(kQVFeature_Desktop | kQVFeature_Cam),
            nullptr);
  EXPECT_EQ(QVPlayerFeatureFactory::CreateFeatureForCode(0), nullptr);
}

}  // namespace
}  // namespace qvtest

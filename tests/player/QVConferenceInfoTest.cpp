// The conference-information feature and its factory.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "base/Event.h"
#include "base/MessageHandler.h"
#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "support/player/PlayerTestDoubles.h"
#include "player/QVConferenceInfo.h"
#include "player/QVPlayerFeatureFactory.h"

namespace qvtest {
namespace {

// CreateFeature hands back a base-class pointer that the caller owns. The static_cast is
// unchecked, so it holds only while this name maps to a QVConferenceInfo. A null result stays null
// through the cast, which is why callers assert before using it.
std::unique_ptr<QVConferenceInfo> MakeByName() {
  return std::unique_ptr<QVConferenceInfo>(static_cast<QVConferenceInfo*>(
      QVPlayerFeatureFactory::CreateFeature("QV_Feature_ConferenceInfo")));
}

TEST(QVConferenceInfoTest, MadeByNameAndIdWithItsNameAndType) {
  auto by_name = MakeByName();
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(by_name->GetName(), "QV_Feature_ConferenceInfo");
  EXPECT_EQ(by_name->GetType(), 3);
  std::unique_ptr<QVPlayerFeature> by_id(QVPlayerFeatureFactory::CreateFeature(3));
  ASSERT_NE(by_id, nullptr);
  EXPECT_EQ(by_id->GetName(), "QV_Feature_ConferenceInfo");
}

TEST(QVConferenceInfoTest, AnswersOfTheFeature) {
  auto feature = MakeByName();
  ASSERT_NE(feature, nullptr);
  // 310 is 256 + 32 + 16 + 4 + 2, so the default value 2 is one of the bits set in it.
  EXPECT_EQ(feature->GetSupportedOptions(), 310u);
  EXPECT_EQ(feature->GetDefaultOptions(), 2u);
  EXPECT_EQ(feature->GetRequirement(), 0);
  EXPECT_EQ(feature->GetServiceChannelFlags(), 0x3000000u);
  EXPECT_TRUE(feature->IsPublished());
  EXPECT_EQ(feature->GetPeerChannelFlags(), 0u);

  // Starts nonzero on purpose: from 0, a call that left the mask alone or ORed nothing into it
  // would pass too.
  uint32_t mask = 0x18;
  feature->GetChannelTypes(&mask);
  EXPECT_EQ(mask, 0u) << "the mask is overwritten, not ORed";
  // The value set here can be read back only through the stored getter; GetPeerChannelFlags keeps
  // answering 0.
  feature->SetPeerChannelFlags(0x78);
  EXPECT_EQ(feature->GetStoredPeerChannelFlags(), 0x78u);
  EXPECT_EQ(feature->GetPeerChannelFlags(), 0u);
}

TEST(QVConferenceInfoTest, ServicesByName) {
  QVConferenceInfo feature;
  int command = 0;
  int data = 0;
  int other = 0;
  // An unknown name still returns true, so the result does not tell whether a service was taken.
  // Only the two getters show that.
  EXPECT_TRUE(feature.SetServiceProvider("Something_Else", &other));
  EXPECT_EQ(feature.GetCommandService(), nullptr);
  EXPECT_EQ(feature.GetDataService(), nullptr);
  EXPECT_TRUE(feature.SetServiceProvider("PlayerService_CommandService", &command));
  EXPECT_TRUE(feature.SetServiceProvider("PlayerService_DataService", &data));
  // The ints merely lend their addresses. The pointers are compared and must not be called
  // through.
  EXPECT_EQ(static_cast<void*>(feature.GetCommandService()), &command);
  EXPECT_EQ(static_cast<void*>(feature.GetDataService()), &data);
}

// Expected path: 1000 when built, 1001 after Init, 1002 after Start, unchanged by Suspend, 1004
// after Stop, and 1002 again after Play without a second Init.
TEST(QVConferenceInfoTest, States) {
  QVConferenceInfo feature;
  EXPECT_EQ(feature.GetState(), 1000);
  EXPECT_TRUE(feature.Init(nullptr, true));
  EXPECT_EQ(feature.GetState(), 1001);
  EXPECT_FALSE(feature.IsRunning());
  EXPECT_TRUE(feature.Start());
  EXPECT_EQ(feature.GetState(), 1002);
  EXPECT_TRUE(feature.IsRunning());
  EXPECT_TRUE(feature.IsActive());
  feature.Suspend();
  EXPECT_EQ(feature.GetState(), 1002);
  feature.Stop();
  EXPECT_EQ(feature.GetState(), 1004);
  EXPECT_FALSE(feature.IsRunning());
  EXPECT_TRUE(feature.Play());
  EXPECT_EQ(feature.GetState(), 1002);
}

class ExitListener : public sigslot::has_slots<> {
 public:
  // Keeps only the state, as decimal text, so a status of 1007 is logged as "1007".
  void OnStatus(void*, int state) { log.Add(std::to_string(state)); }
  CallLog log;
};

TEST(QVConferenceInfoTest, LeavesOnceOnItsOwnerThread) {
  talk_base::Thread owner;
  ASSERT_TRUE(owner.Start());
  {
    // The inner scope destroys the marker, listener and feature before owner.Stop(), so the thread
    // they were used with outlives them.
    QVConferenceInfo feature;
    ExitListener listener;
    feature.SignalStatus.connect(sigc::mem_fun(listener, &ExitListener::OnStatus));
    ASSERT_TRUE(feature.Init(&owner, true));
    ASSERT_TRUE(feature.Start());

    // The 1004 must leave no entry: the log checked below holds a single "1007", from the first of
    // the two requests that follow.
    feature.OnExitSignal(nullptr, 1004);
    feature.OnExitSignal(nullptr, 1007);
    feature.OnExitSignal(nullptr, 1007);
    ASSERT_TRUE(listener.log.WaitFor("1007"));
    // Both exits were queued before the first ran: once the queue is drained the
    // second has been dropped. Posted messages run in order (a Send would overtake
    // them), so the marker's run means both exits have run.
    struct Marker : talk_base::MessageHandler {
      void OnMessage(talk_base::Message*) override { ran.Set(); }
      // Manual-reset and initially unset, so a Set that comes before the Wait is not lost.
      talk_base::Event ran{true, false};
    } marker;
    owner.Post(&marker, 0);
    ASSERT_TRUE(marker.ran.Wait(10000));
    EXPECT_EQ(listener.log.Calls(), std::vector<std::string>{"1007"});
    EXPECT_TRUE(feature.IsLeaving());
    // Leaving does not move the state: it stays 1002 and IsRunning stays true, while IsActive
    // turns false.
    EXPECT_EQ(feature.GetState(), 1002);
    EXPECT_FALSE(feature.IsActive());
    EXPECT_TRUE(feature.IsRunning());
  }
  owner.Stop();
}

// A factory answers only for the names it claimed.
class SingleNameFactory : public QVPlayerFeatureFactory {
 public:
  // Building the factory is enough for the static CreateFeature to find it. The 77 given here is
  // the type the created feature must report.
  SingleNameFactory() : QVPlayerFeatureFactory({{"Test_Feature_Single", 77, false}}) {}

 protected:
  // Ignores the name and passes on neither name nor type, yet the test expects both on the result.
  // Ownership goes to the caller.
  QVPlayerFeature* CreatePlayerFeature(const std::string&) override { return new TestFeature(); }
};

TEST(QVPlayerFeatureFactoryTest, CreatesOnlyItsOwnNames) {
  SingleNameFactory factory;
  // Create is asked on this one factory, so it returns null even for a name that the static
  // CreateFeature can serve through another.
  EXPECT_EQ(factory.Create("QV_Feature_Desktop"), nullptr);
  EXPECT_EQ(factory.Create("QV_Feature_ConferenceInfo"), nullptr);
  std::unique_ptr<QVPlayerFeature> feature(
      QVPlayerFeatureFactory::CreateFeature("Test_Feature_Single"));
  ASSERT_NE(feature, nullptr);
  EXPECT_EQ(feature->GetName(), "Test_Feature_Single");
  EXPECT_EQ(feature->GetType(), 77);
  EXPECT_EQ(QVPlayerFeatureFactory::CreateFeature("Test_Feature_Nobody"), nullptr);
}

TEST(QVPlayerFeatureFactoryTest, TestFeaturesAnswerUnderTheRealNames) {
  ScopedTestConfigs configs;
  struct Case {
    const char* name;
    int type;
  };
  for (const Case& c :
       {Case{"QV_Feature_Desktop", 0}, Case{"QV_Feature_Cam", 1}, Case{"QV_Feature_PushDesktop", 0},
        Case{"QV_Feature_PushCam", 1}, Case{"QV_Feature_ImageCast", 2}}) {
    std::unique_ptr<QVPlayerFeature> feature(QVPlayerFeatureFactory::CreateFeature(c.name));
    ASSERT_NE(feature, nullptr) << c.name;
    EXPECT_EQ(feature->GetType(), c.type) << c.name;
    // Shows that the lookup produced the test double and not a real feature of the same name.
    EXPECT_EQ(TestFeature::Last(), feature.get());
  }
  // Types 0 and 1 are each shared by two names, so a lookup by number has to settle on one: the
  // plain name, not the Push one.
  std::unique_ptr<QVPlayerFeature> desktop(QVPlayerFeatureFactory::CreateFeature(0));
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->GetName(), "QV_Feature_Desktop");
  std::unique_ptr<QVPlayerFeature> cam(QVPlayerFeatureFactory::CreateFeature(1));
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->GetName(), "QV_Feature_Cam");
}

}  // namespace
}  // namespace qvtest

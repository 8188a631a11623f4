// The property and conference-host bridges: a property observer hears (old, new)
// with a null old value first and never the key; a conference observer's dictionary
// carries "Status" beside the info; a command the host refuses frees its receiver
// and never calls it.
#include <gtest/gtest.h>

#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

#include "app/ConferenceHostApple.h"
#include "app/PropertyManagerApple.h"
#include "conference/CSInfo.h"
#include "conference/QVConferenceHost.h"
#include "core/PropertyManager.h"

namespace bridges_test {
namespace {

// A key must be added before it can be set. From then on each change adds one pair, so the sets to
// 5, "seven" and "seven" again leave (null, 5) and (5, "seven").
TEST(PropertyBridgeTest, ObserversHearOldAndNewWithANullOldValueFirst) {
  PropertyManager manager;
  PropertyManagerApple bridge(&manager);
  std::vector<std::pair<QVariant, QVariant>> heard;
  // The pair stores copies of both variants, so the checks below don't depend on how long the
  // arguments live.
  void* handle = bridge.AddObserver("QV_Test_Key", [&](const QVariant& old, QVariant& now) {
    heard.emplace_back(old, now);
  });
  EXPECT_FALSE(bridge.SetProperty("QV_Test_Key", 1)) << "never added";
  ASSERT_TRUE(bridge.AddProperty("QV_Test_Key", QVariant()));
  ASSERT_TRUE(bridge.SetProperty("QV_Test_Key", 5));
  ASSERT_TRUE(bridge.SetProperty("QV_Test_Key", QStringLiteral("seven")));
  // Setting an equal value still answers true, but no observer is called; this is why two pairs
  // and not three are expected.
  ASSERT_TRUE(bridge.SetProperty("QV_Test_Key", QStringLiteral("seven")));  // unchanged
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_FALSE(heard[0].first.isValid());
  EXPECT_EQ(heard[0].second.toInt(), 5);
  EXPECT_EQ(heard[1].first.toInt(), 5);
  EXPECT_EQ(heard[1].second.toString(), "seven");
  QVariant value;
  ASSERT_TRUE(bridge.GetProperty("QV_Test_Key", &value));
  EXPECT_EQ(value.toString(), "seven");
  // The handle from AddObserver picks which observer goes. The set to 9 still succeeds afterwards,
  // so only the reporting stops.
  bridge.RemoveObserver("QV_Test_Key", handle);
  ASSERT_TRUE(bridge.SetProperty("QV_Test_Key", 9));
  EXPECT_EQ(heard.size(), 2u);
  bridge.RemoveProperty("QV_Test_Key");
  EXPECT_FALSE(bridge.GetProperty("QV_Test_Key", &value));
}

class ConferenceBridgeTest : public ::testing::Test {
 protected:
  // The host is one object for the whole process, so it is reset on both sides of each test; a
  // joiner left in it would otherwise carry over into the next one.
  void SetUp() override { QVConferenceHost::GetInstance()->ResetForTesting(); }
  void TearDown() override { QVConferenceHost::GetInstance()->ResetForTesting(); }
};

TEST_F(ConferenceBridgeTest, ObserversGetStatusBesideTheInfo) {
  ConferenceHostApple bridge(QVConferenceHost::GetInstance());
  std::vector<QVariantMap> heard;
  void* handle = bridge.AddObserver([&](const QVariant& dictionary) {
    heard.push_back(dictionary.toMap());
  });
  CSInfo info;
  info.JoinerID = "bridge-joiner";
  info.UserName = "someone";
  ASSERT_TRUE(QVConferenceHost::GetInstance()->Join(info));
  QVConferenceHost::GetInstance()->Leave(info);
  // The handler writes to the local vector while the host outlives the test, so the observer is
  // taken off before the function ends.
  bridge.RemoveObserver(handle);
  ASSERT_EQ(heard.size(), 2u);
  // Join reports status 1 and Leave status 2, in call order, and the info's own fields sit in the
  // same map.
  EXPECT_EQ(heard[0].value("Status").toUInt(), 1u);
  EXPECT_EQ(heard[0].value("JoinerID").toString(), "bridge-joiner");
  EXPECT_EQ(heard[1].value("Status").toUInt(), 2u);
}

TEST_F(ConferenceBridgeTest, ARefusedCommandFreesItsReceiverUncalled) {
  ConferenceHostApple bridge(QVConferenceHost::GetInstance());
  // The selector owns a token: freeing the receiver frees the token.
  auto token = std::make_shared<int>(0);
  // The weak pointer watches without owning. The owners are the local token and the copy captured
  // by the selector.
  std::weak_ptr<int> watch = token;
  int calls = 0;
  QVariantMap args;
  args.insert("JoinerID", "nobody-here");
  EXPECT_FALSE(bridge.Command("QV_PBC_CMD_StartFeature", args,
                              [token, &calls](const QVariant&, QVariant&) { ++calls; }));
  // Dropping the local owner leaves only a receiver that still exists to hold the token, so an
  // expired watch proves the receiver was freed.
  token.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(calls, 0);
  // An empty argument map with an empty selector must be refused as well, without the selector
  // being called.
  EXPECT_FALSE(bridge.Command("QV_PBC_CMD_Set_Host_RoleInfo", QVariantMap(), TwoObjectSelector()));
}

}  // namespace
}  // namespace bridges_test

// The screen-mirror object with a fake virtual display driver, the fake display
// services and a key recorder: the mode and display keys, plugging only an
// unplugged monitor and unplugging only a plugged one, the feature hooks, screen
// changes idle and running (the new size reaches the controller), and the feature
// id and name translations.
#include "app/OVCScreenMirror.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OVCServerRig.h"
#include "platform/VirtualDisplay.h"
#include "platform/null/NullVirtualDisplay.h"
#include "support/kit/LogCapture.h"
#include "support/platform/FakeDisplayServices.h"

namespace mirror_test {
namespace {

using server_test::ServerTestBase;

// A driver whose monitor is plugged or not; records every call as "method" or
// "method:scalar".
class FakeVirtualDisplay : public VirtualDisplay {
 public:
  // Open follows the same flag, so one switch stands for a driver that is missing altogether: it
  // is neither found nor opened.
  bool HasService() override { return service; }
  bool Open() override { return service; }
  bool Close() override { return true; }
  // The call is recorded before it takes effect, whatever its answer: method 0 with the scalar 6
  // becomes "0:6", a method without scalars just its number.
  uint32_t Call(uint32_t method, const std::vector<uint64_t>& scalars) override {
    std::string call = std::to_string(method);
    for (uint64_t scalar : scalars) call += ":" + std::to_string(scalar);
    calls.push_back(call);
    // A query leaves the state alone, while plug and unplug flip the flag, so the next query sees
    // what the mirror did before.
    if (method == kQueryMethod) return plugged ? 0 : kOffline;
    if (method == kPlugMethod) plugged = true;
    if (method == kUnplugMethod) plugged = false;
    return 0;
  }
  bool service = true;
  bool plugged = false;
  std::vector<std::string> calls;
};

// The bounds are given as left, top, width and height, before any division by the scale.
qvtest::FakeDisplayServices::Display MakeDisplay(uint32_t id, DisplayRect bounds, double scale) {
  qvtest::FakeDisplayServices::Display display;
  display.id = id;
  display.bounds = bounds;
  display.scale = scale;
  return display;
}

// Wires one mirror to the fakes. The handlers capture the rig's address, so a rig must stay where
// it was built and not be copied or moved.
struct MirrorRig {
  explicit MirrorRig(bool driver) {
    // The driver flag and the displays are set first, so the mirror meets the case's surroundings
    // already in its constructor.
    vdd.service = driver;
    displays.SetDisplays({MakeDisplay(1, {0, 0, 1920, 1080}, 1.0),
                          MakeDisplay(2, {1920, 0, 2560, 1440}, 2.0)});
    OVCScreenMirror::Seams seams;
    seams.virtualDisplay = &vdd;
    seams.displays = &displays;
    seams.postKey = [this](const QString& key, const QVariant& value) {
      // Values are compared as text: a bool arrives as "true" or "false" and a number in decimal,
      // so a change of the value's type alone would not fail a case.
      keys.push_back(key.toStdString() + "=" + value.toString().toStdString());
    };
    mirror = std::make_shared<OVCScreenMirror>(seams);
    counting = mirror->ScreenChanged().AddHandler(this, "count", [this](const QVariant& argument) {
      // The event carries no value; a handler has to ask the mirror or the displays for the new
      // state.
      EXPECT_FALSE(argument.isValid());
      ++screenChanges;
    });
  }

  // The fakes and the key list stand before the mirror, which was given pointers to them: members
  // are destroyed in reverse order, so they outlive it.
  FakeVirtualDisplay vdd;
  qvtest::FakeDisplayServices displays;
  std::vector<std::string> keys;
  int screenChanges = 0;
  std::shared_ptr<OVCScreenMirror> mirror;
  OVCEvent::Subscription counting;  // goes first
};

// One action and the complete, ordered traces it must leave. An empty list means that nothing was
// posted or called, not that the check is skipped.
struct MirrorCase {
  const char* label;
  bool driver;
  std::function<void(MirrorRig&)> act;
  std::vector<std::string> keys;
  std::vector<std::string> calls;
  int mode;
  int screenChanges;
};

class ScreenMirrorTest : public ::testing::TestWithParam<MirrorCase> {};

// Nothing is cleared between building the rig and the action, so a key or driver call made by the
// constructor or by hasVirtualDisplay would fail the cases too.
TEST_P(ScreenMirrorTest, PostsTheKeysAndDrivesTheDriver) {
  const MirrorCase& c = GetParam();
  MirrorRig rig(c.driver);
  EXPECT_EQ(rig.mirror->hasVirtualDisplay(), c.driver);
  EXPECT_EQ(rig.mirror->FeatureID(), 1);
  c.act(rig);
  EXPECT_EQ(rig.keys, c.keys);
  EXPECT_EQ(rig.vdd.calls, c.calls);
  EXPECT_EQ(rig.mirror->CurrentMode(), c.mode);
  EXPECT_EQ(rig.screenChanges, c.screenChanges);
}

const char kExtOn[] = "QV_Desktop_Extended=true";
const char kExtOff[] = "QV_Desktop_Extended=false";
const char kMainOn[] = "QV_Desktop_MirrorMain=true";
const char kMainOff[] = "QV_Desktop_MirrorMain=false";

INSTANTIATE_TEST_SUITE_P(
    Table, ScreenMirrorTest,
    ::testing::Values(
        MirrorCase{"extend_without_driver", false,
                   [](MirrorRig& rig) { rig.mirror->setCurrentMode(1); }, {}, {}, 0, 0},
        MirrorCase{"extend_plugs_an_unplugged_monitor", true,
                   [](MirrorRig& rig) { rig.mirror->setCurrentMode(1); }, {kExtOn, kMainOff},
                   {"2", "0:6"}, 1, 0},
        MirrorCase{"extend_leaves_a_plugged_monitor", true,
                   [](MirrorRig& rig) {
                     // Set directly, which records no call: the query "2" then answers 0 and no
                     // plug "0:6" follows.
                     rig.vdd.plugged = true;
                     rig.mirror->setCurrentMode(1);
                   },
                   {kExtOn, kMainOff}, {"2"}, 1, 0},
        MirrorCase{"mirror_unplugs_a_plugged_monitor", true,
                   [](MirrorRig& rig) {
                     // Gives "2" (offline) and "0:6" (plug); going back to mode 0 gives "2" (now
                     // plugged) and "1" (unplug).
                     rig.mirror->setCurrentMode(1);
                     rig.mirror->setCurrentMode(0);
                   },
                   {kExtOn, kMainOff, kExtOff, kMainOn}, {"2", "0:6", "2", "1"}, 0, 0},
        MirrorCase{"mirror_leaves_an_unplugged_monitor", true,
                   [](MirrorRig& rig) {
                     rig.mirror->setCurrentMode(1);
                     // The mirror is not told. Its second query finds the monitor offline, so no
                     // "1" follows, yet the keys for mode 0 are posted all the same.
                     rig.vdd.plugged = false;  // gone by itself
                     rig.mirror->setCurrentMode(0);
                   },
                   {kExtOn, kMainOff, kExtOff, kMainOn}, {"2", "0:6", "2"}, 0, 0},
        MirrorCase{"same_mode_nothing", true,
                   [](MirrorRig& rig) { rig.mirror->setCurrentMode(0); }, {}, {}, 0, 0},
        MirrorCase{"display_1_in_mode_0", false,
                   [](MirrorRig& rig) {
                     // Two equal calls leave a single pair of keys: repeating the current display
                     // posts nothing more.
                     rig.mirror->setCurrentDisplayID(1);
                     rig.mirror->setCurrentDisplayID(1);
                   },
                   {kExtOff, kMainOff}, {}, 0, 0},
        MirrorCase{"feature_start", false, [](MirrorRig& rig) { rig.mirror->OnFeatureStart(); },
                   {"QV_VSP_System_Sound_Output=Soundflower (2ch)", "QV_Feature_Video_FPS=0"},
                   {}, 0, 0},
        MirrorCase{"feature_stop_with_an_area", false,
                   [](MirrorRig& rig) {
                     // The area is still on when the feature stops; the stop itself must end it,
                     // which the last key and isMirrorArea show.
                     EXPECT_TRUE(rig.mirror->StartMirrorArea());
                     rig.mirror->OnFeatureStop();
                     EXPECT_FALSE(rig.mirror->isMirrorArea());
                   },
                   {"QV_Desktop_MirrorArea=true", "QV_Desktop_Reconstruct=true",
                    "QV_Desktop_MirrorArea=false"},
                   {}, 0, 0},
        MirrorCase{"restart_in_extend_mode", true,
                   [](MirrorRig& rig) {
                     // The first two keys and both driver calls come from this line. The restart
                     // adds only the Reconstruct key and leaves the mode and the monitor as they
                     // are.
                     rig.mirror->setCurrentMode(1);
                     rig.mirror->OnFeatureRestart();
                   },
                   {kExtOn, kMainOff, "QV_Desktop_Reconstruct=false"}, {"2", "0:6"}, 1, 0},
        MirrorCase{"area_change", false,
                   [](MirrorRig& rig) { rig.mirror->ChangeMirrorArea(1, 2, 3, 4); },
                   {"QV_Desktop_MirrorArea_Left=1", "QV_Desktop_MirrorArea_Top=2",
                    "QV_Desktop_MirrorArea_Width=3", "QV_Desktop_MirrorArea_Height=4",
                    "QV_Desktop_MirrorArea_Change=true"},
                   {}, 0, 0},
        MirrorCase{"screen_change_idle", false,
                   [](MirrorRig& rig) {
                     // Replacing the displays raises nothing by itself; the one counted change
                     // comes from OnScreenChanged.
                     rig.displays.SetDisplays({MakeDisplay(1, {0, 0, 800, 600}, 1.0)});
                     rig.mirror->OnScreenChanged();
                   },
                   {}, {}, 0, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ScreenMirrorDriverTest, WithoutADriverOrWhileARestartIsPendingNoConnection) {
  // Capturing starts before the mirror exists, so that lines logged during its construction are
  // seen.
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  NullVirtualDisplay none;
  OVCScreenMirror::Seams seams;
  seams.virtualDisplay = &none;
  seams.postKey = [](const QString&, const QVariant&) {};
  OVCScreenMirror withoutDriver(seams);
  EXPECT_FALSE(withoutDriver.hasVirtualDisplay());
  EXPECT_TRUE(log.Contains("No Morvane Display Card"));
  EXPECT_EQ(CreateVirtualDisplay()->HasService(), false);

  // This driver has its service, so only the pending restart can keep the mirror from using it.
  FakeVirtualDisplay driver;
  seams.virtualDisplay = &driver;
  seams.restartPending = [] { return true; };
  OVCScreenMirror pending(seams);
  EXPECT_FALSE(pending.hasVirtualDisplay());
  // Extending needs the virtual display, so the request is dropped and the mode stays 0.
  pending.setCurrentMode(1);
  EXPECT_EQ(pending.CurrentMode(), 0);
}

TEST(FeatureTranslationTest, IdsAndNames) {
  // 0 is the answer for an unknown id. The input is signed and the result unsigned, so -1 must be
  // turned into 0 and not wrap to a huge id.
  const std::vector<std::pair<int32_t, uint32_t>> ids = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
  for (const auto& [id, expected] : ids) EXPECT_EQ(OVCFeature::TranslateFeatureID(id), expected);
  EXPECT_EQ(OVCFeature::TranslateFeatureName("QV_Feature_Desktop"), 1);
  EXPECT_EQ(OVCFeature::TranslateFeatureName("QV_Feature_Cam"), 2);
  // A well-formed name that has no feature id here gives 0 as well.
  EXPECT_EQ(OVCFeature::TranslateFeatureName("QV_Feature_ConferenceInfo"), 0);
}

class ScreenMirrorRunningTest : public ServerTestBase {};

TEST_F(ScreenMirrorRunningTest, ANewSizeWhileRunningReachesTheController) {
  MirrorRig rig(false);
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(server_->StartFeature(rig.mirror), 0);
  // Both reports pass this one address, so they concern the same handle.
  static int handle = 0;
  // This report brings the mirror to status 2. It has to come before the screen changes, since a
  // new size is sent only while the feature runs.
  ReportFeature("QV_Feature_Desktop", &handle, 1002);
  ASSERT_EQ(rig.mirror->CurrentStatus(), 2);

  rig.mirror->OnScreenChanged();  // the same size: the event only
  EXPECT_TRUE(Issued("QV_PBC_CMD_Set_StreamMode").empty());
  rig.displays.SetDisplays({MakeDisplay(1, {0, 0, 2560, 1600}, 2.0)});
  rig.mirror->OnScreenChanged();
  const auto sent = Issued("QV_PBC_CMD_Set_StreamMode");
  ASSERT_EQ(sent.size(), 1u);
  // A copy, because the list is const and looking up with [] needs a map that can be changed.
  Map args = sent[0].args;
  EXPECT_EQ(args["Mode"].ToInt32(), 3);
  // The size sent is the bounds divided by the scale: 2560 / 2.0 = 1280 and 1600 / 2.0 = 800.
  EXPECT_EQ(args["Width"].ToInt32(), 1280);
  EXPECT_EQ(args["Height"].ToInt32(), 800);
  EXPECT_EQ(args["FeatureID"].ToUInt32(), 1u);
  // One for each OnScreenChanged: the event is raised even when the size is the same and no
  // command goes out.
  EXPECT_EQ(rig.screenChanges, 2);

  ReportFeature("QV_Feature_Desktop", &handle, 1004);
  EXPECT_EQ(rig.mirror->CurrentStatus(), 5);
}

}  // namespace
}  // namespace mirror_test

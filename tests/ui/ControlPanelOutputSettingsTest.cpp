// The receiver's output and audio settings in both control panels, over a real
// server object whose logins run the fake playback controller: the commands the
// menu items, buttons and slider send; the receiver's answers applied to the
// settings, controls and marks (copied off the controller's thread, so a GUI thread
// that waits without turning its loop never stalls it); the waited questions of the
// setup button and their bound; the aspect code of the shared screen on Xvfb
// monitors; and the restore of the stored settings into the local core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QColor>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWindow>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/GuiThread.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "core/QVObj.h"
#include "core/RunLoopWaitUntil.h"
#include "media/VSVideoEncoderx264Configuration.h"
#include "platform/DisplayTypes.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPBCGUIDelegate.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/platform/X11TestClient.h"
#include "support/platform/XvfbServer.h"
#include "support/ui/ScreenProbe.h"
#include "ui/AdminControlPanelController.h"
#include "ui/BasicPanelController.h"
#include "ui/ControlPanelCore.h"
#include "ui/ControlPanelWindow.h"
#include "ui/CustomShapeButton.h"
#include "ui/MenuMark.h"
#include "ui/PeerPropertyEditController.h"
#include "ui/ReceiverOutputSettings.h"
#include "ui/ServerWindowsRig.h"
#include "ui/XcbTestApp.h"

namespace output_settings_test {
namespace {

using apptest::FakeControllerScript;
using apptest::FakePlaybackController;
using apptest::FakeShellAlerts;
using qvui::ControlPanelCore;
using qvui::ReceiverOutputSettings;

constexpr char kSelfId[] = "output-self";

// The keys the panels post to the local core, recorded as "key=value" in order.
const char* const kPostNames[] = {"QV_Desktop_RTD1185_Res",
                                  "QV_FT_Enable",
                                  "QV_Desktop_Password",
                                  "QV_Desktop_Enable",
                                  "QV_Feature_Video_FPS",
                                  "QV_VS_VideoEncoder_OptionSet_OEM",
                                  "QV_Desktop_Config_Overlay_Blending",
                                  "QV_Desktop_Config_Cursor_Blending",
                                  "QV_Desktop_Auto_Adjust"};

std::string PostText(const QString& name, const QVariant& value) {
  std::string text = name.toStdString() + "=";
  if (value.typeId() == QMetaType::QVariantMap) {
    const QVariantMap map = value.toMap();
    std::string inner;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
      if (!inner.empty()) inner += ",";
      inner += it.key().toStdString() + ":" + it.value().toString().toStdString();
    }
    return text + "{" + inner + "}";
  }
  return text + value.toString().toStdString();
}

Map Answer(std::initializer_list<std::pair<const char*, QVObj>> entries) {
  Map map;
  for (const auto& entry : entries) map[entry.first] = entry.second;
  return map;
}

class OutputSettingsTest : public uitest::ServerWindowsRig {
 protected:
  OutputSettingsTest() : ServerWindowsRig(kSelfId) {}
  void SetUp() override {
    ServerWindowsRig::SetUp();
    if (IsSkipped()) return;
    // The screen mirror's display-mode keys join the same record.
    OVCScreenMirror::Seams seams;
    seams.postKey = [this](const QString& key, const QVariant& value) {
      posts_.push_back("mirror:" + PostText(key, value));
    };
    seams.restartPending = [] { return false; };
    mirror_ = std::make_shared<OVCScreenMirror>(seams);
    std::vector<QString> keys;
    for (const char* name : kPostNames) keys.push_back(QString::fromLatin1(name));
    RecordPosts(keys, [](const QString& key, const QVariantMap& data) {
      // An option set is the posted dictionary itself; a value sits under "VALUE".
      return PostText(key, data.contains(QStringLiteral("VALUE")) ? data.value(QStringLiteral("VALUE")) : QVariant(data));
    });
  }
  void ReleaseWindows() override {
    basic_.reset();
    admin_.reset();
  }

  // A panel with its window made (not shown).
  ControlPanelCore& Panel(bool admin) {
    if (admin) {
      admin_ = std::make_unique<qvui::AdminControlPanelController>(PanelSeams());
      admin_->ControlFeature(mirror_);
      EXPECT_NE(admin_->PanelWindow(), nullptr);
      return *admin_;
    }
    basic_ = std::make_unique<qvui::BasicPanelController>(PanelSeams());
    basic_->ControlFeature(mirror_);
    EXPECT_NE(basic_->PanelWindow(), nullptr);
    return *basic_;
  }

  // The calls issued from |from| on, as "name" or "name Index=v".
  std::vector<std::string> Calls(size_t from) const {
    std::vector<std::string> names;
    const auto calls = controller_->IssuedCalls();
    for (size_t i = from; i < calls.size(); ++i) {
      std::string text = calls[i].name;
      Map args = calls[i].args;
      if (args.count("Index") != 0) text += " Index=" + std::to_string(args["Index"].ToInt32());
      names.push_back(text);
    }
    return names;
  }
  size_t CallCount() const { return controller_->IssuedCalls().size(); }
  // A new script for the logged-in controller; its end is reported, so the
  // logout at the end is prompt.
  void Script(FakeControllerScript script) {
    script.reportEndToDelegate = true;
    controller_->SetScript(script);
  }

  // Returns once every answer asked for has been delivered and what the answers
  // queued for the GUI thread has run (a task posted after them has).
  void Drain() {
    size_t asked = 0;
    for (const auto& call : controller_->IssuedCalls()) asked += call.withHandler ? 1 : 0;
    ASSERT_TRUE(controller_->WaitAnswered(asked, qvtest::kLongWaitMs));
    bool ran = false;
    ASSERT_TRUE(GuiThread::Post([&ran] { ran = true; }));
    ASSERT_TRUE(RunLoopWaitUntil(false, [&ran] { return ran; }, uitest::kWaitSeconds));
  }

  // The marked items among |outlets|.
  static std::vector<std::string> Marked(const ControlPanelCore& panel, const std::vector<std::string>& outlets) {
    std::vector<std::string> marked;
    for (const std::string& outlet : outlets) {
      if (HasMenuMark(panel.Window()->MenuItem(QString::fromStdString(outlet)))) marked.push_back(outlet);
    }
    return marked;
  }
  static std::vector<std::string> ResolutionOutlets() {
    std::vector<std::string> outlets;
    for (const auto& item : ReceiverOutputSettings::kResolutionItems) outlets.emplace_back(item.outlet);
    return outlets;
  }
  static std::vector<std::string> RatioOutlets() {
    return {"menuAutoRatio", "menuPanScan", "menuLetterBox", "menu16_10", "menu16_9"};
  }

  size_t Modals() { return alerts().Count(FakeShellAlerts::Shown::kModal); }

  std::unique_ptr<qvui::BasicPanelController> basic_;
  std::unique_ptr<qvui::AdminControlPanelController> admin_;
};

// Commands: what each action sends, and what it leaves behind.

struct CommandCase {
  const char* label;
  bool admin;
  int32_t volume;  // the receiver's volume and mute state before the action
  bool muted;
  std::function<void(ControlPanelCore&)> act;
  std::vector<std::string> sent;
  int32_t volumeAfter;
  bool mutedAfter;
  bool sliderEnabledAfter;
};

class CommandTest : public OutputSettingsTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, ActionSendsItsCommandsAndLeavesItsLook) {
  const CommandCase& c = GetParam();
  Login(FakeControllerScript());
  ControlPanelCore& panel = Panel(c.admin);
  Drain();
  panel.OnGetPlayerAttributesReturn(
      QVariantMap{{QStringLiteral("Volume"), c.volume}, {QStringLiteral("Mute"), c.muted ? 1 : 0}});
  ASSERT_EQ(panel.Volume_num(), c.volume);
  ASSERT_EQ(panel.IsMute(), c.muted);
  const size_t from = CallCount();
  c.act(panel);
  EXPECT_EQ(Calls(from), c.sent);
  // No command waits for an answer.
  for (const auto& call : controller_->IssuedCalls()) EXPECT_FALSE(call.withHandler && call.name.rfind("Set", 0) == 0);
  EXPECT_EQ(panel.Volume_num(), c.volumeAfter);
  EXPECT_EQ(panel.IsMute(), c.mutedAfter);
  EXPECT_EQ(panel.Window()->VolumeSlider()->isEnabled(), c.sliderEnabledAfter);
  EXPECT_EQ(panel.Window()->imMute()->toolTip().toStdString(), c.mutedAfter ? "Unmute" : "Mute");
  EXPECT_EQ(Modals(), 0u);
}

void Slide(ControlPanelCore& panel, int value) { panel.Window()->VolumeSlider()->setValue(value); }

INSTANTIATE_TEST_SUITE_P(
    Table, CommandTest,
    ::testing::Values(
        CommandCase{"up", false, 5, false, [](ControlPanelCore& p) { p.imVolumeUp_Click(); }, {"SetAudioVolume Index=6"},
                    6, false, true},
        CommandCase{"up_at_30", false, 30, false, [](ControlPanelCore& p) { p.imVolumeUp_Click(); }, {}, 30, false, true},
        CommandCase{"down", false, 5, false, [](ControlPanelCore& p) { p.imVolumeDown_Click(); },
                    {"SetAudioVolume Index=4"}, 4, false, true},
        CommandCase{"down_at_1", false, 1, false, [](ControlPanelCore& p) { p.imVolumeDown_Click(); }, {}, 1, false,
                    true},
        CommandCase{"slider_to_0_unmuted", false, 5, false, [](ControlPanelCore& p) { Slide(p, 0); },
                    {"SetAudioVolume Index=0"}, 0, true, true},
        CommandCase{"slider_while_muted", false, 5, true, [](ControlPanelCore& p) { Slide(p, 12); },
                    {"SetAudioVolume Index=12", "SetAudioMute Index=0"}, 12, false, false},
        CommandCase{"admin_slider_while_muted", true, 5, true, [](ControlPanelCore& p) { Slide(p, 30); },
                    {"SetAudioVolume Index=30", "SetAudioMute Index=0"}, 30, false, false},
        CommandCase{"slider_unmuted", false, 5, false, [](ControlPanelCore& p) { Slide(p, 9); },
                    {"SetAudioVolume Index=9"}, 9, false, true},
        CommandCase{"mute", false, 5, false, [](ControlPanelCore& p) { p.imMute_Click(); }, {"SetAudioMute Index=1"}, 5,
                    true, false},
        CommandCase{"unmute", false, 5, true, [](ControlPanelCore& p) { p.imMute_Click(); }, {"SetAudioMute Index=0"},
                    5, false, true},
        CommandCase{"admin_mute_button", true, 5, false, [](ControlPanelCore& p) { p.Window()->imMute()->click(); },
                    {"SetAudioMute Index=1"}, 5, true, false},
        CommandCase{"resolution_item", false, 5, false,
                    [](ControlPanelCore& p) { p.Window()->menu1280X800()->trigger(); }, {"SetResolution Index=13"}, 5,
                    false, true},
        CommandCase{"admin_resolution", true, 5, false, [](ControlPanelCore& p) { p.ChooseResolution(1); },
                    {"SetResolution Index=1"}, 5, false, true},
        CommandCase{"ratio_while_idle", false, 5, false, [](ControlPanelCore& p) { p.Window()->menu16_9()->trigger(); },
                    {}, 5, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

// A slider at 0 (muted look), moved again, unmutes the receiver as a muted one does.
TEST_F(OutputSettingsTest, SliderBackFromZeroUnmutes) {
  Login(FakeControllerScript());
  ControlPanelCore& panel = Panel(false);
  Slide(panel, 5);
  Slide(panel, 0);
  ASSERT_TRUE(panel.IsMute());
  const size_t from = CallCount();
  Slide(panel, 4);
  EXPECT_EQ(Calls(from), (std::vector<std::string>{"SetAudioVolume Index=4", "SetAudioMute Index=0"}));
  EXPECT_FALSE(panel.IsMute());
}

TEST_F(OutputSettingsTest, ChosenResolutionIsStoredMarkedAndPosted) {
  Login(FakeControllerScript());
  ControlPanelCore& panel = Panel(false);
  panel.Window()->menu1280X800()->trigger();
  EXPECT_EQ(setting_->ResolutionIndex(), 13);
  EXPECT_EQ(Marked(panel, ResolutionOutlets()), std::vector<std::string>{"menu1280X800"});
  EXPECT_EQ(posts_, std::vector<std::string>{"QV_Desktop_RTD1185_Res=13"});
}

TEST_F(OutputSettingsTest, RefusedResolutionShowsTheErrorAndKeepsTheMark) {
  FakeControllerScript refusing;
  refusing.acceptCommands = false;
  Login(FakeControllerScript());
  ControlPanelCore& panel = Panel(false);
  panel.ChooseResolution(3);
  ASSERT_EQ(Marked(panel, ResolutionOutlets()), std::vector<std::string>{"menu480P"});
  posts_.clear();
  Script(refusing);
  panel.Window()->menu1366X768()->trigger();
  EXPECT_EQ(setting_->ResolutionIndex(), 3);
  EXPECT_EQ(Marked(panel, ResolutionOutlets()), std::vector<std::string>{"menu480P"});
  EXPECT_TRUE(posts_.empty());
  const auto shown = alerts().Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].alert.informativeText.toStdString(), "Error Code : Send command failed!!!");
}

// What a panel sends on its own (the receiver's attributes when it shows: four
// questions below 0x10000, one from it; the aspect ratio and mute when its own
// presentation runs), refused by the controller (as one whose session has just
// ended): logged, never an alert, on both panels.
struct OwnCommandCase {
  const char* label;
  bool admin;
  uint32_t version;
  const char* logged;  // the first refusal's log line
};

class OwnCommandTest : public OutputSettingsTest, public ::testing::WithParamInterface<OwnCommandCase> {};

TEST_P(OwnCommandTest, RefusedIsLoggedAndNotShown) {
  const OwnCommandCase& c = GetParam();
  Login(FakeControllerScript(), c.version);
  ControlPanelCore& panel = Panel(c.admin);
  Drain();
  FakeControllerScript refusing;
  refusing.acceptCommands = false;
  Script(refusing);
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  panel.PanelVisibleChange(true);
  EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
  panel.OnMirrorStatusChange(QVariantList{QVariant(), 1, 2});
  EXPECT_TRUE(log.Contains("the panel's own SetAspectRatio failed (-10); not shown"));
  EXPECT_TRUE(log.Contains("the panel's own SetAudioMute failed (-10); not shown"));
  EXPECT_EQ(Modals(), 0u);
  // What the user asks for still tells its failure.
  panel.imMute_Click();
  EXPECT_EQ(Modals(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnCommandTest,
    ::testing::Values(
        OwnCommandCase{"basic", false, 0x10003, "the panel's own GetPlayerAttributes failed (-10); not shown"},
        OwnCommandCase{"admin", true, 0x10003, "the panel's own GetPlayerAttributes failed (-10); not shown"},
        OwnCommandCase{"basic_older", false, 0xFFFF, "the panel's own GetAudioMute failed (-10); not shown"},
        OwnCommandCase{"admin_older", true, 0xFFFF, "the panel's own GetAudioMute failed (-10); not shown"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OutputSettingsTest, NotLoggedInResolutionSendsNothingAndShowsTheError) {
  ControlPanelCore& panel = Panel(false);
  setting_->setResolutionIndex(2);
  panel.ChooseResolution(12);
  EXPECT_EQ(setting_->ResolutionIndex(), 2);
  EXPECT_TRUE(posts_.empty());
  EXPECT_EQ(Modals(), 1u);
}

// Aspect ratio: the stored code goes out only while running; the same code sends
// nothing but still switches auto ratio off.
TEST_F(OutputSettingsTest, AspectRatioGoesOutOnlyWhileRunning) {
  setting_->setAutoRatio(true);
  setting_->setAspectRatio(4);
  Login(FakeControllerScript());
  ControlPanelCore& panel = Panel(false);
  size_t from = CallCount();
  panel.ChooseAspectRatio(1);
  EXPECT_TRUE(Calls(from).empty());
  EXPECT_EQ(setting_->AspectRatio(), 1);
  EXPECT_FALSE(setting_->AutoRatio());

  ASSERT_EQ(server_->StartFeature(mirror_), 0);
  from = CallCount();
  Report(1002);
  ASSERT_EQ(server_->FeatureStatus(), 2);
  // This client's feature runs: the stored ratio and the mute state, then (auto
  // ratio off) the ratio once more.
  EXPECT_EQ(Calls(from), (std::vector<std::string>{"SetAspectRatio Index=1", "SetAudioMute Index=0",
                                                    "SetAspectRatio Index=1"}));
  from = CallCount();
  panel.Window()->menuLetterBox()->trigger();
  EXPECT_EQ(Calls(from), std::vector<std::string>{"SetAspectRatio Index=2"});
  from = CallCount();
  setting_->setAutoRatio(true);
  panel.Window()->menuLetterBox()->trigger();
  EXPECT_TRUE(Calls(from).empty());
  EXPECT_FALSE(setting_->AutoRatio());
  EXPECT_EQ(Marked(panel, RatioOutlets()), std::vector<std::string>{"menuLetterBox"});
}

// Returns: a table of questions, answers and what they leave.

enum class Ask { kAttributes, kInitRatio, kResolution, kMute };

struct ReturnCase {
  const char* label;
  bool admin;
  Ask ask;
  Map answer;
  bool autoRatio;
  int32_t index;   // ResolutionIndex after (starts at 5)
  int32_t aspect;  // AspectRatio after (starts at 1)
  std::vector<std::string> posts;
  std::vector<std::string> marked;  // resolution items
  const char* radioBand;            // after (starts "2.4 GHz")
};

class ReturnTest : public OutputSettingsTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnTest, AnswerUpdatesSettingsAndMarks) {
  const ReturnCase& c = GetParam();
  setting_->setResolutionIndex(5);
  setting_->setAutoRatio(c.autoRatio);
  setting_->setAspectRatio(1);
  setting_->m_RadioBand = QStringLiteral("2.4 GHz");
  const char* command = c.ask == Ask::kAttributes ? "GetPlayerAttributes"
                        : c.ask == Ask::kMute     ? "GetAudioMute"
                                                  : "GetResolution";
  FakeControllerScript script;
  script.answersByName[command] = c.answer;
  Login(script);
  ControlPanelCore& panel = Panel(c.admin);
  Drain();
  posts_.clear();
  const size_t from = CallCount();
  int32_t result = 1;
  switch (c.ask) {
    case Ask::kAttributes: result = panel.getPlayerAttributes(); break;
    case Ask::kInitRatio: result = panel.initRatio(); break;
    case Ask::kResolution: result = panel.getResolution(); break;
    case Ask::kMute: result = panel.getAudioMute(); break;
  }
  EXPECT_EQ(result, 0);
  Drain();
  const auto calls = controller_->IssuedCalls();
  ASSERT_EQ(calls.size(), from + 1);
  EXPECT_EQ(calls[from].name, command);
  EXPECT_TRUE(calls[from].args.empty());
  EXPECT_EQ(setting_->ResolutionIndex(), c.index);
  EXPECT_EQ(setting_->AspectRatio(), c.aspect);
  EXPECT_EQ(posts_, c.posts);
  EXPECT_EQ(Marked(panel, ResolutionOutlets()), c.marked);
  EXPECT_EQ(setting_->m_RadioBand.toStdString(), c.radioBand);
  // Learned settings never go back to the receiver.
  EXPECT_EQ(CallCount(), from + 1);
}

const char kBand[] = "2.4 GHz";

INSTANTIATE_TEST_SUITE_P(
    Table, ReturnTest,
    ::testing::Values(
        ReturnCase{"attributes_res13_auto", false, Ask::kAttributes, Answer({{"Res", QVObj(int32_t{13})}}), true, 13, 3,
                   {"QV_Desktop_RTD1185_Res=13"}, {"menu1280X800"}, kBand},
        ReturnCase{"admin_attributes_res13_auto", true, Ask::kAttributes, Answer({{"Res", QVObj(int32_t{13})}}), true,
                   13, 3, {"QV_Desktop_RTD1185_Res=13"}, {"menu1280X800"}, kBand},
        ReturnCase{"attributes_res13_fixed", false, Ask::kAttributes, Answer({{"Res", QVObj(int32_t{13})}}), false, 13,
                   1, {"QV_Desktop_RTD1185_Res=13"}, {"menu1280X800"}, kBand},
        ReturnCase{"attributes_res0", false, Ask::kAttributes, Answer({{"Res", QVObj(int32_t{0})}}), true, 0, 1,
                   {"QV_Desktop_RTD1185_Res=0"}, {}, kBand},
        ReturnCase{"attributes_res16", false, Ask::kAttributes, Answer({{"Res", QVObj(int32_t{16})}}), true, 16, 1,
                   {"QV_Desktop_RTD1185_Res=16"}, {}, kBand},
        ReturnCase{"attributes_ratio_fixed", false, Ask::kAttributes, Answer({{"AspectRatio", QVObj(int32_t{3})}}),
                   false, 5, 3, {}, {"menu720P_50HZ"}, kBand},
        ReturnCase{"attributes_ratio_auto", false, Ask::kAttributes, Answer({{"AspectRatio", QVObj(int32_t{3})}}),
                   true, 5, 1, {}, {"menu720P_50HZ"}, kBand},
        ReturnCase{"attributes_type_ignored", false, Ask::kAttributes, Answer({{"Type", QVObj(int32_t{2})}}), true, 5,
                   1, {}, {"menu720P_50HZ"}, kBand},
        ReturnCase{"init_ratio_res12_auto", false, Ask::kInitRatio, Answer({{"Res", QVObj(int32_t{12})}}), true, 12, 2,
                   {"QV_Desktop_RTD1185_Res=12"}, {"menu1024X768"}, kBand},
        ReturnCase{"get_resolution_res13", false, Ask::kResolution, Answer({{"Res", QVObj(int32_t{13})}}), true, 13, 1,
                   {}, {"menu1280X800"}, kBand},
        ReturnCase{"band_2", false, Ask::kMute, Answer({{"RadioBand", QVObj(int32_t{2})}}), true, 5, 1, {},
                   {"menu720P_50HZ"}, "2.4 GHz"},
        ReturnCase{"band_5", false, Ask::kMute, Answer({{"RadioBand", QVObj(int32_t{5})}}), true, 5, 1, {},
                   {"menu720P_50HZ"}, "5 GHz"},
        ReturnCase{"band_3", false, Ask::kAttributes, Answer({{"RadioBand", QVObj(int32_t{3})}}), true, 5, 1, {},
                   {"menu720P_50HZ"}, "Not Available"},
        ReturnCase{"res_as_text_ignored", false, Ask::kAttributes, Answer({{"Res", QVObj("13")}}), true, 5, 1, {},
                   {"menu720P_50HZ"}, kBand},
        ReturnCase{"band_as_text_ignored", false, Ask::kAttributes, Answer({{"RadioBand", QVObj("5")}}), true, 5, 1,
                   {}, {"menu720P_50HZ"}, kBand},
        ReturnCase{"unknown_key_ignored", false, Ask::kResolution, Answer({{"Resolution", QVObj(int32_t{13})}}), true,
                   5, 1, {}, {"menu720P_50HZ"}, kBand}),
    [](const auto& info) { return std::string(info.param.label); });

// The about sheet's radio band is the band this login's receiver told: empty
// until it tells one (the setting's default is not a receiver's answer), and empty
// again at the next login although the setting keeps the last band reported.
class AboutBandTest : public OutputSettingsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The sheet's rows as the about button shows them.
  QStringList AboutRows(ControlPanelCore& panel) {
    QStringList rows;
    QTimer::singleShot(0, [&] {
      PeerPropertyEditController* about = panel.myEditController();
      ASSERT_NE(about, nullptr);
      ASSERT_NE(about->Sheet(), nullptr);
      for (const char* name : {"editForm_Name", "editForm_IP", "editForm_RadioBand"}) {
        rows << about->Sheet()->findChild<QLineEdit*>(QLatin1String(name))->text();
      }
      about->done();
    });
    panel.imAbout_Click();
    return rows;
  }
};

TEST_P(AboutBandTest, ShowsOnlyTheBandThisLoginsReceiverTold) {
  ASSERT_EQ(setting_->m_RadioBand, QStringLiteral("2.4 GHz"));
  ControlPanelCore& panel = Panel(GetParam());
  FakeControllerScript script;
  script.answersByName["GetPlayerAttributes"] = Answer({{"RadioBand", QVObj(int32_t{5})}});
  Login(script);
  EXPECT_EQ(AboutRows(panel), QStringList({"receiver", "127.0.0.1", ""})) << "before the receiver told its band";

  ASSERT_EQ(panel.getPlayerAttributes(), 0);
  Drain();
  EXPECT_EQ(AboutRows(panel), QStringList({"receiver", "127.0.0.1", "5 GHz"}));

  server_->Logout();
  Login(FakeControllerScript());
  EXPECT_EQ(AboutRows(panel), QStringList({"receiver", "127.0.0.1", ""})) << "the earlier receiver's band";
  EXPECT_EQ(setting_->m_RadioBand, QStringLiteral("5 GHz")) << "the setting keeps the last band reported";
}

INSTANTIATE_TEST_SUITE_P(Panels, AboutBandTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Admin" : "Basic"); });

// Audio answers set the slider and the mute look, and send nothing back.
TEST_F(OutputSettingsTest, AudioAnswersSetSliderAndMuteLook) {
  QImage mute(4, 4, QImage::Format_RGB32);
  mute.fill(QColor(200, 10, 10));
  WriteImage("UI/Default/Playback/Mute.png", mute);
  QImage volume(4, 4, QImage::Format_RGB32);
  volume.fill(QColor(10, 200, 10));
  WriteImage("UI/Default/Playback/Volume.png", volume);
  FakeControllerScript script;
  script.answersByName["GetPlayerAttributes"] =
      Answer({{"Volume", QVObj(int32_t{17})}, {"Mute", QVObj(int32_t{1})}, {"Res", QVObj(int32_t{5})}});
  Login(script);
  ControlPanelCore& panel = Panel(false);
  const size_t from = CallCount();
  ASSERT_EQ(panel.getPlayerAttributes(), 0);
  Drain();
  EXPECT_EQ(panel.Volume_num(), 17);
  EXPECT_EQ(panel.Window()->VolumeSlider()->value(), 17);
  EXPECT_TRUE(panel.IsMute());
  EXPECT_FALSE(panel.Window()->VolumeSlider()->isEnabled());
  EXPECT_EQ(panel.Window()->imMute()->toolTip().toStdString(), "Unmute");
  EXPECT_EQ(panel.Window()->imMute()->image().pixelColor(1, 1), QColor(200, 10, 10));
  EXPECT_EQ(Calls(from), std::vector<std::string>{"GetPlayerAttributes"});

  FakeControllerScript unmuted;
  unmuted.answersByName["GetAudioMute"] = Answer({{"Mute", QVObj(int32_t{0})}});
  Script(unmuted);
  ASSERT_EQ(panel.getAudioMute(), 0);
  Drain();
  EXPECT_FALSE(panel.IsMute());
  EXPECT_TRUE(panel.Window()->VolumeSlider()->isEnabled());
  EXPECT_EQ(panel.Window()->imMute()->toolTip().toStdString(), "Mute");
  EXPECT_EQ(panel.Window()->imMute()->image().pixelColor(1, 1), QColor(10, 200, 10));
  EXPECT_EQ(Calls(from), (std::vector<std::string>{"GetPlayerAttributes", "GetAudioMute"}));
}

// "Type": the basic panel stores the resolution type; the admin panel shows the
// matching submenu when it may set resolutions, else neither.
struct TypeCase {
  const char* label;
  bool admin;
  bool allowed;
  int32_t type;
  int32_t resolutionType;  // after (starts 0; admin leaves it)
  bool hdmiVisible;        // admin only
  bool vgaVisible;
};

class TypeTest : public OutputSettingsTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeTest, OutputTypeAnswer) {
  const TypeCase& c = GetParam();
  WritePacked("UI/Default/FeatureSet.dat", c.allowed ? "<Functions Resolution=\"1\"/>" : "<Functions/>");
  setting_->setResolutionType(c.admin ? 1 : (c.type == 1 ? 1 : 0));
  const int32_t before = setting_->ResolutionType();
  FakeControllerScript script;
  script.answersByName["GetOutputType"] = Answer({{"Type", QVObj(c.type)}});
  Login(script);
  ControlPanelCore& panel = Panel(c.admin);
  ASSERT_EQ(panel.Switches().isAllowSetResolution, c.allowed);
  const size_t from = CallCount();
  ASSERT_EQ(panel.getOutputType(), 0);
  Drain();
  const auto calls = controller_->IssuedCalls();
  ASSERT_EQ(calls.size(), from + 1);
  EXPECT_EQ(calls[from].name, "GetOutputType");
  if (c.admin) {
    EXPECT_EQ(setting_->ResolutionType(), before);
    EXPECT_EQ(panel.Window()->menuHDMI()->isVisible(), c.hdmiVisible);
    EXPECT_EQ(panel.Window()->menuVGA()->isVisible(), c.vgaVisible);
  } else {
    EXPECT_EQ(setting_->ResolutionType(), c.resolutionType);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TypeTest,
                         ::testing::Values(TypeCase{"basic_hdmi", false, true, 1, 0, false, false},
                                           TypeCase{"basic_vga", false, true, 2, 1, false, false},
                                           TypeCase{"basic_other", false, true, 0, 1, false, false},
                                           TypeCase{"admin_hdmi", true, true, 1, 1, true, false},
                                           TypeCase{"admin_vga", true, true, 2, 1, false, true},
                                           TypeCase{"admin_not_allowed", true, false, 1, 1, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The answer's apply runs on the GUI thread; the controller's thread hands it over
// and goes on, so a GUI thread that waits for it without turning its loop (as the
// player's stop at exit does) is never stalled.
TEST_F(OutputSettingsTest, AnswersFromTheControllerThreadNeverWaitForTheGuiThread) {
  FakeControllerScript script;
  script.answerDelayMs = -1;
  script.answersByName["GetPlayerAttributes"] = Answer({{"Res", QVObj(int32_t{14})}, {"Volume", QVObj(int32_t{8})}});
  script.answersByName["GetResolution"] = Answer({{"Res", QVObj(int32_t{11})}});
  Login(script);
  ControlPanelCore& panel = Panel(false);
  setting_->setAutoRatio(true);
  setting_->setResolutionIndex(1);
  size_t asked = 0;
  for (const auto& call : controller_->IssuedCalls()) asked += call.withHandler ? 1 : 0;
  ASSERT_EQ(panel.getPlayerAttributes(), 0);
  ASSERT_EQ(panel.initRatio(), 0);
  controller_->ReleaseAnswers();
  // Blocks the GUI thread without turning its loop until both answers are through.
  ASSERT_TRUE(controller_->WaitAnswered(asked + 2, qvtest::kLongWaitMs));
  EXPECT_EQ(setting_->ResolutionIndex(), 1);
  Drain();
  EXPECT_EQ(setting_->ResolutionIndex(), 11);
  EXPECT_EQ(setting_->AspectRatio(), 2);
  EXPECT_EQ(panel.Volume_num(), 8);
  EXPECT_EQ(posts_, (std::vector<std::string>{"QV_Desktop_RTD1185_Res=14", "QV_Desktop_RTD1185_Res=11"}));
}

// An answer that arrives after its panel went is dropped on the GUI thread.
TEST_F(OutputSettingsTest, AnswerAfterThePanelWentIsDropped) {
  FakeControllerScript script;
  script.answerDelayMs = -1;
  script.answersByName["GetPlayerAttributes"] = Answer({{"Res", QVObj(int32_t{14})}});
  Login(script);
  ControlPanelCore& panel = Panel(false);
  setting_->setResolutionIndex(3);
  ASSERT_EQ(panel.getPlayerAttributes(), 0);
  basic_.reset();
  controller_->ReleaseAnswers();
  Drain();
  EXPECT_EQ(setting_->ResolutionIndex(), 3);
  EXPECT_TRUE(posts_.empty());
}

// The shell lets the panel go while the panel waits for a receiver's answer (an
// event of the loop the wait turns): the wait ends with the answer applied and the
// panel goes at the next turn of the GUI loop, not under its wait.
TEST_F(OutputSettingsTest, APanelLetGoDuringItsWaitedQuestionGoesAfterTheWait) {
  FakeControllerScript script;
  script.answerDelayMs = -1;
  script.answersByName["GetResolution"] = Answer({{"Res", QVObj(int32_t{11})}});
  Login(script);
  auto shell = std::make_shared<qvui::BasicPanelController>(PanelSeams());
  shell->ControlFeature(mirror_);
  ASSERT_NE(shell->PanelWindow(), nullptr);
  const std::weak_ptr<qvui::BasicPanelController> watch = shell;
  ControlPanelCore& panel = *shell;
  setting_->setResolutionIndex(3);
  GuiThread::Post([&] {
    shell.reset();
    controller_->ReleaseAnswers();
  });
  EXPECT_EQ(panel.getResolution(), 0);
  EXPECT_EQ(shell, nullptr);
  EXPECT_EQ(setting_->ResolutionIndex(), 11);
  EXPECT_FALSE(watch.expired());
  Drain();
  EXPECT_TRUE(watch.expired());
}

// The setup button: the output type, then the waited resolution; the menu opens
// with the answer applied.
TEST_F(OutputSettingsTest, SetupMenuOpensWithTheResolutionAnswerApplied) {
  for (bool admin : {false, true}) {
    SCOPED_TRACE(admin ? "admin" : "basic");
    WritePacked("UI/Default/FeatureSet.dat", "<Functions Resolution=\"1\"/>");
    setting_->setResolutionIndex(2);
    FakeControllerScript script;
    script.answerDelayMs = 30;
    script.answersByName["GetResolution"] = Answer({{"Res", QVObj(int32_t{admin ? 7 : 13})}});
    script.answersByName["GetOutputType"] = Answer({{"Type", QVObj(int32_t{1})}});
    if (controller_ == nullptr) Login(script);
    Script(script);
    ControlPanelCore& panel = Panel(admin);
    Drain();
    const size_t from = CallCount();
    QMenu* menu = panel.Window()->mysetupMenu();
    int shown = 0;
    int32_t indexWhenShown = 0;
    std::vector<std::string> markedWhenShown;
    bool hdmiWhenShown = false;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [&] {
      ++shown;
      indexWhenShown = setting_->ResolutionIndex();
      markedWhenShown = Marked(panel, ResolutionOutlets());
      hdmiWhenShown = panel.Window()->menuHDMI()->isVisible();
      QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
    });
    posts_.clear();
    panel.imSetup_Click();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(indexWhenShown, admin ? 7 : 13);
    EXPECT_EQ(markedWhenShown, std::vector<std::string>{admin ? "menu1080I_50HZ" : "menu1280X800"});
    if (admin) {
      EXPECT_TRUE(hdmiWhenShown);
    }
    EXPECT_TRUE(panel.m_bRefreshSetting());
    const auto calls = controller_->IssuedCalls();
    ASSERT_EQ(calls.size(), from + 2);
    EXPECT_EQ(calls[from].name, "GetOutputType");
    EXPECT_EQ(calls[from + 1].name, "GetResolution");
    EXPECT_EQ(Modals(), 0u);
    // Asked, not chosen: nothing reaches the core.
    EXPECT_THAT(posts_, ::testing::IsEmpty());
  }
}

// A receiver that never answers: the waits end at the panel's bound with the
// alert, and no menu opens; the session's end (the controller reports it) ends
// them at once, and the session's own alert says what happened: none here.
struct SilentCase {
  const char* label;
  bool admin;
  bool loseConnection;
  int answerDelayMs;  // -2 never; -1 held
  size_t issued;      // questions sent
  size_t alerts;      // the panel's alerts
};

class SilentReceiverTest : public OutputSettingsTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentReceiverTest, SetupShowsTheErrorAndNoMenu) {
  const SilentCase& c = GetParam();
  commandWait_ = c.loseConnection ? qvtest::kLongWaitSeconds : 0.5;
  FakeControllerScript script;
  script.answerDelayMs = c.answerDelayMs;
  Login(script);
  ControlPanelCore& panel = Panel(c.admin);
  const size_t from = CallCount();
  int shown = 0;
  QMenu* menu = panel.Window()->mysetupMenu();
  QObject::connect(menu, &QMenu::aboutToShow, menu, [&] {
    ++shown;
    QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
  });
  if (c.loseConnection) {
    // Once the question is out, the session ends: the controller reports its end.
    ASSERT_TRUE(GuiThread::Post([this, from] {
      ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return CallCount() > from; }, uitest::kWaitSeconds));
      apptest::FakePlaybackController* controller = controller_;
      controller->WithDelegate([controller](QVPBCGUIDelegate* delegate) {
        Map info;
      if (delegate != nullptr) delegate->OnPBCStatusChanged(controller, kQVFeatureState_Stopped, info);
      });
    }));
  }
  panel.imSetup_Click();
  if (c.loseConnection) {
    EXPECT_EQ(server_->ConnectStatus(), 1);
  }
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(Modals(), c.alerts);
  EXPECT_EQ(CallCount() - from, c.issued);
}

INSTANTIATE_TEST_SUITE_P(Table, SilentReceiverTest,
                         ::testing::Values(SilentCase{"basic_bound", false, false, -2, 2, 1},
                                           SilentCase{"admin_bound", true, false, -2, 1, 1},
                                           SilentCase{"basic_session_ended", false, true, -1, 2, 0},
                                           SilentCase{"admin_session_ended", true, true, -1, 1, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// Marks follow the settings' events: replayed when the window is made, moved on
// change, none for a value out of range; "Auto" beside the derived ratio.
TEST_F(OutputSettingsTest, MarksFollowTheSettings) {
  for (bool admin : {false, true}) {
    SCOPED_TRACE(admin ? "admin" : "basic");
    setting_->setResolutionIndex(9);
    setting_->setAspectRatio(3);
    setting_->setAutoRatio(true);
    ControlPanelCore& panel = Panel(admin);
    EXPECT_EQ(Marked(panel, ResolutionOutlets()), std::vector<std::string>{"menu1080P_50HZ"});
    EXPECT_EQ(Marked(panel, RatioOutlets()), (std::vector<std::string>{"menuAutoRatio", "menu16_10"}));
    setting_->setResolutionIndex(15);
    setting_->setAspectRatio(1);
    EXPECT_EQ(Marked(panel, ResolutionOutlets()), std::vector<std::string>{"menu1366X768"});
    EXPECT_EQ(Marked(panel, RatioOutlets()), (std::vector<std::string>{"menuAutoRatio", "menuPanScan"}));
    setting_->setResolutionIndex(16);
    setting_->setAspectRatio(0);
    setting_->setAutoRatio(false);
    EXPECT_TRUE(Marked(panel, ResolutionOutlets()).empty());
    EXPECT_TRUE(Marked(panel, RatioOutlets()).empty());
    setting_->setResolutionIndex(1);
    EXPECT_EQ(Marked(panel, ResolutionOutlets()), std::vector<std::string>{"menuNTSC"});
  }
}

// Restore: the stored settings posted to the core in order, and the display mode
// given to the screen mirror; nothing with AutoSave off.
struct RestoreCase {
  const char* label;
  bool autoSave;
  bool fileShare;
  int32_t profile;
  int32_t bitRate;
  int32_t mirrorDisplay;
  std::vector<std::string> posts;
};

class RestoreTest : public OutputSettingsTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, PostsInOrder) {
  const RestoreCase& c = GetParam();
  setting_->setAutoSave(c.autoSave);
  setting_->m_bFileShareEnable = c.fileShare;
  setting_->m_FileSharePinCode = QStringLiteral("4711");
  setting_->m_iFPSConstraint = 24;
  setting_->m_iEO_ProfileIdx = c.profile;
  setting_->m_iEO_BitRate = c.bitRate;
  setting_->m_bDisableOverlayBlending = true;
  setting_->setRemoteCursorEnable(false);
  setting_->setAutoAdj(true);
  qvui::ControlPanelSeams seams = PanelSeams();
  // Two screens, so that the screen check keeps a stored second display.
  seams.screenCount = [] { return 2; };
  basic_ = std::make_unique<qvui::BasicPanelController>(seams);
  basic_->ControlFeature(mirror_);
  // (Without a virtual display the feature hand-over puts both back to 0.)
  setting_->setMirrorMode(0);
  setting_->setMirrorDisplay(c.mirrorDisplay);
  posts_.clear();
  ASSERT_NE(basic_->PanelWindow(), nullptr);
  EXPECT_EQ(posts_, c.posts);
  EXPECT_EQ(mirror_->CurrentDisplayID(), c.autoSave && c.mirrorDisplay != 0 ? 1 : 0);
  // The admin panel restores nothing.
  posts_.clear();
  Panel(true);
  EXPECT_TRUE(posts_.empty());
}

const char kTail[] = "QV_Desktop_Config_Overlay_Blending=false";

INSTANTIATE_TEST_SUITE_P(
    Table, RestoreTest,
    ::testing::Values(
        RestoreCase{"off", false, true, 2, 500, 1, {}},
        RestoreCase{"profile0_no_rate",
                    true,
                    false,
                    0,
                    0,
                    0,
                    {"QV_FT_Enable=false", "QV_Feature_Video_FPS=24",
                     "QV_VS_VideoEncoder_OptionSet_OEM={QV_VS_VideoEncoder_Option_Flags:0}", kTail,
                     "QV_Desktop_Config_Cursor_Blending=true", "QV_Desktop_Auto_Adjust=true"}},
        RestoreCase{"profile0_rate",
                    true,
                    false,
                    0,
                    -1,
                    0,
                    {"QV_FT_Enable=false", "QV_Feature_Video_FPS=24",
                     "QV_VS_VideoEncoder_OptionSet_OEM={QV_VS_VideoEncoder_Option_BitRate:-1,"
                     "QV_VS_VideoEncoder_Option_Flags:2}",
                     kTail, "QV_Desktop_Config_Cursor_Blending=true", "QV_Desktop_Auto_Adjust=true"}},
        RestoreCase{"profile1_file_share",
                    true,
                    true,
                    1,
                    0,
                    0,
                    {"QV_FT_Enable=true", "QV_Desktop_Password=4711", "QV_Desktop_Enable=false", "QV_Feature_Video_FPS=24",
                     "QV_VS_VideoEncoder_OptionSet_OEM={QV_VS_VideoEncoder_Option_Flags:16384,"
                     "QV_VS_VideoEncoder_Option_Profile:1}",
                     kTail, "QV_Desktop_Config_Cursor_Blending=true", "QV_Desktop_Auto_Adjust=true"}},
        RestoreCase{"profile4_rate_second_display",
                    true,
                    false,
                    4,
                    2000,
                    1,
                    {"QV_FT_Enable=false", "QV_Feature_Video_FPS=24",
                     "QV_VS_VideoEncoder_OptionSet_OEM={QV_VS_VideoEncoder_Option_BitRate:2000,"
                     "QV_VS_VideoEncoder_Option_Flags:16386,QV_VS_VideoEncoder_Option_Profile:4}",
                     kTail, "QV_Desktop_Config_Cursor_Blending=true", "mirror:QV_Desktop_Extended=false",
                     "mirror:QV_Desktop_MirrorMain=false", "QV_Desktop_Auto_Adjust=true"}},
        RestoreCase{"profile5_no_profile_key",
                    true,
                    false,
                    5,
                    0,
                    0,
                    {"QV_FT_Enable=false", "QV_Feature_Video_FPS=24",
                     "QV_VS_VideoEncoder_OptionSet_OEM={QV_VS_VideoEncoder_Option_Flags:16384}", kTail,
                     "QV_Desktop_Config_Cursor_Blending=true", "QV_Desktop_Auto_Adjust=true"}}),
    [](const auto& info) { return std::string(info.param.label); });

// The option set restored reaches the encoder's configuration as a whole set.
TEST_F(OutputSettingsTest, RestoredOptionSetReachesTheEncoderConfiguration) {
  VSVideoEncoderx264Configuration encoder(&manager_);
  setting_->setAutoSave(true);
  setting_->m_iEO_ProfileIdx = 3;
  setting_->m_iEO_BitRate = 1500;
  Panel(false);
  Map set = encoder.CopyOptionSet(QV_VS_VideoEncoder_OptionSet_OEM);
  EXPECT_EQ(set[QV_VS_VideoEncoder_Option_Flags].ToUInt32(), 0x4002u);
  EXPECT_EQ(set[QV_VS_VideoEncoder_Option_Profile].ToInt32(), 3);
  EXPECT_EQ(set[QV_VS_VideoEncoder_Option_BitRate].ToInt32(), 1500);
}

// The aspect code of the shared screen, on Xvfb monitors (Qt follows RandR
// monitors there): the primary screen, or the second with a second display chosen.
struct ScreenCase {
  const char* label;
  int32_t width;  // the primary monitor
  int32_t height;
  int32_t secondWidth;  // 0: no second monitor
  int32_t secondHeight;
  int32_t mirrorDisplay;
  int32_t code;
};

class ScreenRatioTest : public uitest::XcbTestAppOn<OutputSettingsTest>,
                        public ::testing::WithParamInterface<ScreenCase> {
 protected:
  void SetUp() override {
    const ScreenCase& c = GetParam();
    if (qvtest::XvfbServer* server = qvtest::XvfbServer::Shared()) {
      client_ = std::make_unique<qvtest::X11TestClient>(server->display());
      if (client_->ok()) {
        client_->SetMonitor("MON-A", DisplayRect{0, 0, c.width, c.height}, true, true);
        if (c.secondWidth != 0) {
          client_->SetMonitor("MON-B", DisplayRect{c.width, 0, c.secondWidth, c.secondHeight}, false, false);
        }
        client_->Sync();
      }
    }
    uitest::XcbTestAppOn<OutputSettingsTest>::SetUp();
  }
  void TearDown() override {
    uitest::XcbTestAppOn<OutputSettingsTest>::TearDown();
    if (client_ != nullptr && client_->ok()) client_->Reset();
    client_.reset();
  }
  std::unique_ptr<qvtest::X11TestClient> client_;
};

TEST_P(ScreenRatioTest, CodeOfTheSharedScreen) {
  const ScreenCase& c = GetParam();
  ASSERT_TRUE(client_ != nullptr && client_->ok());
  ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, c.width, c.height));
  ASSERT_EQ(QGuiApplication::screens().size(), c.secondWidth != 0 ? 2 : 1);
  ControlPanelCore& panel = Panel(false);
  // (Without a virtual display the feature hand-over puts both back to 0.)
  setting_->setMirrorMode(0);
  setting_->setMirrorDisplay(c.mirrorDisplay);
  std::string screens;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    screens += std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
               std::to_string(g.height()) + "@" + std::to_string(screen->devicePixelRatio()) + "; ";
  }
  EXPECT_EQ(panel.GetTxAspectRatio(), c.code) << screens;
  // "Auto" stores the code.
  setting_->setAspectRatio(1);
  panel.setAutoRatio();
  EXPECT_TRUE(setting_->AutoRatio());
  EXPECT_EQ(setting_->AspectRatio(), c.code);
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenRatioTest,
                         ::testing::Values(ScreenCase{"s1024x768", 1024, 768, 0, 0, 0, 2},
                                           ScreenCase{"s1280x800", 1280, 800, 0, 0, 0, 3},
                                           ScreenCase{"s2880x1800", 2880, 1800, 0, 0, 0, 3},
                                           ScreenCase{"s1920x1080", 1920, 1080, 0, 0, 0, 4},
                                           ScreenCase{"s1366x768", 1366, 768, 0, 0, 0, 4},
                                           ScreenCase{"second_1280x800", 1920, 1080, 1280, 800, 1, 3},
                                           ScreenCase{"second_chosen_missing", 1920, 1080, 0, 0, 1, 2},
                                           ScreenCase{"second_not_chosen", 1920, 1080, 1024, 768, 0, 4}),
                         [](const auto& info) { return std::string(info.param.label); });

// Read back on X: with the setup menu open on the resolution the receiver
// reported, the triangle stands at that item of its submenu and at no other.
using OutputMenuXTest = uitest::XcbTestAppOn<OutputSettingsTest>;

TEST_F(OutputMenuXTest, ReadBackShowsTheMarkAtTheReportedResolution) {
  QImage mark(12, 12, QImage::Format_ARGB32);
  mark.fill(QColor(255, 0, 0));
  WriteImage("UI/Default/Menu/Mark.png", mark);
  FakeControllerScript script;
  script.answersByName["GetResolution"] = Answer({{"Res", QVObj(int32_t{13})}});
  Login(script);
  ControlPanelCore& panel = Panel(false);
  ASSERT_EQ(panel.getResolution(), 0);
  ControlPanelWindow* window = panel.Window();
  QMenu* setup = window->mysetupMenu();
  QMenu* vga = window->Submenu(QStringLiteral("menuVGA"));
  ASSERT_NE(vga, nullptr);
  setup->popup(QPoint(10, 10));
  vga->popup(QPoint(setup->sizeHint().width() + 20, 10));
  auto row = [vga](QAction* item) {
    const QRect local = vga->actionGeometry(item);
    return QRect(vga->mapToGlobal(local.topLeft()), local.size());
  };
  const QRgb red = qRgb(255, 0, 0);
  double marked = 0;
  double other = 1;
  // Paints land asynchronously: wait until the marked row shows the triangle.
  RunLoopWaitUntil(
      false,
      [&] {
        if (vga->windowHandle() == nullptr || !vga->windowHandle()->isExposed()) return false;
        marked = uitest::ShareOfColour(uitest::ScreenProbe(row(window->menu1280X800())), red);
        other = uitest::ShareOfColour(uitest::ScreenProbe(row(window->menu1024X768())), red) +
                uitest::ShareOfColour(uitest::ScreenProbe(row(window->menu800X600())), red);
        return marked > 0.02 && other == 0;
      },
      uitest::kWaitSeconds);
  EXPECT_GT(marked, 0.02);
  EXPECT_EQ(other, 0);
  // The current-mode title row: red text, no mark.
  const QRect titleLocal = setup->actionGeometry(window->menuCurrentMode());
  const QRect title(setup->mapToGlobal(titleLocal.topLeft()), titleLocal.size());
  double titleRed = 0;
  RunLoopWaitUntil(
      false,
      [&] {
        titleRed = uitest::ShareOfColour(uitest::ScreenProbe(title), red, 40);
        return titleRed > 0.01;
      },
      uitest::kWaitSeconds);
  EXPECT_GT(titleRed, 0.01) << "the current-mode title in red";
  vga->close();
  setup->close();
}

// The size rule alone, including sizes no test monitor takes.
TEST(AspectCodeOfSizeTest, Table) {
  struct Size {
    int32_t width;
    int32_t height;
    int32_t code;
  };
  for (const Size& s : {Size{0, 0, 2}, Size{1024, 768, 2}, Size{1027, 768, 2}, Size{1280, 800, 3}, Size{1290, 800, 3},
                        Size{1920, 1200, 3}, Size{1920, 1080, 4}, Size{800, 601, 4}}) {
    EXPECT_EQ(ReceiverOutputSettings::AspectCodeOfSize(s.width, s.height), s.code) << s.width << "x" << s.height;
  }
}

}  // namespace
}  // namespace output_settings_test

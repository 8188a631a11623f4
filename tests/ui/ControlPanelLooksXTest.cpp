// The windows' image buttons as the test's X server shows them, dressed from the
// shipped resources: a button the window keeps disabled shows its disabled look
// (play and stop while a presentation starts or stops, the annotator without its
// program, Connect and Exit of the discovery window, the discovery window's
// refresh (a glyph without an image) in typed-address mode, the Wi-Fi window's
// refresh), and the setup menu after a presentation shows its own first item, not
// the presenting menu's red title row.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLatin1String>
#include <QList>
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/OVCServer.h"
#include "app/OVCServerOptions.h"
#include "app/UserDefaults.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "core/RunLoopWaitUntil.h"
#include "pairing/WifiPairingDataStore.h"
#include "platform/ResourceFolder.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/FakeShellHost.h"
#include "support/app/ScriptedReceiverFacade.h"
#include "support/kit/KitTime.h"
#include "support/ui/ScreenProbe.h"
#include "ui/AdminControlPanel.h"
#include "ui/AdminControlPanelController.h"
#include "ui/BasicPanel.h"
#include "ui/BasicPanelController.h"
#include "ui/ControlPanelWindow.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/ServerWindowsRig.h"
#include "ui/SkinTestRig.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingPanelController.h"
#include "ui/XcbTestApp.h"

namespace control_panel_looks_x_test {
namespace {

using uitest::kWaitSeconds;

constexpr char kSelfId[] = "looks-self";

QImage Shipped(const QString& relative) {
  const QImage image(QStringLiteral(QV_TEST_BUILD_RESOURCE_DIR "/") + relative);
  EXPECT_FALSE(image.isNull()) << relative.toStdString();
  return image;
}

bool Exposed(QWidget* window) {
  return RunLoopWaitUntil(
      false,
      [&] { return window->isVisible() && window->windowHandle() != nullptr && window->windowHandle()->isExposed(); },
      kWaitSeconds);
}

// A strip at the middle of the button's left edge: the button's own colour there,
// beside its symbol, its title and the busy indicator over Connect.
QRect LeftStrip(const QWidget* button) {
  const int width = std::max(2, button->width() / 8);
  return QRect(1, button->height() / 2 - 1, width, 3);
}

// The colour |look| (drawn over the whole button) gives the strip.
QRgb StripColour(const QWidget* button, const QImage& look) {
  const QRect strip = LeftStrip(button);
  const QPoint centre = strip.center();
  return look.pixel(centre.x() * look.width() / button->width(), centre.y() * look.height() / button->height());
}

// Whether the screen comes to show |look| on |button| (drawing lands later).
bool ShowsLook(QWidget* button, const QImage& look) {
  if (look.isNull()) return false;
  const QRect strip = LeftStrip(button);
  const QRect global(button->mapToGlobal(strip.topLeft()), strip.size());
  const QRgb colour = StripColour(button, look);
  return RunLoopWaitUntil(
      false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(global), colour, 8) > 0.9; }, kWaitSeconds);
}

// ---- The control panels ----

class PanelLooksRig : public uitest::ServerWindowsRig {
 protected:
  PanelLooksRig() : ServerWindowsRig(kSelfId) {}
  void SetUp() override {
    ServerWindowsRig::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
    // Starting and stopping last until the test reports their end, however long
    // the screen takes to show them.
    OVCServerOptions options = apptest::FakeControllerServerOptions();
    options.startRunWaitSeconds = qvtest::kLongWaitSeconds;
    options.stopEndWaitSeconds = qvtest::kLongWaitSeconds;
    server_ = OVCServer::Create(player_.get(), options);
    shell_.adminPanel = [this] {
      return std::shared_ptr<::AdminControlPanelController>(std::shared_ptr<void>(), admin_.get());
    };
  }
  void ReleaseWindows() override {
    basic_.reset();
    admin_.reset();
  }

  // Logged in; for the admin panel, in conference control with this client as its
  // administrator (the receiver lists only this client).
  void LogIn(bool admin) {
    apptest::FakeControllerScript script;
    Map list;
    list["j0"] = QVObj(std::string(kSelfId));
    script.answersByName["GetJoinerList"] = list;
    script.answersByName["QV_PBC_CMD_Set_Attributes"] = Map();
    Login(script, 0x10003);
    if (HasFatalFailure() || !admin) return;
    ASSERT_GE(server_->EnableConferenceControl(QStringLiteral("admin-3"), QStringLiteral("pw-3")), 0);
    ASSERT_EQ(server_->CurrentControlMode(), 1);
  }

  // The annotator program beside the panels, or none.
  void PlaceAnnotator(bool present) {
    const std::filesystem::path folder = std::filesystem::path(root_) / "bin";
    std::filesystem::create_directories(folder);
    const std::string program = (folder / qvui::ControlPanelCore::kAnnotatorName).string();
    if (!present) {
      std::filesystem::remove(program);
      return;
    }
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  }

  // The panel of the kind asked for (made before the login, so that it hears the
  // login's statuses).
  qvui::ControlPanelCore& Make(bool admin) {
    if (admin) {
      admin_ = std::make_unique<qvui::AdminControlPanelController>(PanelSeams());
      admin_->ControlFeature(mirror_);
      return *admin_;
    }
    basic_ = std::make_unique<qvui::BasicPanelController>(PanelSeams());
    basic_->ControlFeature(mirror_);
    return *basic_;
  }
  // The panel made last, on the screen.
  void ShowMade() {
    QWidget* window = nullptr;
    if (admin_ != nullptr) {
      admin_->showWindow();
      window = admin_->Panel();
    } else {
      basic_->showWindow();
      window = basic_->Panel();
    }
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(Exposed(window));
  }
  qvui::ControlPanelCore& Show(bool admin) {
    qvui::ControlPanelCore& panel = Make(admin);
    ShowMade();
    return panel;
  }

  static QString Playback(bool admin, const char* file) {
    return (admin ? QStringLiteral("UI/Default/AdminPanel/Playback/") : QStringLiteral("UI/Default/Playback/")) +
           QLatin1String(file);
  }

  std::unique_ptr<qvui::BasicPanelController> basic_;
  std::unique_ptr<qvui::AdminControlPanelController> admin_;
};

using PanelLooksXTest = uitest::XcbTestAppOn<PanelLooksRig>;

// While this client's presentation starts and while it stops, play and stop do
// nothing: both show their disabled looks; running and idle give them back.
class WaitingLooksXTest : public PanelLooksXTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WaitingLooksXTest, PlayAndStopLookDisabledWhileStartingAndStopping) {
  const bool admin = GetParam();
  qvui::ControlPanelCore& panel = Make(admin);
  ASSERT_NO_FATAL_FAILURE(LogIn(admin));
  ASSERT_NO_FATAL_FAILURE(ShowMade());
  ControlPanelWindow* window = panel.Window();
  ASSERT_NE(window, nullptr);
  CustomShapeButton* play = window->imPlay();
  CustomShapeButton* stop = window->imStop();
  ASSERT_EQ(panel.m_CurrentFeatureState(), 5);
  EXPECT_TRUE(ShowsLook(play, Shipped(Playback(admin, "Play.png")))) << "idle play";
  EXPECT_TRUE(ShowsLook(stop, Shipped(Playback(admin, "Stop_D.png")))) << "idle stop";

  panel.PlayClick();
  ASSERT_EQ(panel.m_CurrentFeatureState(), 1);
  EXPECT_FALSE(play->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_TRUE(ShowsLook(play, Shipped(Playback(admin, "Play_D.png")))) << "play while starting";
  EXPECT_TRUE(ShowsLook(stop, Shipped(Playback(admin, "Stop_D.png")))) << "stop while starting";

  Report(1002);
  ASSERT_EQ(panel.m_CurrentFeatureState(), 2);
  EXPECT_TRUE(ShowsLook(play, Shipped(Playback(admin, "Pause.png")))) << "running";
  EXPECT_TRUE(ShowsLook(stop, Shipped(Playback(admin, "Stop.png")))) << "running";

  panel.StopClick();
  ASSERT_EQ(panel.m_CurrentFeatureState(), 4);
  EXPECT_FALSE(play->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_TRUE(ShowsLook(play, Shipped(Playback(admin, "Pause_D.png")))) << "pause while stopping";
  EXPECT_TRUE(ShowsLook(stop, Shipped(Playback(admin, "Stop_D.png")))) << "stop while stopping";

  Report(1004);
  ASSERT_EQ(panel.m_CurrentFeatureState(), 5);
  EXPECT_TRUE(play->isEnabled());
  EXPECT_TRUE(ShowsLook(play, Shipped(Playback(admin, "Play.png")))) << "idle again";
}

INSTANTIATE_TEST_SUITE_P(Panels, WaitingLooksXTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Admin" : "Basic"); });

// The annotator without its program is disabled, and looks it.
TEST_F(PanelLooksXTest, AnnotatorWithoutItsProgramLooksDisabled) {
  for (const bool admin : {false, true}) {
    SCOPED_TRACE(admin ? "admin" : "basic");
    const QString folder = admin ? QStringLiteral("UI/Default/AdminPanel/Buttons/") : QStringLiteral("UI/Default/Buttons/");
    PlaceAnnotator(true);
    CustomShapeButton* annotator = Show(admin).Window()->imAnnotator();
    ASSERT_TRUE(annotator->isEnabled());
    EXPECT_TRUE(ShowsLook(annotator, Shipped(folder + "annotator.png"))) << "with its program";
    ReleaseWindows();

    PlaceAnnotator(false);
    annotator = Show(admin).Window()->imAnnotator();
    ASSERT_FALSE(annotator->isEnabled());
    const QImage disabled = Shipped(folder + "annotator_D.png");
    ASSERT_NE(StripColour(annotator, disabled), StripColour(annotator, Shipped(folder + "annotator.png")));
    EXPECT_TRUE(ShowsLook(annotator, disabled)) << "without its program";
    ReleaseWindows();
  }
}

// The first row of |menu| that shows, on the screen.
QImage FirstRowOnScreen(QMenu* menu) {
  QAction* first = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->isVisible() && !action->isSeparator()) {
      first = action;
      break;
    }
  }
  EXPECT_NE(first, nullptr);
  if (first == nullptr) return QImage();
  const QRect row = menu->actionGeometry(first);
  return uitest::ScreenProbe(QRect(menu->mapToGlobal(row.topLeft()), row.size()));
}

// Whether the screen shows |window|'s own picture of itself now.
bool ScreenShowsNow(QWidget* window) {
  const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  return !drawn.isNull() && uitest::ScreenProbe(QRect(window->mapToGlobal(QPoint(0, 0)), window->size())) == drawn;
}

// The share of the presenting menu's red title in |menu|'s first row, once the menu
// is on the screen: waited for until the red comes when |red|, else until the
// screen shows the menu's own picture. A popup that a busy X server closed again
// is opened again.
double RedInFirstRow(QMenu* menu, bool red) {
  double share = 0;
  const bool measured = RunLoopWaitUntil(
      false,
      [&] {
        if (!menu->isVisible()) {
          menu->popup(QPoint(40, 40));
          return false;
        }
        if (menu->windowHandle() == nullptr || !menu->windowHandle()->isExposed()) return false;
        if (!red && !ScreenShowsNow(menu)) return false;
        share = uitest::ShareOfColour(FirstRowOnScreen(menu), qRgb(255, 0, 0), 40);
        return !red || share > 0.01;
      },
      kWaitSeconds);
  EXPECT_TRUE(measured || red) << "the menu did not come to the screen";
  menu->hide();
  return share;
}

// After a presentation the idle setup menu's first row shows its own item; the
// next presentation's menu shows the red title row again.
TEST_F(PanelLooksXTest, IdleMenuAfterAPresentationShowsItsOwnFirstRow) {
  qvui::ControlPanelCore& panel = Make(false);
  ASSERT_NO_FATAL_FAILURE(LogIn(false));
  ASSERT_NO_FATAL_FAILURE(ShowMade());
  QMenu* menu = panel.Window()->mysetupMenu();
  for (int presentation = 0; presentation < 2; ++presentation) {
    SCOPED_TRACE(presentation);
    panel.PlayClick();
    Report(1002);
    ASSERT_EQ(panel.m_CurrentFeatureState(), 2);
    ASSERT_TRUE(panel.Window()->menuCurrentMode()->isVisible());
    EXPECT_GT(RedInFirstRow(menu, true), 0.01) << "the presenting menu's title row";
    panel.StopClick();
    Report(1004);
    ASSERT_EQ(panel.m_CurrentFeatureState(), 5);
    ASSERT_FALSE(panel.Window()->menuCurrentMode()->isVisible());
    EXPECT_LT(RedInFirstRow(menu, false), 0.001) << "the idle menu's first row shows the title row";
  }
}

// ---- The discovery window ----

class DiscoveryLooksRig : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
    facade_ = std::make_shared<apptest::ScriptedReceiverFacade>();
  }
  void TearDown() override {
    discovery_.reset();
    SkinTestRig::TearDown();
  }
  std::shared_ptr<apptest::ScriptedReceiverFacade> facade_;
  std::unique_ptr<qvui::DiscoveryPanelController> discovery_;
};

using DiscoveryLooksXTest = uitest::XcbTestAppOn<DiscoveryLooksRig>;

// Connect while a login is on its way, and Exit while the shell keeps the window
// disabled, show their disabled looks.
TEST_F(DiscoveryLooksXTest, ConnectAndExitLookDisabledWhileDisabled) {
  discovery_ = std::make_unique<qvui::DiscoveryPanelController>(facade_, AppSetting::defaultSetting());
  discovery_->showWindow();
  QWidget* window = discovery_->Panel();
  ASSERT_TRUE(Exposed(window));
  auto* connect = window->findChild<CustomShapeButton*>(QStringLiteral("btnLogin"));
  auto* exit = window->findChild<CustomShapeButton*>(QStringLiteral("Exit"));
  ASSERT_TRUE(connect != nullptr && exit != nullptr);
  const QString buttons = QStringLiteral("UI/Default/Connection Window/Buttons/");
  EXPECT_TRUE(ShowsLook(connect, Shipped(buttons + "Connect.png")));
  EXPECT_TRUE(ShowsLook(exit, Shipped(buttons + "Exit_Button.png")));

  std::unique_ptr<BelongingsRecordApple> receiver = std::make_unique<BelongingsRecordApple>();
  receiver->setM_Name(QStringLiteral("A"));
  receiver->setM_Address(QStringLiteral("10.0.0.1"));
  receiver->setM_CommWay(1);
  receiver->setM_Attr(1);
  receiver->setM_DiscoveringState(1);
  facade_->ReportFound(receiver.get());
  ASSERT_TRUE(RunLoopWaitUntil(
      false,
      [&] { return window->findChild<QComboBox*>(QStringLiteral("selectServer"))->count() == 1; }, kWaitSeconds));
  apptest::ScriptedReceiverFacade::Answers answers;
  answers.holdLogins = true;
  facade_->SetAnswers(answers);
  connect->click();
  ASSERT_TRUE(facade_->LoginHeld());
  ASSERT_FALSE(connect->isEnabled());
  EXPECT_TRUE(ShowsLook(connect, Shipped(buttons + "Connect_D.png"))) << "Connect during the login";
  ASSERT_TRUE(facade_->AnswerHeldLogin(4));
  EXPECT_TRUE(ShowsLook(connect, Shipped(buttons + "Connect.png"))) << "Connect after the login";

  discovery_->PanelWindow()->setEnable(false);
  ASSERT_FALSE(exit->isEnabled());
  EXPECT_TRUE(ShowsLook(exit, Shipped(buttons + "Exit_Button_D.png"))) << "Exit in a disabled window";
  EXPECT_TRUE(ShowsLook(connect, Shipped(buttons + "Connect_D.png"))) << "Connect in a disabled window";
  discovery_->PanelWindow()->setEnable(true);
  EXPECT_TRUE(ShowsLook(exit, Shipped(buttons + "Exit_Button.png")));
}

// How far the brightest pixel of |button|'s place on the screen stands above the
// darkest (grey levels): the refresh glyph over the window's background.
int GlyphLift(QWidget* button) {
  const QImage shown = uitest::ScreenProbe(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
  int low = 255;
  int high = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const int grey = qGray(shown.pixel(x, y));
      low = std::min(low, grey);
      high = std::max(high, grey);
    }
  }
  return high - low;
}

// Refresh has no image of its own, only its arrow: disabled in typed-address
// mode, the arrow shows greyed (still there, far dimmer); back to the list, as
// bright as before.
TEST_F(DiscoveryLooksXTest, RefreshLooksDisabledInTypedAddressMode) {
  discovery_ = std::make_unique<qvui::DiscoveryPanelController>(facade_, AppSetting::defaultSetting());
  discovery_->showWindow();
  QWidget* window = discovery_->Panel();
  ASSERT_TRUE(Exposed(window));
  auto* refresh = window->findChild<CustomShapeButton*>(QStringLiteral("m_btnRefresh"));
  auto* typed = window->findChild<QCheckBox*>(QStringLiteral("enableIPButton"));
  ASSERT_TRUE(refresh != nullptr && typed != nullptr);
  ASSERT_TRUE(refresh->isVisible() && refresh->isEnabled());
  ASSERT_TRUE(refresh->image().isNull()) << "the refresh button has an image of its own";
  int enabled = 0;
  ASSERT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        enabled = GlyphLift(refresh);
        return enabled >= 60;
      },
      kWaitSeconds))
      << "no arrow on the refresh button; lift " << enabled;

  typed->click();
  ASSERT_TRUE(typed->isChecked());
  ASSERT_FALSE(refresh->isEnabled());
  int lift = 0;
  EXPECT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        lift = GlyphLift(refresh);
        return lift <= enabled * 6 / 10 && lift >= enabled / 5;
      },
      kWaitSeconds))
      << "the disabled arrow's lift " << lift << " against the enabled one's " << enabled;

  typed->click();
  ASSERT_FALSE(typed->isChecked());
  ASSERT_TRUE(refresh->isEnabled());
  EXPECT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        lift = GlyphLift(refresh);
        return lift >= enabled * 9 / 10;
      },
      kWaitSeconds))
      << "the arrow's lift " << lift << " back in the list's mode, " << enabled << " before";
}

// ---- The Wi-Fi pairing window ----

class WifiLooksRig : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
    facade_ = std::make_shared<apptest::ScriptedReceiverFacade>();
    defaults_ = std::make_shared<UserDefaults>(QString::fromStdString(root_ + "/pairing-defaults.conf"));
    AppSetting::defaultSetting()->setJoinerID(QStringLiteral("joiner-7"));
  }
  void TearDown() override {
    controller_.reset();
    SkinTestRig::TearDown();
  }

  qvui::WifiPairingPanelController& Open() {
    qvui::WifiPairingPanelOptions options;
    options.facade = facade_;
    options.setting = AppSetting::defaultSetting();
    shell_.mode = QStringLiteral("Regular");
    shell_.quit = [](int) {};
    shell_.terminateWifiUtility = [] {};
    options.shell = &shell_;
    options.makeDiscoveryFlow = [] { return nullptr; };
    WifiPairingDataStore::Options store;
    store.userDefaults = defaults_;
    options.store = store;
    controller_ = std::make_unique<qvui::WifiPairingPanelController>(QStringLiteral("WifiPairingPanel"),
                                                                      std::move(options));
    controller_->PanelWindow();
    return *controller_;
  }

  std::shared_ptr<apptest::ScriptedReceiverFacade> facade_;
  std::shared_ptr<UserDefaults> defaults_;
  apptest::FakeShellHost shell_;
  std::unique_ptr<qvui::WifiPairingPanelController> controller_;
};

using WifiLooksXTest = uitest::XcbTestAppOn<WifiLooksRig>;

// The access-point refresh, disabled while the LAN probe it started has not begun,
// shows its disabled look; the probe's begin gives it back. (The window's first
// probe, at its showing, comes with the standby scene, which enables the button
// again; the user's next refresh is the one that waits.)
TEST_F(WifiLooksXTest, RefreshLooksDisabledWhileItsProbeStarts) {
  qvui::WifiPairingPanelController& controller = Open();
  controller.showWindow();
  WifiPairingPanel* panel = controller.PanelWindow();
  ASSERT_TRUE(Exposed(panel));
  ASSERT_EQ(controller.m_ProbeState(), qvui::WifiPairingPanelController::kProbing);
  // The first probe ends: its report comes from the reporting thread.
  std::thread([this] { facade_->ReportStatus(5); }).join();
  ASSERT_TRUE(RunLoopWaitUntil(
      false, [&] { return controller.m_ProbeState() == qvui::WifiPairingPanelController::kProbeIdle; },
      kWaitSeconds));
  CustomShapeButton* refresh = panel->imWifiRefresh;
  const QString folder = QStringLiteral("UI/Default/PairingWindow/");
  ASSERT_TRUE(refresh->isEnabled());
  EXPECT_TRUE(ShowsLook(refresh, Shipped(folder + "Refresh.png")));

  controller.imWifiRefresh_Click();
  ASSERT_EQ(controller.m_ProbeState(), qvui::WifiPairingPanelController::kProbing);
  ASSERT_FALSE(refresh->isEnabled());
  EXPECT_TRUE(ShowsLook(refresh, Shipped(folder + "Refresh_D.png"))) << "refresh while its probe starts";
  facade_->ReportStatus(3);
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return refresh->isEnabled(); }, kWaitSeconds));
}

}  // namespace
}  // namespace control_panel_looks_x_test

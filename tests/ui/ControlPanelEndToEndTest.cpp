// The control panel's main road end to end on the loopback network, with the shell
// switching the windows: the application delegate with the program's window makers
// (discovery window, both control panels, preparation window) over the real system
// and server objects, whose receivers' login port is the receiver stand-in program's,
// run as a child on 127.0.0.1. A person types the receiver's address and code and
// connects: the basic panel replaces the discovery window and the scan stops. A
// click on Play presents the desktop of the test's Xvfb (the stand-in decodes it);
// a click on Stop ends it; the shell's own start answers 0; the receiver going away
// brings back the emptied discovery window.
//
// Under the address sanitizer Qt runs on the test's Xvfb and the clicks go through
// the X server; under the thread sanitizer Qt stays offscreen (it is not
// instrumented) and the clicks are Qt mouse events, while the desktop capture still
// reads the test's Xvfb.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/GUIService.h"
#include "app/OVCServer.h"
#include "app/ReceiverFacade.h"
#include "app/ShellParts.h"
#include "platform/DisplayPlatform.h"
#include "platform/DisplayServices.h"
#include "support/app/FakeShellAlerts.h"
#include "support/platform/XvfbServer.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/ShellRoadRig.h"

namespace control_panel_end_to_end_test {

constexpr char kCode[] = "7392";
using uitest::kProgramCallMs;
using uitest::kStartMs;
// A session ends once its transport gives up on a receiver that went away.
constexpr double kSessionEndSeconds = 60.0;

// The discovery window's facade, forwarding to the product's, that tells whether
// the receivers' scan runs (the window starts and stops it with its visibility).
class ScanWatchingFacade : public ReceiverFacade {
 public:
  explicit ScanWatchingFacade(std::shared_ptr<ReceiverFacade> real) : real_(std::move(real)) {}

  bool Scanning() const { return scanning_.load(); }
  int Stops() const { return stops_.load(); }

  bool AddBelongingsObserver(BelongingsScanObserver* observer) override {
    return real_->AddBelongingsObserver(observer);
  }
  void RemoveBelongingsObserver(BelongingsScanObserver* observer) override {
    real_->RemoveBelongingsObserver(observer);
  }
  bool StartScanBelongings() override {
    scanning_ = true;
    return real_->StartScanBelongings();
  }
  void StopScanBelongings() override {
    scanning_ = false;
    ++stops_;
    real_->StopScanBelongings();
  }
  bool StartProbeLanDomain() override { return real_->StartProbeLanDomain(); }
  void StopProbeLanDomain() override { real_->StopProbeLanDomain(); }
  bool ProbeBelonging(BelongingsRecordApple* record) override { return real_->ProbeBelonging(record); }
  void* DomainHandle() override { return real_->DomainHandle(); }
  int32_t LoginPort() override { return real_->LoginPort(); }
  int32_t Login(BelongingsRecordApple* record) override { return real_->Login(record); }
  std::unique_ptr<BelongingsRecordApple> GetCurrentLoginRecord() override {
    return real_->GetCurrentLoginRecord();
  }
  int32_t CurrentControlMode() override { return real_->CurrentControlMode(); }

 private:
  const std::shared_ptr<ReceiverFacade> real_;
  std::atomic<bool> scanning_{false};
  std::atomic<int> stops_{0};
};

class ControlPanelEndToEndTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
    StartRoad(uitest::RoadStart("QV_UI_CONTROL_PANEL_ROAD", "ui.control_panel_road", kCode));
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(delegate_->GetAdminControlPanelController(), nullptr);
    ASSERT_NE(facade_, nullptr);
    ASSERT_TRUE(DefaultDisplayPlatform()->Displays()->IsAvailable()) << "the capture has no X display";
  }

  // The desktop capture reads the process-wide display platform, opened once per
  // process on $DISPLAY: only a process that opens it here, on the test's Xvfb,
  // can present.
  bool CapturesDesktop() const override { return true; }

  // The discovery window's facade watched.
  std::shared_ptr<ReceiverFacade> DiscoveryFacade(std::shared_ptr<ReceiverFacade> real) override {
    facade_ = std::make_shared<ScanWatchingFacade>(std::move(real));
    return facade_;
  }
  // The delegate's windows go first (the facade holds the server).
  void ReleaseWindows() override { facade_.reset(); }

  // The stand-in's requests of a play: the job, then its start of the desktop.
  void ReceiverStartsTheDesktop(int jobs) {
    ASSERT_EQ(Ask("wait-job KZ_CMD_Transfer " + std::to_string(jobs) + " " + std::to_string(kStartMs), kStartMs),
              "job yes");
    ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  }

  static bool Same(const QImage& shown, const char* relative) {
    const QString path = GUIService::GetResourcesFilePath(QLatin1String(relative));
    const QImage art = path.isEmpty() ? QImage() : QImage(path);
    EXPECT_FALSE(art.isNull()) << relative;
    return !art.isNull() && shown.convertToFormat(QImage::Format_ARGB32) == art.convertToFormat(QImage::Format_ARGB32);
  }

  std::shared_ptr<ScanWatchingFacade> facade_;
};

TEST_F(ControlPanelEndToEndTest, ConnectPlayStopAndTheReceiverGoingAway) {
  QWidget* discovery = discovery_->Panel();
  EXPECT_TRUE(facade_->Scanning()) << "the shown discovery window scans";

  // The receiver's audio and radio answers, asked when the panel shows.
  for (const char* value : {"Volume OT_S32 12", "Mute OT_S32 1", "RadioBand OT_S32 3"}) {
    ASSERT_EQ(Ask(std::string("return GetPlayerAttributes ") + value), "ok");
  }

  // A typed address and the receiver's code; Connect.
  ASSERT_NO_FATAL_FAILURE(TypeStandInAddress());
  auto* code = discovery->findChild<QLineEdit*>(QStringLiteral("m_LoginCode"));
  ASSERT_NE(code, nullptr);
  code->setText(QLatin1String(kCode));
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), discovery->findChild<QWidget*>(QStringLiteral("btnLogin"))));
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 0; })) << "no login";
  EXPECT_EQ(standIn_->Ask("state").rfind("state 1 0 ", 0), 0u) << "one log-in, none refused";

  // The shell switches: the basic panel shows, the discovery window hides, the scan stops.
  ASSERT_TRUE(Wait([&] { return basic_->Panel() != nullptr && Drawn(basic_->Panel()); })) << "no panel";
  EXPECT_FALSE(discovery->isVisible());
  EXPECT_FALSE(facade_->Scanning());
  EXPECT_GE(facade_->Stops(), 1);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  CustomShapeButton* play = Button("imPlay");
  CustomShapeButton* stop = Button("imStop");
  ASSERT_TRUE(play != nullptr && stop != nullptr);

  // The receiver's answers reach the slider, the mute look and the about sheet's
  // radio band; a resolution item reaches the receiver and is stored.
  QSlider* volume = basic_->Panel()->findChild<QSlider*>();
  ASSERT_NE(volume, nullptr);
  EXPECT_TRUE(Wait([&] { return volume->value() == 12 && !volume->isEnabled(); }))
      << volume->value() << " " << volume->isEnabled();
  EXPECT_EQ(Button("imMute")->toolTip(), QStringLiteral("Unmute"));
  EXPECT_EQ(AppSetting::defaultSetting()->m_RadioBand, QStringLiteral("Not Available"));
  QAction* vga1280 = basic_->Panel()->MenuItem(QStringLiteral("menu1280X800"));
  ASSERT_NE(vga1280, nullptr);
  vga1280->trigger();
  ASSERT_EQ(Ask("wait-command SetResolution 1 " + std::to_string(kStartMs), kStartMs), "command yes");
  EXPECT_EQ(Ask("command-value SetResolution Index"), "value OT_S32 13");
  EXPECT_EQ(AppSetting::defaultSetting()->ResolutionIndex(), 13);

  // Play: the receiver is asked, starts the desktop, and its pictures decode.
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), play));
  ASSERT_NO_FATAL_FAILURE(ReceiverStartsTheDesktop(1));
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "not running";
  EXPECT_TRUE(Wait([&] { return play->toolTip() == QStringLiteral("Pause"); }))
      << play->toolTip().toStdString();
  EXPECT_TRUE(Same(basic_->Panel()->backgroundImage(), "UI/Default/Background_Play.png"));
  const std::string bound = " " + std::to_string(kStartMs);
  ASSERT_EQ(Ask("media 1" + bound, kStartMs), "media yes");
  std::istringstream pictures(Ask("pictures 3" + bound, kStartMs));
  std::string word;
  std::string verdict;
  size_t count = 0;
  int width = 0;
  int height = 0;
  pictures >> word >> count >> width >> height >> verdict;
  EXPECT_EQ(word, "pictures");
  EXPECT_GE(count, 1u);
  EXPECT_EQ(verdict, "clean");
  // The desktop of the test's Xvfb, whatever size the pipeline gives it.
  ASSERT_GT(height, 0);
  EXPECT_NEAR(static_cast<double>(width) / height,
              static_cast<double>(uitest::RoadScreen::kWidth) / uitest::RoadScreen::kHeight, 0.05)
      << width << "x" << height;

  // Stop: the receiver is asked and ends the presentation (it closes the
  // desktop's channels); idle again, the greyed stop button.
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), stop));
  ASSERT_EQ(Ask("wait-job OVC_CMD_StopFeature 1" + bound, kStartMs), "job yes");
  ASSERT_EQ(Ask("stop-media"), "ok");
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 5; })) << "still presenting: " << server_->FeatureStatus();
  EXPECT_TRUE(Wait([&] { return Same(stop->image(), "UI/Default/Playback/Stop_D.png"); }));
  EXPECT_TRUE(Same(basic_->Panel()->backgroundImage(), "UI/Default/Background.png"));

  // The shell's own start (a receiver's request to present), answered by the
  // receiver starting the desktop again.
  EXPECT_EQ(delegate_->GetBasicPanelController()->StartMirrorwithResult(), 0);
  ASSERT_NO_FATAL_FAILURE(ReceiverStartsTheDesktop(2));
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "the second start does not run";
  EXPECT_EQ(Ask("media 2" + bound, kStartMs), "media yes");

  // The receiver goes away: the panel hides, the emptied discovery window returns
  // and scans again.
  standIn_->Kill();
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 1; }, kSessionEndSeconds)) << "still connected";
  EXPECT_TRUE(Wait([&] { return !basic_->Panel()->isVisible() && Drawn(discovery); }));
  EXPECT_TRUE(discovery_->DiscoveredRecords().empty());
  EXPECT_TRUE(code->text().isEmpty());
  EXPECT_TRUE(facade_->Scanning());
  EXPECT_EQ(alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kError), 0u);
}

}  // namespace control_panel_end_to_end_test

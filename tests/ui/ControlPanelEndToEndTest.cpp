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
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/DriverRestartMarker.h"
#include "app/GUIService.h"
#include "app/OVCServer.h"
#include "app/QVSystem.h"
#include "app/QVSystemOptions.h"
#include "app/ReceiverFacade.h"
#include "app/ShellParts.h"
#include "app/UserDefaults.h"
#include "core/RunLoopWaitUntil.h"
#include "lan/QVLanChannelCreator.h"
#include "platform/DisplayPlatform.h"
#include "platform/DisplayServices.h"
#include "platform/InputInjector.h"
#include "platform/ResourceFolder.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakeAbilityInstaller.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/platform/XvfbServer.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "ui/AdminControlPanelController.h"
#include "ui/BasicPanelController.h"
#include "ui/ControlPanelSeams.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/QtTestApp.h"
#include "ui/SystemPreparationPanelController.h"
#include "ui/XcbTestApp.h"

namespace control_panel_end_to_end_test {

constexpr char kCode[] = "7392";
// The road's waits: a login, a start (channels and the capture pipeline on a slow,
// sanitized machine), the windows' switches.
constexpr double kRoadSeconds = 30.0;
constexpr int kStartMs = 30000;
// The stand-in program's own bound on its calls to us ("host-start").
constexpr int kProgramCallMs = 20000;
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

#if defined(QV_TSAN_BUILD)
// Qt offscreen; the desktop the player captures is still the test's Xvfb.
class RoadApp : public uitest::QtTestApp {
 protected:
  void SetUp() override {
    qvtest::XvfbServer* server = qvtest::XvfbServer::Shared();
    if (server == nullptr) GTEST_SKIP() << qvtest::XvfbServer::SkipReason();
    ::setenv("DISPLAY", server->display().c_str(), 1);
    uitest::QtTestApp::SetUp();
    started_ = true;
  }
  void TearDown() override {
    if (started_) uitest::QtTestApp::TearDown();
    ::unsetenv("DISPLAY");
  }
  // No X server sees the windows: clicks are Qt events.
  std::unique_ptr<InputInjector> OpenClicks() { return nullptr; }
  static bool Drawn(QWidget* window) { return window->isVisible(); }

 private:
  bool started_ = false;
};
#else
class RoadApp : public uitest::XcbTestApp {
 protected:
  std::unique_ptr<InputInjector> OpenClicks() {
    std::unique_ptr<InputInjector> injector = OpenInputInjector(display().c_str());
    EXPECT_TRUE(injector != nullptr && injector->IsAvailable());
    return injector != nullptr && injector->IsAvailable() ? std::move(injector) : nullptr;
  }
  // Shown and exposed on the X server, so that a click reaches it.
  static bool Drawn(QWidget* window) {
    return window->isVisible() && window->windowHandle() != nullptr && window->windowHandle()->isExposed();
  }
};
#endif

// Set by the road's own ctest entry (tests/ui/CMakeLists.txt).
constexpr char kOwnProcess[] = "QV_UI_CONTROL_PANEL_ROAD";

class ControlPanelEndToEndTest : public RoadApp {
 protected:
  void SetUp() override {
    // The desktop capture reads the process-wide display platform, opened once per
    // process on $DISPLAY: only a process that opens it here, on the test's Xvfb,
    // can present.
    if (std::getenv(kOwnProcess) == nullptr) {
      GTEST_SKIP() << "runs in a process of its own: ctest -R ui.control_panel_road, or set "
                   << kOwnProcess << "=1";
    }
    RoadApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char pattern[] = "/tmp/qv-panel-road-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
    QVLanChannelCreator::ResetForTesting();
    AppSetting::ReleaseDefaultSetting();
    UserDefaults::ResetStandardForTesting();
    standIn_ = std::make_unique<qvtest::StandInProgram>(QV_TEST_PROGRAM_RECEIVER_STANDIN, kCode);
    ASSERT_TRUE(standIn_->Start()) << standIn_->Log();

    AppDelegateOptions options;
    options.parts = ProgramParts();
    options.hostName = [](char* buffer, size_t size) {
      std::snprintf(buffer, size, "%s", apptest::kTestHostName);
      return 0;
    };
    DriverRestartMarker::Paths marker;
    marker.runtimeDir = dir_ + "/run";
    marker.stateDir = dir_ + "/state";
    std::filesystem::create_directories(marker.runtimeDir);
    std::filesystem::create_directories(marker.stateDir);
    options.markerPaths = marker;
    options.savedPlistPath = QString::fromStdString(dir_ + "/absent_Saved.plist");
    const int loginPort = standIn_->ReceptionPort();
    options.systemOptions = [loginPort] {
      QVSystemOptions system;
      system.lanDomainName = QLatin1String(lantest::kLanTestDomainName);
      // The probe of a typed address carries the LAN account's password, which
      // the stand-in answers only when it is its code.
      system.lanPassword = QLatin1String(kCode);
      system.player = apptest::TestPlayerOptions();
      system.receiverLoginPort = loginPort;
      return system;
    };
    options.makeInstaller = [this] { return std::make_unique<apptest::FakeAbilityInstaller>(installerCalls_); };
    options.launchWifiUtility = [] {};
    options.terminateWifiUtility = [] {};
    delegate_ = std::make_unique<AppDelegate>(std::move(options));
    delegate_->applicationDidFinishLaunching({QStringLiteral("/usr/bin/qvpresenter")});
    // Every ability loaded: start-up ends at the discovery window.
    delegate_->OnEnablingStageChanged(apptest::AbilityStage(2, {{1, 0}}));

    server_ = delegate_->GetOVCServer();
    ASSERT_NE(server_, nullptr);
    discovery_ = std::dynamic_pointer_cast<qvui::DiscoveryPanelController>(delegate_->GetPeerListController());
    basic_ = std::dynamic_pointer_cast<qvui::BasicPanelController>(delegate_->GetBasicPanelController());
    ASSERT_NE(discovery_, nullptr);
    ASSERT_NE(basic_, nullptr);
    ASSERT_NE(delegate_->GetAdminControlPanelController(), nullptr);
    ASSERT_NE(facade_, nullptr);
    ASSERT_TRUE(Wait([&] { return discovery_->Panel() != nullptr && Drawn(discovery_->Panel()); }));
    clicks_ = OpenClicks();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(DefaultDisplayPlatform()->Displays()->IsAvailable()) << "the capture has no X display";
  }

  void TearDown() override {
    if (dir_.empty()) {  // skipped, or failed before anything was made
      RoadApp::TearDown();
      return;
    }
    if (delegate_ != nullptr) {
      if (server_ != nullptr && server_->ConnectStatus() == 0 && server_->FeatureStatus() == 5) {
        server_->Logout();
      }
      discovery_.reset();
      basic_.reset();
      // The delegate's windows go first (the facade holds the server), then the
      // server and system objects with the delegate.
      facade_.reset();
      delegate_.reset();
    }
    if (HasFailure() && standIn_ != nullptr) {
      std::fprintf(stderr, "stand-in log:\n%s\n", standIn_->Log().c_str());
    }
    standIn_.reset();
    AppSetting::ReleaseDefaultSetting();
    UserDefaults::ResetStandardForTesting();
    QVLanChannelCreator::ResetForTesting();
    SetResourceFolder("");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    RoadApp::TearDown();
  }

  // The program's makers (apps/qvpresenter), the discovery window's facade watched.
  ShellPartsFactory ProgramParts() {
    ShellPartsFactory parts;
    parts.discoveryPanel = [this](const QString&) -> std::shared_ptr<::DiscoveryPanelController> {
      std::shared_ptr<OVCServer> server = OVCServer::defaultOVCServer();
      if (server == nullptr) return nullptr;
      facade_ = std::make_shared<ScanWatchingFacade>(
          std::make_shared<DefaultReceiverFacade>(QVSystem::defaultQVSystem(), std::move(server)));
      return std::make_shared<qvui::DiscoveryPanelController>(facade_, AppSetting::defaultSetting());
    };
    parts.basicPanel = [](const QString&) -> std::shared_ptr<::BasicPanelController> {
      return MakePanel<qvui::BasicPanelController>();
    };
    parts.adminControlPanel = [](const QString&) -> std::shared_ptr<::AdminControlPanelController> {
      return MakePanel<qvui::AdminControlPanelController>();
    };
    parts.systemPreparationPanel =
        [](const QString& windowName) -> std::shared_ptr<::SystemPreparationPanelController> {
      return std::make_shared<qvui::SystemPreparationPanelController>(windowName);
    };
    return parts;
  }

  template <class Panel>
  static std::shared_ptr<Panel> MakePanel() {
    qvui::ControlPanelSeams seams;
    seams.server = OVCServer::defaultOVCServer();
    if (seams.server == nullptr) return nullptr;
    seams.setting = AppSetting::defaultSetting();
    return std::make_shared<Panel>(std::move(seams));
  }

  static bool Wait(const std::function<bool()>& done, double seconds = kRoadSeconds) {
    return RunLoopWaitUntil(false, done, seconds);
  }

  // One request to the stand-in from a worker thread while this thread turns the
  // event loop (the request may wait for what the windows do); its answer line.
  std::string Ask(const std::string& request, int ms = 0) {
    std::string answer;
    std::atomic<bool> done{false};
    std::thread asking([&] {
      answer = standIn_->Ask(request, ms);
      done = true;
    });
    // Ask ends by itself within its own bound; the loop turns until then.
    Wait([&] { return done.load(); }, (ms + 3 * qvtest::kLongWaitMs) / 1000.0);
    asking.join();
    return answer;
  }

  // The stand-in's requests of a play: the job, then its start of the desktop.
  void ReceiverStartsTheDesktop(int jobs) {
    ASSERT_EQ(Ask("wait-job KZ_CMD_Transfer " + std::to_string(jobs) + " " + std::to_string(kStartMs), kStartMs),
              "job yes");
    ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  }

  CustomShapeButton* Button(const char* name) {
    auto* button = basic_->Panel()->findChild<CustomShapeButton*>(QLatin1String(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
  }

  static bool Same(const QImage& shown, const char* relative) {
    const QString path = GUIService::GetResourcesFilePath(QLatin1String(relative));
    const QImage art = path.isEmpty() ? QImage() : QImage(path);
    EXPECT_FALSE(art.isNull()) << relative;
    return !art.isNull() && shown.convertToFormat(QImage::Format_ARGB32) == art.convertToFormat(QImage::Format_ARGB32);
  }

  std::string dir_;
  apptest::ScopedFakeShellAlerts alerts_;
  std::unique_ptr<qvtest::StandInProgram> standIn_;
  std::shared_ptr<std::vector<std::string>> installerCalls_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<ScanWatchingFacade> facade_;
  std::unique_ptr<AppDelegate> delegate_;
  OVCServer* server_ = nullptr;
  std::shared_ptr<qvui::DiscoveryPanelController> discovery_;
  std::shared_ptr<qvui::BasicPanelController> basic_;
  std::unique_ptr<InputInjector> clicks_;
};

TEST_F(ControlPanelEndToEndTest, ConnectPlayStopAndTheReceiverGoingAway) {
  QWidget* discovery = discovery_->Panel();
  EXPECT_TRUE(facade_->Scanning()) << "the shown discovery window scans";

  // The receiver's audio and radio answers, asked when the panel shows.
  for (const char* value : {"Volume OT_S32 12", "Mute OT_S32 1", "RadioBand OT_S32 3"}) {
    ASSERT_EQ(Ask(std::string("return GetPlayerAttributes ") + value), "ok");
  }

  // A typed address and the receiver's code; Connect.
  ASSERT_NO_FATAL_FAILURE(uitest::TypeDiscoveryAddress(clicks_.get(), discovery, {"127", "0", "0", "1"},
                                                       [](const std::function<bool()>& done) { return Wait(done); }));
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
              static_cast<double>(qvtest::XvfbServer::kWidth) / qvtest::XvfbServer::kHeight, 0.05)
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

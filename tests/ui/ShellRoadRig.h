// The roads through the program's shell on the loopback network: the application
// delegate with the program's window makers over the real system and server
// objects, whose receivers' login port is the receiver stand-in program's, run as
// a child on 127.0.0.1. Each road runs in a process of its own (its ctest entry
// sets a variable; elsewhere it is skipped). In the Wi-Fi pairing mode the
// program's Wi-Fi pairing window (on a fake Wi-Fi adapter) stands in place of the
// discovery window.
//
// Under the address sanitizer Qt runs on the test's Xvfb and the clicks go through
// the X server; under the thread sanitizer Qt stays offscreen (it is not
// instrumented) and the clicks are Qt mouse events.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <cxxabi.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/OVCServer.h"
#include "app/QVPlayerAppleTranslator.h"
#include "app/QVSystem.h"
#include "app/QVSystemOptions.h"
#include "app/ReceiverFacade.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "app/UserDefaults.h"
#include "core/FunConfigReader.h"
#include "core/RunLoopWaitUntil.h"
#include "domain/BelongingsManager.h"
#include "domain/BelongingsRecord.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomainOptions.h"
#include "pairing/WifiDiscoveryFlowController.h"
#include "platform/InputInjector.h"
#include "platform/ResourceFolder.h"
#include "player/QVPlayer.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakeAbilityInstaller.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/platform/FakeWifiBackend.h"
#include "support/platform/XvfbServer.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "support/ui/XStacking.h"
#include "ui/AdminAuthWindow.h"
#include "ui/AdminAuthWindowController.h"
#include "ui/AdminControlPanelController.h"
#include "ui/BasicPanel.h"
#include "ui/BasicPanelController.h"
#include "ui/ControlPanelSeams.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/LoginCodeWindowController.h"
#include "ui/QtTestApp.h"
#include "ui/RecordedAlerts.h"
#include "ui/InjectedKeys.h"
#include "ui/RoadScreen.h"
#include "ui/SystemPreparationPanelController.h"
#include "ui/WifiPairingPanelController.h"
#include "ui/WifiRoadsRig.h"
#include "ui/XcbTestApp.h"

namespace uitest {

// A start: channels and the capture pipeline on a slow, sanitized machine.
inline constexpr int kStartMs = 30000;
// The stand-in program's own bound on its calls to us ("host-start").
inline constexpr int kProgramCallMs = 20000;

// The roads' LAN domain: the LAN test domain's, with the program's own bounds on
// the streams' and channels' reads and writes, a stream's reads (a probe's answer,
// say) tripled: they catch a hang only. The stand-in answers and reads at once
// unless the machine starves it of the processor, and on a loaded machine the test
// domain's 2 s read of a probe's answer was overrun; its 0.6 s stall of a write
// would end the desktop's frames, and the presentation with them, here. A road
// that waits one of them out says so with a bound of its own.
inline constexpr char kRoadDomainName[] = "LiveDomain_Lan_Road";
inline QVLanDomainOptions RoadLanOptions() {
  QVLanDomainOptions options = lantest::LanTestOptions();
  const QVLanDomainOptions program;
  options.stream = program.stream;
  options.stream.readTimeoutSeconds = 3 * program.stream.readTimeoutSeconds;
  options.channelConnectMs = program.channelConnectMs;
  options.channelRequestWriteMs = program.channelRequestWriteMs;
  options.channelAnswerReadMs = program.channelAnswerReadMs;
  options.channelRequestReadMs = program.channelRequestReadMs;
  return options;
}
inline lantest::LanOptionsDomainFactory g_RoadDomains(kRoadDomainName, RoadLanOptions);

// The alert of a session whose receiver went.
inline constexpr char kEndedMessage[] = "The connection to the receiver ended";

// An end (Exit, or the one a signal asks for) that comes into an open wait on the
// receiver: polled for every kExitPollMs until the receiver has heard what the
// wait is for, so that it comes well within half a second of the wait's start. It
// returns within kExitEndsMs, at least kExitActionMs short of the wait's own
// bound, and the windows are hidden within kExitWindowsGoneMs.
inline constexpr int kExitPollMs = 20;
inline constexpr int kExitActionMs = 500;
inline constexpr int64_t kExitEndsMs = 3000;
inline constexpr int kExitWindowsGoneMs = 500;

// The shown message boxes, top-level, whoever their parent is.
inline std::vector<QMessageBox*> ShownBoxes() {
  std::vector<QMessageBox*> shown;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box != nullptr && box->isVisible()) shown.push_back(box);
  }
  return shown;
}

// The shown message box that says |text|; null when none does.
inline QMessageBox* ShownBoxSaying(const char* text) {
  for (QMessageBox* box : ShownBoxes()) {
    if (box->text() == QLatin1String(text)) return box;
  }
  return nullptr;
}

// The program's top-level window |id| as a failure names it: its class, object
// name and size; "not the program's" for another.
inline std::string DescribeWindow(unsigned long id) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->internalWinId() != id) continue;
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*window).name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name != nullptr ? name : typeid(*window).name();
    std::free(name);
    return text + " \"" + window->objectName().toStdString() + "\" " + std::to_string(window->width()) + "x" +
           std::to_string(window->height());
  }
  return "not the program's";
}

// No window in |record| was mapped and unmapped in one turn of the loop.
inline void ExpectNoWindowMappedAndUnmappedAtOnce(MapRecord& record) {
  SyncQtWithServer();
  record.Read();
  for (unsigned long window : record.MappedAndUnmappedAtOnce()) {
    ADD_FAILURE() << "window " << window << " (" << DescribeWindow(window) << ") was mapped and unmapped at once";
  }
}

#if defined(QV_TSAN_BUILD)
class ShellRoadApp : public QtTestApp {
 protected:
  void SetUp() override {
    // A road that captures the desktop still reads the test's Xvfb.
    if (CapturesDesktop()) {
      qvtest::XvfbServer* server = qvtest::XvfbServer::Shared();
      if (server == nullptr) GTEST_SKIP() << qvtest::XvfbServer::SkipReason();
      ::setenv("DISPLAY", server->display().c_str(), 1);
      ASSERT_NO_FATAL_FAILURE(screen_.Shrink(server->display()));
    }
    QtTestApp::SetUp();
    started_ = true;
  }
  // A test skipped before its set-up made nothing to end.
  void TearDown() override {
    if (started_) QtTestApp::TearDown();
    screen_.Restore();
    if (CapturesDesktop()) ::unsetenv("DISPLAY");
  }
  virtual bool CapturesDesktop() const { return false; }
  // No X server sees the windows: clicks are Qt events.
  std::unique_ptr<InputInjector> OpenClicks() { return nullptr; }
  static bool Drawn(QWidget* window) { return window != nullptr && window->isVisible(); }
  // No screen for the road's other programs to show.
  std::string ScreenDisplay() const { return std::string(); }

 private:
  bool started_ = false;
  RoadScreen screen_;
};
#else
class ShellRoadApp : public XcbTestApp {
 protected:
  // The program runs on the Xvfb and so captures it, whatever the road.
  void SetUp() override {
    qvtest::XvfbServer* server = qvtest::XvfbServer::Shared();
    if (server == nullptr) GTEST_SKIP() << qvtest::XvfbServer::SkipReason();
    ASSERT_NO_FATAL_FAILURE(screen_.Shrink(server->display()));
    XcbTestApp::SetUp();
  }
  void TearDown() override {
    XcbTestApp::TearDown();
    screen_.Restore();
  }
  virtual bool CapturesDesktop() const { return false; }
  std::unique_ptr<InputInjector> OpenClicks() {
    std::unique_ptr<InputInjector> injector = OpenInputInjector(display().c_str());
    EXPECT_TRUE(injector != nullptr && injector->IsAvailable());
    return injector != nullptr && injector->IsAvailable() ? std::move(injector) : nullptr;
  }
  // Shown and exposed on the X server, so that a click reaches it.
  static bool Drawn(QWidget* window) {
    return window != nullptr && window->isVisible() && window->windowHandle() != nullptr &&
           window->windowHandle()->isExposed();
  }
  std::string ScreenDisplay() const { return display(); }

 private:
  RoadScreen screen_;
};
#endif

// A quiet capture's lines, printed to standard error when the test has failed by
// the end of the scope (made after the capture, it ends before it): what the
// program logged decides a failure seen once under load.
class LogKeptOnFailure {
 public:
  explicit LogKeptOnFailure(const qvtest::LogCapture& log) : log_(log) {}
  LogKeptOnFailure(const LogKeptOnFailure&) = delete;
  LogKeptOnFailure& operator=(const LogKeptOnFailure&) = delete;
  ~LogKeptOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    const std::vector<std::string> lines = log_.Lines();
    std::fprintf(stderr, "the program's log (%zu lines):\n", lines.size());
    for (const std::string& line : lines) {
      std::fputs(line.c_str(), stderr);
      if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
    }
  }

 private:
  const qvtest::LogCapture& log_;
};

// A GUI-thread timer cancelled when the scope ends (0: none), for timers whose
// tasks use a test's locals.
struct TimerGuard {
  uint64_t id = 0;
  TimerGuard() = default;
  TimerGuard(const TimerGuard&) = delete;
  TimerGuard& operator=(const TimerGuard&) = delete;
  ~TimerGuard() {
    if (id != 0) GuiThread::CancelTimer(id);
  }
};

// An end that comes into an open wait, timed from when it is asked for: Begin()
// starts the clock and takes, kExitWindowsGoneMs on, the count of the fake alerts'
// HideWindowsForExit calls (until then -1); the count before the end is taken when
// made. A call on the fake, not windows seen gone: the program's own test looks at
// the screen for that.
class TimedEnd {
 public:
  explicit TimedEnd(apptest::FakeShellAlerts& alerts)
      : alerts_(alerts), hideCallsBefore_(alerts.WindowsHiddenForExit()) {}
  void Begin() {
    begun_ = true;
    since_.Restart();
    sample_.id =
        GuiThread::StartTimer(kExitWindowsGoneMs, [this] { hideCallsAtHalf_ = alerts_.WindowsHiddenForExit(); });
  }
  bool begun() const { return begun_; }
  int64_t ElapsedMs() const { return since_.ElapsedMs(); }
  int hideCallsBefore() const { return hideCallsBefore_; }
  int hideCallsAtHalf() const { return hideCallsAtHalf_; }

 private:
  apptest::FakeShellAlerts& alerts_;
  const int hideCallsBefore_;
  int hideCallsAtHalf_ = -1;
  bool begun_ = false;
  qvtest::Stopwatch since_;
  // Cancelled with the end: it uses this object.
  TimerGuard sample_;
};

// What a road's set-up starts.
struct ShellRoadStart {
  // The variable its ctest entry sets, and that entry's name.
  const char* ownProcess = nullptr;
  const char* entry = nullptr;
  // The receiver's login code, and more arguments of the stand-in program.
  const char* code = nullptr;
  std::vector<std::string> standInArguments;
  // Ends the stand-in by its quit request at tear-down (its own children end
  // first); otherwise it is killed.
  bool quitStandIn = false;
  // Changes the system object's options (its bounds, say) before it is made.
  std::function<void(QVSystemOptions*)> system;
  // The Wi-Fi pairing mode: the build's feature set with its switch "WiFiPairing"
  // on.
  bool wifiPairing = false;
  // The panels find no web browser: opening a receiver's page fails.
  bool noBrowser = false;
  // The Wi-Fi pairing window's discovery flow; unset: one on a fake adapter with
  // nothing to list that waits for no address after joining.
  std::function<std::shared_ptr<WifiDiscoveryFlowController>()> wifiFlow;
};

// A road's start: the variable its own ctest entry sets
// (tests/ui/CMakeLists.txt), that entry's name, and the receiver's login code.
inline ShellRoadStart RoadStart(const char* ownProcess, const char* entry, const char* code) {
  ShellRoadStart start;
  start.ownProcess = ownProcess;
  start.entry = entry;
  start.code = code;
  return start;
}

class ShellRoad : public ShellRoadApp {
 protected:
  static constexpr double kRoadSeconds = 30.0;

  // The stand-in, the delegate launched with every ability loaded, start-up ended
  // at the shown discovery window, the clicks opened.
  void StartRoad(ShellRoadStart start) {
    if (std::getenv(start.ownProcess) == nullptr) {
      GTEST_SKIP() << "runs in a process of its own: ctest -R " << start.entry << ", or set " << start.ownProcess
                   << "=1";
    }
    ShellRoadApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    start_ = std::move(start);
    char pattern[] = "/tmp/qv-shell-road-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
    QVLanChannelCreator::ResetForTesting();
    AppSetting::ReleaseDefaultSetting();
    UserDefaults::ResetStandardForTesting();
    standIn_ = std::make_unique<qvtest::StandInProgram>(QV_TEST_PROGRAM_RECEIVER_STANDIN, start_.code,
                                                        start_.standInArguments);
    ASSERT_TRUE(standIn_->Start()) << standIn_->StartFailure();

    AppDelegateOptions options = apptest::TestDelegateOptions(dir_);
    options.parts = ProgramParts();
    if (start_.wifiPairing) {
      const std::string featureSet = dir_ + "/FeatureSet.dat";
      ASSERT_NO_FATAL_FAILURE(WriteWifiPairingFeatureSet(featureSet));
      options.featureSetPath = QString::fromStdString(featureSet);
    }
    const int loginPort = standIn_->ReceptionPort();
    options.systemOptions = [loginPort, code = std::string(start_.code), change = start_.system] {
      QVSystemOptions system;
      system.lanDomainName = QLatin1String(kRoadDomainName);
      // The probe of a typed address carries the LAN account's password, which
      // the stand-in answers only when it is its code.
      system.lanPassword = QString::fromStdString(code);
      system.player = apptest::TestPlayerOptions();
      system.receiverLoginPort = loginPort;
      // A start the stand-in is asked to follow may take long on a slow machine;
      // the roads wait for it themselves.
      system.startRunWaitSeconds = 2 * kRoadSeconds;
      if (change) change(&system);
      return system;
    };
    options.makeInstaller = [this] { return std::make_unique<apptest::FakeAbilityInstaller>(installerCalls_); };
    delegate_ = std::make_unique<AppDelegate>(std::move(options));
    delegate_->applicationDidFinishLaunching({QStringLiteral("/usr/bin/qvpresenter")});
    delegate_->OnEnablingStageChanged(apptest::AbilityStage(2, {{1, 0}}));

    server_ = delegate_->GetOVCServer();
    ASSERT_NE(server_, nullptr);
    basic_ = std::dynamic_pointer_cast<qvui::BasicPanelController>(delegate_->GetBasicPanelController());
    ASSERT_NE(basic_, nullptr);
    if (start_.wifiPairing) {
      wifi_ = std::dynamic_pointer_cast<qvui::WifiPairingPanelController>(delegate_->GetWifiPairingPanelController());
      ASSERT_NE(wifi_, nullptr);
      ASSERT_TRUE(Wait([&] { return Drawn(wifi_->Panel()); }));
    } else {
      discovery_ = std::dynamic_pointer_cast<qvui::DiscoveryPanelController>(delegate_->GetPeerListController());
      ASSERT_NE(discovery_, nullptr);
      ASSERT_TRUE(Wait([&] { return Drawn(discovery_->Panel()); }));
    }
    clicks_ = OpenClicks();
    ASSERT_FALSE(HasFailure());
  }

  void TearDown() override {
    // The boxes go before the windows and the application.
    if (recorded_ != nullptr) recorded_->CloseOpenSheets();
    if (dir_.empty()) {  // skipped, or failed before anything was made
      ShellRoadApp::TearDown();
      UninstallRecordedAlerts();
      return;
    }
    if (delegate_ != nullptr) {
      if (server_ != nullptr && server_->ConnectStatus() == 0 && server_->FeatureStatus() == 5) {
        server_->Logout();
      }
      EndProgram();
    }
    if (start_.quitStandIn && standIn_ != nullptr) {
      EXPECT_TRUE(standIn_->Quit(3 * qvtest::kLongWaitMs));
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
    ShellRoadApp::TearDown();
    UninstallRecordedAlerts();
  }

  // The road's alerts as |modal| says (real boxes, or recorded only), recorded in
  // alerts_ and installed in place of the fake, before the road starts; |onModal|
  // runs as a modal one shows. Their boxes are closed at tear-down.
  std::shared_ptr<RecordedAlerts> InstallRecordedAlerts(RecordedAlerts::Modal modal,
                                                        std::function<void()> onModal = {}) {
    recorded_ = std::make_shared<RecordedAlerts>(alerts_.alerts(), modal, std::move(onModal));
    ShellAlerts::Install(recorded_);
    return recorded_;
  }

  // The discovery window's facade: the product's, or one of the road's around it.
  virtual std::shared_ptr<ReceiverFacade> DiscoveryFacade(std::shared_ptr<ReceiverFacade> real) { return real; }
  // Drops the road's own references to windows and facades.
  virtual void ReleaseWindows() {}

  // What the program does once its loop has quit: the delegate goes, and the
  // server, the system and the player's threads with it (its destruction waits for
  // them to end). A road that times the program's end calls it; the tear-down then
  // finds nothing left.
  void EndProgram() {
    discovery_.reset();
    wifi_.reset();
    basic_.reset();
    // The road's own windows and facades go before the server and system
    // objects, which go with the delegate.
    ReleaseWindows();
    delegate_.reset();
    server_ = nullptr;
  }

  // The program's makers (apps/qvpresenter).
  ShellPartsFactory ProgramParts() {
    ShellPartsFactory parts;
    parts.discoveryPanel = [this](const QString&, ShellHost& shell) -> std::shared_ptr<::DiscoveryPanelController> {
      std::shared_ptr<OVCServer> server = OVCServer::defaultOVCServer();
      if (server == nullptr) return nullptr;
      return std::make_shared<qvui::DiscoveryPanelController>(
          DiscoveryFacade(std::make_shared<DefaultReceiverFacade>(QVSystem::defaultQVSystem(), std::move(server))),
          AppSetting::defaultSetting(), &shell);
    };
    const bool noBrowser = start_.noBrowser;
    parts.basicPanel = [noBrowser](const QString&, ShellHost& shell) -> std::shared_ptr<::BasicPanelController> {
      return MakePanel<qvui::BasicPanelController>(shell, noBrowser);
    };
    parts.adminControlPanel = [noBrowser](const QString&,
                                          ShellHost& shell) -> std::shared_ptr<::AdminControlPanelController> {
      return MakePanel<qvui::AdminControlPanelController>(shell, noBrowser);
    };
    parts.systemPreparationPanel =
        [](const QString& windowName, ShellHost&) -> std::shared_ptr<::SystemPreparationPanelController> {
      return std::make_shared<qvui::SystemPreparationPanelController>(windowName);
    };
    parts.wifiPairingPanel = [wifiFlow = start_.wifiFlow](
                                 const QString& windowName,
                                 ShellHost& shell) -> std::shared_ptr<::WifiPairingPanelController> {
      std::shared_ptr<OVCServer> server = OVCServer::defaultOVCServer();
      if (server == nullptr) return nullptr;
      qvui::WifiPairingPanelOptions options =
          RoadsWindowOptions(std::make_shared<DefaultReceiverFacade>(QVSystem::defaultQVSystem(), std::move(server)),
                             shell, std::make_shared<qvtest::FakeWifiBackend>());
      if (wifiFlow) options.makeDiscoveryFlow = wifiFlow;
      return std::make_shared<qvui::WifiPairingPanelController>(windowName, std::move(options));
    };
    return parts;
  }

  // The build's feature set with the switch "WiFiPairing" on, written to |path|.
  static void WriteWifiPairingFeatureSet(const std::string& path) {
    FunConfigReader reader;
    ASSERT_TRUE(reader.initWithContentsOfFile(QV_TEST_BUILD_RESOURCE_DIR "/UI/Default/FeatureSet.dat") &&
                reader.XMLContent());
    std::string xml = *reader.XMLContent();
    const std::string off = "WiFiPairing=\"0\"";
    const size_t at = xml.find(off);
    ASSERT_NE(at, std::string::npos) << "the build's feature set has no " << off;
    xml.replace(at, off.size(), "WiFiPairing=\"1\"");
    reader.setXMLContent(xml);
    std::string archive;
    ASSERT_TRUE(reader.encodeWithCoder(&archive));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.write(archive.data(), static_cast<std::streamsize>(archive.size())));
  }

  template <class Panel>
  static std::shared_ptr<Panel> MakePanel(ShellHost& shell, bool noBrowser = false) {
    qvui::ControlPanelSeams seams;
    if (noBrowser) seams.openUrl = [](const QUrl&) { return false; };
    seams.server = OVCServer::defaultOVCServer();
    if (seams.server == nullptr) return nullptr;
    seams.setting = AppSetting::defaultSetting();
    seams.shell = &shell;
    return std::make_shared<Panel>(std::move(seams));
  }

  static bool Wait(const std::function<bool()>& done, double seconds = kRoadSeconds) {
    return RunLoopWaitUntil(false, done, seconds);
  }

  // The stand-in's address (127.0.0.1) typed into the discovery window once the
  // LAN domain has logged in: a typed address is probed through that domain, and
  // before it comes the probe is refused ("Device not found.").
  void TypeStandInAddress() {
    ASSERT_TRUE(Wait([] {
      QVSystem* system = QVSystem::defaultQVSystem();
      return system != nullptr && system->DomainHandle() != nullptr;
    })) << "the LAN domain did not log in";
    ASSERT_NO_FATAL_FAILURE(TypeDiscoveryAddress(clicks_.get(), discovery_->Panel(), {"127", "0", "0", "1"},
                                                 [](const std::function<bool()>& done) { return Wait(done); }));
  }

  // The stand-in as the pairing window's scan reports it: the receiver |name| on
  // this network.
  static std::unique_ptr<BelongingsRecordApple> StandInRecord(const char* name) {
    auto record = std::make_unique<BelongingsRecordApple>();
    record->setM_Name(QString::fromLatin1(name));
    record->setM_Address(QStringLiteral("127.0.0.1"));
    record->setM_CommWay(1);
    record->setM_DiscoveringState(1);
    record->setM_bValid(true);
    record->setM_Version(0x10002);
    record->setDomainHandle(QVSystem::defaultQVSystem()->DomainHandle());
    return record;
  }

  // Chooses as a person does, once the LAN domain has logged in: the stand-in
  // listed in the pairing window as |name|, Select, |code|, OK (the login under
  // way). |codeWindow|, when given, is set to the code window.
  void ChooseStandInInTheWifiWindow(const char* name, const char* code,
                                    LoginCodeWindowController** codeWindow = nullptr) {
    ASSERT_TRUE(Wait([] {
      QVSystem* system = QVSystem::defaultQVSystem();
      return system != nullptr && system->DomainHandle() != nullptr;
    })) << "the LAN domain did not log in";
    std::thread reporter([this, name] {
      std::unique_ptr<BelongingsRecordApple> record = StandInRecord(name);
      wifi_->addDiscoverBelongingRecord(record.get());
    });
    reporter.join();
    const QString listed = QString::fromLatin1(name);
    ASSERT_TRUE(Wait([&] { return wifi_->searchAPAndDeviceRow(listed, 1) >= 0; })) << "the receiver is not listed";
    wifi_->Selection().selectDeviceAndAPRow(static_cast<int>(wifi_->searchAPAndDeviceRow(listed, 1)));
    wifi_->OnDeviceAndAPSelected();
    wifi_->imSelect_Click();
    LoginCodeWindowController* window = wifi_->LoginCodeWindow();
    if (codeWindow != nullptr) *codeWindow = window;
    ASSERT_NE(window, nullptr);
    // On the screen before the code goes in, as a person sees it first.
    ASSERT_TRUE(Wait([&] { return Drawn(dynamic_cast<QWidget*>(window->window())); })) << "no login-code window";
    window->setLoginCode(QString::fromLatin1(code));
    window->btnOK_Click();
  }

  // The player's LAN scan reports a receiver at |address| (which asks for a code),
  // from a tracer's thread of its own, as the broadcast tracer does.
  static void ReportFound(const char* name, const char* address) {
    QVSystem* system = QVSystem::defaultQVSystem();
    ASSERT_NE(system, nullptr);
    auto* domain = static_cast<QVLiveDomain*>(system->DomainHandle());
    ASSERT_NE(domain, nullptr);
    // The scan's status of a found receiver.
    constexpr int kFound = 1;
    BelongingsManager* manager = system->QVPlayer()->GetQVPlayer()->GetBelongingsManager();
    std::thread tracer([&] {
      BelongingsRecord record;
      record.m_Name = name;
      record.m_Address = address;
      record.m_bValid = true;
      record.m_CommWay = 1;
      record.m_DiscoveringState = 1;
      record.m_SupportedFeatures = 1;
      record.m_Version = 0x10003;
      record.m_Attr = 0;
      manager->OnStatusReport(domain, kFound, record);
    });
    tracer.join();
  }

  // Logs in as a person does: the stand-in's address (127.0.0.1) typed, the code,
  // Connect; returns once logged in with the basic panel drawn.
  void LogInByTypedAddress(const char* code) {
    QWidget* discovery = discovery_->Panel();
    ASSERT_NO_FATAL_FAILURE(TypeStandInAddress());
    auto* field = discovery->findChild<QLineEdit*>(QStringLiteral("m_LoginCode"));
    ASSERT_NE(field, nullptr);
    field->setText(QLatin1String(code));
    ASSERT_NO_FATAL_FAILURE(ClickWidget(clicks_.get(), discovery->findChild<QWidget*>(QStringLiteral("btnLogin"))));
    ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 0; })) << "no login";
    ASSERT_TRUE(Wait([&] { return basic_->Panel() != nullptr && Drawn(basic_->Panel()); })) << "no basic panel";
  }

  // The basic panel's button |name|; null (a failure noted) when it has none.
  CustomShapeButton* Button(const char* name) {
    auto* button = basic_->Panel()->findChild<CustomShapeButton*>(QLatin1String(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
  }

  // Play clicked and carried out: the receiver hears the session's first start
  // and starts the desktop; the server presents.
  void PlayCarriedOut(CustomShapeButton* play) {
    ASSERT_NE(play, nullptr);
    ASSERT_NO_FATAL_FAILURE(ClickWidget(clicks_.get(), play));
    ASSERT_EQ(Ask("wait-job KZ_CMD_Transfer 1 " + std::to_string(kStartMs), kStartMs), "job yes");
    ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
    ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "not presenting";
  }

  // The basic panel's conference control entry triggered: the administrator's
  // login window once drawn, with |name| and |password| typed in where given; null
  // (a failure noted) when there is none.
  AdminAuthWindow* OpenAdminLoginWindow(const char* name = nullptr, const char* password = nullptr) {
    QAction* enable = basic_->Panel()->menuEnableConfCtrl();
    EXPECT_NE(enable, nullptr);
    if (enable == nullptr) return nullptr;
    enable->trigger();
    AdminAuthWindowController* login = basic_->m_pAdminAuthWindowController();
    EXPECT_NE(login, nullptr);
    if (login == nullptr) return nullptr;
    AdminAuthWindow* window = login->AuthWindow();
    EXPECT_TRUE(Wait([&] { return Drawn(window); })) << "no login window";
    if (window != nullptr && name != nullptr) window->AdminNameText()->setText(QLatin1String(name));
    if (window != nullptr && password != nullptr) window->PasswordText()->setText(QLatin1String(password));
    return window;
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

  std::string dir_;
  apptest::ScopedFakeShellAlerts alerts_;
  std::unique_ptr<qvtest::StandInProgram> standIn_;
  std::shared_ptr<std::vector<std::string>> installerCalls_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<AppDelegate> delegate_;
  OVCServer* server_ = nullptr;
  std::shared_ptr<qvui::DiscoveryPanelController> discovery_;
  // In the Wi-Fi pairing mode, in place of the discovery window.
  std::shared_ptr<qvui::WifiPairingPanelController> wifi_;
  std::shared_ptr<qvui::BasicPanelController> basic_;
  std::unique_ptr<InputInjector> clicks_;

 private:
  void UninstallRecordedAlerts() {
    if (recorded_ == nullptr) return;
    ShellAlerts::Install(nullptr);
    recorded_.reset();
  }

  ShellRoadStart start_;
  std::shared_ptr<RecordedAlerts> recorded_;
};

}  // namespace uitest

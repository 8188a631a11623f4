// The program itself (apps/qvpresenter) as a child process in a network namespace
// of its own (support/ui/ProgramProcess.h), with the test's Xvfb, a private
// PulseAudio server and a private HOME and XDG folders: its start-up ends at the
// discovery window, centred on the screen, whose Exit button ends it with status 0
// and its settings saved; it makes the sound sink, keeps its settings private and
// ends in order on SIGTERM and SIGINT, its settings saved as Exit saves them; with
// no display it refuses to start. Connected by a typed address to the receiver
// stand-in in the stand-in's own network namespace, a Play the receiver never
// follows and a Stop it does not follow (it keeps the channels) each end in what
// the user sees; a receiver that holds the probe or the login keeps neither Exit
// nor SIGTERM from ending the program at once; a receiver that ends the session
// leaves an alert in front of the discovery window the program returns to; a
// Pause the receiver accepts and never carries out ends in an alert, Play/Pause
// enabled again in its running look. In Wi-Fi pairing mode, Exit after a login
// through the Wi-Fi pairing window starts no sweep and ends the program at once,
// and a reconnect that fails after the receiver went leaves the session-end alert
// in front with the keyboard once its own alert is answered. Presenting to a
// receiver that never answers the stop, the panel's close ("Yes") or SIGTERM ends
// the program within three seconds, its windows gone within half a second. After a
// session's end the Exit of the discovery window takes the windows away without
// waiting for an answer of the X server.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLatin1String>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QString>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/QVSystemOptions.h"
#include "core/FunConfigReader.h"
#include "core/RunLoopWaitUntil.h"
#include "platform/InputInjector.h"
#include "support/kit/KitTime.h"
#include "support/platform/PulseAudioServer.h"
#include "support/platform/ServerProcess.h"
#include "support/platform/XvfbServer.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/ProgramHome.h"
#include "support/ui/ProgramProcess.h"
#include "support/ui/ScreenProbe.h"
#include "support/ui/XStacking.h"
#include "ui/RoadScreen.h"
#include "ui/XcbTestApp.h"

namespace {

using uitest::ProgramHome;
using uitest::ProgramPlace;
using uitest::ProgramProcess;

// Start-up under a sanitizer on a loaded machine, sound module included.
constexpr int kStartUpMs = 120000;
constexpr int kExitMs = 60000;
// The discovery window as the skin draws it (resources/UI/Default/Positions.xml,
// resources/UI/Art.xml): its size, its background colour and its Exit button.
constexpr QSize kDiscoverySize(356, 210);
constexpr QRgb kDiscoveryBackground = 0xff1f3b5c;
constexpr QRect kExitButton(252, 170, 90, 32);
// The discovery window's controller logs as it loads its window, which it does
// when the start-up shows it, at its end.
constexpr char kDiscoveryLoaded[] = "DiscoveryPanelController.cpp:";
// The system object logs this once it holds the LAN domain, through which a typed
// address is probed.
constexpr char kLanDomainLoggedIn[] = "the LAN domain is logged in";

// What pactl answers for |what| on |server|.
std::string Pactl(const std::string& server, const std::string& what) {
  const std::string pactl = qvtest::FindServerProgram("pactl");
  if (pactl.empty()) return "(no pactl)";
  const std::string command = pactl + " --server='" + server + "' " + what + " 2>&1";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[1024];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    ::pclose(pipe);
  }
  return text;
}

// Unloads the test server's own "Soundflower (2ch)" sink, so that the program
// finds none and makes its own. False when it is still there.
bool RemoveLoopbackSink(const std::string& server) {
  std::istringstream modules(Pactl(server, "list short modules"));
  std::string line;
  while (std::getline(modules, line)) {
    if (line.find("sink_name=sfloop") == std::string::npos) continue;
    Pactl(server, "unload-module " + line.substr(0, line.find('\t')));
  }
  return Pactl(server, "list short sinks").find("sfloop") == std::string::npos;
}

std::string Tail(const std::string& text) {
  return text.size() <= 6000 ? text : text.substr(text.size() - 6000);
}

TEST(PresenterProgramTest, ReachesTheDiscoveryWindowMakesTheSinkAndEndsInOrderOnASignal) {
  qvtest::XvfbServer* xvfb = qvtest::XvfbServer::Shared();
  if (xvfb == nullptr) GTEST_SKIP() << qvtest::XvfbServer::SkipReason();
  std::string why;
  std::unique_ptr<qvtest::PulseAudioServer> pulse = qvtest::PulseAudioServer::Start(&why);
  if (pulse == nullptr) GTEST_SKIP() << why;
  const ProgramPlace place = ProgramPlace::OwnNetwork(*xvfb);
  if (!ProgramProcess::CanPlace(place, &why)) GTEST_SKIP() << "no network namespace can be made here: " << why;
  ASSERT_TRUE(RemoveLoopbackSink(pulse->server())) << Pactl(pulse->server(), "list short modules");

  for (const int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo == SIGTERM ? "SIGTERM" : "SIGINT");
    ProgramHome home;
    std::vector<std::string> env = home.Environment();
    env.push_back("DISPLAY=" + xvfb->display());
    env.push_back("PULSE_SERVER=" + pulse->server());
    if (const char* cookie = std::getenv("PULSE_COOKIE")) env.push_back(std::string("PULSE_COOKIE=") + cookie);
#if defined(QV_TSAN_BUILD)
    // Qt is not instrumented: under the thread sanitizer its xcb reader thread
    // would be reported; Qt then draws offscreen (the display stays for the rest).
    env.push_back("QT_QPA_PLATFORM=offscreen");
#endif
    ProgramProcess program({QV_PRESENTER_PATH}, env, place);
    ASSERT_TRUE(program.started());

    ASSERT_TRUE(program.WaitForOutput(kDiscoveryLoaded, kStartUpMs)) << Tail(program.output());
    const std::string sinks = Pactl(pulse->server(), "list short sinks");
    EXPECT_NE(sinks.find("qv_soundflower"), std::string::npos) << sinks;
    struct stat info {};
    ASSERT_EQ(::stat(home.ConfigFile().c_str(), &info), 0) << home.ConfigFile();
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The signal ends it as Exit does: the settings are saved (written anew: the
    // start-up's file is gone).
    ASSERT_TRUE(std::filesystem::remove(home.ConfigFile()));
    ASSERT_EQ(::kill(program.pid(), signo), 0);
    int status = 0;
    ASSERT_TRUE(program.WaitExit(kExitMs, &status)) << Tail(program.output());
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << "\n" << Tail(program.output());
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 128 + signo) << Tail(program.output());
    }
    std::ostringstream saved;
    saved << std::ifstream(home.ConfigFile()).rdbuf();
    EXPECT_NE(saved.str().find("AutoSave="), std::string::npos)
        << "settings not saved: \"" << saved.str() << "\"\n" << Tail(program.output());
    EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << Tail(program.output());
  }
}

// The program on the roads' screen (1280x720) rather than the test server's plain
// 3840x2160: a presenting program encodes the whole screen all the while, which at
// 4K under the sanitizers took most of a loaded machine (the Exit's stop of the
// desktop took seconds, the stand-in saw few packets).
class ProgramOnRoadScreen : public uitest::XcbTestApp {
 protected:
  void SetUp() override {
    qvtest::XvfbServer* server = qvtest::XvfbServer::Shared();
    if (server == nullptr) GTEST_SKIP() << qvtest::XvfbServer::SkipReason();
    ASSERT_NO_FATAL_FAILURE(screen_.Shrink(server->display()));
    uitest::XcbTestApp::SetUp();
  }
  void TearDown() override {
    uitest::XcbTestApp::TearDown();
    screen_.Restore();
  }

 private:
  uitest::RoadScreen screen_;
};

// As a person sees it: the test reads the program's window back from the X screen
// and clicks on it with XTest.
class PresenterProgramXTest : public ProgramOnRoadScreen {};

TEST_F(PresenterProgramXTest, ShowsTheDiscoveryWindowCentredAndExitEndsItWithTheSettingsSaved) {
  qvtest::XvfbServer* xvfb = qvtest::XvfbServer::Shared();
  ASSERT_NE(xvfb, nullptr);
  std::string why;
  std::unique_ptr<qvtest::PulseAudioServer> pulse = qvtest::PulseAudioServer::Start(&why);
  if (pulse == nullptr) GTEST_SKIP() << why;
  const ProgramPlace place = ProgramPlace::OwnNetwork(*xvfb);
  if (!ProgramProcess::CanPlace(place, &why)) GTEST_SKIP() << "no network namespace can be made here: " << why;
  std::unique_ptr<InputInjector> injector = OpenInputInjector(display().c_str());
  ASSERT_TRUE(injector != nullptr && injector->IsAvailable());
  // Away from where the window shows.
  ASSERT_EQ(injector->MovePointer(0, 0, InputInjector::kMoved), InputOutcome::kDone);

  ProgramHome home;
  std::vector<std::string> env = home.Environment();
  env.push_back("DISPLAY=" + xvfb->display());
  env.push_back("PULSE_SERVER=" + pulse->server());
  if (const char* cookie = std::getenv("PULSE_COOKIE")) env.push_back(std::string("PULSE_COOKIE=") + cookie);
  ProgramProcess program({QV_PRESENTER_PATH}, env, place);
  ASSERT_TRUE(program.started());

  // The window is centred on the screen (no window manager: all of it is
  // available); its background shows there once it is up.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect frame(screen.x() + (screen.width() - kDiscoverySize.width()) / 2,
                    screen.y() + (screen.height() - kDiscoverySize.height()) / 2,
                    kDiscoverySize.width(), kDiscoverySize.height());
  const bool shown = RunLoopWaitUntil(
      false,
      [&] { return uitest::ShareOfColour(uitest::ScreenProbe(frame), kDiscoveryBackground) > 0.5; },
      kStartUpMs / 1000.0);
  ASSERT_TRUE(shown) << "share of the background: "
                     << uitest::ShareOfColour(uitest::ScreenProbe(frame), kDiscoveryBackground) << "\n"
                     << Tail(program.output());

  // Exit saves the settings (written anew: the start-up's file is gone) and ends
  // the program with status 0.
  ASSERT_TRUE(std::filesystem::remove(home.ConfigFile()));
  const QPoint exit = frame.topLeft() + kExitButton.center();
  ASSERT_EQ(injector->MovePointer(exit.x(), exit.y(), InputInjector::kMoved), InputOutcome::kDone);
  ASSERT_EQ(injector->Button(InputInjector::kLeftButton, true, exit.x(), exit.y(), 1), InputOutcome::kDone);
  ASSERT_EQ(injector->Button(InputInjector::kLeftButton, false, exit.x(), exit.y(), 1), InputOutcome::kDone);
  int status = 0;
  ASSERT_TRUE(program.WaitExit(kExitMs, &status)) << Tail(program.output());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                 << "\n" << Tail(program.output());
  EXPECT_EQ(WEXITSTATUS(status), 0) << Tail(program.output());
  struct stat info {};
  ASSERT_EQ(::stat(home.ConfigFile().c_str(), &info), 0) << home.ConfigFile();
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << Tail(program.output());
}

// The discovery window's controls that a person uses to connect by address, and
// the basic panel (350 x 80, centred) with its buttons and its two looks.
constexpr QRect kEnableAddress(16, 116, 14, 14);
constexpr QRect kAddressFields[] = {{172, 140, 36, 23}, {218, 140, 36, 23}, {264, 140, 36, 23}, {310, 140, 36, 23}};
constexpr QRect kLoginCodeField(152, 80, 162, 24);
constexpr QRect kConnectButton(150, 170, 90, 32);
constexpr QRect kDiscoveryMiddle(172, 105, 12, 4);
constexpr QSize kPanelSize(350, 80);
constexpr QRect kPlayButton(13, 11, 58, 58);
constexpr QRect kStopButton(79, 21, 40, 39);
constexpr QRect kCloseButton(295, 0, 19, 15);
constexpr QRgb kPanelIdle = 0xff1f3b5c;
constexpr QRgb kPanelPlaying = 0xff1d5c3a;
constexpr char kPanelShown[] = "Panel visible.";
// The receiver's login code, digits only (the code field takes nothing else).
constexpr char kReceiverCode[] = "5814";
// The program's server waits this long for a start it asked for, then for the
// end of a stop (kStartRunWaitSeconds, kStopEndWaitSeconds); a slow machine adds.
constexpr int kBoundMs = static_cast<int>(kStartRunWaitSeconds * 1000) + 60000;
constexpr int kStandInCallMs = 30000;

// A rectangle of the window whose top-left corner is at |origin|, in screen points.
QRect ProgramArea(const QPoint& origin, const QRect& part) { return part.translated(origin); }

// Centred on the primary screen (no window manager: all of it is available).
QRect ProgramCentred(const QSize& size) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  return QRect(screen.x() + (screen.width() - size.width()) / 2, screen.y() + (screen.height() - size.height()) / 2,
               size.width(), size.height());
}

void ProgramClick(InputInjector* injector, const QPoint& point) {
  ASSERT_EQ(injector->MovePointer(point.x(), point.y(), InputInjector::kMoved), InputOutcome::kDone);
  ASSERT_EQ(injector->Button(InputInjector::kLeftButton, true, point.x(), point.y(), 1), InputOutcome::kDone);
  ASSERT_EQ(injector->Button(InputInjector::kLeftButton, false, point.x(), point.y(), 1), InputOutcome::kDone);
}

// Return and Tab on a Mac keyboard (the injector's key codes).
constexpr int32_t kReturnKey = 36;
constexpr int32_t kProgramTabKey = 48;

void ProgramKey(InputInjector* injector, int32_t macKeyCode) {
  ASSERT_EQ(injector->Key(macKeyCode, true, 0), InputOutcome::kDone);
  ASSERT_EQ(injector->Key(macKeyCode, false, 0), InputOutcome::kDone);
}

// Types the decimal digits of |text| (macOS virtual key codes of the digit row).
void ProgramTypeDigits(InputInjector* injector, const std::string& text) {
  static constexpr int32_t kDigitKeys[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
  for (const char c : text) {
    ASSERT_TRUE(c >= '0' && c <= '9') << c;
    ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kDigitKeys[c - '0']));
  }
}

// Waits for the session's alert over the discovery window (|discovery| its
// frame): the top-most window, transient for it, holding the keyboard; then
// closes it with Return. |stack| gets the mapped windows last seen; |why| says
// more when the alert does not come.
void CloseAlertOverDiscovery(const std::string& display, const QRect& discovery, InputInjector* injector,
                             std::vector<uitest::XTopLevel>* stack, const std::function<std::string()>& why) {
  const auto alertOverDiscovery = [&] {
    *stack = uitest::MappedTopLevels(display);
    int discoveryAt = -1;
    for (size_t i = 0; i < stack->size(); ++i) {
      if ((*stack)[i].frame == discovery) discoveryAt = static_cast<int>(i);
    }
    return discoveryAt >= 0 && discoveryAt + 1 < static_cast<int>(stack->size()) &&
           stack->back().transientFor == (*stack)[discoveryAt].id;
  };
  ASSERT_TRUE(RunLoopWaitUntil(false, alertOverDiscovery, kBoundMs / 1000.0))
      << stack->size() << " windows mapped\n" << why();
  const unsigned long alert = stack->back().id;
  ASSERT_TRUE(RunLoopWaitUntil(
      false, [&] { return uitest::KeyboardFocus(display) == alert; }, kBoundMs / 1000.0))
      << "the alert does not hold the keyboard";
  ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kReturnKey));
}

// An alert over the basic panel at |panel|: neither of the panel's two looks
// shows over half of it, within |ms|.
bool AlertCoversPanel(const QRect& panel, int ms) {
  return RunLoopWaitUntil(
      false,
      [&] {
        const QImage shown = uitest::ScreenProbe(panel);
        return uitest::ShareOfColour(shown, kPanelIdle) + uitest::ShareOfColour(shown, kPanelPlaying) < 0.5;
      },
      ms / 1000.0);
}

std::string ProgramTool(const std::string& name) {
  std::string path = qvtest::FindServerProgram(name);
  for (const char* folder : {"/usr/sbin/", "/sbin/"}) {
    if (path.empty() && ::access((folder + name).c_str(), X_OK) == 0) path = folder + name;
  }
  return path;
}

// The receiver stand-in in a network namespace of its own with its loopback up, on
// the program's login port, answering the probes of the program's built-in LAN
// account (its other options given by the test), and the program in that
// namespace with the test's Xvfb and a private PulseAudio and HOME, up to its
// discovery window. The pointer starts away from where the windows show.
class ReceiverProgramRig {
 public:
  // Leaves |skip| empty when all runs; else it says why this machine cannot.
  void Start(const std::string& display, const std::vector<std::string>& standInOptions, std::string* skip) {
    Setup setup;
    setup.standInOptions = standInOptions;
    ASSERT_NO_FATAL_FAILURE(StartToDiscovery(display, setup, skip));
  }

  // What a start may change.
  struct Setup {
    std::vector<std::string> standInOptions;
    // The receiver's login code.
    std::string code = kReceiverCode;
    // Shell commands run in the receiver's network namespace once its loopback is
    // up, before the stand-in starts there ("" none).
    std::string network;
    // More of the program's environment ("NAME=value"; replaces the rig's own).
    std::vector<std::string> environment;
  };

  // As Start, with the stand-in and the program as |setup| says.
  void StartToDiscovery(const std::string& display, const Setup& setup, std::string* skip) {
    ASSERT_NO_FATAL_FAILURE(StartWith(display, setup, skip));
    if (!skip->empty()) return;
    discovery_ = ProgramCentred(kDiscoverySize);
    ASSERT_TRUE(DiscoveryShown()) << Tail(program_->output());
    ASSERT_TRUE(program_->WaitForOutput(kDiscoveryLoaded, kStartUpMs)) << Tail(program_->output());
  }

  // The stand-in and the program as |setup| says; returns once the program runs
  // (its first window is the test's to wait for).
  void StartWith(const std::string& display, const Setup& setup, std::string* skip) {
    qvtest::XvfbServer* xvfb = qvtest::XvfbServer::Shared();
    ASSERT_NE(xvfb, nullptr);
    pulse_ = qvtest::PulseAudioServer::Start(skip);
    if (pulse_ == nullptr) return;
    const std::string unshare = qvtest::FindServerProgram("unshare");
    const std::string ip = ProgramTool("ip");
    if (unshare.empty() || ip.empty()) {
      *skip = "no unshare or ip to make the receiver's network namespace";
      return;
    }
    injector_ = OpenInputInjector(display.c_str());
    ASSERT_TRUE(injector_ != nullptr && injector_->IsAvailable());
    ASSERT_EQ(injector_->MovePointer(0, 0, InputInjector::kMoved), InputOutcome::kDone);

    const QVSystemOptions builtIn;
    std::vector<std::string> options = {"--reception-port", std::to_string(builtIn.receiverLoginPort),
                                        "--probe-code", builtIn.lanPassword.toStdString()};
    options.insert(options.end(), setup.standInOptions.begin(), setup.standInOptions.end());
    std::string prepare = ip + " link set lo up";
    if (!setup.network.empty()) prepare += " && " + setup.network;
    standIn_ = std::make_unique<qvtest::StandInProgram>(
        std::vector<std::string>{unshare, "-n", "--", "/bin/sh", "-c", prepare + " && exec \"$0\" \"$@\""},
        QV_TEST_PROGRAM_RECEIVER_STANDIN, setup.code, options);
    ASSERT_TRUE(standIn_->Start()) << standIn_->StartFailure();
    const ProgramPlace place = ProgramPlace::NetworkOf(standIn_->Pid(), *xvfb);
    if (!ProgramProcess::CanPlace(place, skip)) {
      *skip = "the receiver's network namespace cannot be entered here: " + *skip;
      return;
    }
    skip->clear();

    home_ = std::make_unique<ProgramHome>();
    std::vector<std::string> env = home_->Environment();
    env.push_back("DISPLAY=" + xvfb->display());
    env.push_back("PULSE_SERVER=" + pulse_->server());
    if (const char* cookie = std::getenv("PULSE_COOKIE")) env.push_back(std::string("PULSE_COOKIE=") + cookie);
    for (const std::string& extra : setup.environment) {
      // A name given again replaces the one the rig set.
      const std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
      env.push_back(extra);
    }
    program_ = std::make_unique<ProgramProcess>(std::vector<std::string>{QV_PRESENTER_PATH}, env, place);
    ASSERT_TRUE(program_->started());
  }

  // Connect by address: the address and the receiver's code typed, Connect clicked,
  // once the program's LAN domain has logged in (before it, the typed address has
  // no domain to be probed through, and the probe is refused).
  void TypeAddressAndConnect() {
    ASSERT_TRUE(program_->WaitForOutput(kLanDomainLoggedIn, kStartUpMs)) << Tail(program_->output());
    ASSERT_NO_FATAL_FAILURE(ProgramClick(injector(), ProgramArea(discovery_.topLeft(), kEnableAddress).center()));
    const char* octets[] = {"127", "0", "0", "1"};
    for (int i = 0; i < 4; ++i) {
      ASSERT_NO_FATAL_FAILURE(ProgramClick(injector(), ProgramArea(discovery_.topLeft(), kAddressFields[i]).center()));
      ASSERT_NO_FATAL_FAILURE(ProgramTypeDigits(injector(), octets[i]));
    }
    ASSERT_NO_FATAL_FAILURE(ProgramClick(injector(), ProgramArea(discovery_.topLeft(), kLoginCodeField).center()));
    ASSERT_NO_FATAL_FAILURE(ProgramTypeDigits(injector(), kReceiverCode));
    ASSERT_NO_FATAL_FAILURE(ProgramClick(injector(), ProgramArea(discovery_.topLeft(), kConnectButton).center()));
  }

  // Connect by address, then the program's word that the control panel is shown
  // (how it looks is the test's to wait for).
  void ConnectToPanel() {
    ASSERT_NO_FATAL_FAILURE(TypeAddressAndConnect());
    ASSERT_TRUE(program_->WaitForOutput(kPanelShown, kStartUpMs)) << Tail(program_->output()) << standIn_->Log();
  }

  // The control panel's |colour| over half its frame, within the bound.
  bool PanelLooks(QRgb colour) {
    const QRect panel = ProgramCentred(kPanelSize);
    return RunLoopWaitUntil(
        false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(panel), colour) > 0.5; }, kBoundMs / 1000.0);
  }

  // The discovery window's background over half its frame, within the start-up's
  // bound.
  bool DiscoveryShown() {
    return RunLoopWaitUntil(
        false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(discovery_), kDiscoveryBackground) > 0.5; },
        kStartUpMs / 1000.0);
  }

  // Play clicked on the panel and carried out: the receiver hears the session's
  // |jobs|th start and starts the desktop; the panel plays.
  void PlayCarriedOut(int jobs) {
    ASSERT_NO_FATAL_FAILURE(
        ProgramClick(injector(), ProgramArea(ProgramCentred(kPanelSize).topLeft(), kPlayButton).center()));
    ASSERT_EQ(standIn_->Ask("wait-job KZ_CMD_Transfer " + std::to_string(jobs) + " " + std::to_string(kStandInCallMs),
                            kStandInCallMs),
              "job yes");
    ASSERT_EQ(standIn_->Ask("host-start", kStandInCallMs), "code 0") << standIn_->Log();
    ASSERT_TRUE(PanelLooks(kPanelPlaying)) << Tail(program_->output());
  }

  // SIGTERM: the program ends within its bound, with no sanitizer report.
  void EndBySignal() {
    ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(program_->WaitExit(kExitMs, &status)) << Tail(program_->output());
    EXPECT_EQ(program_->output().find("Sanitizer"), std::string::npos) << Tail(program_->output());
  }

  InputInjector* injector() { return injector_.get(); }
  qvtest::StandInProgram& standIn() { return *standIn_; }
  ProgramHome& home() { return *home_; }
  ProgramProcess& program() { return *program_; }
  QRect discovery() const { return discovery_; }

 private:
  // Ended in the reverse order: the program first, the receiver after it.
  std::unique_ptr<qvtest::PulseAudioServer> pulse_;
  std::unique_ptr<InputInjector> injector_;
  std::unique_ptr<qvtest::StandInProgram> standIn_;
  std::unique_ptr<ProgramHome> home_;
  std::unique_ptr<ProgramProcess> program_;
  QRect discovery_;
};

TEST_F(PresenterProgramXTest, PlayAndStopEndInWhatTheUserSeesWhenTheReceiverDoesNotFollow) {
  // The receiver's jobs answered 0 and followed only when the test says.
  ReceiverProgramRig rig;
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(rig.Start(display(), {}, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  InputInjector* injector = rig.injector();
  qvtest::StandInProgram& standIn = rig.standIn();
  ProgramProcess& program = rig.program();
  auto ask = [&](const std::string& request) { return standIn.Ask(request, kStandInCallMs); };

  ASSERT_NO_FATAL_FAILURE(rig.ConnectToPanel());
  const QRect panel = ProgramCentred(kPanelSize);
  ASSERT_TRUE(rig.PanelLooks(kPanelIdle)) << Tail(program.output());

  // Play, accepted by the receiver and never started: at the bound an alert covers
  // the panel; Return closes it and the panel is idle.
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(panel.topLeft(), kPlayButton).center()));
  ASSERT_EQ(ask("wait-job KZ_CMD_Transfer 1 " + std::to_string(kStandInCallMs)), "job yes");
  ASSERT_TRUE(program.WaitForOutput("did not start the feature", kBoundMs)) << Tail(program.output());
  EXPECT_TRUE(AlertCoversPanel(panel, kBoundMs)) << "no alert over the panel";
  ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kReturnKey));
  ASSERT_TRUE(rig.PanelLooks(kPanelIdle)) << "the alert stays\n" << Tail(program.output());

  // Play again, followed this time: the receiver starts the desktop and reads it.
  ASSERT_NO_FATAL_FAILURE(rig.PlayCarriedOut(2));
  EXPECT_EQ(ask("media 1 " + std::to_string(kStandInCallMs)), "media yes");

  // Stop, accepted by the receiver, which keeps the channels: at the bound the
  // program closes them itself and the panel is idle.
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(panel.topLeft(), kStopButton).center()));
  ASSERT_EQ(ask("wait-job OVC_CMD_StopFeature 1 " + std::to_string(kStandInCallMs)), "job yes");
  ASSERT_TRUE(program.WaitForOutput("did not end QV_Feature_Desktop", kBoundMs)) << Tail(program.output());
  EXPECT_TRUE(rig.PanelLooks(kPanelIdle)) << Tail(program.output());
  EXPECT_EQ(program.output().find("ended here"), std::string::npos) << "the controller did not end the desktop";

  ASSERT_NO_FATAL_FAILURE(rig.EndBySignal());
}

// ---- Exit while the receiver holds the probe or the login

// Connected by a typed address to the receiver stand-in, which takes what the
// program sends (the probe of the address, or the login once the probe was
// answered) and never answers it: Exit, or SIGTERM, ends the program at once
// instead of after the probe's or the login's read wait (10 and 15 s), its
// settings saved.
enum class HeldByReceiver { kProbe, kLogin };
enum class EndedBy { kExitClick, kSigterm };

struct HeldExitCase {
  const char* label;
  HeldByReceiver held;
  EndedBy by;
};

// The end takes well under a second (exit_ms records it); the bound only tells an
// end that sat out the receiver's waits (10 s and more) from one that did not, so
// it leaves a loaded sanitizer machine room (3 s was once passed by 2 ms there:
// the sanitizers' exit checks count too).
constexpr int kHeldExitMs = 6000;

class PresenterHeldExitTest : public ProgramOnRoadScreen, public ::testing::WithParamInterface<HeldExitCase> {};

TEST_P(PresenterHeldExitTest, TheProgramEndsAtOnceWhateverTheReceiverHolds) {
  const HeldExitCase& c = GetParam();
  // The receiver holds the probes or the log-ins from the start.
  ReceiverProgramRig rig;
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(rig.Start(display(), {c.held == HeldByReceiver::kProbe ? "--hold-probes" : "--hold-logins", "1"}, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  InputInjector* injector = rig.injector();
  qvtest::StandInProgram& standIn = rig.standIn();
  ProgramProcess& program = rig.program();
  const QRect discovery = rig.discovery();
  ProgramHome& home = rig.home();

  ASSERT_NO_FATAL_FAILURE(rig.TypeAddressAndConnect());
  const std::string held = c.held == HeldByReceiver::kProbe ? "wait-held-probes 1 " : "wait-held 1 ";
  ASSERT_EQ(standIn.Ask(held + std::to_string(kStandInCallMs), kStandInCallMs), "held yes")
      << Tail(program.output()) << standIn.Log();

  // The settings are saved as the end begins (written anew: the start-up's file
  // is gone).
  ASSERT_TRUE(std::filesystem::remove(home.ConfigFile()));
  qvtest::Stopwatch ending;
  if (c.by == EndedBy::kExitClick) {
    ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(discovery.topLeft(), kExitButton).center()));
  } else {
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  }
  int status = 0;
  std::string threads;
  const bool endedInTime = program.WaitExit(kHeldExitMs, &status);
  // Read before the threads' report: its debugger stops the program a while.
  const int64_t endedMs = ending.ElapsedMs();
  if (!endedInTime) {
    // Still running at the bound: where its threads wait tells which wait the end
    // sits out.
    threads = program.ThreadsReport();
    ASSERT_TRUE(program.WaitExit(kExitMs, &status)) << Tail(program.output()) << threads;
  }
  RecordProperty("exit_ms", static_cast<int>(endedMs));
  EXPECT_LT(endedMs, kHeldExitMs) << "the program waited for the receiver\n"
                                  << Tail(program.output()) << "\nits threads at the bound:\n" << threads;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << Tail(program.output());
  EXPECT_EQ(WEXITSTATUS(status), c.by == EndedBy::kExitClick ? 0 : 128 + SIGTERM) << Tail(program.output());
  struct stat info {};
  EXPECT_EQ(::stat(home.ConfigFile().c_str(), &info), 0) << "settings not saved\n" << Tail(program.output());
  EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << Tail(program.output());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PresenterHeldExitTest,
    ::testing::Values(HeldExitCase{"exit_while_the_probe_is_held", HeldByReceiver::kProbe, EndedBy::kExitClick},
                      HeldExitCase{"exit_while_the_login_is_held", HeldByReceiver::kLogin, EndedBy::kExitClick},
                      HeldExitCase{"sigterm_while_the_probe_is_held", HeldByReceiver::kProbe, EndedBy::kSigterm},
                      HeldExitCase{"sigterm_while_the_login_is_held", HeldByReceiver::kLogin, EndedBy::kSigterm}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Exit after a login through the Wi-Fi pairing window

// A copy of the build's resources (links to its files) whose feature-set file has
// the switch "WiFiPairing" on, for the program's QV_RESOURCE_DIR; removed at the
// end. root() is empty when it could not be made (why() says so).
class WifiPairingResources {
 public:
  WifiPairingResources() {
    char pattern[] = "/tmp/qv-wifi-resources-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      why_ = "mkdtemp failed";
      return;
    }
    const std::filesystem::path root = pattern;
    made_ = root;
    std::error_code error;
    const std::filesystem::path from(QV_TEST_BUILD_RESOURCE_DIR);
    for (auto it = std::filesystem::recursive_directory_iterator(from, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::filesystem::path to = root / std::filesystem::relative(it->path(), from);
      if (it->is_directory()) {
        std::filesystem::create_directories(to, error);
      } else {
        std::filesystem::create_symlink(it->path(), to, error);
      }
    }
    if (error) {
      why_ = "copy of the resources: " + error.message();
      return;
    }
    const std::string featureSet = "/UI/Default/FeatureSet.dat";
    FunConfigReader reader;
    if (!reader.initWithContentsOfFile(QV_TEST_BUILD_RESOURCE_DIR + featureSet) || !reader.XMLContent()) {
      why_ = "the build's feature-set file cannot be read";
      return;
    }
    std::string xml = *reader.XMLContent();
    const std::string off = "WiFiPairing=\"0\"";
    const size_t at = xml.find(off);
    if (at == std::string::npos) {
      why_ = "the build's feature-set file has no " + off;
      return;
    }
    xml.replace(at, off.size(), "WiFiPairing=\"1\"");
    reader.setXMLContent(xml);
    std::string archive;
    std::filesystem::remove(root.string() + featureSet, error);
    std::ofstream out(root.string() + featureSet, std::ios::binary | std::ios::trunc);
    if (!reader.encodeWithCoder(&archive) || !out.write(archive.data(), static_cast<std::streamsize>(archive.size()))) {
      why_ = "the feature-set file cannot be written";
      return;
    }
    root_ = root.string();
  }
  ~WifiPairingResources() {
    std::error_code ignored;
    if (!made_.empty()) std::filesystem::remove_all(made_, ignored);
  }
  WifiPairingResources(const WifiPairingResources&) = delete;
  WifiPairingResources& operator=(const WifiPairingResources&) = delete;

  const std::string& root() const { return root_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path made_;
  std::string root_;
  std::string why_;
};

// The Wi-Fi pairing window (700 x 425, centred) as the shipped skin lays it out:
// the find-by-IP button, the address field and device OK of the address form, and
// a strip of each background with the colour its art has there.
constexpr QSize kWifiWindowSize(700, 425);
constexpr QRect kWifiRefreshButton(229, 72, 18, 21);
constexpr QRect kFindByIPButton(207, 76, 14, 14);
constexpr QRect kAddressField(391, 207, 232, 25);
constexpr QRect kDeviceOKButton(512, 363, 110, 32);
constexpr QRect kNarrowStrip(8, 150, 16, 40);
constexpr QRect kWideStrip(640, 240, 30, 40);
// The basic panel's close button (its Exit question follows).
constexpr QRect kPanelCloseButton(295, 0, 19, 15);
constexpr char kWifiWindowLoaded[] = "WifiPairingPanelController - window";
// The sweep's start (the belongings manager connects to the sweep's reports).
constexpr char kSweepStarts[] = "StartProbeDomain";

// The program in Wi-Fi pairing mode, with no system bus (no Wi-Fi adapter: the
// window lists no access point), in the receiver's network namespace, where a
// network of the test's own takes the LAN sweep to the stand-in: 10.66.0.1 is the
// program's address on it, 10.66.0.2 the stand-in's (it listens on every address),
// the rest of 10.66.0.0/24 unreachable at once.
ReceiverProgramRig::Setup WifiRigSetup(const WifiPairingResources& resources) {
  ReceiverProgramRig::Setup setup;
  setup.standInOptions = {"--listen-anywhere", "1"};
  setup.network =
      "ip link add qv0 type veth peer name qv1 && ip addr add 10.66.0.1/32 dev qv0 && ip link set qv0 up && "
      "ip addr add 10.66.0.2/32 dev lo && ip route add unreachable 10.66.0.0/24";
  setup.environment = {"QV_RESOURCE_DIR=" + resources.root(),
                       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + resources.root() + "/no-system-bus"};
  return setup;
}

// A pixel of the pairing window's art.
QRgb WifiArt(const char* file, QPoint at) {
  const QImage art(QStringLiteral(QV_TEST_BUILD_RESOURCE_DIR "/UI/Default/PairingWindow/") + QLatin1String(file));
  return art.isNull() ? 0 : art.pixel(at);
}

// Types |text| (digits and dots) with the keys of a Mac keyboard's main block.
void ProgramTypeAddress(InputInjector* injector, const std::string& text) {
  for (const char c : text) {
    if (c == '.') {
      ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, 47));
    } else {
      ASSERT_NO_FATAL_FAILURE(ProgramTypeDigits(injector, std::string(1, c)));
    }
  }
}

// The basic panel's close clicked: its question "Do you really want to exit?" on
// the panel, the top window, given the keyboard by a click at its top margin (no
// window manager does); Return then answers "Yes".
void OpenExitQuestion(InputInjector* injector, ProgramProcess& program, const std::string& display) {
  const QRect panel = ProgramCentred(kPanelSize);
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(panel.topLeft(), kPanelCloseButton).center()));
  ASSERT_TRUE(program.WaitForOutput("Main panel closed", kStartUpMs)) << Tail(program.output());
  ASSERT_TRUE(AlertCoversPanel(panel, kStartUpMs)) << "no exit question\n" << Tail(program.output());
  const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(display);
  ASSERT_FALSE(stack.empty());
  const QRect question = stack.back().frame;
  ASSERT_TRUE(question.intersects(panel)) << "the top window is not the question";
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, QPoint(question.center().x(), question.top() + 3)));
}

enum class ExitBy { kPanelExit, kSigterm };

struct WifiExitCase {
  const char* label;
  ExitBy by;
};

class PresenterWifiExitTest : public ProgramOnRoadScreen, public ::testing::WithParamInterface<WifiExitCase> {};

// The program in Wi-Fi pairing mode on the test's network (WifiRigSetup). The
// window's refresh at start-up
// sweeps that network and probes the stand-in. Then "Find by IP" to 127.0.0.1: the
// probe, the login with the tester code (the stand-in's own), the basic panel.
// Exit then (the panel's, or SIGTERM) logs out, saves and ends: no sweep starts
// after it began, the stand-in reads no probe after it, and the program is gone
// within the held-exit bound.
TEST_P(PresenterWifiExitTest, ExitAfterAWifiWindowLoginStartsNoSweepAndEndsAtOnce) {
  const WifiExitCase& c = GetParam();
  WifiPairingResources resources;
  ASSERT_FALSE(resources.root().empty()) << resources.why();
  ReceiverProgramRig::Setup setup = WifiRigSetup(resources);
  setup.code = "ZRGandor5273";  // the program's tester code, which "Find by IP" logs in with
  ReceiverProgramRig rig;
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(rig.StartWith(display(), setup, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  InputInjector* injector = rig.injector();
  qvtest::StandInProgram& standIn = rig.standIn();
  ProgramProcess& program = rig.program();
  auto ask = [&](const std::string& request) { return standIn.Ask(request, kStandInCallMs); };
  auto shows = [&](const QRect& region, QRgb colour) {
    return RunLoopWaitUntil(
        false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(region), colour, 8) > 0.9; },
        kStartUpMs / 1000.0);
  };

  // The Wi-Fi pairing window; its refresh sweeps through the LAN domain (as a
  // typed address is probed through it). The window pressed it as it came (the
  // window is drawn after that); a domain that logged in only later takes a press
  // of the test's.
  ASSERT_TRUE(program.WaitForOutput(kWifiWindowLoaded, kStartUpMs)) << Tail(program.output());
  const QRect window = ProgramCentred(kWifiWindowSize);
  ASSERT_TRUE(shows(ProgramArea(window.topLeft(), kNarrowStrip), WifiArt("WifiPairing_2_bg_small.png", {178, 212})))
      << Tail(program.output());
  ASSERT_TRUE(program.WaitForOutput(kLanDomainLoggedIn, kStartUpMs)) << Tail(program.output());
  if (program.output().find(kSweepStarts) == std::string::npos) {
    ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(window.topLeft(), kWifiRefreshButton).center()));
    ASSERT_TRUE(program.WaitForOutput(kSweepStarts, kStartUpMs)) << Tail(program.output());
  }
  // The sweep ends at once (only the stand-in answers); it probed the stand-in.
  ASSERT_TRUE(program.WaitForOutput("Domain probing Stopped", kStartUpMs)) << Tail(program.output());
  ASSERT_NE(ask("probes"), "probes 0") << "the sweep does not reach the stand-in here\n" << Tail(program.output());

  // "Find by IP": the address form, the address, device OK; the basic panel.
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(window.topLeft(), kFindByIPButton).center()));
  ASSERT_TRUE(shows(ProgramArea(window.topLeft(), kWideStrip), WifiArt("WifiPairing_2_bg.png", {350, 212})))
      << Tail(program.output());
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(window.topLeft(), kAddressField).center()));
  ASSERT_NO_FATAL_FAILURE(ProgramTypeAddress(injector, "127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(window.topLeft(), kDeviceOKButton).center()));
  ASSERT_TRUE(program.WaitForOutput("WiFiPairingWindow - step3 - login device success", kStartUpMs))
      << Tail(program.output()) << standIn.Log();
  ASSERT_TRUE(program.WaitForOutput(kPanelShown, kStartUpMs)) << Tail(program.output());
  const QRect panel = ProgramCentred(kPanelSize);
  ASSERT_TRUE(RunLoopWaitUntil(
      false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(panel), kPanelIdle) > 0.5; },
      kStartUpMs / 1000.0))
      << Tail(program.output());
  const std::string probesBefore = ask("probes");

  // Exit.
  const size_t exitBegan = program.output().size();
  // Timed from the action: the question's opening is no part of the Exit.
  qvtest::Stopwatch ending;
  if (c.by == ExitBy::kPanelExit) {
    ASSERT_NO_FATAL_FAILURE(OpenExitQuestion(injector, program, display()));
    ending.Restart();
    ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kReturnKey));
  } else {
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  }
  int status = 0;
  ASSERT_TRUE(program.WaitExit(kExitMs, &status)) << Tail(program.output());
  const int64_t endedMs = ending.ElapsedMs();
  RecordProperty("exit_ms", static_cast<int>(endedMs));
  EXPECT_LT(endedMs, kHeldExitMs) << Tail(program.output());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << Tail(program.output());
  EXPECT_EQ(WEXITSTATUS(status), c.by == ExitBy::kPanelExit ? 0 : 128 + SIGTERM) << Tail(program.output());
  const std::string afterExit = program.output().substr(exitBegan);
  EXPECT_EQ(afterExit.find(kSweepStarts), std::string::npos) << "a sweep started after Exit\n" << Tail(afterExit);
  EXPECT_EQ(ask("probes"), probesBefore) << "the stand-in was probed after Exit\n" << Tail(afterExit);
  EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << Tail(program.output());
}

INSTANTIATE_TEST_SUITE_P(Table, PresenterWifiExitTest,
                         ::testing::Values(WifiExitCase{"panel_exit", ExitBy::kPanelExit},
                                           WifiExitCase{"sigterm", ExitBy::kSigterm}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- The Wi-Fi pairing window's reconnect after the receiver went

// The pairing window's list (the row below its title "around": the first receiver
// found) and Select; the login-code window (356 x 178, centred) with its code field
// and OK, as the shipped skin lays them out.
constexpr QRect kFirstReceiverRow(30, 122, 296, 22);
constexpr QRect kSelectButton(170, 358, 110, 43);
constexpr QSize kCodeWindowSize(356, 178);
constexpr QRect kCodeField(30, 76, 296, 26);
constexpr QRect kCodeOKButton(133, 124, 90, 32);

// The mapped top-level window of |frame| in |stack|; -1 when none is.
int StackIndexOfFrame(const std::vector<uitest::XTopLevel>& stack, const QRect& frame) {
  for (size_t i = 0; i < stack.size(); ++i) {
    if (stack[i].frame == frame) return static_cast<int>(i);
  }
  return -1;
}

// The program in Wi-Fi pairing mode on the test's network as above. The stand-in,
// found by the sweep, is chosen in the list, Select, its code typed into the
// login-code window, OK: the basic panel. The receiver is killed: the session ends
// with its alert above the pairing window, and the window logs in again by itself,
// to nobody: its modal alert ("Connection Error") holds the keyboard, Return answers
// it; then the session-end alert is the top of the X stack with the keyboard (not
// left below the pairing window the reconnect brought back), and Return closes it.
TEST_F(PresenterProgramXTest, AFailedWifiReconnectLeavesTheSessionEndAlertInFrontWithTheKeyboard) {
  WifiPairingResources resources;
  ASSERT_FALSE(resources.root().empty()) << resources.why();
  const ReceiverProgramRig::Setup setup = WifiRigSetup(resources);
  ReceiverProgramRig rig;
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(rig.StartWith(display(), setup, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  InputInjector* injector = rig.injector();
  qvtest::StandInProgram& standIn = rig.standIn();
  ProgramProcess& program = rig.program();
  const QRect window = ProgramCentred(kWifiWindowSize);
  auto shows = [&](const QRect& region, QRgb colour) {
    return RunLoopWaitUntil(
        false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(region), colour, 8) > 0.9; },
        kStartUpMs / 1000.0);
  };
  // Waits until the mapped windows satisfy |done|, within |ms|.
  std::vector<uitest::XTopLevel> stack;
  auto stacked = [&](const std::function<bool()>& done, int ms) {
    return RunLoopWaitUntil(
        false,
        [&] {
          stack = uitest::MappedTopLevels(display());
          return done();
        },
        ms / 1000.0);
  };

  // The window, the sweep through the LAN domain, the stand-in listed.
  ASSERT_TRUE(program.WaitForOutput(kWifiWindowLoaded, kStartUpMs)) << Tail(program.output());
  ASSERT_TRUE(shows(ProgramArea(window.topLeft(), kNarrowStrip), WifiArt("WifiPairing_2_bg_small.png", {178, 212})))
      << Tail(program.output());
  ASSERT_TRUE(program.WaitForOutput(kLanDomainLoggedIn, kStartUpMs)) << Tail(program.output());
  if (program.output().find(kSweepStarts) == std::string::npos) {
    ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(window.topLeft(), kWifiRefreshButton).center()));
    ASSERT_TRUE(program.WaitForOutput(kSweepStarts, kStartUpMs)) << Tail(program.output());
  }
  ASSERT_TRUE(program.WaitForOutput("addRecord - DiscoveredRecords - record = ", kStartUpMs))
      << "the sweep lists no receiver\n" << Tail(program.output());

  // Chosen, Select; the code in the login-code window, OK; the basic panel.
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(window.topLeft(), kFirstReceiverRow).center()));
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(window.topLeft(), kSelectButton).center()));
  ASSERT_TRUE(program.WaitForOutput("WiFiPairingWindow - step1 - Device type: 1", kStartUpMs))
      << Tail(program.output());
  const QRect codeWindow = ProgramCentred(kCodeWindowSize);
  ASSERT_TRUE(stacked([&] { return StackIndexOfFrame(stack, codeWindow) >= 0; }, kStartUpMs))
      << "no login-code window\n" << Tail(program.output());
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(codeWindow.topLeft(), kCodeField).center()));
  ASSERT_NO_FATAL_FAILURE(ProgramTypeDigits(injector, kReceiverCode));
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(codeWindow.topLeft(), kCodeOKButton).center()));
  ASSERT_TRUE(program.WaitForOutput("WiFiPairingWindow - step3 - login device success", kStartUpMs))
      << Tail(program.output()) << standIn.Log();
  ASSERT_TRUE(program.WaitForOutput(kPanelShown, kStartUpMs)) << Tail(program.output());

  // The receiver goes. The reconnect's alert: modal, transient for no window of
  // the program's (Qt's unmapped leader), on top with the keyboard.
  standIn.Kill();
  unsigned long pairingId = 0;
  auto pairingMapped = [&] {
    const int at = StackIndexOfFrame(stack, window);
    pairingId = at >= 0 ? stack[at].id : 0;
    return at >= 0;
  };
  auto topHasKeyboard = [&] { return !stack.empty() && uitest::KeyboardFocus(display()) == stack.back().id; };
  ASSERT_TRUE(stacked(
      [&] {
        return pairingMapped() && topHasKeyboard() && stack.back().transientFor != 0 &&
               stack.back().transientFor != pairingId;
      },
      kBoundMs))
      << "no reconnect alert with the keyboard (" << stack.size() << " windows mapped)\n" << Tail(program.output());
  ASSERT_NE(program.output().find("Connect fail"), std::string::npos) << Tail(program.output());
  ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kReturnKey));

  // Then the session-end alert, transient for the pairing window: on top, with the
  // keyboard; Return closes it and the pairing window is left in front.
  const bool sessionEndInFront = stacked(
      [&] { return pairingMapped() && topHasKeyboard() && stack.back().transientFor == pairingId; }, kBoundMs);
  EXPECT_TRUE(sessionEndInFront) << "the session-end alert is not in front with the keyboard ("
                                 << stack.size() << " windows mapped, the top transient for "
                                 << (stack.empty() ? 0 : stack.back().transientFor) << ", the pairing window "
                                 << pairingId << ")\n" << Tail(program.output());
  ASSERT_TRUE(program.WaitForOutput("WiFiPairingWindow - step3 - login device fail", kStartUpMs))
      << Tail(program.output());
  if (sessionEndInFront) {
    ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kReturnKey));
    EXPECT_TRUE(stacked([&] { return pairingMapped() && stack.back().id == pairingId; }, kBoundMs))
        << "the session-end alert stays\n" << Tail(program.output());
  }

  ASSERT_NO_FATAL_FAILURE(rig.EndBySignal());
}

// Without a display the program refuses to start, whether it chose xcb itself or
// was asked for it (Qt itself would abort there).
struct NoDisplayCase {
  const char* label;
  const char* platformEnv;  // QT_QPA_PLATFORM; null: unset
  const char* platformArg;  // "-platform" on the command line; null: none
};

class PresenterNoDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(PresenterNoDisplayTest, ItExitsUnavailableNamingDisplay) {
  const NoDisplayCase& c = GetParam();
  ProgramHome home;
  std::vector<std::string> env = home.Environment();
  if (c.platformEnv != nullptr) env.push_back(std::string("QT_QPA_PLATFORM=") + c.platformEnv);
  std::vector<std::string> args = {QV_PRESENTER_PATH};
  if (c.platformArg != nullptr) args.insert(args.end(), {"-platform", c.platformArg});
  ProgramProcess program(args, env);
  ASSERT_TRUE(program.started());
  int status = 0;
  ASSERT_TRUE(program.WaitExit(kExitMs, &status)) << Tail(program.output());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n"
                                 << Tail(program.output());
  EXPECT_EQ(WEXITSTATUS(status), 69) << Tail(program.output());
  EXPECT_NE(program.output().find("DISPLAY"), std::string::npos) << program.output();
  EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << Tail(program.output());
}

INSTANTIATE_TEST_SUITE_P(Table, PresenterNoDisplayTest,
                         ::testing::Values(NoDisplayCase{"chosen_by_the_program", nullptr, nullptr},
                                           NoDisplayCase{"xcb_in_the_environment", "xcb", nullptr},
                                           NoDisplayCase{"xcb_with_options", "xcb:nograb", nullptr},
                                           NoDisplayCase{"xcb_on_the_command_line", "offscreen", "xcb"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- The receiver ends the session

// Logged in by a typed address, the receiver ends the session (it closes the
// connection and refuses its recovery): the program returns to the discovery
// window and shows its alert in front of it, stacked above it by the X server and
// transient for it; Return closes the alert and the discovery window is whole.
TEST_F(PresenterProgramXTest, AReceiverThatEndsTheSessionLeavesItsAlertInFrontOfTheDiscoveryWindow) {
  ReceiverProgramRig rig;
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(rig.Start(display(), {}, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  InputInjector* injector = rig.injector();
  qvtest::StandInProgram& standIn = rig.standIn();
  ProgramProcess& program = rig.program();
  const QRect discovery = rig.discovery();
  auto discoveryWhole = [&] { return rig.DiscoveryShown(); };
  // The window's middle, plain background between the code field and the address
  // switch's label, where a centred alert shows.
  const QRect middle = ProgramArea(discovery.topLeft(), kDiscoveryMiddle);
  ASSERT_GT(uitest::ShareOfColour(uitest::ScreenProbe(middle), kDiscoveryBackground), 0.9);

  ASSERT_NO_FATAL_FAILURE(rig.ConnectToPanel());
  // The panel's question of the receiver's attributes answered first: a question
  // the end cuts short has an alert of its own.
  ASSERT_EQ(standIn.Ask("wait-command GetPlayerAttributes 1 " + std::to_string(kStandInCallMs), kStandInCallMs),
            "command yes");
  ASSERT_TRUE(rig.PanelLooks(kPanelIdle)) << Tail(program.output());

  ASSERT_EQ(standIn.Ask("end-session", kStandInCallMs), "ok");

  // The discovery window mapped again with another window over its area: the
  // alert, which must stand above it and name it as its transient owner.
  std::vector<uitest::XTopLevel> stack;
  int discoveryAt = -1;
  int alertAt = -1;
  const bool bothShown = RunLoopWaitUntil(
      false,
      [&] {
        stack = uitest::MappedTopLevels(display());
        discoveryAt = alertAt = -1;
        for (size_t i = 0; i < stack.size(); ++i) {
          if (stack[i].frame == discovery) discoveryAt = static_cast<int>(i);
        }
        if (discoveryAt < 0) return false;
        for (size_t i = 0; i < stack.size(); ++i) {
          if (static_cast<int>(i) != discoveryAt && stack[i].frame.intersects(discovery)) alertAt = static_cast<int>(i);
        }
        return alertAt >= 0;
      },
      kBoundMs / 1000.0);
  ASSERT_TRUE(bothShown) << "discovery window " << discoveryAt << ", " << stack.size() << " windows mapped\n"
                         << Tail(program.output()) << standIn.Log();
  EXPECT_GT(alertAt, discoveryAt) << "the discovery window stands over the alert";
  EXPECT_EQ(stack[alertAt].transientFor, stack[discoveryAt].id) << "the alert is not transient for the discovery window";
  // As a person sees it: the alert in the middle of the discovery window.
  EXPECT_TRUE(RunLoopWaitUntil(
      false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(middle), kDiscoveryBackground) < 0.1; },
      kBoundMs / 1000.0))
      << "the discovery window shows where the alert should be";

  // The alert has the keyboard: Return closes it, and the window shows whole.
  ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kReturnKey));
  EXPECT_TRUE(RunLoopWaitUntil(
      false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(middle), kDiscoveryBackground) > 0.9; },
      kBoundMs / 1000.0))
      << "the alert stays\n" << Tail(program.output());
  EXPECT_TRUE(discoveryWhole()) << Tail(program.output());

  ASSERT_NO_FATAL_FAILURE(rig.EndBySignal());
}

// ---- The panel's close question open when the session ends

// The panel's close question ("Do you really want to exit?") is open, a sheet of
// the panel, when the receiver ends the session. The session's end closes it
// unanswered: after Return on the session's alert the X server maps only the
// discovery window (nothing transient for the panel, nothing modal), the program
// runs on, and at the next login the panel works: Play reaches the receiver and
// its close asks anew.
TEST_F(PresenterProgramXTest, TheCloseQuestionOpenAtTheSessionsEndGoesWithItAndTheNextPanelWorks) {
  ReceiverProgramRig rig;
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(rig.Start(display(), {}, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  InputInjector* injector = rig.injector();
  qvtest::StandInProgram& standIn = rig.standIn();
  ProgramProcess& program = rig.program();
  const QRect discovery = rig.discovery();
  const QRect panel = ProgramCentred(kPanelSize);
  auto ask = [&](const std::string& request) { return standIn.Ask(request, kStandInCallMs); };
  auto panelIdle = [&] {
    return RunLoopWaitUntil(
        false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(panel), kPanelIdle) > 0.5; },
        kBoundMs / 1000.0);
  };
  // The panel's X window and a mapped window transient for it (its sheet); 0 for
  // none.
  struct PanelAndSheet {
    unsigned long panel = 0;
    unsigned long sheet = 0;
  };
  auto panelAndSheet = [&] {
    PanelAndSheet seen;
    const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(display());
    for (const uitest::XTopLevel& window : stack) {
      if (window.frame == panel) seen.panel = window.id;
    }
    for (const uitest::XTopLevel& window : stack) {
      if (seen.panel != 0 && window.transientFor == seen.panel) seen.sheet = window.id;
    }
    return seen;
  };
  auto questionShown = [&] {
    return RunLoopWaitUntil(false, [&] { return panelAndSheet().sheet != 0; }, kBoundMs / 1000.0);
  };

  ASSERT_NO_FATAL_FAILURE(rig.ConnectToPanel());
  ASSERT_EQ(ask("wait-command GetPlayerAttributes 1 " + std::to_string(kStandInCallMs)), "command yes");
  ASSERT_TRUE(panelIdle()) << Tail(program.output());

  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(panel.topLeft(), kCloseButton).center()));
  ASSERT_TRUE(questionShown()) << "the panel's close asks nothing\n" << Tail(program.output());
  ASSERT_EQ(ask("end-session"), "ok");

  // The session's alert over the discovery window, on top; Return closes it.
  std::vector<uitest::XTopLevel> stack;
  ASSERT_NO_FATAL_FAILURE(CloseAlertOverDiscovery(display(), discovery, injector, &stack, [&] {
    return Tail(program.output()) + standIn.Log();
  }));

  // Only the discovery window is left mapped: the question went with the session.
  const bool onlyDiscovery = RunLoopWaitUntil(
      false,
      [&] {
        stack = uitest::MappedTopLevels(display());
        return stack.size() == 1 && stack.front().frame == discovery;
      },
      kBoundMs / 1000.0);
  EXPECT_TRUE(onlyDiscovery) << stack.size() << " windows mapped\n" << Tail(program.output());
  for (const uitest::XTopLevel& window : stack) {
    EXPECT_FALSE(window.modal) << "a modal window is mapped: " << window.frame.width() << "x"
                               << window.frame.height();
  }
  ASSERT_TRUE(rig.DiscoveryShown()) << Tail(program.output());

  // The next login: the address stays typed, the code is typed anew.
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(discovery.topLeft(), kLoginCodeField).center()));
  ASSERT_NO_FATAL_FAILURE(ProgramTypeDigits(injector, kReceiverCode));
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(discovery.topLeft(), kConnectButton).center()));
  ASSERT_TRUE(RunLoopWaitUntil(
      false, [&] { return panelAndSheet().panel != 0; }, kBoundMs / 1000.0))
      << "no panel at the next login\n" << Tail(program.output()) << standIn.Log();
  EXPECT_EQ(panelAndSheet().sheet, 0u) << "the panel comes back with a sheet";
  ASSERT_TRUE(panelIdle()) << Tail(program.output());

  // Play reaches the receiver; the close asks anew.
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(panel.topLeft(), kPlayButton).center()));
  EXPECT_EQ(ask("wait-job KZ_CMD_Transfer 1 " + std::to_string(kStandInCallMs)), "job yes")
      << "Play did not reach the receiver\n" << Tail(program.output());
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(panel.topLeft(), kCloseButton).center()));
  EXPECT_TRUE(questionShown()) << "the panel's close asks nothing\n" << Tail(program.output());

  ASSERT_NO_FATAL_FAILURE(rig.EndBySignal());
}

// ---- A receiver that drops each session at once

// What the program logs when the panel's own question of the receiver's
// attributes could not be sent (the session had ended under it): no alert.
constexpr char kOwnQuestionRefused[] = "the panel's own GetPlayerAttributes failed (-10)";
// Sessions, in runs of the program: the basic panel asks the receiver's
// attributes when it shows and not again within 10 s, so each run's first session
// is the one whose question the end can meet; the later ones still end at once
// around the login.
constexpr int kProgramRuns = 4;
constexpr int kSessionsPerRun = 5;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The receiver ends each session 2 ms after its message channel opens, so that the
// session's end meets the panel's own question of the receiver's attributes, or
// the login itself. Each session (the code typed, Connect) ends with exactly one
// alert in front of the discovery window, top of the X stack and holding the
// keyboard, and no panel mapped; Return closes it, and no panel comes after it.
// The question must have been cut short (and not told) at least once.
TEST_F(PresenterProgramXTest, AReceiverThatDropsEachSessionAtOnceLeavesOneAlertOnTopAndNoPanel) {
  size_t cutShort = 0;
  size_t endedAfterLogin = 0;
  size_t endedInLogin = 0;
  for (int run = 0; run < kProgramRuns && !HasFailure(); ++run) {
    ReceiverProgramRig rig;
    std::string skip;
    ASSERT_NO_FATAL_FAILURE(rig.Start(display(), {"--end-session-after-ms", "2"}, &skip));
    if (!skip.empty()) GTEST_SKIP() << skip;
    InputInjector* injector = rig.injector();
    qvtest::StandInProgram& standIn = rig.standIn();
    ProgramProcess& program = rig.program();
    const QRect discovery = rig.discovery();
    // The mapped windows over the discovery window's area but the discovery
    // window, and whether a panel (its size) is mapped.
    struct Seen {
      std::vector<uitest::XTopLevel> stack;
      int discoveryAt = -1;
      std::vector<int> over;
      bool panel = false;
    };
    auto look = [&] {
      Seen seen;
      seen.stack = uitest::MappedTopLevels(display());
      for (size_t i = 0; i < seen.stack.size(); ++i) {
        const QRect& frame = seen.stack[i].frame;
        if (frame.size() == kPanelSize) seen.panel = true;
        if (frame == discovery) {
          seen.discoveryAt = static_cast<int>(i);
        } else if (frame.intersects(discovery)) {
          seen.over.push_back(static_cast<int>(i));
        }
      }
      return seen;
    };

    for (int session = 0; session < kSessionsPerRun; ++session) {
      SCOPED_TRACE("run " + std::to_string(run + 1) + ", session " + std::to_string(session + 1));
      if (session == 0) {
        ASSERT_NO_FATAL_FAILURE(rig.TypeAddressAndConnect());
      } else {
        // The address stays typed; the code field was emptied with the session.
        ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(discovery.topLeft(), kLoginCodeField).center()));
        ASSERT_NO_FATAL_FAILURE(ProgramTypeDigits(injector, kReceiverCode));
        ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(discovery.topLeft(), kConnectButton).center()));
      }
      const std::string ended = "sessions-ended " + std::to_string(session + 1);
      ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return standIn.Ask("sessions-ended") == ended; }, kBoundMs / 1000.0))
          << "the session was not ended\n" << standIn.Log() << Tail(program.output());

      // The discovery window back with one window over it: the alert, on top.
      Seen seen;
      const bool alertShown = RunLoopWaitUntil(
          false,
          [&] {
            seen = look();
            return seen.discoveryAt >= 0 && !seen.over.empty() && seen.over.back() > seen.discoveryAt;
          },
          kBoundMs / 1000.0);
      ASSERT_TRUE(alertShown) << seen.stack.size() << " windows mapped\n" << Tail(program.output()) << standIn.Log();
      ASSERT_EQ(seen.over.size(), 1u) << "more than one window over the discovery window\n" << Tail(program.output());
      const uitest::XTopLevel alert = seen.stack[seen.over.back()];
      EXPECT_EQ(seen.over.back(), static_cast<int>(seen.stack.size()) - 1) << "the alert is not on top";
      EXPECT_FALSE(seen.panel) << "a panel of the ended session is mapped\n" << Tail(program.output());
      EXPECT_TRUE(RunLoopWaitUntil(
          false, [&] { return uitest::KeyboardFocus(display()) == alert.id; }, kBoundMs / 1000.0))
          << "the alert does not hold the keyboard";

      // Return closes it; the discovery window is whole and no panel comes.
      ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kReturnKey));
      ASSERT_TRUE(RunLoopWaitUntil(
          false,
          [&] {
            seen = look();
            return seen.over.empty();
          },
          kBoundMs / 1000.0))
          << "the alert stays\n" << Tail(program.output());
      ASSERT_TRUE(rig.DiscoveryShown()) << Tail(program.output());
      EXPECT_FALSE(look().panel) << "a panel came after the alert\n" << Tail(program.output());
      if (HasFailure()) break;
    }

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(program.WaitExit(kExitMs, &status)) << Tail(program.output());
    const std::string output = program.output();
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << Tail(output);
    cutShort += Occurrences(output, kOwnQuestionRefused);
    endedAfterLogin += Occurrences(output, "the session ended by itself");
    endedInLogin += Occurrences(output, "the controller ended before the login was done");
  }
  EXPECT_GE(cutShort, 1u) << "the session's end never met the panel's question";
  std::printf("of %d sessions: ended by themselves after the login %zu, before the login was done %zu; "
              "the panel's question cut short %zu times\n",
              kProgramRuns * kSessionsPerRun, endedAfterLogin, endedInLogin, cutShort);
}

// ---- A Pause the receiver accepts and never carries out

// The play button's running look (pause, enabled) as the skin draws it
// (resources/UI/Art.xml); its disabled look is grey.
constexpr QRgb kPauseEnabled = 0xffd0a02f;
// The program's server waits this long for the receiver's suspend; a slow
// machine adds.
constexpr int kPauseBoundMs = static_cast<int>(kSuspendFollowWaitSeconds * 1000) + 60000;

TEST_F(PresenterProgramXTest, PauseTheReceiverNeverCarriesOutEndsInAnAlertAndPlayPauseWorksAgain) {
  // The receiver answers the suspend job 0 and never suspends.
  ReceiverProgramRig rig;
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(rig.Start(display(), {"--unfollowed-suspend", "1"}, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  InputInjector* injector = rig.injector();
  qvtest::StandInProgram& standIn = rig.standIn();
  ProgramProcess& program = rig.program();
  auto ask = [&](const std::string& request) { return standIn.Ask(request, kStandInCallMs); };

  ASSERT_NO_FATAL_FAILURE(rig.ConnectToPanel());
  const QRect panel = ProgramCentred(kPanelSize);
  const QRect playButton = ProgramArea(panel.topLeft(), kPlayButton);
  auto shows = [&](const QRect& area, QRgb colour, double share, int ms) {
    return RunLoopWaitUntil(
        false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(area), colour) > share; }, ms / 1000.0);
  };
  ASSERT_TRUE(shows(panel, kPanelIdle, 0.5, kPauseBoundMs)) << Tail(program.output());

  // Play, carried out: the panel plays and Play/Pause shows pause, enabled (the
  // pointer away from it).
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, playButton.center()));
  ASSERT_EQ(ask("wait-job KZ_CMD_Transfer 1 " + std::to_string(kStandInCallMs)), "job yes");
  ASSERT_EQ(ask("host-start"), "code 0") << standIn.Log();
  ASSERT_TRUE(shows(panel, kPanelPlaying, 0.5, kPauseBoundMs)) << Tail(program.output());
  EXPECT_EQ(ask("media 1 " + std::to_string(kStandInCallMs)), "media yes");
  ASSERT_EQ(injector->MovePointer(0, 0, InputInjector::kMoved), InputOutcome::kDone);
  ASSERT_TRUE(shows(playButton, kPauseEnabled, 0.3, kPauseBoundMs)) << "no running look before the pause";

  // Pause: the receiver answers the job and keeps showing. At the bound an alert
  // covers the panel; Return closes it, and Play/Pause is enabled in the running
  // look on the playing panel.
  ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, playButton.center()));
  ASSERT_EQ(injector->MovePointer(0, 0, InputInjector::kMoved), InputOutcome::kDone);
  ASSERT_EQ(ask("wait-job OVC_CMD_SuspendFeature 1 " + std::to_string(kStandInCallMs)), "job yes");
  ASSERT_TRUE(program.WaitForOutput("did not suspend QV_Feature_Desktop", kPauseBoundMs)) << Tail(program.output());
  EXPECT_TRUE(AlertCoversPanel(panel, kPauseBoundMs)) << "no alert over the panel";
  ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kReturnKey));
  EXPECT_TRUE(shows(panel, kPanelPlaying, 0.5, kPauseBoundMs)) << "the alert stays\n" << Tail(program.output());
  EXPECT_TRUE(shows(playButton, kPauseEnabled, 0.3, kPauseBoundMs)) << "Play/Pause not back in its running look";
  // Told once: the bound passed once.
  const std::string output = program.output();
  const size_t first = output.find("did not suspend QV_Feature_Desktop");
  EXPECT_EQ(output.find("did not suspend QV_Feature_Desktop", first + 1), std::string::npos) << Tail(output);

  ASSERT_NO_FATAL_FAILURE(rig.EndBySignal());
}

// ---- The discovery window's Exit after the receiver ended the session

// Stops the test's X server for its scope (SIGSTOP, then SIGCONT): a server that
// answers nothing, as a busy one answers late. Nothing of the test may wait on the
// server meanwhile.
// Longer than a text cursor's blink.
constexpr int64_t kStillMs = 1500;

class XServerHeld {
 public:
  explicit XServerHeld(pid_t server) : server_(server) { held_ = ::kill(server_, SIGSTOP) == 0; }
  ~XServerHeld() { Release(); }
  XServerHeld(const XServerHeld&) = delete;
  XServerHeld& operator=(const XServerHeld&) = delete;
  bool held() const { return held_; }
  void Release() {
    if (held_) ::kill(server_, SIGCONT);
    held_ = false;
  }

 private:
  const pid_t server_;
  bool held_ = false;
};

// Logged in by a typed address, the receiver ends the session; Return closes its
// alert over the discovery window, whose control the pointer was last on. The X
// server then answers nothing and SIGTERM comes (the discovery window's Exit): the
// Exit still takes the windows off the screen and goes past them without waiting
// for an answer (the windows' hiding asked the server where the pointer was, a
// wait that a busy server once stretched to 1.6 s of a 2.3 s Exit). With the
// server answering again the program ends with 128 + SIGTERM, its Exit passed
// once.
TEST_F(PresenterProgramXTest, TheDiscoveryWindowsExitAfterTheSessionsEndWaitsForNoAnswerOfTheXServer) {
  ReceiverProgramRig rig;
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(rig.Start(display(), {}, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  InputInjector* injector = rig.injector();
  qvtest::StandInProgram& standIn = rig.standIn();
  ProgramProcess& program = rig.program();
  const QRect discovery = rig.discovery();

  ASSERT_NO_FATAL_FAILURE(rig.ConnectToPanel());
  ASSERT_EQ(standIn.Ask("wait-command GetPlayerAttributes 1 " + std::to_string(kStandInCallMs), kStandInCallMs),
            "command yes");
  ASSERT_TRUE(rig.PanelLooks(kPanelIdle)) << Tail(program.output());
  ASSERT_EQ(standIn.Ask("end-session", kStandInCallMs), "ok");

  // The session's alert over the discovery window, with the keyboard; Return
  // closes it and the discovery window alone is mapped.
  std::vector<uitest::XTopLevel> stack;
  ASSERT_NO_FATAL_FAILURE(CloseAlertOverDiscovery(display(), discovery, injector, &stack, [&] {
    return Tail(program.output()) + standIn.Log();
  }));
  ASSERT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        stack = uitest::MappedTopLevels(display());
        return stack.size() == 1 && stack.front().frame == discovery;
      },
      kBoundMs / 1000.0))
      << stack.size() << " windows mapped\n" << Tail(program.output());
  // The keyboard leaves the code field for Connect: no text cursor blinks, so
  // nothing of the window is drawn anew once it has shown still for a while (a
  // drawing asks the server, whatever the Exit does).
  ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kProgramTabKey));
  QImage shown;
  qvtest::Stopwatch still;
  ASSERT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        const QImage now = uitest::ScreenProbe(discovery);
        if (now != shown) still.Restart();
        shown = now;
        return still.ElapsedMs() >= kStillMs;
      },
      kBoundMs / 1000.0))
      << "the discovery window is drawn anew again and again\n" << Tail(program.output());
  const size_t exitBegan = program.output().size();

  // The server stops answering, then the Exit comes (SIGTERM: a click would be
  // drawn first, which asks the server).
  XServerHeld held(qvtest::XvfbServer::Shared()->pid());
  ASSERT_TRUE(held.held());
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  // The bound only tells an Exit that waits for the server (for as long as it is
  // held) from one that does not.
  const bool passed = program.WaitForOutput("Exit: the windows left the screen", kHeldExitMs);
  const std::string threads = passed ? std::string() : program.ThreadsReport();
  held.Release();
  EXPECT_TRUE(passed) << "the Exit waits for the X server\n" << Tail(program.output()) << "\nits threads:\n" << threads;

  int status = 0;
  ASSERT_TRUE(program.WaitExit(kExitMs, &status)) << Tail(program.output());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << Tail(program.output());
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << Tail(program.output());
  const std::string afterExit = program.output().substr(exitBegan);
  EXPECT_EQ(Occurrences(afterExit, "Exit begins"), 1u) << Tail(afterExit);
  EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << Tail(program.output());
}

// ---- Exit while the receiver leaves the stop unanswered

// Presenting to the receiver stand-in, which hears the stop job and never answers
// it, or which reads nothing more at all (the program's writes back up and then
// take no bytes): the panel's close, then "Yes" (Return), or SIGTERM, ends the
// program within the bound instead of after the stop job's own bound or the
// writes' bounds, and no window of it is mapped half a second after the action.
// The Exit comes with no wait open (its own stop is the one left unanswered), or
// into the wait of the user's Play or Stop, whose job the receiver leaves
// unanswered: that wait ends too instead of being sat out.
enum class ExitInto { kNoWait, kPlaysWait, kStopsWait };

struct StopUnansweredExitCase {
  const char* label;
  ExitBy by;
  bool readsNothing;
  ExitInto into = ExitInto::kNoWait;
};

// The end takes well under a second on an idle machine; the bound leaves a loaded
// sanitizer machine room and is far below the stop job's own wait.
constexpr int kStopUnansweredExitMs = 3000;
constexpr int kWindowsGoneMs = 500;

class PresenterStopUnansweredExitTest : public ProgramOnRoadScreen,
                                        public ::testing::WithParamInterface<StopUnansweredExitCase> {};

TEST_P(PresenterStopUnansweredExitTest, TheProgramEndsAtOnceAndItsWindowsGoFirst) {
  const StopUnansweredExitCase& c = GetParam();
  ReceiverProgramRig rig;
  std::string skip;
  ReceiverProgramRig::Setup setup;
  // The leak check that ends a sanitized program (up to a second on a loaded
  // machine) is no part of what the bound times; the other program tests run it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setup.environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                              ":intercept_strndup=0:detect_leaks=0");
  ASSERT_NO_FATAL_FAILURE(rig.StartToDiscovery(display(), setup, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  InputInjector* injector = rig.injector();
  qvtest::StandInProgram& standIn = rig.standIn();
  ProgramProcess& program = rig.program();
  auto ask = [&](const std::string& request) { return standIn.Ask(request, kStandInCallMs); };

  ASSERT_NO_FATAL_FAILURE(rig.ConnectToPanel());
  ASSERT_TRUE(rig.PanelLooks(kPanelIdle)) << Tail(program.output());
  const QRect panel = ProgramCentred(kPanelSize);
  if (c.into == ExitInto::kPlaysWait) {
    // The user's Play, whose start the receiver hears and leaves unanswered: the
    // Exit comes into its wait.
    ASSERT_EQ(ask("job-unanswered KZ_CMD_Transfer 1"), "ok");
    ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(panel.topLeft(), kPlayButton).center()));
    ASSERT_EQ(ask("wait-job KZ_CMD_Transfer 1 " + std::to_string(kStandInCallMs)), "job yes");
  } else {
    // Presenting: Play, carried out by the receiver, which reads the desktop.
    ASSERT_NO_FATAL_FAILURE(rig.PlayCarriedOut(1));
    ASSERT_EQ(ask("media 1 " + std::to_string(kStandInCallMs)), "media yes");
    // Under way: the desktop's pictures keep coming.
    ASSERT_EQ(ask("packets 30 " + std::to_string(kStandInCallMs)), "packets yes");
    ASSERT_EQ(ask("job-unanswered OVC_CMD_StopFeature 1"), "ok");
  }
  if (c.into == ExitInto::kStopsWait) {
    ASSERT_NO_FATAL_FAILURE(ProgramClick(injector, ProgramArea(panel.topLeft(), kStopButton).center()));
    ASSERT_EQ(ask("wait-job OVC_CMD_StopFeature 1 " + std::to_string(kStandInCallMs)), "job yes");
  }
  if (c.readsNothing) {
    // The desktop fills the sockets' buffers within a moment; the Exit comes
    // while the program's writes wait on them.
    ASSERT_EQ(ask("read-nothing 1"), "ok");
    RunLoopWaitUntil(false, [] { return false; }, 1.0);
  }

  qvtest::Stopwatch ending;
  if (c.by == ExitBy::kPanelExit) {
    ASSERT_NO_FATAL_FAILURE(OpenExitQuestion(injector, program, display()));
    ending.Restart();
    ASSERT_NO_FATAL_FAILURE(ProgramKey(injector, kReturnKey));
  } else {
    ending.Restart();
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  }
  // Half a second on: nothing of the program on the screen, whether it still
  // runs or not.
  RunLoopWaitUntil(false, [&] { return ending.ElapsedMs() >= kWindowsGoneMs; }, 2.0 * kWindowsGoneMs / 1000.0);
  const std::vector<uitest::XTopLevel> shown = uitest::MappedTopLevels(display());
  const int64_t sampledMs = ending.ElapsedMs();
  int status = 0;
  std::string threads;
  const bool endedInTime =
      program.WaitExit(kStopUnansweredExitMs - static_cast<int>(std::min<int64_t>(sampledMs, 2000)), &status);
  // Read before the threads' report: its debugger stops the program a while.
  const int64_t endedMs = ending.ElapsedMs();
  if (!endedInTime) {
    threads = program.ThreadsReport();
    ASSERT_TRUE(program.WaitExit(kExitMs, &status)) << Tail(program.output()) << threads;
  }
  RecordProperty("exit_ms", static_cast<int>(endedMs));
  EXPECT_TRUE(shown.empty()) << shown.size() << " windows mapped " << sampledMs << " ms after the action\n"
                             << Tail(program.output());
  EXPECT_LT(endedMs, kStopUnansweredExitMs) << "the program waited for the receiver\n"
                                            << Tail(program.output()) << "\nits threads at the bound:\n" << threads;
  // The Exit (or the user's Stop it came into) did ask the receiver to stop (a
  // receiver that reads nothing never hears it; nothing was presented yet in the
  // Play's wait).
  if (!c.readsNothing && c.into != ExitInto::kPlaysWait) {
    EXPECT_EQ(ask("wait-job OVC_CMD_StopFeature 1 " + std::to_string(kStandInCallMs)), "job yes");
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << Tail(program.output());
  EXPECT_EQ(WEXITSTATUS(status), c.by == ExitBy::kPanelExit ? 0 : 128 + SIGTERM) << Tail(program.output());
  EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << Tail(program.output());
}

INSTANTIATE_TEST_SUITE_P(Table, PresenterStopUnansweredExitTest,
                         ::testing::Values(StopUnansweredExitCase{"play_unanswered_sigterm_in_its_wait", ExitBy::kSigterm,
                                                                  false, ExitInto::kPlaysWait},
                                           StopUnansweredExitCase{"play_unanswered_panel_exit_in_its_wait",
                                                                  ExitBy::kPanelExit, false, ExitInto::kPlaysWait},
                                           StopUnansweredExitCase{"stop_unanswered_sigterm_in_its_wait", ExitBy::kSigterm,
                                                                  false, ExitInto::kStopsWait},
                                           StopUnansweredExitCase{"stop_unanswered_panel_exit", ExitBy::kPanelExit, false},
                                           StopUnansweredExitCase{"stop_unanswered_sigterm", ExitBy::kSigterm, false},
                                           StopUnansweredExitCase{"reads_nothing_panel_exit", ExitBy::kPanelExit, true},
                                           StopUnansweredExitCase{"reads_nothing_sigterm", ExitBy::kSigterm, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

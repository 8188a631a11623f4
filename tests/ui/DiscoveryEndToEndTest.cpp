// The discovery window end to end on the loopback network, as a person uses it on
// the test's Xvfb: a hosting player in this process (its LAN domain answers under
// a name of its own, its login code is the desktop password) and the window over
// the real system and server objects, whose player logs in to the LAN test domain
// with the receivers' login port pointed at the host. The host is listed by the
// broadcast scan; refresh sweeps the loopback network with the spinner turning
// meanwhile; a real click on Connect logs in with the typed code; a wrong code and
// a malformed typed address are explained by alert boxes; a typed 127.0.0.1 logs
// in too. A typed host that accepts the connection and never answers, and an absent
// one, leave the window working while the probe waits: Connect disabled, the busy
// indicator turning, Exit answered at once; the abandoned probe is cut short and
// its answer dropped, and the window's end does not wait for the host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/OVCServer.h"
#include "app/QVPlayerAppleTranslator.h"
#include "app/QVSystem.h"
#include "app/ReceiverFacade.h"
#include "app/ShellAlerts.h"
#include "base/Logging.h"
#include "base/Sigslot.h"
#include "base/Thread.h"
#include "domain/BelongingsRecord.h"
#include "conference/QVConferenceHost.h"
#include "core/QVObj.h"
#include "core/RunLoopWaitUntil.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomainConfiguration.h"
#include "lan/QVLanDomainOptions.h"
#include "platform/InputInjector.h"
#include "platform/ResourceFolder.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerConfiguration.h"
#include "services/QVBroker.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakeShellAlerts.h"
#include "support/conference/ScopedSetting.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanHosting.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/ui/PaintCounter.h"
#include "support/ui/ScreenProbe.h"
#include "support/ui/WidgetClick.h"
#include "ui/AlertPresenter.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/XcbTestApp.h"
#include "wire/WireFields.h"

namespace discovery_end_to_end_test {

using uitest::kWaitSeconds;

constexpr char kHostDomainName[] = "LiveDomain_Lan_DiscoveryHost";
constexpr char kHostStatus[] = "DiscoveryEndToEnd_HostDomainStatus";
constexpr char kHostName[] = "Loopback Receiver";
constexpr char kLanUser[] = "lan@qvpresenter.invalid";
constexpr char kLanPassword[] = "lan-secret-5150";
constexpr char kCode[] = "Qz7294";
constexpr char kWrongCode[] = "Qz8613";
// The discovery window's background colour (resources/UI/Art.xml).
constexpr QRgb kBackground = 0xff1f3b5c;

// The host's domain: the loopback test network, a name of its own (a host never
// answers its own name, and the client's player has another).
lantest::LanOptionsDomainFactory g_HostDomains(kHostDomainName, [] {
  QVLanDomainOptions options = lantest::LanTestOptions();
  options.identity.hostName = kHostName;
  options.identity.supportedFeatures = 1;
  return options;
});

// Watches for alert boxes while the event loop turns (a modal box runs a loop of
// its own inside the click that opened it): records each one's texts and closes it.
class AlertWatcher : public QObject {
 public:
  AlertWatcher() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      QMessageBox* box = uitest::ShownBox();
      if (box == nullptr) return;
      seen_.push_back({box->text(), box->informativeText()});
      box->done(0);
    });
    timer_.start();
  }
  struct Seen {
    QString text;
    QString informative;
  };
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  QTimer timer_;
  std::vector<Seen> seen_;
};

// Counts a widget's show and hide events (the spinner may turn on and off within
// one turn of the loop).
class ShowHideCounter : public QObject {
 public:
  explicit ShowHideCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows_;
    if (event->type() == QEvent::Hide && shows_ > 0) ++hidesAfterShow_;
    return false;
  }
  int shows() const { return shows_; }
  int hidesAfterShow() const { return hidesAfterShow_; }

 private:
  int shows_ = 0;
  int hidesAfterShow_ = 0;
};

class DiscoveryEndToEndTest : public uitest::XcbTestApp {
 protected:
  void SetUp() override {
    uitest::XcbTestApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
    ShellAlerts::Install(std::make_shared<AlertPresenter>());
    QVLanChannelCreator::ResetForTesting();
    host_->ResetForTesting();
    qvtest::PostSetting(kQVPlayerConfigLogFile, QVObj(""));
    // The host's adverts carry its version, and say that it asks for a code.
    lantest::SetLanTestConfig(kQVLanConfigAdvProtocol, QVObj(static_cast<int32_t>(1)));
    lantest::SetLanTestConfig(kQVLanConfigDesktopPassword, QVObj(kCode));
    ASSERT_NO_FATAL_FAILURE(StartHost());

    QVSystemOptions options;
    options.lanDomainName = QString::fromLatin1(ClientDomainName());
    options.lanUserName = QString::fromLatin1(kLanUser);
    options.lanPassword = QString::fromLatin1(kLanPassword);
    options.player = apptest::TestPlayerOptions();
    options.receiverLoginPort = ReceiverLoginPort();
    new QVSystem(options);  // becomes the process-wide one
    system_ = QVSystem::defaultQVSystem();
    ASSERT_NE(system_, nullptr);
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return system_->DomainHandle() != nullptr; },
                                 kWaitSeconds));
    // The client's login leaves the user name empty (receivers check the code
    // alone); the hosting player also wants its account's user, given here.
    nameFill_ = system_->QVPlayer()->GetQVPlayer()->GetBroker()->SignalPrepareAuthRequest.connect(
        [](BelongingsRecord*, QVBroker::AuthRequestType* request) {
          WireFields::StoreText(std::string(kLanUser), request->UserName, /*utf8=*/true);
        });
    server_ = OVCServer::defaultOVCServer();
    ASSERT_NE(server_, nullptr);
    controller_ = std::make_unique<qvui::DiscoveryPanelController>(
        std::make_shared<DefaultReceiverFacade>(system_, server_), AppSetting::defaultSetting());
    controller_->showWindow();
    panel_ = controller_->Panel();
    ASSERT_NE(panel_, nullptr);
    ASSERT_TRUE(RunLoopWaitUntil(
        false, [&] { return panel_->windowHandle() != nullptr && panel_->windowHandle()->isExposed(); },
        kWaitSeconds));
    injector_ = OpenInputInjector(display().c_str());
    ASSERT_TRUE(injector_ != nullptr && injector_->IsAvailable());
  }

  void TearDown() override {
    if (server_ != nullptr && server_->ConnectStatus() == 0) server_->Logout();
    controller_.reset();
    server_.reset();
    OVCServer::releaseDefaultOVCServer();
    nameFill_.disconnect();
    QVSystem::releaseDefaultQVSystem();
    if (player_ != nullptr) {
      player_->StopService();
      EXPECT_TRUE(qvtest::WaitUntil([this] { return player_->GetPlaybackControllers().empty(); }));
      exec_.Stop();
      player_.reset();
    }
    host_->ResetForTesting();
    QVLanChannelCreator::ResetForTesting();
    lantest::SetLanTestConfig(kQVLanConfigAdvProtocol, QVObj(static_cast<int32_t>(0)));
    lantest::SetLanTestConfig(kQVLanConfigDesktopPassword, QVObj(""));
    ShellAlerts::Install(nullptr);
    SetResourceFolder("");
    uitest::XcbTestApp::TearDown();
  }

  // The client's LAN domain and the port typed addresses are probed and logged in
  // at.
  virtual const char* ClientDomainName() const { return lantest::kLanTestDomainName; }
  virtual int ReceiverLoginPort() const { return hostPort_; }

  // The hosting player: its LAN domain logged in with the client's LAN account,
  // its reception listening on 127.0.0.1.
  void StartHost() {
    player_ = std::make_unique<QVPlayer>();
    ASSERT_TRUE(player_->InitAndStart(&exec_));
    const playertest::HostingLogin login{kHostDomainName, kLanUser, kLanPassword, kHostStatus};
    hostPort_ = lantest::StartLanHosting(player_.get(), login).port;
    ASSERT_GT(hostPort_, 0);
  }

  template <typename T>
  T* Control(const char* name) {
    T* control = panel_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // A real click (XTest) in the middle of |widget|.
  void Click(QWidget* widget) { uitest::ClickWidget(injector_.get(), widget); }

  // Waits until the host is listed; its combo box index.
  int WaitListed() {
    QComboBox* box = Control<QComboBox>("selectServer");
    if (box == nullptr) return -1;
    const QString name = QString::fromLatin1(kHostName);
    RunLoopWaitUntil(false, [&] { return box->findText(name) >= 0; }, kWaitSeconds);
    return box->findText(name);
  }

  void Logout() {
    server_->Logout();
    EXPECT_EQ(server_->ConnectStatus(), 1);
  }

  // Types an address into the four octet fields with the IP box checked.
  void TypeAddress(const QStringList& octets) {
    uitest::TypeDiscoveryAddress(injector_.get(), panel_, octets, [](const std::function<bool()>& done) {
      return RunLoopWaitUntil(false, done, kWaitSeconds);
    });
  }

  // A real click on Connect; the login runs inside it.
  void ClickConnect() { Click(Control<QWidget>("btnLogin")); }

  QVConferenceHost* host_ = QVConferenceHost::GetInstance();
  // The host's account: the client's player logs in as the LAN account's user.
  qvtest::ScopedSetting user_{QVPlayerConfiguration::GetInstance(), kQVDesktopUserName, QVObj(kLanUser)};
  qvtest::ScopedSetting code_{QVPlayerConfiguration::GetInstance(), kQVDesktopPassword, QVObj(kCode)};
  talk_base::Thread exec_;
  std::unique_ptr<QVPlayer> player_;
  int hostPort_ = 0;
  QVSystem* system_ = nullptr;
  sigc::connection nameFill_;
  std::shared_ptr<OVCServer> server_;
  std::unique_ptr<qvui::DiscoveryPanelController> controller_;
  QWidget* panel_ = nullptr;
  std::unique_ptr<InputInjector> injector_;
};

TEST_F(DiscoveryEndToEndTest, TheBroadcastListsTheHostAndTheCodeLogsInWhereAWrongOneIsExplained) {
  // The window shows, centred, with its skin's background.
  const QRect frame = panel_->frameGeometry();
  const QRect available = panel_->screen()->availableGeometry();
  EXPECT_LE(std::abs(frame.center().x() - available.center().x()), 1);
  EXPECT_LE(std::abs(frame.center().y() - available.center().y()), 1);
  EXPECT_TRUE(RunLoopWaitUntil(
      false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(frame), kBackground) > 0.3; },
      kWaitSeconds));

  const int index = WaitListed();
  ASSERT_GE(index, 0) << "the host was not listed";
  ASSERT_LT(index, static_cast<int>(controller_->DiscoveredRecords().size()));
  EXPECT_EQ(controller_->DiscoveredRecords()[index]->m_Address(), QStringLiteral("127.0.0.1"));
  auto* box = Control<QComboBox>("selectServer");
  box->setCurrentIndex(index);
  auto* code = Control<QLineEdit>("m_LoginCode");
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return code->isEnabled(); }, kWaitSeconds))
      << "the host asks for a code";

  // Every line from here on, the most detailed included: no code may show.
  qvtest::LogCapture log(talk_base::LS_SENSITIVE, /*quiet=*/true);
  const talk_base::LoggingSeverity former = talk_base::LogMessage::GetMinSeverity();
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_SENSITIVE);
  AlertWatcher alerts;
  // A wrong code: refused, and explained.
  code->setText(QString::fromLatin1(kWrongCode));
  ClickConnect();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !alerts.seen().empty(); }, kWaitSeconds));
  EXPECT_EQ(alerts.seen()[0].text, QStringLiteral("Connection Error"));
  EXPECT_EQ(alerts.seen()[0].informative, QStringLiteral("Login Fail! Please check login code again."));
  EXPECT_EQ(server_->ConnectStatus(), 1);

  // The right one logs in.
  code->setText(QString::fromLatin1(kCode));
  ClickConnect();
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 0; }, kWaitSeconds));
  EXPECT_EQ(alerts.seen().size(), 1u);
  const BelongingsRecordApple* login = server_->GetCurrentLoginRecord();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->m_Name(), QString::fromLatin1(kHostName));
  EXPECT_EQ(login->m_Port(), hostPort_);
  Logout();
  talk_base::LogMessage::SetMinSeverity(former);
  EXPECT_FALSE(log.Lines().empty());
  for (const char* secret : {kCode, kWrongCode}) EXPECT_FALSE(log.Contains(secret)) << "a code reached the log";
}

TEST_F(DiscoveryEndToEndTest, RefreshSweepsTheLoopbackNetworkWithTheSpinnerTurning) {
  auto* spinner = Control<QWidget>("m_cpiRefresh");
  ASSERT_NE(spinner, nullptr);
  EXPECT_FALSE(spinner->isVisible());
  ShowHideCounter counter(spinner);
  Click(Control<QWidget>("m_btnRefresh"));
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return counter.shows() >= 1; }, kWaitSeconds))
      << "the sweep did not start";
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return counter.hidesAfterShow() >= 1; }, kWaitSeconds))
      << "the sweep did not end";
  EXPECT_FALSE(controller_->m_bDomainProbing());
  EXPECT_TRUE(Control<QWidget>("m_btnRefresh")->isEnabled());
}

TEST_F(DiscoveryEndToEndTest, ATypedAddressLogsInAndAMalformedOneIsRefused) {
  AlertWatcher alerts;
  ASSERT_NO_FATAL_FAILURE(TypeAddress({"300", "1", "1", "1"}));
  Control<QLineEdit>("m_LoginCode")->setText(QString::fromLatin1(kCode));
  ClickConnect();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !alerts.seen().empty(); }, kWaitSeconds));
  EXPECT_EQ(alerts.seen()[0].informative, QStringLiteral("Please check IP format."));
  EXPECT_EQ(server_->ConnectStatus(), 1);

  ASSERT_NO_FATAL_FAILURE(TypeAddress({"127", "0", "0", "1"}));
  ClickConnect();
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 0; }, kWaitSeconds));
  EXPECT_EQ(alerts.seen().size(), 1u);
  const BelongingsRecordApple* login = server_->GetCurrentLoginRecord();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->m_Address(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(login->m_Name(), QString::fromLatin1(kHostName)) << "filled by the probe";
  Logout();
}

// ---- Waits on a typed address

constexpr char kSlowProbeDomainName[] = "LiveDomain_Lan_DiscoverySlowProbe";

// The client's domain for the waits: a probe's read waits far longer than any test
// step takes, so the probe still runs whatever the machine's load; the tests end it
// by closing the silent host.
lantest::LanOptionsDomainFactory g_SlowProbeDomains(kSlowProbeDomainName, [] {
  QVLanDomainOptions options = lantest::LanTestOptions();
  options.stream.readTimeoutSeconds = 600;
  return options;
});

// A loopback host that accepts TCP connections (the kernel completes them into its
// queue) and never reads nor answers them. Close resets the queued connections.
class SilentHost {
 public:
  SilentHost() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      Close();
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentHost() { Close(); }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;

  int Port() const { return port_; }
  // Any thread.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::mutex mutex_;
  int fd_ = -1;  // guarded by mutex_
  int port_ = 0;
};

// The typed addresses reach the silent host's port: 127.0.0.1 is the silent host,
// 127.0.0.2 an absent one (nothing listens there). The alerts and the quit are
// recorded, not shown.
class DiscoveryProbeWaitTest : public DiscoveryEndToEndTest {
 protected:
  void SetUp() override {
    ASSERT_GT(silent_.Port(), 0);
    DiscoveryEndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShellAlerts::Install(alerts_);
    connect_ = Control<QAbstractButton>("btnLogin");
    busy_ = Control<QWidget>("BusyIndicator");
    ASSERT_TRUE(connect_ != nullptr && busy_ != nullptr);
    // Runs right after the controller's own answer to the click.
    QObject::connect(connect_, &QAbstractButton::clicked, panel_, [this] {
      afterClick_.seen = true;
      afterClick_.probing = controller_->Probing();
      afterClick_.connectEnabled = connect_->isEnabled();
      {
        std::lock_guard<std::mutex> lock(clickMutex_);
        clickHandled_ = true;
      }
      clickDone_.notify_all();
      QTimer::singleShot(0, panel_, [this] { timerRanWhileProbing_ = controller_->Probing(); });
    });
  }

  void TearDown() override {
    // A probe still waiting ends now, so the window's owner does not wait for it.
    silent_.Close();
    DiscoveryEndToEndTest::TearDown();
  }

  const char* ClientDomainName() const override { return kSlowProbeDomainName; }
  int ReceiverLoginPort() const override { return silent_.Port(); }

  // Types |octets|, clicks Connect, and waits until the click was handled.
  // A click that probes on the GUI thread would hold it until the probe ends: the
  // silent host is then closed from here, so that the test fails instead of hanging.
  void ConnectTo(const QStringList& octets) {
    ASSERT_NO_FATAL_FAILURE(TypeAddress(octets));
    std::thread guard([this] {
      std::unique_lock<std::mutex> lock(clickMutex_);
      const auto bound = std::chrono::duration<double>(kWaitSeconds);
      if (!clickDone_.wait_for(lock, bound, [this] { return clickHandled_; })) silent_.Close();
    });
    ClickConnect();
    const bool handled = RunLoopWaitUntil(false, [&] { return afterClick_.seen; }, kWaitSeconds);
    guard.join();
    ASSERT_TRUE(handled);
  }

  size_t Modals() const { return alerts_->Count(apptest::FakeShellAlerts::Shown::kModal); }

  // Everything posted to the GUI thread before now has run.
  void Drain() {
    auto done = std::make_shared<bool>(false);
    ASSERT_TRUE(GuiThread::Post([done] { *done = true; }));
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return *done; }, kWaitSeconds));
  }

  struct AfterClick {
    bool seen = false;
    bool probing = false;
    bool connectEnabled = true;
  };

  SilentHost silent_;
  std::mutex clickMutex_;
  std::condition_variable clickDone_;
  bool clickHandled_ = false;  // guarded by clickMutex_
  std::shared_ptr<apptest::FakeShellAlerts> alerts_ = std::make_shared<apptest::FakeShellAlerts>();
  QAbstractButton* connect_ = nullptr;
  QWidget* busy_ = nullptr;
  AfterClick afterClick_;
  bool timerRanWhileProbing_ = false;
};

// A host that never answers: the click returns with the probe running, Connect
// disabled; a timer runs and the busy indicator paints while it waits; Exit is
// answered at once and cuts the probe short (it fails while the host still holds
// it, far within its read wait), and the probe's late answer shows nothing.
TEST_F(DiscoveryProbeWaitTest, AHostThatNeverAnswersLeavesTheWindowWorkingAndExitIsAnsweredAtOnce) {
  qvtest::LogCapture log(talk_base::LS_INFO, /*quiet=*/true);
  uitest::PaintCounter paints(busy_);
  ASSERT_NO_FATAL_FAILURE(ConnectTo({"127", "0", "0", "1"}));
  EXPECT_TRUE(afterClick_.probing) << "the probe ran inside the click";
  EXPECT_FALSE(afterClick_.connectEnabled);
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return timerRanWhileProbing_; }, kWaitSeconds))
      << "no event ran during the probe";
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return busy_->isVisible() && paints.paints() > 0; }, kWaitSeconds))
      << "the busy indicator was not painted during the probe";
  EXPECT_TRUE(controller_->Probing());
  EXPECT_FALSE(connect_->isEnabled());

  // Exit while the probe waits for the answer.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return log.Contains("Read probe response"); }, kWaitSeconds));
  Click(Control<QWidget>("Exit"));
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !alerts_->Quits().empty(); }, kWaitSeconds))
      << "Exit was not answered during the probe";
  EXPECT_EQ(alerts_->Quits(), std::vector<int>({0}));
  EXPECT_FALSE(controller_->Probing()) << "Exit abandons the probe";

  // The host still holds the probe: the abandoned probe fails all the same, and its
  // answer is dropped.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return log.Contains("Read probe response error"); }, kWaitSeconds))
      << "the abandoned probe waits on";
  ASSERT_NO_FATAL_FAILURE(Drain());
  EXPECT_EQ(Modals(), 0u);
  EXPECT_EQ(server_->ConnectStatus(), 1);
}

// An absent host: the click returns with the probe running; its failure then
// shows "Device not found." and gives Connect back.
TEST_F(DiscoveryProbeWaitTest, AnAbsentHostIsReportedAfterTheClickReturned) {
  ASSERT_NO_FATAL_FAILURE(ConnectTo({"127", "0", "0", "2"}));
  EXPECT_TRUE(afterClick_.probing) << "the probe ran inside the click";
  EXPECT_FALSE(afterClick_.connectEnabled);
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return Modals() == 1; }, kWaitSeconds));
  EXPECT_EQ(alerts_->Alerts().back().alert.informativeText, QStringLiteral("Device not found."));
  EXPECT_FALSE(controller_->Probing());
  EXPECT_TRUE(connect_->isEnabled());
  EXPECT_TRUE(busy_->isHidden());
  EXPECT_EQ(server_->ConnectStatus(), 1);
}

// The window and its controller go while the probe's thread still runs: its
// answer, posted afterwards, reaches nothing.
TEST_F(DiscoveryProbeWaitTest, TheWindowGoingDuringTheProbeDropsItsAnswer) {
  qvtest::LogCapture log(talk_base::LS_INFO, /*quiet=*/true);
  ASSERT_NO_FATAL_FAILURE(ConnectTo({"127", "0", "0", "1"}));
  ASSERT_TRUE(afterClick_.probing) << "the probe ran inside the click";
  // The probe waits for the answer; the host goes, and at once the window too.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return log.Contains("Read probe response"); }, kWaitSeconds));
  silent_.Close();
  controller_.reset();
  EXPECT_TRUE(log.Contains("Read probe response error")) << "the probe's thread was joined";
  ASSERT_NO_FATAL_FAILURE(Drain());
  EXPECT_EQ(Modals(), 0u);
  EXPECT_EQ(server_->ConnectStatus(), 1);
}

// The window and its controller go while the host still holds the probe: the
// probe is cut short, so the controller's end joins its thread at once instead of
// after the probe's read wait; its answer reaches nothing.
TEST_F(DiscoveryProbeWaitTest, TheWindowGoingWhileTheHostHoldsTheProbeCutsItShort) {
  qvtest::LogCapture log(talk_base::LS_INFO, /*quiet=*/true);
  ASSERT_NO_FATAL_FAILURE(ConnectTo({"127", "0", "0", "1"}));
  ASSERT_TRUE(afterClick_.probing) << "the probe ran inside the click";
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return log.Contains("Read probe response"); }, kWaitSeconds));
  // Should the end wait for the probe, the host goes after the bound: the test
  // then fails instead of hanging.
  std::mutex endMutex;
  std::condition_variable endDone;
  bool ended = false;        // guarded by endMutex
  bool hostClosed = false;   // guarded by endMutex
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(endMutex);
    if (endDone.wait_for(lock, std::chrono::duration<double>(kWaitSeconds), [&] { return ended; })) return;
    hostClosed = true;
    silent_.Close();
  });
  controller_.reset();
  {
    std::lock_guard<std::mutex> lock(endMutex);
    ended = true;
  }
  endDone.notify_all();
  guard.join();
  EXPECT_FALSE(hostClosed) << "the window's end waited for the probe";
  EXPECT_TRUE(log.Contains("Read probe response error")) << "the probe's thread was not joined";
  ASSERT_NO_FATAL_FAILURE(Drain());
  EXPECT_EQ(Modals(), 0u);
  EXPECT_EQ(server_->ConnectStatus(), 1);
}

}  // namespace discovery_end_to_end_test

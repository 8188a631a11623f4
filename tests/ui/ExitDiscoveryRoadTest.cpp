// The quit signal while the Wi-Fi pairing window's road waits, through the
// program's shell (the road rig in the Wi-Fi pairing mode: the application delegate
// with the program's windows over the real system and server objects). The LAN
// domain broadcasts its scan's queries to a UDP port of the test's own on
// 127.255.255.255, where the test listens. The program ends in order, as its
// SIGTERM handler makes it do, while
// - Find by IP's alert is on the screen, for an address where no receiver
//   answers or one of a wrong form (past the alert the road goes back to the list,
//   whose scan would start again);
// - the change to an open access point waits for the adapter's address (past the
//   wait the road takes the change as made: it sweeps and scans the new network).
// The road goes on past its wait and the program quits once: no scan query leaves
// it after the Exit began, and the pairing window stays gone (the access point's
// road would bring it back as the change is reported).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/GuiThread.h"
#include "app/QVSystem.h"
#include "app/QVSystemOptions.h"
#include "pairing/WifiDiscoveryFlowController.h"
#include "core/ProgramExit.h"
#include "support/app/FakeShellAlerts.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/platform/FakeIpv4Watcher.h"
#include "support/platform/FakeWifiBackend.h"
#include "ui/CustomShapeButton.h"
#include "ui/RecordedAlerts.h"
#include "ui/ShellRoadRig.h"
#include "ui/WifiConnectionRoad.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingPanelController.h"
#include "ui/WifiRoadsRig.h"

namespace exit_discovery_road_test {

constexpr char kCode[] = "5817";
constexpr char kQueryDomainName[] = "LiveDomain_Lan_ExitDiscoveryRoad";
// A scan sends its first query as it starts: one that starts after the Exit is
// heard well within this.
constexpr double kQuietSeconds = 2.0;

// The test's listening port for the scan's queries (the domain's query port).
std::atomic<int> g_QueryPort{0};
lantest::LanOptionsDomainFactory g_QueryDomains(kQueryDomainName, [] {
  QVLanDomainOptions options = uitest::RoadLanOptions();
  options.queryPort = g_QueryPort.load();
  return options;
});

// Hears the scan's queries: a UDP socket of its own on 127.255.255.255 (where the
// LAN test network broadcasts), at a port drawn for it.
class QueryListener {
 public:
  QueryListener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return;
    // The domain's own sockets on that port (its advertiser) share it.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, lantest::kLanTestUdpAddress, &address.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      Close();
      return;
    }
    socklen_t length = sizeof(address);
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      Close();
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~QueryListener() { Close(); }
  QueryListener(const QueryListener&) = delete;
  QueryListener& operator=(const QueryListener&) = delete;

  // 0 when the socket could not be bound.
  int Port() const { return port_; }

  // Reads every datagram waiting; how many there were.
  int Drain() {
    int read = 0;
    char datagram[2048];
    while (fd_ >= 0 && ::recv(fd_, datagram, sizeof(datagram), MSG_DONTWAIT) >= 0) ++read;
    return read;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  int port_ = 0;
};

// Where the road waits when the quit signal comes.
enum class OpenWait {
  kAddressAlert,        // Find by IP's alert
  kAccessPointAddress,  // the access point's change, for the adapter's address
};

struct ExitCase {
  const char* name;
  OpenWait wait;
  // kAddressAlert: typed into the address form, and the alert it brings.
  const char* address;
  const char* alert;
};

constexpr char kAccessPoint[] = "QRX-Exit-Open";

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class ExitDiscoveryRoadTest : public uitest::ShellRoad, public ::testing::WithParamInterface<ExitCase> {
 protected:
  void SetUp() override {
    queries_ = std::make_unique<QueryListener>();
    ASSERT_NE(queries_->Port(), 0) << "no UDP port on " << lantest::kLanTestUdpAddress;
    g_QueryPort = queries_->Port();
    onScreen_ = InstallRecordedAlerts(uitest::RecordedAlerts::Modal::kOnScreen,
                                      [this] { GuiThread::Post([this] { EndInOrderInAlert(); }); });
    backend_ = std::make_shared<qvtest::FakeWifiBackend>();
    backend_->SetAccessPoints({uitest::RoadsAccessPoint(kAccessPoint, "AA:BB:CC:DD:EE:42", "None")});
    uitest::ShellRoadStart start = uitest::RoadStart("QV_UI_EXIT_DISCOVERY_ROAD", "ui.exit_discovery_road", kCode);
    start.wifiPairing = true;
    start.system = [](QVSystemOptions* system) { system->lanDomainName = QLatin1String(kQueryDomainName); };
    // After joining, the flow waits for the adapter's address, which never comes
    // here: only the Exit ends that wait.
    start.wifiFlow = [backend = backend_]() -> std::shared_ptr<WifiDiscoveryFlowController> {
      WifiDiscoveryFlowOptions options;
      options.backend = backend;
      options.watcher = std::make_unique<FakeIpv4Watcher>();
      options.addressWaits = 1;
      options.addressWaitSeconds = kAddressWaitSeconds;
      return WifiDiscoveryFlowController::Create(std::move(options));
    };
    StartRoad(std::move(start));
  }

  void TearDown() override {
    // A test that failed before its Exit leaves its poll armed.
    polling_ = false;
    if (poll_ != 0) GuiThread::CancelTimer(poll_);
    poll_ = 0;
    ShellRoad::TearDown();
    onScreen_.reset();
    queries_.reset();
  }

  // The program's answer to SIGTERM (AppDelegate::TerminateInOrder, as
  // apps/qvpresenter's quit signal handler calls it), from inside the road's wait.
  void EndInOrder() {
    // What the scan sent before the road stopped it.
    queries_->Drain();
    delegate_->TerminateInOrder();
    ended_ = true;
  }

  // Inside the alert's own loop, once it is on the screen.
  void EndInOrderInAlert() {
    if (!polling_ || ended_) return;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !Drawn(box)) {
      poll_ = GuiThread::StartTimer(10, [this] { EndInOrderInAlert(); });
      return;
    }
    alertShown_ = box->informativeText().toStdString();
    EndInOrder();
  }

  // Inside the flow's wait for the address, once the adapter was asked to join.
  void EndInOrderWhileJoining() {
    if (!polling_ || ended_) return;
    if (wifi_->Road().CurrentStep() != qvui::WifiRoadStep::kWifiChange || backend_->associations().empty()) {
      poll_ = GuiThread::StartTimer(10, [this] { EndInOrderWhileJoining(); });
      return;
    }
    EndInOrder();
  }

  // The quit signal's wait: far longer than the road takes to get there.
  static constexpr double kAddressWaitSeconds = 120.0;

  std::unique_ptr<QueryListener> queries_;
  std::shared_ptr<uitest::RecordedAlerts> onScreen_;
  std::shared_ptr<qvtest::FakeWifiBackend> backend_;
  std::string alertShown_;
  bool ended_ = false;
  // The polls above run while this holds; the one armed last.
  bool polling_ = true;
  uint64_t poll_ = 0;
};

TEST_P(ExitDiscoveryRoadTest, NoScanStartsOnceTheQuitSignalEndedTheProgram) {
  const ExitCase& c = GetParam();
  ASSERT_TRUE(Wait([] {
    QVSystem* system = QVSystem::defaultQVSystem();
    return system != nullptr && system->DomainHandle() != nullptr;
  })) << "the LAN domain did not log in";
  // The window's list has its scan: its queries are heard here.
  int heard = 0;
  ASSERT_TRUE(Wait([&] {
    heard += queries_->Drain();
    return heard > 0;
  })) << "no query of the window's scan was heard";

  WifiPairingPanel* panel = wifi_->Panel();
  ASSERT_NE(panel, nullptr);
  if (c.wait == OpenWait::kAddressAlert) {
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), panel->imFindByIP));
    ASSERT_TRUE(Wait([&] {
      return wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle && Drawn(panel) &&
             panel->InputIP->isVisible() && panel->imDeviceOK->isVisible() && panel->imDeviceOK->isEnabled();
    })) << "Find by IP did not show its form";
    panel->InputIP->setText(QLatin1String(c.address));
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), panel->imDeviceOK));
  } else {
    const QString name = QString::fromLatin1(kAccessPoint);
    ASSERT_TRUE(Wait([&] { return wifi_->searchAPAndDeviceRow(name, 2) >= 0; })) << "the access point is not listed";
    wifi_->Selection().selectDeviceAndAPRow(static_cast<int>(wifi_->searchAPAndDeviceRow(name, 2)));
    wifi_->OnDeviceAndAPSelected();
    ASSERT_TRUE(Wait([&] { return panel->imSelect->isEnabled(); })) << "Select is not offered";
    GuiThread::Post([this] { EndInOrderWhileJoining(); });
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), panel->imSelect));
  }
  // Ends as the Exit begins (a wait begun before it is not waited out), or at
  // its bound.
  Wait([&] { return ended_; });
  ASSERT_TRUE(ended_) << "the road did not come to its wait";
  // Everything below this wait has returned; the test waits again.
  EndProgramExit();
  ASSERT_TRUE(Wait([&] {
    return QApplication::activeModalWidget() == nullptr && wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle &&
           !wifi_->AddressProbing();
  })) << "the window's road did not end after the Exit";
  if (c.wait == OpenWait::kAddressAlert) {
    EXPECT_EQ(alertShown_, c.alert);
  }
  EXPECT_EQ(alerts_.alerts().Quits(), std::vector<int>{0});

  int after = 0;
  EXPECT_FALSE(Wait(
      [&] {
        after += queries_->Drain();
        return after > 0;
      },
      kQuietSeconds))
      << "the scan started again after the Exit began: " << after << " queries";
  EXPECT_FALSE(Drawn(panel)) << "the pairing window came back";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ExitDiscoveryRoadTest,
    ::testing::Values(
        ExitCase{"NoReceiverAtTheAddress", OpenWait::kAddressAlert, "127.0.0.99", "Device not found."},
        ExitCase{"AnAddressOfAWrongForm", OpenWait::kAddressAlert, "127.0.0", "Please check IP format."},
        ExitCase{"AnAccessPointsAddressAwaited", OpenWait::kAccessPointAddress, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace exit_discovery_road_test

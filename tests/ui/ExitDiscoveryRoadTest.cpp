// The quit signal while the Wi-Fi pairing window's Find by IP shows its alert,
// through the program's shell (the road rig in the Wi-Fi pairing mode: the
// application delegate with the program's windows over the real system and server
// objects). The LAN domain broadcasts its scan's queries to a UDP port of the
// test's own on 127.255.255.255, where the test listens. The address typed is one
// where no receiver answers, or one of a wrong form; while its alert is on the
// screen the program ends in order, as its SIGTERM handler makes it do. The alert
// goes, the window's road goes on past it (back to the list, whose scan would start
// again), and the program quits once: no scan query leaves it after the Exit began.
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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/GuiThread.h"
#include "app/QVSystem.h"
#include "app/QVSystemOptions.h"
#include "core/RunLoopWaitUntil.h"
#include "support/app/FakeShellAlerts.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/lan/LanTestEnvironment.h"
#include "ui/CustomShapeButton.h"
#include "ui/RecordedAlerts.h"
#include "ui/ShellRoadRig.h"
#include "ui/WifiConnectionRoad.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingPanelController.h"

namespace exit_discovery_road_test {

constexpr char kCode[] = "5817";
// Set by the road's own ctest entry (tests/ui/CMakeLists.txt).
constexpr char kOwnProcess[] = "QV_UI_EXIT_DISCOVERY_ROAD";
constexpr char kQueryDomainName[] = "LiveDomain_Lan_ExitDiscoveryRoad";
// A scan sends its first query as it starts: one that starts after the Exit is
// heard well within this.
constexpr double kQuietSeconds = 2.0;

// The test's listening port for the scan's queries (the domain's query port).
std::atomic<int> g_QueryPort{0};
lantest::LanOptionsDomainFactory g_QueryDomains(kQueryDomainName, [] {
  QVLanDomainOptions options = lantest::LanTestOptions();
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

struct ExitCase {
  const char* name;
  // Typed into the address form.
  const char* address;
  // The alert that address brings.
  const char* alert;
};

class ExitDiscoveryRoadTest : public uitest::ShellRoad, public ::testing::WithParamInterface<ExitCase> {
 protected:
  void SetUp() override {
    queries_ = std::make_unique<QueryListener>();
    ASSERT_NE(queries_->Port(), 0) << "no UDP port on " << lantest::kLanTestUdpAddress;
    g_QueryPort = queries_->Port();
    onScreen_ = std::make_shared<uitest::RecordedAlerts>(alerts_.alerts(), uitest::RecordedAlerts::Modal::kOnScreen,
                                                         [this] { GuiThread::Post([this] { EndInOrderWhenShown(); }); });
    ShellAlerts::Install(onScreen_);
    uitest::ShellRoadStart start;
    start.ownProcess = kOwnProcess;
    start.entry = "ui.exit_discovery_road";
    start.code = kCode;
    start.wifiPairing = true;
    start.system = [](QVSystemOptions* system) { system->lanDomainName = QLatin1String(kQueryDomainName); };
    StartRoad(std::move(start));
  }

  void TearDown() override {
    if (onScreen_ != nullptr) onScreen_->CloseOpenSheets();
    ShellRoad::TearDown();
    ShellAlerts::Install(nullptr);
    onScreen_.reset();
    queries_.reset();
  }

  // From inside the alert's own loop, once it is on the screen: the program's
  // answer to SIGTERM (AppDelegate::TerminateInOrder, as apps/qvpresenter's quit
  // signal handler calls it).
  void EndInOrderWhenShown() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !Drawn(box)) {
      GuiThread::StartTimer(10, [this] { EndInOrderWhenShown(); });
      return;
    }
    alertShown_ = box->informativeText().toStdString();
    // What the scan sent before it was stopped for the address form.
    queries_->Drain();
    delegate_->TerminateInOrder();
    ended_ = true;
  }

  std::unique_ptr<QueryListener> queries_;
  std::shared_ptr<uitest::RecordedAlerts> onScreen_;
  std::string alertShown_;
  bool ended_ = false;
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
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), panel->imFindByIP));
  ASSERT_TRUE(Wait([&] {
    return wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle && Drawn(panel) && panel->InputIP->isVisible() &&
           panel->imDeviceOK->isVisible() && panel->imDeviceOK->isEnabled();
  })) << "Find by IP did not show its form";
  panel->InputIP->setText(QLatin1String(c.address));
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), panel->imDeviceOK));
  // Ends as the Exit begins (a wait begun before it is not waited out), or at
  // its bound.
  Wait([&] { return ended_; });
  ASSERT_TRUE(ended_) << "the address's alert did not come";
  // Everything below this wait has returned; the test waits again.
  EndRunLoopExit();
  ASSERT_TRUE(Wait([&] {
    return QApplication::activeModalWidget() == nullptr && wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle &&
           !wifi_->AddressProbing();
  })) << "the window's road did not end after the Exit";
  EXPECT_EQ(alertShown_, c.alert);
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

INSTANTIATE_TEST_SUITE_P(Roads, ExitDiscoveryRoadTest,
                         ::testing::Values(ExitCase{"NoReceiverAtTheAddress", "127.0.0.99", "Device not found."},
                                           ExitCase{"AnAddressOfAWrongForm", "127.0.0", "Please check IP format."}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace exit_discovery_road_test

#include "support/lan/LanTestEnvironment.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/NotificationManager.h"
#include "lan/QVLanDomainConfiguration.h"
#include "support/lan/LanOptionsDomainFactory.h"

namespace lantest {
namespace {

NotificationManager* LanTestNotifications() {
  static NotificationManager manager;
  return &manager;
}

LanOptionsDomainFactory g_LanTestDomainFactory(kLanTestDomainName, LanTestOptions);

// Every test binary with the LAN test support starts with the announcer on
// loopback, so no test of a stage that makes one binds the product's wildcard
// address and port by accident.
const bool g_LanTestAnnouncerOnLoopback = [] {
  UseLanTestAnnouncerSettings();
  return true;
}();

}  // namespace

QVLanDomainOptions LanTestOptions() {
  QVLanDomainOptions options;
  options.listenAddress = "127.0.0.1";
  options.stream.connectTimeoutSeconds = 2;
  options.stream.readTimeoutSeconds = 2;
  options.stream.writeTimeoutSeconds = 2;
  options.stream.writeAllAttemptMs = 200;
  options.stream.writeAllStallLimit = 3;
  options.channelConnectMs = 2000;
  options.channelRequestWriteMs = 2000;
  // The peer answers at once unless it is starved of the processor: a bound that
  // only catches a hang (2 s was overrun on loaded machines).
  options.channelAnswerReadMs = 10000;
  options.channelRequestReadMs = 1000;
  options.acceptorWaitMs = 2000;
  options.hostChannelWaitMs = 3000;
  options.configuration = LanTestConfiguration();
  options.udpAddress = kLanTestUdpAddress;
  options.queryPort = LanTestUdpPort("query");
  options.advertPort = LanTestUdpPort("advert");
  options.networks = LanLoopbackNetworks();
  return options;
}

talk_base::Network LanLoopbackNetwork() {
  talk_base::Network network;
  network.name = "t0";
  network.ip = 0x7F000001;
  network.netmask = 0xFF000000;
  network.broadcast = 0x7FFFFFFF;
  return network;
}

talk_base::BasicNetworkManager* LanLoopbackNetworks() {
  static LanFixedNetworks networks({LanLoopbackNetwork()});
  return &networks;
}

namespace {

// Whether |port| is free on every address (a socket bound to it anywhere makes
// the bind fail).
bool UdpPortFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return free;
}

// The lowest port the kernel hands out on its own.
int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low && low > 1024 ? low : 32768;
}

}  // namespace

int LanTestUdpPort(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, int> ports;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = ports.find(name);
  if (found != ports.end()) return found->second;
  // Below the kernel's own range: a port the kernel picked would be free now, but
  // another process's unbound socket may be handed it before the test binds it on
  // the addresses it asks from. The other names' ports are kept apart.
  const int low = 20000;
  const int span = std::max(EphemeralLow() - low, 1);
  const int start = static_cast<int>((static_cast<size_t>(::getpid()) * 7919u + std::hash<std::string>()(name)) %
                                     static_cast<size_t>(span));
  for (int attempt = 0; attempt < std::min(span, 512); ++attempt) {
    const int port = low + (start + attempt * 97) % span;
    bool taken = false;
    for (const auto& entry : ports) taken = taken || entry.second == port;
    if (!taken && UdpPortFree(port)) return ports[name] = port;
  }
  return 0;
}

QVStreamAnnouncerSettings LanTestAnnouncerSettings() {
  QVStreamAnnouncerSettings settings;
  settings.bindAddress = "127.0.0.1";
  settings.listenPort = LanTestUdpPort("announcer");
  settings.replyPort = LanTestUdpPort("announcer-reply");
  settings.networks = LanLoopbackNetworks();
  return settings;
}

QVStreamAnnouncerSettings UseLanTestAnnouncerSettings() {
  const QVStreamAnnouncerSettings settings = LanTestAnnouncerSettings();
  QVStreamAnnouncerSettings::Set(settings);
  return settings;
}

QVLanDomainConfiguration* LanTestConfiguration() {
  // Made after its notification manager, so destroyed before it.
  static QVLanDomainConfiguration configuration(LanTestNotifications());
  static const bool ports_cleared = [] {
    for (const char* key :
         {kQVLanConfigVideoPort, kQVLanConfigAudioPort, kQVLanConfigReceptionPort}) {
      Map info;
      info["VALUE"] = QVObj(static_cast<int32_t>(0));
      configuration.OnNotification(key, info);
    }
    return true;
  }();
  (void)ports_cleared;
  return &configuration;
}

void SetLanTestConfig(const std::string& key, const QVObj& value) {
  LanTestConfiguration();
  Map info;
  info["VALUE"] = value;
  LanTestNotifications()->PostNotification(key, info);
}

}  // namespace lantest

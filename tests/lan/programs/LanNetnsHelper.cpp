// One side of the LAN namespace test, run by it inside a network namespace of its
// making (ip netns exec <ns> lan_netns_helper <mode> ...). Inside such a
// namespace only the test's veths exist, so the product's ports, the wildcard
// address and the default network list are used as the product uses them.
//
//   capture <port> <count> <ms>      prints "query <from> <kind> <size> <peer> <user>"
//                                    for each of <count> datagrams, then "done"
//   advertise <receptionPort> <ms>   an advertiser of host-b (login user/1234) that
//                                    only answers queries, until its input ends
//   scan <ms>                        host-a's broadcast tracer (login user/1234); prints
//                                    "found <name> <address> <port>" for the first
//                                    report of host-b, then exits
//   announce <ms>                    a stream announcer with the product's settings
//                                    (1280 x 720, 16-bit stereo at 44100), until its
//                                    input ends
//   ask <from> <to> <ms>             "TR815" from <from> to <to>:8086; prints "answer
//                                    <size> <five values>" for what comes back to
//                                    <from>:8086 within <ms>, or "none"
//
// Each mode prints "ready" once it listens, and ends with 0 when it did its part,
// 2 when <ms> passed first, 1 on a set-up failure. Waits are bounded by <ms>.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Logging.h"
#include "base/SocketAddress.h"
#include "domain/BelongingsRecord.h"
#include "lan/LanAdvFormat.h"
#include "lan/LanDatagram.h"
#include "lan/QVLanAdvertiser.h"
#include "lan/QVLanDomain.h"
#include "domain/QVStreamAnnouncer.h"
#include "lan/QVLanPeerTracer.h"
#include "support/lan/LanTestEnvironment.h"
#include "wire/WireFields.h"

namespace {

// The product's discovery options on this namespace's interfaces, with a name and
// a configuration of the helper's own.
QVLanDomainOptions NetnsOptions(const std::string& name) {
  QVLanDomainOptions options;
  options.identity.hostName = name;
  options.identity.deviceType = 5;
  options.identity.supportedFeatures = 0x40;
  options.configuration = lantest::LanTestConfiguration();
  return options;
}

// Waits for the end of standard input (the test closes it, or ends) within |ms|;
// false when the deadline came first.
bool WaitForEndOfInput(int ms) {
  const int64_t deadline = LanNowMs() + ms;
  while (LanNowMs() < deadline) {
    pollfd entry{STDIN_FILENO, POLLIN, 0};
    if (::poll(&entry, 1, 100) != 1) continue;
    char sink[64];
    if (::read(STDIN_FILENO, sink, sizeof(sink)) <= 0) return true;
  }
  return false;
}

int Capture(int port, int count, int ms) {
  const int fd = LanBindUdp("0.0.0.0", port);
  if (fd < 0) return 1;
  std::printf("ready\n");
  const int64_t deadline = LanNowMs() + ms;
  int seen = 0;
  while (seen < count) {
    const int64_t left = deadline - LanNowMs();
    if (left <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) != 1) continue;
    uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    const ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) continue;
    const LanAdv_Message query = LanDecodeQuery(buffer, static_cast<size_t>(n));
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof(address));
    const std::string peer(WireFields::FieldText(query.Challenge.PeerName));
    const std::string user(WireFields::FieldText(query.Challenge.UserName));
    std::printf("query %s %d %zd %s %s\n", address, query.Challenge.Kind, n, peer.c_str(),
                user.c_str());
    ++seen;
  }
  ::close(fd);
  if (seen < count) return 2;
  std::printf("done\n");
  return 0;
}

int Advertise(int receptionPort, int ms) {
  QVLanDomainOptions options = NetnsOptions("host-b");
  // No unsolicited advert within the test: what A reports is the answer.
  options.advertSliceMs = 60000;
  QVLanDomain domain(options);
  domain.Init();
  domain.Login("user", "1234");
  QVLanAdvertiser advertiser(&domain, options, receptionPort);
  if (!advertiser.Init()) return 1;
  advertiser.SetProcessFlag(true);
  if (!advertiser.Start()) return 1;
  std::printf("ready\n");
  const bool ended = WaitForEndOfInput(ms);
  advertiser.Stop();
  return ended ? 0 : 2;
}

int Announce(int ms) {
  // The product's settings (the LAN test support set loopback ones at start).
  QVStreamAnnouncerSettings::Set(QVStreamAnnouncerSettings());
  std::unique_ptr<QVStreamAnnouncer> announcer(QVStreamAnnouncer::Create());
  if (announcer == nullptr || !announcer->Init(QVStreamAnnouncer::kDefaultPort)) return 1;
  announcer->SetParameterSource(
      [] { return std::optional<QVStreamParameters>(QVStreamParameters{1280, 720, 16, 2, 44100}); });
  announcer->SetEnabled(true);
  announcer->Start();
  std::printf("ready\n");
  const bool ended = WaitForEndOfInput(ms);
  announcer->Stop();
  return ended ? 0 : 2;
}

// A UDP socket bound to |address|:|port|, or -1.
int BoundTo(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

int Ask(const std::string& from, const std::string& to, int ms) {
  const int port = QVStreamAnnouncer::kDefaultPort;
  const int catcher = BoundTo(from, port);
  const int sender = BoundTo(from, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (catcher < 0 || sender < 0 || inet_pton(AF_INET, to.c_str(), &target.sin_addr) != 1 ||
      ::sendto(sender, "TR815", 5, 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)) !=
          5) {
    return 1;
  }
  pollfd entry{catcher, POLLIN, 0};
  uint8_t answer[2048];
  const ssize_t n =
      ::poll(&entry, 1, ms) == 1 ? ::recv(catcher, answer, sizeof(answer), MSG_DONTWAIT) : -1;
  if (n < 23) {
    std::printf("none\n");
  } else {
    std::printf("answer %zd", n);
    for (size_t offset = 3; offset < 23; offset += 4) {
      int32_t value = 0;
      std::memcpy(&value, answer + offset, 4);
      std::printf(" %d", value);
    }
    std::printf("\n");
  }
  ::close(catcher);
  ::close(sender);
  return 0;
}

int Scan(int ms) {
  const QVLanDomainOptions options = NetnsOptions("host-a");
  QVLanDomain domain(options);
  domain.Init();
  domain.Login("user", "1234");
  // Made before the tracer, so they outlive its thread.
  std::mutex mutex;
  std::condition_variable found;
  std::string line;
  QVLanPeerTracer tracer(&domain, options);
  tracer.SetInterval(300);
  tracer.SignalStatusReport.connect([&](QVLiveDomain*, int status, BelongingsRecord& record) {
    if (status != kQVTracerFound || record.m_Name != "host-b") return;
    std::lock_guard<std::mutex> lock(mutex);
    if (!line.empty()) return;
    line = "found " + record.m_Name + " " + record.m_Address + " " + std::to_string(record.m_Port);
    found.notify_all();
  });
  if (!tracer.Start()) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  bool got = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    got = found.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !line.empty(); });
  }
  tracer.Stop();
  if (!got) return 2;
  std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_ERROR);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "capture" && argc == 5) {
    return Capture(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (mode == "advertise" && argc == 4) return Advertise(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "scan" && argc == 3) return Scan(std::atoi(argv[2]));
  if (mode == "announce" && argc == 3) return Announce(std::atoi(argv[2]));
  if (mode == "ask" && argc == 5) return Ask(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: lan_netns_helper capture|advertise|scan|announce|ask ...\n");
  return 1;
}

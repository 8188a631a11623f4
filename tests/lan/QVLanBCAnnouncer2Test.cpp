// The stream announcer over loopback, made by its facility name with the loopback
// settings: the answer's bytes and their source of the moment; the questions it
// leaves unanswered (disabled, wrong bytes, senders outside the networks, too
// often, too many); its life cycle.
//
// Questions come from sockets bound to distinct 127.0.0.x addresses; each has a
// catcher on the same address at the reply port. An answer to a later question
// of another asker is the barrier before a "no answer" is judged: the announcer
// takes questions in order and a loopback send is queued when it returns.
#include "lan/QVLanBCAnnouncer2.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanTestEnvironment.h"

namespace lan_announcer_test {

uint32_t AskerIp(const std::string& text) {
  in_addr address{};
  inet_pton(AF_INET, text.c_str(), &address);
  return ntohl(address.s_addr);
}

int BoundUdp(uint32_t ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(ip);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks from |address| (any port) and catches what comes to |address|:replyPort.
class Asker {
 public:
  Asker(const std::string& address, int replyPort)
      : m_Ip(AskerIp(address)), m_Send(BoundUdp(m_Ip, 0)), m_Catch(BoundUdp(m_Ip, replyPort)) {}
  ~Asker() {
    if (m_Send >= 0) ::close(m_Send);
    if (m_Catch >= 0) ::close(m_Catch);
  }
  bool Ready() const { return m_Send >= 0 && m_Catch >= 0; }
  void Ask(const std::string& bytes, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::sendto(m_Send, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof(to)),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next datagram within |ms|; none when nothing came.
  std::optional<std::vector<uint8_t>> Next(int ms) {
    pollfd entry{m_Catch, POLLIN, 0};
    if (::poll(&entry, 1, ms) != 1) return std::nullopt;
    std::vector<uint8_t> buffer(4096);
    const ssize_t n = ::recv(m_Catch, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }
  // Drops what comes within |ms|.
  void Drain(int ms) {
    qvtest::Stopwatch watch;
    while (watch.ElapsedMs() < ms) Next(20);
  }
  // Datagrams already waiting.
  int Pending() {
    int count = 0;
    while (Next(0)) ++count;
    return count;
  }

 private:
  const uint32_t m_Ip;
  const int m_Send;
  const int m_Catch;
};

int32_t At(const std::vector<uint8_t>& answer, size_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(answer[offset]) |
                              static_cast<uint32_t>(answer[offset + 1]) << 8 |
                              static_cast<uint32_t>(answer[offset + 2]) << 16 |
                              static_cast<uint32_t>(answer[offset + 3]) << 24);
}

class LanAnnouncerTest : public testing::Test {
 protected:
  void SetUp() override { settings_ = lantest::UseLanTestAnnouncerSettings(); }
  void TearDown() override {
    if (announcer_ != nullptr) announcer_->Stop();
    delete announcer_;
    announcer_ = nullptr;
    lantest::UseLanTestAnnouncerSettings();
  }
  // An announcer made by name with |settings| in force, enabled and answering
  // from the test's source.
  void StartAnnouncer(const QVStreamAnnouncerSettings& settings) {
    QVStreamAnnouncerSettings::Set(settings);
    announcer_ = QVStreamAnnouncer::Create();
    ASSERT_NE(announcer_, nullptr);
    ASSERT_TRUE(announcer_->Init(QVStreamAnnouncer::kDefaultPort));
    announcer_->SetParameterSource([this]() -> std::optional<QVStreamParameters> {
      std::lock_guard<std::mutex> lock(mutex_);
      return parameters_;
    });
    announcer_->SetEnabled(true);
    announcer_->Start();
  }
  void SetParameters(std::optional<QVStreamParameters> parameters) {
    std::lock_guard<std::mutex> lock(mutex_);
    parameters_ = parameters;
  }
  int Port() const { return settings_.listenPort; }
  // The answer to "TR815" asked once from |from|; none within the long wait.
  std::optional<std::vector<uint8_t>> AskFrom(const std::string& from) {
    Asker asker(from, settings_.replyPort);
    EXPECT_TRUE(asker.Ready());
    asker.Ask("TR815", Port());
    return asker.Next(qvtest::kLongWaitMs);
  }

  QVStreamAnnouncerSettings settings_;
  QVStreamAnnouncer* announcer_ = nullptr;
  std::mutex mutex_;
  std::optional<QVStreamParameters> parameters_;
};

TEST_F(LanAnnouncerTest, AnswersWithTheValuesOfTheMomentAtTheReplyPort) {
  SetParameters(QVStreamParameters{1280, 720, 16, 2, 44100});
  StartAnnouncer(settings_);
  ASSERT_EQ(static_cast<QVLanBCAnnouncer2*>(announcer_)->GetPort(), settings_.listenPort);

  Asker first("127.0.0.2", settings_.replyPort);
  ASSERT_TRUE(first.Ready());
  first.Ask("TR815 and what follows is ignored", Port());
  const auto answer = first.Next(qvtest::kLongWaitMs);
  ASSERT_TRUE(answer);
  std::vector<uint8_t> expected(1024, 0);
  const uint8_t head[] = {'Y',  'Y',  'Y',  0x00, 0x05, 0x00, 0x00, 0xD0, 0x02, 0x00, 0x00, 0x10,
                          0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x44, 0xAC, 0x00, 0x00};
  std::memcpy(expected.data(), head, sizeof(head));
  EXPECT_EQ(*answer, expected);

  // The next question (another sender: one answer per sender per second) reads
  // the source again.
  SetParameters(QVStreamParameters{1920, 1080, 24, 6, 48000});
  const auto next = AskFrom("127.0.0.3");
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 1024u);
  EXPECT_EQ(At(*next, 3), 1920);
  EXPECT_EQ(At(*next, 7), 1080);
  EXPECT_EQ(At(*next, 11), 24);
  EXPECT_EQ(At(*next, 15), 6);
  EXPECT_EQ(At(*next, 19), 48000);

  // A source answering none, and no source: zeros after "YYY".
  std::vector<uint8_t> empty(1024, 0);
  std::memcpy(empty.data(), "YYY", 3);
  SetParameters(std::nullopt);
  const auto none = AskFrom("127.0.0.4");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, empty);
  announcer_->SetParameterSource(nullptr);
  const auto unset = AskFrom("127.0.0.5");
  ASSERT_TRUE(unset);
  EXPECT_EQ(*unset, empty);
}

// Each row: what is asked and from where; none of them is answered, and a
// following question of the barrier asker is.
TEST_F(LanAnnouncerTest, LeavesWrongQuestionsAndOutsideSendersUnanswered) {
  lantest::LanFixedNetworks inner({[] {
    talk_base::Network network = lantest::LanLoopbackNetwork();
    network.ip = AskerIp("127.0.1.1");
    network.netmask = 0xFFFFFF00;
    return network;
  }()});
  QVStreamAnnouncerSettings settings = settings_;
  settings.networks = &inner;
  StartAnnouncer(settings);

  struct Case {
    const char* label;
    const char* from;
    std::string bytes;
  };
  const Case cases[] = {
      {"four bytes", "127.0.1.10", "TR81"},
      {"lower case", "127.0.1.11", "tr815"},
      {"empty", "127.0.1.12", ""},
      {"1500 bytes of noise", "127.0.1.13", std::string(1500, '\xA5')},
      {"outside the networks", "127.0.0.14", "TR815"},
  };
  int barrier = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Asker asker(c.from, settings.replyPort);
    ASSERT_TRUE(asker.Ready());
    asker.Ask(c.bytes, Port());
    Asker after("127.0.1." + std::to_string(barrier++), settings.replyPort);
    ASSERT_TRUE(after.Ready());
    after.Ask("TR815", Port());
    ASSERT_TRUE(after.Next(qvtest::kLongWaitMs));
    EXPECT_EQ(asker.Pending(), 0);
  }

  // A long question that begins right is answered, cut to the answer's size.
  Asker longer("127.0.1.40", settings.replyPort);
  ASSERT_TRUE(longer.Ready());
  longer.Ask("TR815" + std::string(1495, 'x'), Port());
  const auto answer = longer.Next(qvtest::kLongWaitMs);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 1024u);
}

TEST_F(LanAnnouncerTest, DisabledItStaysBoundAndSilent) {
  StartAnnouncer(settings_);
  announcer_->SetEnabled(false);
  Asker asker("127.0.0.6", settings_.replyPort);
  ASSERT_TRUE(asker.Ready());
  asker.Ask("TR815", Port());
  EXPECT_FALSE(asker.Next(300));
  // Still bound: the port cannot be taken.
  const int taker = BoundUdp(0x7F000001, Port());
  EXPECT_LT(taker, 0);
  if (taker >= 0) ::close(taker);

  announcer_->SetEnabled(true);
  asker.Ask("TR815", Port());
  EXPECT_TRUE(asker.Next(qvtest::kLongWaitMs));
}

TEST_F(LanAnnouncerTest, OneAnswerPerSenderPerIntervalAndAFewPerSecondInAll) {
  QVStreamAnnouncerSettings settings = settings_;
  settings.maxAnswersPerSecond = 3;
  StartAnnouncer(settings);

  // Twice at once from one sender: the default second between answers holds.
  Asker again("127.0.0.7", settings.replyPort);
  ASSERT_TRUE(again.Ready());
  again.Ask("TR815", Port());
  again.Ask("TR815", Port());
  ASSERT_TRUE(again.Next(qvtest::kLongWaitMs));
  EXPECT_FALSE(again.Next(300));

  // Six senders at once after a second: three answers in all.
  again.Drain(1100);
  std::vector<std::unique_ptr<Asker>> askers;
  for (int i = 0; i < 6; ++i) {
    askers.push_back(
        std::make_unique<Asker>("127.0.0." + std::to_string(60 + i), settings.replyPort));
    ASSERT_TRUE(askers.back()->Ready());
  }
  for (auto& asker : askers) asker->Ask("TR815", Port());
  int answered = 0;
  qvtest::Stopwatch window;
  while (window.ElapsedMs() < 500) {
    for (auto& asker : askers) answered += asker->Next(10) ? 1 : 0;
  }
  EXPECT_EQ(answered, 3);
}

TEST_F(LanAnnouncerTest, ASenderIsAnsweredAgainAfterItsInterval) {
  QVStreamAnnouncerSettings settings = settings_;
  settings.perSenderIntervalMs = 200;
  StartAnnouncer(settings);
  Asker asker("127.0.0.8", settings.replyPort);
  ASSERT_TRUE(asker.Ready());
  asker.Ask("TR815", Port());
  ASSERT_TRUE(asker.Next(qvtest::kLongWaitMs));
  asker.Drain(300);
  asker.Ask("TR815", Port());
  EXPECT_TRUE(asker.Next(qvtest::kLongWaitMs));
}

// Whether a thread of this process carries |name|.
bool HasThreadNamed(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    found = found || text == name;
  }
  ::closedir(tasks);
  return found;
}

TEST_F(LanAnnouncerTest, SendFailuresAreLoggedAndQuestionsStillRead) {
  qvtest::LogCapture logs(talk_base::LS_INFO, true);
  QVStreamAnnouncerSettings settings = settings_;
  settings.replyPort = 0;  // a UDP send to port 0 fails
  StartAnnouncer(settings);
  for (const char* from : {"127.0.0.30", "127.0.0.31"}) {
    Asker asker(from, settings_.replyPort);
    ASSERT_TRUE(asker.Ready());
    asker.Ask("TR815", Port());
  }
  EXPECT_TRUE(qvtest::WaitUntil([&] {
    return logs.Count("OnAnnounce: Lan BC Announcer - Sending Announce error") == 2;
  }));
}

TEST_F(LanAnnouncerTest, StopsAndDiesSafelyInAnyState) {
  qvtest::LogCapture logs(talk_base::LS_INFO, true);
  {  // never initialised
    auto* announcer = QVStreamAnnouncer::Create();
    ASSERT_NE(announcer, nullptr);
    announcer->Start();  // no socket: no thread
    EXPECT_FALSE(static_cast<QVLanBCAnnouncer2*>(announcer)->IsRunning());
    announcer->Stop();
    delete announcer;
  }
  {  // bound, never started
    auto* announcer = QVStreamAnnouncer::Create();
    ASSERT_TRUE(announcer->Init(QVStreamAnnouncer::kDefaultPort));
    announcer->Stop();
    announcer->Stop();
    delete announcer;
  }
  {  // its port taken by a socket that does not share it
    const int taker = BoundUdp(0x7F000001, Port());
    ASSERT_GE(taker, 0);
    auto* announcer = QVStreamAnnouncer::Create();
    EXPECT_FALSE(announcer->Init(QVStreamAnnouncer::kDefaultPort));
    delete announcer;
    ::close(taker);
    EXPECT_EQ(logs.Count("Init: Failed to bind a lan advertising port!!!"), 1);
  }
  // Only a bound announcer shuts a socket down.
  EXPECT_EQ(logs.Count("test shutdown socket!"), 1);
  {  // the port given to Init when the settings name none
    QVStreamAnnouncerSettings settings = settings_;
    settings.listenPort = 0;
    QVLanBCAnnouncer2 announcer(settings);
    ASSERT_TRUE(announcer.Init(settings_.listenPort));
    EXPECT_EQ(announcer.GetPort(), settings_.listenPort);
  }
  StartAnnouncer(settings_);
  EXPECT_TRUE(qvtest::WaitUntil([] { return HasThreadNamed("QVLanBCAnnounce"); }));
  announcer_->Start();  // runs: nothing more
  announcer_->Stop();
  EXPECT_FALSE(static_cast<QVLanBCAnnouncer2*>(announcer_)->IsRunning());
  announcer_->Stop();
  // Stopped means disabled: a restart answers only once enabled again.
  announcer_->Start();
  Asker asker("127.0.0.9", settings_.replyPort);
  ASSERT_TRUE(asker.Ready());
  asker.Ask("TR815", Port());
  EXPECT_FALSE(asker.Next(300));
  announcer_->SetEnabled(true);
  asker.Ask("TR815", Port());
  EXPECT_TRUE(asker.Next(qvtest::kLongWaitMs));
}

}  // namespace lan_announcer_test

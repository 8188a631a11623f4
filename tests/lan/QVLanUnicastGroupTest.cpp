// The LAN unicast group across loopback: fake members on 127.0.0.10, .11 and .12
// listen on the reception port P and the channel ports P + 1 and P + 2; the
// group's fan-outs reach every live member, skip failed ones, and lose a removed
// member even while a write runs.
#include "lan/QVLanUnicastGroup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domain/BelongingsRecord.h"
#include "domain/ChannelType.h"
#include "domain/QVStreamHub.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanUnicastStream.h"
#include "support/ScopedJoin.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_unicast_group_test {

const char* const kMemberAddresses[] = {"127.0.0.10", "127.0.0.11", "127.0.0.12"};

// A listening descriptor on |ip|:|port| (port 0: ephemeral); -1 when it cannot be had.
int ListenOn(const char* ip, int port, int* bound) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  // SetUp closes its probe and binds the same port again at once. Reuse also lets a port be bound
  // while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &address.sin_addr);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof(address);
  // With port 0 the kernel picks the number at bind, and only getsockname brings it back into
  // address. Once listen has run, the kernel completes up to about 16 connections by itself, so a
  // test can connect and accept later from the same thread.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  if (bound != nullptr) *bound = ntohs(address.sin_port);
  return fd;
}

// The next connection on |listener| within 2 s, or -1.
int AcceptWithin(int listener) {
  pollfd entry{listener, POLLIN, 0};
  // accept alone would block for good if no connection came. A timeout (0) and a poll error (-1)
  // both end here.
  if (poll(&entry, 1, 2000) != 1) return -1;
  return accept(listener, nullptr, nullptr);
}

// Up to |length| bytes within 2 s.
std::string ReadFrom(int fd, size_t length) {
  std::string got;
  while (got.size() < length) {
    pollfd entry{fd, POLLIN, 0};
    // The 2 s limit holds for each wait and starts anew after every chunk received.
    if (poll(&entry, 1, 2000) != 1) break;
    char buffer[256];
    // Never takes more than is still missing, so later bytes stay in the socket for the next call.
    const ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), length - got.size()), 0);
    // End of stream or an error returns what has come so far. The caller's comparison then fails
    // on a short string instead of hanging.
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// One receiver: listeners on its reception port and both channel ports (some may
// be left out, so that connections there are refused).
struct FakeMember {
  std::string address;
  int listeners[3] = {-1, -1, -1};  // P, P + 1, P + 2
  // These descriptors are owned here. A test that closes one itself must also take it out of the
  // vector, or the destructor closes that number a second time, when it may already belong to
  // another socket.
  std::vector<int> accepted;
  ~FakeMember() {
    for (int fd : listeners) {
      if (fd >= 0) close(fd);
    }
    for (int fd : accepted) close(fd);
  }
  int Accept(int which) {
    // For a listener set to -1, poll ignores the entry and this returns -1 after the full 2 s.
    const int fd = AcceptWithin(listeners[which]);
    if (fd >= 0) accepted.push_back(fd);
    return fd;
  }
};

// The fixture holds the group under test and its three receivers. Tests that need a refusal call
// Refuse before the group connects, and release any hub they got before TearDown destroys the
// group.
class LanUnicastGroupTest : public testing::Test {
 protected:
  void SetUp() override {
    domain_ = std::make_unique<QVLanDomain>(lantest::LanTestOptions());
    domain_->Init();
    // One base port free on every member address.
    for (int attempt = 0; attempt < 50 && base_ == 0; ++attempt) {
      int candidate = 0;
      // The kernel proposes a free port on the first address only. The loop below must still win
      // P, P + 1 and P + 2 on all three addresses, nine binds in all, and one failure sends the
      // attempt back for a new candidate.
      const int probe = ListenOn(kMemberAddresses[0], 0, &candidate);
      close(probe);
      // P + 2 must still be a port: 65533 passes, 65534 would need 65536 and is dropped. A failed
      // probe leaves candidate at 0.
      bool free = candidate != 0 && candidate + 2 <= 0xFFFF;
      for (int i = 0; free && i < 3; ++i) {
        members_[i].address = kMemberAddresses[i];
        for (int k = 0; free && k < 3; ++k) {
          members_[i].listeners[k] = ListenOn(kMemberAddresses[i], candidate + k, nullptr);
          free = members_[i].listeners[k] >= 0;
        }
      }
      if (free) {
        base_ = candidate;
      } else {
        for (FakeMember& member : members_) {
          for (int& fd : member.listeners) {
            if (fd >= 0) close(fd);
            // Resetting to -1 lets the next attempt start afresh and keeps ~FakeMember from
            // closing the number again.
            fd = -1;
          }
        }
      }
    }
    ASSERT_NE(base_, 0);
    group_.reset(static_cast<QVLanUnicastGroup*>(domain_->CreateGroup(kQVLanUnicastGroupName)));
    ASSERT_NE(group_, nullptr);
    // Record copies base_ into the port, so members can be added only after the search has set it.
    for (FakeMember& member : members_) ASSERT_TRUE(group_->AddMember(Record(member.address)));
  }
  void TearDown() override {
    // The group came from the domain and its members' records carry a raw pointer to it, so the
    // group goes first. Both may be null here when SetUp failed.
    group_.reset();
    domain_.reset();
  }

  // Sets up the remote-input channel of every member: the hub, its fan-out stream
  // and each member's accepted connection.
  void OpenRemoteInputFanOut(QVStreamHub** hub, QVLanUnicastStream** fanOut, int fds[3]) {
    *hub = group_->SetupChannels(CT_REMOTE_INPUT, nullptr);
    // A failed ASSERT returns from this helper only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. They also owe the hub its Release.
    ASSERT_NE(*hub, nullptr);
    for (int i = 0; i < 3; ++i) {
      fds[i] = members_[i].Accept(1);
      ASSERT_GE(fds[i], 0);
    }
    *fanOut = static_cast<QVLanUnicastStream*>((*hub)->GetStream(CT_REMOTE_INPUT));
    ASSERT_NE(*fanOut, nullptr);
  }
  BelongingsRecord Record(const std::string& address) {
    BelongingsRecord record;
    record.m_bValid = true;
    record.m_Address = address;
    record.m_Port = base_;
    record.DomainHandle = domain_.get();
    return record;
  }
  // Stops member |i| listening on port P + |which|.
  void Refuse(int i, int which) {
    // With no listener the kernel refuses a connection at once, so the group meets an error and
    // not a timeout.
    close(members_[i].listeners[which]);
    members_[i].listeners[which] = -1;
  }

  std::unique_ptr<QVLanDomain> domain_;
  std::unique_ptr<QVLanUnicastGroup> group_;
  FakeMember members_[3];
  int base_ = 0;
};

TEST_F(LanUnicastGroupTest, MembersAreValidRecordsOfTheDomainOnce) {
  BelongingsRecord invalid = Record("127.0.0.20");
  invalid.m_bValid = false;
  BelongingsRecord foreign = Record("127.0.0.21");
  QVLanDomain other(lantest::LanTestOptions());
  foreign.DomainHandle = &other;
  // Each record breaks one rule: the valid flag, the owning domain, or an address already in the
  // group. The first two use addresses no member has, so a duplicate cannot be what refuses them.
  for (const BelongingsRecord& record : {invalid, foreign, Record(kMemberAddresses[0])}) {
    EXPECT_FALSE(group_->AddMember(record));
  }
  EXPECT_EQ(group_->MemberStates().size(), 3u);
  EXPECT_TRUE(group_->RemoveMember(Record(kMemberAddresses[2])));
  EXPECT_FALSE(group_->RemoveMember(Record(kMemberAddresses[2])));
  BelongingsRecord common;
  BelongingsRecord wanted;
  wanted.m_WantedFeature = 0;
  EXPECT_TRUE(group_->SetCommonProperties(wanted));
  wanted.m_WantedFeature = 5;
  EXPECT_TRUE(group_->SetCommonProperties(wanted));
  EXPECT_TRUE(group_->GetCommonProperties(common));
  EXPECT_EQ(common.m_WantedFeature, 5u);
  EXPECT_TRUE(common.m_bValid);
  EXPECT_EQ(common.DomainHandle, domain_.get());
}

TEST_F(LanUnicastGroupTest, AuthenticationSkipsARefusingMember) {
  Refuse(1, 0);
  std::unique_ptr<QVStream> auth(group_->GetPeerAuthChannel());
  ASSERT_NE(auth, nullptr);
  // True marks a member as failed.
  EXPECT_TRUE(group_->MemberStates().at(kMemberAddresses[1]));
  const int first = members_[0].Accept(0);
  const int third = members_[2].Accept(0);
  ASSERT_GE(first, 0);
  ASSERT_GE(third, 0);
  ASSERT_EQ(auth->WriteWithTimeout("auth", 4, nullptr, nullptr, 2, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(ReadFrom(first, 4), "auth");
  EXPECT_EQ(ReadFrom(third, 4), "auth");
  // Each member answers; the caller gets the first one's bytes.
  ASSERT_EQ(send(third, "3333", 4, MSG_NOSIGNAL), 4);
  // Member 0 answers last on purpose: getting "1111" shows that the choice does not follow the
  // order of sending.
  ASSERT_EQ(send(first, "1111", 4, MSG_NOSIGNAL), 4);
  char answer[4];
  size_t read = 0;
  ASSERT_EQ(auth->ReadWithTimeout(answer, 4, &read, nullptr, 2, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(std::string(answer, read), "1111");

  // The refusing member takes no part in the set-up.
  unsigned opened = 0;
  QVStreamHub* hub = group_->SetupChannels(CT_REMOTE_INPUT, &opened);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(opened, static_cast<unsigned>(CT_REMOTE_INPUT));
  EXPECT_GE(members_[0].Accept(1), 0);
  EXPECT_GE(members_[2].Accept(1), 0);
  // Member 1 still listens on P + 1, so only the failure recorded during authentication keeps the
  // group away. The poll has to run out.
  pollfd none{members_[1].listeners[1], POLLIN, 0};
  EXPECT_EQ(poll(&none, 1, 100), 0);
  hub->Release();
}

// One mask to request, the mask expected back, and the connections each member should then see on
// P + 1 (video) and P + 2 (audio).
struct MaskCase {
  unsigned mask;
  unsigned opened;
  int videoConnections;
  int audioConnections;
};

class LanUnicastMaskTest : public LanUnicastGroupTest,
                           public testing::WithParamInterface<MaskCase> {};

TEST_P(LanUnicastMaskTest, EveryMemberGetsTheMasksChannels) {
  const MaskCase& c = GetParam();
  unsigned opened = 0;
  QVStreamHub* hub = group_->SetupChannels(c.mask, &opened);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(opened, c.opened);
  std::vector<int> sliceZero;
  std::vector<int> audio;
  for (FakeMember& member : members_) {
    for (int i = 0; i < c.videoConnections; ++i) {
      const int fd = member.Accept(1);
      ASSERT_GE(fd, 0);
      // The accept queue is first in, first out, so this relies on the group opening slice 0
      // before the other video connections.
      if (i == 0) sliceZero.push_back(fd);
    }
    for (int i = 0; i < c.audioConnections; ++i) {
      const int fd = member.Accept(2);
      ASSERT_GE(fd, 0);
      audio.push_back(fd);
    }
  }
  // Pace words ride on slice 0, the audio setting on audio.
  QVStream* pace = hub->GetStream(CT_PACE_CONTROL);
  ASSERT_NE(pace, nullptr);
  EXPECT_EQ(pace, hub->GetStream(CT_VIDEO_SLICE_0));
  ASSERT_EQ(pace->WriteWithTimeout("pace", 4, nullptr, nullptr, 2, 0), talk_base::SR_SUCCESS);
  for (int fd : sliceZero) EXPECT_EQ(ReadFrom(fd, 4), "pace");
  QVStream* setting = hub->GetStream(CT_AUDIO_CONFIG);
  if (c.audioConnections > 0) {
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(setting->WriteAll("setting!", 8, nullptr, nullptr), talk_base::SR_SUCCESS);
    for (int fd : audio) EXPECT_EQ(ReadFrom(fd, 8), "setting!");
  } else {
    EXPECT_EQ(setting, nullptr);
  }
  hub->Release();
}

// The first mask comes back without its bit 0x800 (0x883 - 0x800 = 0x83) and makes two connections
// per member, six in all. The second comes back whole and makes four per member, twelve in all,
// with no audio stream.
INSTANTIATE_TEST_SUITE_P(Masks, LanUnicastMaskTest,
                         testing::Values(MaskCase{0x883, 0x83, 1, 1},
                                         MaskCase{0x781, 0x781, 4, 0}));

TEST_F(LanUnicastGroupTest, AMemberWhoseChannelIsRefusedFailsAlone) {
  // Port P + 1 stays open, so one of the two channels could still connect; the member must count
  // as failed all the same.
  Refuse(1, 2);  // no audio port
  unsigned opened = 0;
  QVStreamHub* hub = group_->SetupChannels(CT_REMOTE_INPUT | CT_AUDIO, &opened);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(opened, static_cast<unsigned>(CT_REMOTE_INPUT | CT_AUDIO));  // the last member's
  const auto states = group_->MemberStates();
  EXPECT_FALSE(states.at(kMemberAddresses[0]));
  EXPECT_TRUE(states.at(kMemberAddresses[1]));
  EXPECT_FALSE(states.at(kMemberAddresses[2]));
  hub->Release();
}

TEST_F(LanUnicastGroupTest, AFailingMemberIsSkippedAndTheOthersGoOn) {
  QVStreamHub* hub = nullptr;
  QVLanUnicastStream* fanOut = nullptr;
  int fds[3];
  ASSERT_NO_FATAL_FAILURE(OpenRemoteInputFanOut(&hub, &fanOut, fds));
  // The second member resets its connection.
  linger reset{1, 0};
  // Linger on with time 0 makes close send a reset instead of an orderly end. After an orderly
  // end, the first write could still succeed and the failure would show later.
  setsockopt(fds[1], SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  close(fds[1]);
  // The member accepted one connection, so begin() is fds[1], which was just closed.
  members_[1].accepted.erase(members_[1].accepted.begin());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  size_t written = 0;
  EXPECT_EQ(fanOut->WriteWithTimeout("one", 3, &written, nullptr, 2, 0), talk_base::SR_SUCCESS);
  // The count is that of the caller's data, 3, and not the sum over the members.
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(fanOut->GetLiveCount(), 2u);
  EXPECT_EQ(fanOut->WriteWithTimeout("two", 3, nullptr, nullptr, 2, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(ReadFrom(fds[0], 6), "onetwo");
  EXPECT_EQ(ReadFrom(fds[2], 6), "onetwo");

  // With every member gone the fan-out answers an error.
  for (int i : {0, 2}) {
    setsockopt(fds[i], SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(fds[i]);
  }
  for (int i : {0, 2}) members_[i].accepted.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fanOut->WriteWithTimeout("end", 3, nullptr, nullptr, 2, 0), talk_base::SR_ERROR);
  EXPECT_EQ(fanOut->GetState(), talk_base::SS_CLOSED);
  hub->Release();
}

TEST_F(LanUnicastGroupTest, RemovingAMemberUnderALiveFanOut) {
  QVStreamHub* hub = group_->SetupChannels(CT_REMOTE_INPUT, nullptr);
  ASSERT_NE(hub, nullptr);
  int fds[3];
  for (int i = 0; i < 3; ++i) {
    fds[i] = members_[i].Accept(1);
    ASSERT_GE(fds[i], 0);
  }
  QVStream* fanOut = hub->GetStream(CT_REMOTE_INPUT);
  ASSERT_NE(fanOut, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    while (!stop.load()) {
      // Only successful writes count, so the waits below also prove that the fan-out keeps
      // working.
      if (fanOut->WriteWithTimeout("x", 1, nullptr, nullptr, 1, 0) == talk_base::SR_SUCCESS) {
        ++writes;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (writes.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(group_->RemoveMember(Record(kMemberAddresses[0])));
  // Read after RemoveMember has returned. At most one of the next five writes can have begun
  // before that, so at least four ran wholly without the member.
  const int before = writes.load();
  while (writes.load() < before + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  // The thread uses fanOut and locals of this test, so it must end before the hub is released.
  writer.join();
  EXPECT_EQ(static_cast<QVLanUnicastStream*>(fanOut)->GetLiveCount(), 2u);
  // The removed member's connection was closed by the group.
  std::string drained;
  char buffer[4096];
  ssize_t n = 0;
  pollfd entry{fds[0], POLLIN, 0};
  // The end of the stream shows only after the waiting "x" bytes are read. An orderly close leaves
  // n at 0, a reset at -1, and a timeout after some data at the last positive count.
  while (poll(&entry, 1, 2000) == 1 && (n = recv(fds[0], buffer, sizeof(buffer), 0)) > 0) {
    drained.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ReadFrom(fds[2], 1), "x");
  hub->Release();
}

TEST_F(LanUnicastGroupTest, AMemberWhoseWriteBlocksIsDropped) {
  QVStreamHub* hub = nullptr;
  QVLanUnicastStream* fanOut = nullptr;
  int fds[3];
  ASSERT_NO_FATAL_FAILURE(OpenRemoteInputFanOut(&hub, &fanOut, fds));
  // Members 0 and 2 read everything; member 1 reads nothing.
  std::atomic<bool> stop{false};
  std::atomic<size_t> got[2] = {0, 0};
  std::vector<std::thread> readers;
  for (int k = 0; k < 2; ++k) {
    // k is captured by value because the loop changes it while the threads run. Reader 0 serves
    // member 0, reader 1 serves member 2.
    readers.emplace_back([&, k] {
      const int fd = fds[k == 0 ? 0 : 2];
      std::vector<char> buffer(65536);
      while (!stop.load()) {
        pollfd entry{fd, POLLIN, 0};
        // The short wait lets the thread notice stop even when no data comes.
        if (poll(&entry, 1, 20) != 1) continue;
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got[k] += static_cast<size_t>(n);
      }
    });
  }
  // Declared after readers, so it is destroyed before them. A failed ASSERT below returns early,
  // and destroying a std::thread that is still joinable would end the process.
  const qvtest::ScopedJoin readersJoin(readers, [&] { stop = true; });
  const std::vector<char> chunk(256 * 1024, 'm');
  size_t sent = 0;
  // Bounded: far more than the kernel buffers of one connection hold.
  for (int i = 0; i < 256 && fanOut->GetLiveCount() == 3; ++i) {
    size_t written = 0;
    // The write during which member 1 is dropped must succeed too, since the other two still get
    // the whole chunk.
    ASSERT_EQ(fanOut->WriteWithTimeout(chunk.data(), chunk.size(), &written, nullptr, 1, 0),
              talk_base::SR_SUCCESS);
    sent += chunk.size();
  }
  EXPECT_EQ(fanOut->GetLiveCount(), 2u);
  // The others go on and get every byte.
  ASSERT_EQ(fanOut->WriteWithTimeout(chunk.data(), chunk.size(), nullptr, nullptr, 1, 0),
            talk_base::SR_SUCCESS);
  sent += chunk.size();
  // A finished write means the kernel took the bytes, not that a reader has them, so the totals
  // need a wait. After ten chunks in the loop and one more, each reader must reach 11 x 262144 =
  // 2883584 bytes.
  EXPECT_TRUE(qvtest::WaitUntil([&] { return got[0].load() == sent && got[1].load() == sent; }));
  stop = true;
  for (std::thread& reader : readers) reader.join();
  hub->Release();
}

}  // namespace lan_unicast_group_test

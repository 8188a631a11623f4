// The receiver stand-in driven by a peer written by hand (lantest::RawLanPeer and
// plain descriptors): log-ins by the code, malformed input dropped while serving
// goes on, the message channel's answers (alive checks, jobs, commands, our own
// calls; a pause or resume job followed by its order or only accepted; a job left
// unanswered), the silent and closing faults, ports held under a cut message
// channel, the media half (channel requests, pace words, audio setting, HID
// records, a set the peer closes) and the stand-in as a child program.
#include "support/receiver/ReceiverStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/MessageDigest.h"
#include "support/kit/ChildProcess.h"
#include "support/kit/KitTime.h"
#include "support/kit/LoopbackListener.h"
#include "support/lan/LanTestListener.h"
#include "support/lan/RawLanPeer.h"
#include "support/receiver/StandInProgram.h"

namespace receiver_stand_in_test {

using lantest::RawFrame;
using lantest::RawLanPeer;
using lantest::RawLogInAnswer;
using qvtest::kLongWaitMs;
using qvtest::ReceiverStandIn;

constexpr char kCode[] = "2468";
// How long a silent stand-in is watched for an answer that must not come.
constexpr int kQuietMs = 300;
constexpr int kProgramStartMs = 60000;

std::string Digest(const std::string& code) { return talk_base::MD5Hex(code); }

// A connection to the stand-in that sends raw bytes and reads frames.
struct RawConnection {
  explicit RawConnection(int port) : fd(lantest::ConnectLoopbackFrom("127.0.0.1", port, kLongWaitMs)) {}
  ~RawConnection() {
    if (fd >= 0) close(fd);
  }
  bool Send(const std::string& bytes) { return RawLanPeer::SendAll(fd, bytes); }
  bool Read(RawFrame* frame, int ms) { return RawLanPeer::ReadOneFrame(fd, &pending, frame, ms); }
  // True when the stand-in closed the connection within |ms|.
  bool Closed(int ms) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, ms) != 1) return false;
    char byte = 0;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }
  int fd = -1;
  std::string pending;
};

std::string Little32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string ChannelRequest(uint32_t id, uint32_t type, uint32_t kind) {
  return RawLanPeer::FrameBytes(9, 0, Little32(id) + Little32(type) + Little32(kind));
}

RawFrame JobFrame(const std::string& name, const std::string& event) {
  return {11, qvtest::ComposeStandInCommand(0, name, {{"EventCallName", qvtest::StandInText(event)},
                                                      {"FeatureID", qvtest::StandInU32(1)}},
                                            false)};
}

// The "ErrorCode" text of a command or return frame, "" when none.
std::string ErrorCodeOf(const RawFrame& frame) {
  qvtest::StandInCommand read;
  if (!qvtest::ParseStandInCommand(frame.payload, &read)) return "";
  return read.values.count("ErrorCode") ? read.values["ErrorCode"].value : "";
}

class ReceiverStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReceiverStandIn::Options options;
    options.loginCode = kCode;
    options.token = 7;
    standIn_ = std::make_unique<ReceiverStandIn>(options);
    ASSERT_TRUE(standIn_->Start()) << standIn_->StartProblem();
  }
  void TearDown() override { standIn_->Stop(); }

  // Logs |peer| in with the right code and opens its message channel.
  void OpenSession(RawLanPeer* peer) {
    ASSERT_TRUE(peer->SendLogIn(standIn_->ReceptionPort(), "u", Digest(kCode), 128, kLongWaitMs));
    RawLogInAnswer answer;
    ASSERT_TRUE(peer->ReadLogInAnswer(&answer, kLongWaitMs));
    ASSERT_EQ(answer.accept, 0);
    ASSERT_TRUE(peer->OpenMessageChannel(answer.videoPort, answer.token, kLongWaitMs));
    ASSERT_TRUE(standIn_->WaitMessageChannel(kLongWaitMs));
  }

  std::unique_ptr<ReceiverStandIn> standIn_;
};

TEST_F(ReceiverStandInTest, LogInsAreAnsweredByTheCode) {
  struct Case {
    const char* label;
    std::string password;
    int accept;
  };
  const Case cases[] = {
      {"the code's digest", Digest(kCode), 0},
      {"another code's digest", Digest("1357"), 1},
      {"the code in the clear", kCode, 1},
      {"nothing", "", 1},
  };
  int accepted = 0;
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawLanPeer peer;
    ASSERT_TRUE(peer.SendLogIn(standIn_->ReceptionPort(), "u", c.password, 128, kLongWaitMs));
    RawLogInAnswer answer;
    ASSERT_TRUE(peer.ReadLogInAnswer(&answer, kLongWaitMs));
    EXPECT_EQ(answer.accept, c.accept);
    EXPECT_EQ(answer.token, 7u);
    EXPECT_EQ(answer.videoPort, standIn_->ChannelPort());
    c.accept == 0 ? ++accepted : ++refused;
    EXPECT_TRUE(standIn_->WaitLogIns(accepted, refused, kLongWaitMs));
  }
  EXPECT_EQ(standIn_->LastPeerName(), "raw");
  for (const std::string& note : standIn_->Notes()) EXPECT_EQ(note.find(kCode), std::string::npos);
}

TEST_F(ReceiverStandInTest, MalformedInputIsDroppedAndServingGoesOn) {
  struct Case {
    const char* label;
    bool channelPort;
    std::string bytes;
    bool refusalAnswer;  // a channel answer 0xFFFF before the close
  };
  const std::string probeOfAnotherCode = RawLanPeer::FrameBytes(
      13, 2,
      "<QVMsg version=\"2.0\"><LanAdvChallenge><Payload PeerName=\"h\" UserName=\"u\" Password=\"" +
          Digest("1357") + "\" DeviceID=\"1280\"/></LanAdvChallenge></QVMsg>");
  const Case cases[] = {
      {"a log-in that is not XML", false, RawLanPeer::FrameBytes(1, 2, "\x01\x02 not xml"), false},
      {"a frame cut short", false, std::string("\x00\x01\x02\x00\x00\x64short", 11), false},
      {"a command on the reception", false, RawLanPeer::FrameBytes(2, 2, "<QVMsg/>"), false},
      {"a probe with another code", false, probeOfAnotherCode, false},
      {"a request of 8 bytes", true, RawLanPeer::FrameBytes(9, 0, Little32(7) + Little32(0x80)), true},
      {"a request under another id", true, ChannelRequest(8, 0x80, 1), true},
      {"a type the stand-in does not take", true, ChannelRequest(7, 0x100, 1), true},
      {"a request of kind 3", true, ChannelRequest(7, 0x80, 3), true},
      {"a channel answer in place of a request", true,
       RawLanPeer::FrameBytes(10, 0, std::string(4, '\0')), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawConnection connection(c.channelPort ? standIn_->ChannelPort() : standIn_->ReceptionPort());
    ASSERT_GE(connection.fd, 0);
    ASSERT_TRUE(connection.Send(c.bytes));
    // A cut frame is only seen as one once its sender gives up.
    if (c.bytes.size() == 11) shutdown(connection.fd, SHUT_WR);
    if (c.refusalAnswer) {
      RawFrame answer;
      ASSERT_TRUE(connection.Read(&answer, kLongWaitMs));
      EXPECT_EQ(answer.type, 10);
      EXPECT_EQ(answer.payload, std::string("\xFF\xFF\0\0", 4));
    }
    EXPECT_TRUE(connection.Closed(kLongWaitMs));
  }
  EXPECT_EQ(standIn_->Accepted(), 0);
  EXPECT_EQ(standIn_->Probes(), 0);

  // Unreadable text on the message channel is dropped; the channel still serves.
  RawLanPeer peer;
  OpenSession(&peer);
  ASSERT_TRUE(peer.SendFrames({{2, "<QVMsg><Command Name=\"cut"}, {15, ""}}));
  RawFrame frame;
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(frame.type, 16);
  EXPECT_TRUE(qvtest::WaitUntil([&] { return standIn_->Rejected() >= 9; }));
  EXPECT_TRUE(standIn_->Commands().empty());
}

TEST_F(ReceiverStandInTest, TheMessageChannelAnswersAliveChecksJobsCommandsAndCalls) {
  RawLanPeer peer;
  OpenSession(&peer);
  RawFrame frame;
  ASSERT_TRUE(peer.SendFrames({{15, ""}}));
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(frame.type, 16);
  EXPECT_EQ(standIn_->AliveChecks(), 1);

  // A job is answered with its event, named by the job's event name.
  struct JobCase {
    int32_t answer;
    const char* code;
  };
  const JobCase jobs[] = {{0, "0"}, {-3, "-3"}};
  int n = 0;
  for (const JobCase& job : jobs) {
    standIn_->SetJobAnswer("KZ_CMD_Transfer", job.answer);
    const std::string event = "_" + std::to_string(++n) + "_E_KZ_CMD_Transfer";
    ASSERT_TRUE(peer.SendFrames({JobFrame("KZ_CMD_Transfer", event)}));
    ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
    EXPECT_EQ(frame.type, 2);
    EXPECT_EQ(RawLanPeer::Attribute(frame.payload, "Name"), event);
    EXPECT_EQ(RawLanPeer::Attribute(frame.payload, "Return"), "false");
    EXPECT_EQ(ErrorCodeOf(frame), job.code);
  }
  ASSERT_EQ(standIn_->Jobs().size(), 2u);
  EXPECT_EQ(standIn_->Jobs()[0].values["FeatureID"].value, "1");

  // A command that wants a return gets one under its own name.
  standIn_->SetAnswer("Ping", 5);
  ASSERT_TRUE(peer.SendFrames({RawLanPeer::Command("Ping", 3)}));
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(frame.type, 4);
  EXPECT_EQ(RawLanPeer::Attribute(frame.payload, "Name"), "Ping");
  EXPECT_EQ(ErrorCodeOf(frame), "5");
  ASSERT_EQ(standIn_->Commands().size(), 1u);
  EXPECT_EQ(standIn_->Commands()[0].values["Seq"].value, "3");

  // Our own call: an asynchronous command; its return comes back by event name.
  std::future<int32_t> code = std::async(std::launch::async, [this] {
    qvtest::StandInArgs args;
    args["FeatureName"] = qvtest::StandInText("QV_Feature_Desktop");
    return standIn_->CallForCode("HostSuspendFeature", args, kLongWaitMs);
  });
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(frame.type, 3);
  qvtest::StandInCommand call;
  ASSERT_TRUE(qvtest::ParseStandInCommand(frame.payload, &call));
  EXPECT_EQ(call.name, "HostSuspendFeature");
  EXPECT_TRUE(call.wantsReturn);
  EXPECT_EQ(call.values["FeatureName"].value, "QV_Feature_Desktop");
  const std::string event = call.values["EventCallName"].value;
  ASSERT_FALSE(event.empty());
  ASSERT_TRUE(peer.SendFrames(
      {{5, qvtest::ComposeStandInCommand(1, event, {{"ErrorCode", qvtest::StandInS32(-1)}}, false)}}));
  EXPECT_EQ(code.get(), -1);

  // A return whose code is not a number counts as no answer.
  std::future<int32_t> unreadable = std::async(std::launch::async, [this] {
    return standIn_->CallForCode("HostResumeFeature", {}, kLongWaitMs);
  });
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  ASSERT_TRUE(qvtest::ParseStandInCommand(frame.payload, &call));
  ASSERT_TRUE(peer.SendFrames({{5, qvtest::ComposeStandInCommand(
                                       1, call.values["EventCallName"].value,
                                       {{"ErrorCode", {"OT_S32", "99999999999"}}}, false)}}));
  EXPECT_EQ(unreadable.get(), ReceiverStandIn::kNoAnswer);
}

TEST_F(ReceiverStandInTest, FaultsSilenceOrCloseEverything) {
  RawLanPeer peer;
  OpenSession(&peer);
  standIn_->SetSilent(true);
  RawFrame frame;
  ASSERT_TRUE(peer.SendFrames({{15, ""}, JobFrame("KZ_CMD_Transfer", "_1_E_KZ_CMD_Transfer")}));
  ASSERT_TRUE(standIn_->WaitJob("KZ_CMD_Transfer", 1, kLongWaitMs));
  EXPECT_EQ(standIn_->AliveChecks(), 1);
  EXPECT_FALSE(peer.ReadFrame(&frame, kQuietMs));
  {
    // A channel request is read and left unanswered.
    RawConnection channel(standIn_->ChannelPort());
    ASSERT_TRUE(channel.Send(ChannelRequest(7, 0x80, 1)));
    EXPECT_FALSE(channel.Read(&frame, kQuietMs));
  }

  standIn_->SetSilent(false);
  ASSERT_TRUE(peer.SendFrames({{15, ""}}));
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(frame.type, 16);

  standIn_->CloseEverything();
  EXPECT_FALSE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_TRUE(standIn_->WaitMessageChannelClosed(kLongWaitMs));
  RawLanPeer late;
  RawLogInAnswer answer;
  EXPECT_FALSE(late.SendLogIn(standIn_->ReceptionPort(), "u", Digest(kCode), 128, kLongWaitMs) &&
               late.ReadLogInAnswer(&answer, kQuietMs));
}

// A receiver that ends the session keeps running: its message channel closes, in
// order or with a reset after the start of a message, and every later channel
// request under the token is refused, a recovery as much as a new channel.
TEST_F(ReceiverStandInTest, EndingTheSessionClosesTheMessageChannelAndRefusesItsRecovery) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "with a reset" : "in order");
    RawConnection message(standIn_->ChannelPort());
    RawFrame frame;
    ASSERT_TRUE(message.Send(ChannelRequest(7, 0x4000, 1)));
    ASSERT_TRUE(message.Read(&frame, kLongWaitMs));
    ASSERT_EQ(frame.payload.substr(0, 2), std::string(2, '\0'));
    ASSERT_TRUE(standIn_->WaitMessageChannel(kLongWaitMs));

    standIn_->EndSession(reset ? ReceiverStandIn::SessionEnd::kResetMidMessage
                               : ReceiverStandIn::SessionEnd::kOrderly);
    // Read to the end: what came before it, then the end itself.
    std::string bytes = message.pending;
    ssize_t got = 1;
    int error = 0;
    while (got > 0) {
      pollfd pfd{message.fd, POLLIN, 0};
      ASSERT_EQ(poll(&pfd, 1, kLongWaitMs), 1);
      char buffer[256];
      got = recv(message.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      error = got < 0 ? errno : 0;
      if (got > 0) bytes.append(buffer, static_cast<size_t>(got));
    }
    if (reset) {
      EXPECT_EQ(error, ECONNRESET);
      // At most the cut message came first: its header and 20 of the 200 bytes it
      // promises.
      EXPECT_LE(bytes.size(), 6u + 20u);
    } else {
      EXPECT_EQ(got, 0);
      EXPECT_TRUE(bytes.empty());
    }

    for (const auto& [type, kind] : {std::pair<uint32_t, uint32_t>{0x4000, 2}, {0x4000, 1},
                                     {0x80, 1}}) {
      RawConnection channel(standIn_->ChannelPort());
      ASSERT_TRUE(channel.Send(ChannelRequest(7, type, kind)));
      ASSERT_TRUE(channel.Read(&frame, kLongWaitMs));
      EXPECT_EQ(frame.type, 10);
      EXPECT_EQ(frame.payload.substr(0, 2), std::string(2, '\xFF')) << type << " kind " << kind;
    }
    // A fresh receiver for the next round.
    standIn_->Stop();
    SetUp();
  }
}

// A connect begun to 127.0.0.1:|port| without waiting for it; -1 when it failed at
// once.
int ConnectBegun(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// A link cut under a session with the receiver's address out of reach: the
// message channel closes from the stand-in's end, and a connect to either port (a
// recovery, a new log-in) neither completes nor fails while the ports are held.
// The stand-in counts those connects and sees them let go of.
TEST_F(ReceiverStandInTest, HeldPortsHoldConnectsAndACutClosesTheMessageChannel) {
  RawConnection message(standIn_->ChannelPort());
  RawFrame frame;
  ASSERT_TRUE(message.Send(ChannelRequest(7, 0x4000, 1)));
  ASSERT_TRUE(message.Read(&frame, kLongWaitMs));
  ASSERT_EQ(frame.payload.substr(0, 2), std::string(2, '\0'));
  ASSERT_TRUE(standIn_->WaitMessageChannel(kLongWaitMs));
  const int before = standIn_->HeldConnects();
  ASSERT_GE(before, 0);

  ASSERT_TRUE(standIn_->HoldPorts());
  standIn_->CutMessageChannel();
  EXPECT_TRUE(message.Closed(kLongWaitMs)) << "the message channel was not cut";

  std::vector<int> connects;
  for (const int port : {standIn_->ChannelPort(), standIn_->ReceptionPort()}) {
    connects.push_back(ConnectBegun(port));
    ASSERT_GE(connects.back(), 0) << "port " << port;
  }
  ASSERT_TRUE(standIn_->WaitHeldConnects(before + 2, true, kLongWaitMs)) << standIn_->HeldConnects();
  // Neither connected nor refused.
  pollfd pfds[2] = {{connects[0], POLLOUT, 0}, {connects[1], POLLOUT, 0}};
  EXPECT_EQ(poll(pfds, 2, kQuietMs), 0) << "a connect ended: " << pfds[0].revents << " " << pfds[1].revents;
  for (const int fd : connects) close(fd);
  EXPECT_TRUE(standIn_->WaitHeldConnects(before, false, kLongWaitMs)) << standIn_->HeldConnects();
}

// Plays the player's channel port: accepts the stand-in's channel requests.
class ChannelPortStub {
 public:
  ChannelPortStub() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ChannelPortStub() {
    for (int fd : accepted_) close(fd);
    close(fd_);
  }
  int port() const { return port_; }
  // Accepts one request and answers |status|; the request's 12 bytes in *request.
  int Take(uint16_t status, std::string* request) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, kLongWaitMs) != 1) return -1;
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    accepted_.push_back(fd);
    std::string pending;
    RawFrame frame;
    if (!RawLanPeer::ReadOneFrame(fd, &pending, &frame, kLongWaitMs) || frame.type != 9) return -1;
    *request = frame.payload;
    std::string answer;
    answer.push_back(static_cast<char>(status >> 8));
    answer.push_back(static_cast<char>(status & 0xFF));
    answer.append(2, '\0');
    RawLanPeer::SendAll(fd, RawLanPeer::FrameBytes(10, 0, answer));
    return fd;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

bool ReadExactly(int fd, std::string* out, size_t size) {
  out->clear();
  while (out->size() < size) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, kLongWaitMs) != 1) return false;
    char buffer[64];
    const ssize_t got = recv(fd, buffer, std::min(sizeof(buffer), size - out->size()), 0);
    if (got <= 0) return false;
    out->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

TEST_F(ReceiverStandInTest, ConnectedMediaChannelsReadPaceAndCarryInput) {
  ChannelPortStub player;
  // A refused channel is reported as the refusal's status and joins nothing.
  std::future<int> refused =
      std::async(std::launch::async, [&] { return standIn_->ConnectChannel(player.port(), 7, 0x80, kLongWaitMs); });
  std::string request;
  ASSERT_GE(player.Take(0xFFFF, &request), 0);
  EXPECT_EQ(refused.get(), 0xFFFF);
  EXPECT_EQ(standIn_->MediaSets(), 0);

  std::future<int> started = std::async(std::launch::async, [&] {
    for (uint32_t type : ReceiverStandIn::DesktopMediaTypes()) {
      const int status = standIn_->ConnectChannel(player.port(), 7, type, kLongWaitMs);
      if (status != 0) return status;
    }
    return 0;
  });
  std::vector<int> fds;
  for (uint32_t type : ReceiverStandIn::DesktopMediaTypes()) {
    fds.push_back(player.Take(0, &request));
    ASSERT_GE(fds.back(), 0);
    EXPECT_EQ(request, Little32(7) + Little32(type) + Little32(1));
  }
  ASSERT_EQ(started.get(), 0);
  ASSERT_TRUE(standIn_->WaitMedia(1, kLongWaitMs));
  const int input = fds[0];
  const int slice = fds[1];
  const int audio = fds[2];

  // The pace source's first word, then one per slice packet.
  std::string word;
  ASSERT_TRUE(ReadExactly(slice, &word, 4));
  EXPECT_EQ(word, Little32(0x66180001));
  const std::string packet = Little32(3) + Little32(40) + "abc";
  ASSERT_TRUE(RawLanPeer::SendAll(slice, packet));
  ASSERT_TRUE(standIn_->Media()->WaitForPackets(0, 1, kLongWaitMs));
  ASSERT_TRUE(ReadExactly(slice, &word, 4));
  EXPECT_EQ(word, Little32(0x66180000));
  standIn_->Media()->QueuePaceWord(0x66180012);
  ASSERT_TRUE(RawLanPeer::SendAll(slice, packet));
  ASSERT_TRUE(ReadExactly(slice, &word, 4));
  EXPECT_EQ(word, Little32(0x66180012));

  // The audio setting comes first on the audio channel (big-endian).
  ASSERT_TRUE(RawLanPeer::SendAll(audio, std::string("\x00\x00\xBB\x80\x00\x10\x03\xC0", 8)));
  ASSERT_TRUE(standIn_->Media()->WaitForSetting(kLongWaitMs));
  EXPECT_EQ(standIn_->Media()->Setting()->SampleRate, 48000u);
  EXPECT_EQ(standIn_->Media()->Setting()->FrameSize, 960u);

  ASSERT_TRUE(standIn_->SendHid("hid-record"));
  std::string record;
  ASSERT_TRUE(ReadExactly(input, &record, 10));
  EXPECT_EQ(record, "hid-record");
  EXPECT_EQ(standIn_->Media()->Failure(), "");

  // A second start's channels make a second set.
  std::future<int> again = std::async(std::launch::async, [&] {
    return standIn_->ConnectChannel(player.port(), 7, 0x4, kLongWaitMs);
  });
  ASSERT_GE(player.Take(0, &request), 0);
  EXPECT_EQ(again.get(), 0);
  EXPECT_EQ(standIn_->MediaSets(), 2);
}

// A media set the peer closes is told apart from one the stand-in closed itself.
TEST_F(ReceiverStandInTest, AMediaSetThePeerClosesIsToldApartFromOneClosedHere) {
  ChannelPortStub player;
  // One whole set of channels; its slice-0 channel's descriptor on the player's side.
  const auto connectSet = [&](int set) -> int {
    std::future<int> started = std::async(std::launch::async, [&] {
      for (uint32_t type : ReceiverStandIn::DesktopMediaTypes()) {
        const int status = standIn_->ConnectChannel(player.port(), 7, type, kLongWaitMs);
        if (status != 0) return status;
      }
      return 0;
    });
    std::vector<int> fds;
    std::string request;
    for (size_t i = 0; i < ReceiverStandIn::DesktopMediaTypes().size(); ++i) fds.push_back(player.Take(0, &request));
    if (started.get() != 0 || !standIn_->WaitMedia(set, kLongWaitMs)) return -1;
    return fds[1];
  };
  ASSERT_GE(connectSet(1), 0);
  standIn_->StopMedia();
  EXPECT_FALSE(standIn_->WaitMediaClosedByPeer(1, kQuietMs)) << "closed here, not by the peer";
  const int slice = connectSet(2);
  ASSERT_GE(slice, 0);
  EXPECT_FALSE(standIn_->WaitMediaClosedByPeer(2, 0));
  ASSERT_EQ(shutdown(slice, SHUT_RDWR), 0);
  EXPECT_TRUE(standIn_->WaitMediaClosedByPeer(2, kLongWaitMs));
}

// A job of a name the stand-in leaves unanswered is heard and gets no event (the
// next frame answers the alive check sent after it); told again, it is answered.
TEST_F(ReceiverStandInTest, AJobLeftUnansweredIsHeardAndGetsNoEvent) {
  standIn_->SetJobUnanswered("OVC_CMD_ResumeFeature", true);
  RawLanPeer peer;
  OpenSession(&peer);
  ASSERT_TRUE(peer.SendFrames({JobFrame("OVC_CMD_ResumeFeature", "_1_E_OVC_CMD_ResumeFeature"), {15, ""}}));
  RawFrame frame;
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(frame.type, 16) << "the unanswered job got an answer or an order";
  EXPECT_TRUE(standIn_->WaitJob("OVC_CMD_ResumeFeature", 1, kLongWaitMs));
  standIn_->SetJobUnanswered("OVC_CMD_ResumeFeature", false);
  ASSERT_TRUE(peer.SendFrames({JobFrame("OVC_CMD_ResumeFeature", "_2_E_OVC_CMD_ResumeFeature")}));
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(RawLanPeer::Attribute(frame.payload, "Name"), "_2_E_OVC_CMD_ResumeFeature");
  EXPECT_EQ(ErrorCodeOf(frame), "0");
}

// A held job or command is heard and answered only when the test says so, with
// the code set by then (a receiver that answers after the peer gave up); what is
// not held is still answered at once meanwhile.
TEST_F(ReceiverStandInTest, HeldJobsAndCommandsAreAnsweredWhenReleased) {
  standIn_->SetHoldJob("OVC_CMD_StopFeature", true);
  standIn_->SetHoldCommand("SetAttributes", true);
  RawLanPeer peer;
  OpenSession(&peer);
  ASSERT_TRUE(peer.SendFrames({JobFrame("OVC_CMD_StopFeature", "_1_E_OVC_CMD_StopFeature"),
                               RawLanPeer::Command("SetAttributes", 4), {15, ""}}));
  RawFrame frame;
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(frame.type, 16) << "a held job or command was answered at once";
  EXPECT_TRUE(standIn_->WaitJob("OVC_CMD_StopFeature", 1, kLongWaitMs));
  EXPECT_TRUE(standIn_->WaitCommand("SetAttributes", 1, kLongWaitMs));
  EXPECT_EQ(standIn_->AnswerHeldJobs("KZ_CMD_Transfer"), 0);

  standIn_->SetJobAnswer("OVC_CMD_StopFeature", 1);
  standIn_->SetAnswer("SetAttributes", 3);
  EXPECT_EQ(standIn_->AnswerHeldJobs("OVC_CMD_StopFeature"), 1);
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(RawLanPeer::Attribute(frame.payload, "Name"), "_1_E_OVC_CMD_StopFeature");
  EXPECT_EQ(ErrorCodeOf(frame), "1");
  EXPECT_EQ(standIn_->AnswerHeldCommands("SetAttributes"), 1);
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(frame.type, 4);
  EXPECT_EQ(RawLanPeer::Attribute(frame.payload, "Name"), "SetAttributes");
  EXPECT_EQ(ErrorCodeOf(frame), "3");
  EXPECT_EQ(standIn_->AnswerHeldJobs("OVC_CMD_StopFeature"), 0) << "answered twice";

  standIn_->SetHoldJob("OVC_CMD_StopFeature", false);
  ASSERT_TRUE(peer.SendFrames({JobFrame("OVC_CMD_StopFeature", "_2_E_OVC_CMD_StopFeature")}));
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(RawLanPeer::Attribute(frame.payload, "Name"), "_2_E_OVC_CMD_StopFeature");
}

// A suspend or resume job answered 0 is followed by the receiver's own order for the
// job's feature, unless the stand-in is told to only accept it: then the next frame
// is the answer to the alive check sent after the job.
struct FollowCase {
  const char* label;
  const char* job;
  const char* order;
  bool follow;
};

class ReceiverStandInFollowTest : public ReceiverStandInTest, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(ReceiverStandInFollowTest, AnAcceptedPauseOrResumeIsCarriedOutUnlessToldNot) {
  const FollowCase& c = GetParam();
  std::string(c.job) == "OVC_CMD_SuspendFeature" ? standIn_->SetFollowSuspend(c.follow)
                                                 : standIn_->SetFollowResume(c.follow);
  RawLanPeer peer;
  OpenSession(&peer);
  ASSERT_TRUE(peer.SendFrames({JobFrame(c.job, std::string("_1_E_") + c.job), {15, ""}}));
  RawFrame frame;
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(ErrorCodeOf(frame), "0");
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  if (c.follow) {
    EXPECT_EQ(frame.type, 3);
    qvtest::StandInCommand order;
    ASSERT_TRUE(qvtest::ParseStandInCommand(frame.payload, &order));
    EXPECT_EQ(order.name, c.order);
    EXPECT_TRUE(order.wantsReturn);
    EXPECT_EQ(order.values["FeatureName"].value, "QV_Feature_Desktop");
    ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  }
  EXPECT_EQ(frame.type, 16) << "an order the stand-in was told not to send";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiverStandInFollowTest,
    ::testing::Values(FollowCase{"suspend_followed", "OVC_CMD_SuspendFeature", "HostSuspendFeature", true},
                      FollowCase{"suspend_only_accepted", "OVC_CMD_SuspendFeature", "HostSuspendFeature", false},
                      FollowCase{"resume_followed", "OVC_CMD_ResumeFeature", "HostResumeFeature", true},
                      FollowCase{"resume_only_accepted", "OVC_CMD_ResumeFeature", "HostResumeFeature", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReceiverStandInProgramTest, TheProgramServesLogInsAndEndsOnQuit) {
  qvtest::ChildProcess child(QV_TEST_PROGRAM_RECEIVER_STANDIN, {"--code", kCode, "--token", "9"});
  ASSERT_TRUE(child.started());
  std::string line;
  // A sanitized program's start on a loaded machine takes a while.
  ASSERT_TRUE(child.ReadLine(&line, kProgramStartMs));
  int reception = 0;
  int channel = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "ports %d %d", &reception, &channel), 2);

  const std::pair<std::string, int> logIns[] = {{Digest(kCode), 0}, {Digest("1"), 1}};
  for (const auto& [password, accept] : logIns) {
    RawLanPeer peer;
    ASSERT_TRUE(peer.SendLogIn(reception, "u", password, 128, kLongWaitMs));
    RawLogInAnswer answer;
    ASSERT_TRUE(peer.ReadLogInAnswer(&answer, kLongWaitMs));
    EXPECT_EQ(answer.accept, accept);
    EXPECT_EQ(answer.token, 9u);
    EXPECT_EQ(answer.videoPort, channel);
  }
  RawLanPeer peer;
  ASSERT_TRUE(peer.SendLogIn(reception, "u", Digest(kCode), 128, kLongWaitMs));
  RawLogInAnswer answer;
  ASSERT_TRUE(peer.ReadLogInAnswer(&answer, kLongWaitMs));
  ASSERT_TRUE(peer.OpenMessageChannel(channel, 9, kLongWaitMs));
  ASSERT_TRUE(child.Send("job-answer KZ_CMD_Transfer -4"));
  ASSERT_TRUE(child.ReadLine(&line, kLongWaitMs));
  EXPECT_EQ(line, "ok");
  ASSERT_TRUE(peer.SendFrames({JobFrame("KZ_CMD_Transfer", "_1_E_KZ_CMD_Transfer")}));
  RawFrame frame;
  ASSERT_TRUE(peer.ReadFrame(&frame, kLongWaitMs));
  EXPECT_EQ(ErrorCodeOf(frame), "-4");
  ASSERT_TRUE(child.Send("state"));
  ASSERT_TRUE(child.ReadLine(&line, kLongWaitMs));
  EXPECT_EQ(line, "state 2 1 1 0");
  ASSERT_TRUE(child.Send("quit"));
  int status = -1;
  ASSERT_TRUE(child.WaitExit(kLongWaitMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(child.Log().find(kCode), std::string::npos);
}

// A start slower than kLongWaitMs, as a sanitized program's on a loaded machine,
// is still a start.
TEST(StandInProgramTest, ASlowStartIsWaitedFor) {
  const int delaySeconds = kLongWaitMs / 1000 + 1;
  qvtest::StandInProgram standIn({"/bin/sh", "-c", "sleep " + std::to_string(delaySeconds) + "; exec \"$0\" \"$@\""},
                                 QV_TEST_PROGRAM_RECEIVER_STANDIN, kCode, {});
  ASSERT_TRUE(standIn.Start()) << standIn.StartFailure();
  EXPECT_GT(standIn.ReceptionPort(), 0);
  EXPECT_TRUE(standIn.Quit(3 * kLongWaitMs)) << standIn.Log();
}

// A start that fails says why: the step and its errno, or what the program said
// or did, its exit, and its standard error.
struct FailedStart {
  const char* label;
  // Run as the stand-in's launcher (the stand-in's path and arguments follow);
  // empty: the stand-in itself.
  std::vector<std::string> launcher;
  // The stand-in's path; empty: the built one.
  std::string path;
  // The stand-in's reception port is one a listener of the test holds.
  bool portTaken;
  int startMs;
  std::vector<std::string> said;
};

void PrintTo(const FailedStart& c, std::ostream* out) { *out << c.label; }

class StandInProgramStartTest : public ::testing::TestWithParam<FailedStart> {};

TEST_P(StandInProgramStartTest, AFailedStartSaysWhy) {
  const FailedStart& c = GetParam();
  qvtest::LoopbackListener taken;
  ASSERT_TRUE(taken.IsListening());
  std::vector<std::string> more;
  if (c.portTaken) more = {"--reception-port", std::to_string(taken.Port())};
  const std::string path = c.path.empty() ? std::string(QV_TEST_PROGRAM_RECEIVER_STANDIN) : c.path;
  std::unique_ptr<qvtest::StandInProgram> standIn =
      c.launcher.empty() ? std::make_unique<qvtest::StandInProgram>(path, kCode, more)
                         : std::make_unique<qvtest::StandInProgram>(c.launcher, path, kCode, more);
  ASSERT_FALSE(standIn->Start(c.startMs));
  const std::string why = standIn->StartFailure();
  for (std::string said : c.said) {
    if (said == "<port>") said = std::to_string(taken.Port());
    EXPECT_NE(why.find(said), std::string::npos) << "\"" << said << "\" not in: " << why;
  }
  EXPECT_EQ(why.find(kCode), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StandInProgramStartTest,
    ::testing::Values(
        FailedStart{"NoSuchProgram", {}, "/nonexistent/receiver_standin", false, kLongWaitMs,
                    {"posix_spawn of /nonexistent/receiver_standin: errno 2 (", "not started",
                     "standard error is empty"}},
        FailedStart{"PortTaken", {}, "", true, kProgramStartMs,
                    {"closed its output", "exited with status 2",
                     "could not listen: reception port: bind to 127.0.0.1:", "<port>", "errno 98 ("}},
        FailedStart{"ExitsWithoutALine", {"/bin/sh", "-c", "echo ending early >&2; exit 3"}, "", false,
                    kLongWaitMs, {"closed its output", "exited with status 3", "standard error:\nending early"}},
        FailedStart{"Killed", {"/bin/sh", "-c", "kill -KILL $$"}, "", false, kLongWaitMs,
                    {"closed its output", "killed by signal 9 (KILL)"}},
        FailedStart{"AnotherFirstLine", {"/bin/sh", "-c", "echo listening; exec sleep 60"}, "", false,
                    kLongWaitMs, {"first line is not", "\"listening\"", "running"}},
        FailedStart{"NoLineInTime", {"/bin/sh", "-c", "printf half; exec sleep 60"}, "", false, 300,
                    {"no whole line within 300 ms", "\"half\"", "running", "standard error is empty"}}),
    [](const ::testing::TestParamInfo<FailedStart>& info) { return std::string(info.param.label); });

}  // namespace receiver_stand_in_test

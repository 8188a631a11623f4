// Media sessions over a real Prosody on 127.0.0.1: clients of one account, each with
// its session manager on its own signalling and worker threads and a test media
// engine lent to its channel manager; the test plays the peer service (it accepts
// and enables a received session when its media session reports state 2).
#include "jingle/QVJingleSessionManager.h"

#include <arpa/inet.h>
#include <gloox/client.h>
#include <gloox/gloox.h>
#include <gloox/tag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "JingleTestUtil.h"
#include "RawInitiate.h"
#include "RelayTestSupport.h"
#include "support/BoundedCall.h"
#include "jingle/ChannelManager.h"
#include "jingle/ContentDescriptions.h"
#include "jingle/GlooxSessionManager.h"
#include "jingle/JingleWireContents.h"
#include "jingle/ORtpReceiverThread.h"
#include "jingle/QVJingleBaseChannel.h"
#include "jingle/QVJingleMediaSession.h"
#include "jingle/QVJingleRVideoChannel.h"
#include "jingle/QVJingleStreamHub.h"
#include "jingle/RtpSoundSenderReceiver.h"
#include "jingle/RVideoFrame.h"
#include "jingle/RtpVideoSenderReceiver.h"
#include "jingle/StreamSenderReceiver.h"
#include "jingle/TaskHandler.h"
#include "jingle/TransportChannel.h"
#include "jingle/XmppSession.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/jingle/TestMediaEngine.h"
#include "support/jingle/XmppTestClient.h"
#include "support/kit/KitTime.h"

namespace mediasessiontest {
namespace {

using jingletest::Alice;
using jingletest::TestAccount;
using qvjingle::BaseSession;
using qvjingle::QVJingleMediaSession;
using qvjingle::QVJingleStreamHub;
using qvtest::kLongWaitMs;

class Player : public qvtest::JingleSignalingHost, public sigslot::has_slots<> {
 public:
  explicit Player(const QVJingleDomainOptions& options) : JingleSignalingHost(options), engine_(options) {}
  ~Player() override {
    OnSignaling([this] { sessions_.reset(); });
  }

  qvjingle::QVJingleSessionManager* sessions() const { return sessions_.get(); }
  qvtest::TestMediaEngine* engine() { return &engine_; }
  void DropSessionManager() {
    OnSignaling([this] { sessions_.reset(); });
  }
  // Whether received sessions are accepted (and enabled) when they report state 2.
  void set_answer(bool answer) { answer_ = answer; }

  // An outgoing media session to |to| with an initiated session of |type|, which
  // |inspect| sees at once (an ended session goes on a later turn).
  QVJingleMediaSession* Initiate(const std::string& to, const std::string& type = qvjingle::kNsControl,
                                 const std::function<void(BaseSession*)>& inspect = nullptr) {
    QVJingleMediaSession* media = nullptr;
    OnSignaling([&] {
      media = sessions_->CreateMediaSession(false);
      media->set_remote_jid(to);
      BaseSession* session = media->InitiateSession(to, type);
      if (inspect) inspect(session);
    });
    return media;
  }

  bool WaitForState(QVJingleMediaSession* media, BaseSession::State state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] {
      const auto& seen = states_[media];
      return std::find(seen.begin(), seen.end(), state) != seen.end();
    });
  }
  // The first media session made for a received session, once it exists.
  QVJingleMediaSession* WaitForReceived() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] { return received_ != nullptr; });
    return received_;
  }
  std::string Reason(QVJingleMediaSession* media) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reasons_[media];
  }
  bool WaitForMediaSessions(size_t count) {
    return qvtest::WaitUntil([&] {
      size_t now = 0;
      OnSignaling([&] { now = sessions_->media_session_count(); });
      return now == count;
    });
  }
  std::string Occupant() {
    std::string occupant;
    OnSignaling([&] { occupant = sessions_->occupying_peer(); });
    return occupant;
  }
  // Sound, video and control channels the channel manager holds.
  std::vector<size_t> ChannelCounts() {
    std::vector<size_t> counts;
    OnSignaling([&] {
      const qvjingle::ChannelManager* channels = sessions_->channel_manager();
      counts = {channels->sound_channel_count(), channels->video_channel_count(),
                channels->control_channel_count()};
    });
    return counts;
  }
  bool WaitForNoChannels() {
    return qvtest::WaitUntil([&] { return ChannelCounts() == std::vector<size_t>{0, 0, 0}; });
  }
  // Media sessions made since sign-on.
  size_t created() const { return created_.load(); }
  size_t SessionCount() {
    size_t count = 0;
    OnSignaling([&] { count = manager_->sessions().size(); });
    return count;
  }

 private:
  void OnMediaSessionCreated(QVJingleMediaSession* media) {
    ++created_;
    media->SignalSessionState.connect(sigc::mem_fun(*this, &Player::OnState));
    media->SignalTerminateReason.connect(sigc::mem_fun(*this, &Player::OnReason));
    // A new one at the address of a gone one starts afresh; a gone one's history
    // stays readable until then.
    std::lock_guard<std::mutex> lock(mutex_);
    states_.erase(media);
    reasons_.erase(media);
  }
  void OnMediaSessionDestroyed(QVJingleMediaSession* media) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (received_ == media) received_ = nullptr;
  }
  void OnState(QVJingleMediaSession* media, BaseSession* session, BaseSession::State state) {
    if (state == BaseSession::STATE_RECEIVEDINITIATE && answer_) {
      media->AcceptSession(session);
      sessions_->EnableMediaSession(media);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    states_[media].push_back(state);
    if (state == BaseSession::STATE_RECEIVEDINITIATE && !received_) received_ = media;
    changed_.notify_all();
  }
  void OnReason(QVJingleMediaSession* media, BaseSession* /*session*/, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    reasons_[media] = reason;
  }

  void OnSignedOn() override {
    sessions_ = std::make_unique<qvjingle::QVJingleSessionManager>(jid_, manager_.get(), &engine_);
    sessions_->SignalMediaSessionCreated.connect(sigc::mem_fun(*this, &Player::OnMediaSessionCreated));
    sessions_->SignalMediaSessionDestroyed.connect(sigc::mem_fun(*this, &Player::OnMediaSessionDestroyed));
  }

  // Lent to the session manager as its default engine (the media sessions use
  // their stream hubs): outlives it.
  qvtest::TestMediaEngine engine_;
  std::unique_ptr<qvjingle::QVJingleSessionManager> sessions_;
  std::atomic<bool> answer_{true};
  std::atomic<size_t> created_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<QVJingleMediaSession*, std::vector<BaseSession::State>> states_;
  std::map<QVJingleMediaSession*, std::string> reasons_;
  QVJingleMediaSession* received_ = nullptr;
};

class MediaSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_PROSODY(server);
    options_ = qvtest::JingleTestOptions(server->Options());
    a_ = std::make_unique<Player>(options_);
    ASSERT_TRUE(a_->Connect(Alice()));
    b_ = std::make_unique<Player>(options_);
    ASSERT_TRUE(b_->Connect(Alice()));
  }
  void TearDown() override {
    c_.reset();
    b_.reset();
    a_.reset();
  }
  void AddThirdClient() {
    c_ = std::make_unique<Player>(options_);
    ASSERT_TRUE(c_->Connect(Alice()));
  }
  // A's media session to B and the one B made for it, both at 0x87.
  void StartReadySession(QVJingleMediaSession** a, QVJingleMediaSession** b) {
    *a = a_->Initiate(b_->jid());
    ASSERT_NE(*a, nullptr);
    *b = b_->WaitForReceived();
    ASSERT_NE(*b, nullptr);
    ASSERT_TRUE((*a)->WaitChannelsReady(b_->jid(), qvjingle::kReadyReceiver, kLongWaitMs));
    ASSERT_TRUE((*b)->WaitChannelsReady(a_->jid(), qvjingle::kReadyReceiver, kLongWaitMs));
  }
  // The stream hub of |media|, with a reference for the caller (null: none).
  static QVJingleStreamHub* HoldHub(Player* player, QVJingleMediaSession* media) {
    QVJingleStreamHub* hub = nullptr;
    player->OnSignaling([&] {
      hub = media->stream_hub();
      if (hub) hub->AddRef();
    });
    return hub;
  }

  QVJingleDomainOptions options_;
  std::unique_ptr<Player> a_;
  std::unique_ptr<Player> b_;
  std::unique_ptr<Player> c_;
};

TEST_F(MediaSessionTest, AnInitiatedSessionGetsReadyOnBothSidesAndItsEndClearsEverything) {
  QVJingleMediaSession* a = a_->Initiate(b_->jid());
  ASSERT_NE(a, nullptr);
  QVJingleMediaSession* b = b_->WaitForReceived();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b_->Occupant(), a_->jid());
  // The initiator enables its channels on the accept, so its sound channel reports
  // too: 0x87 on both sides, whatever the order of the reports.
  EXPECT_TRUE(a->WaitChannelsReady(b_->jid(), qvjingle::kReadyInitiator, kLongWaitMs));
  EXPECT_TRUE(a->WaitChannelsReady(b_->jid(), qvjingle::kReadyReceiver, kLongWaitMs));
  EXPECT_TRUE(b->WaitChannelsReady(a_->jid(), qvjingle::kReadyReceiver, kLongWaitMs));
  // Another peer's text is not this media session's: no wait.
  EXPECT_FALSE(b->WaitChannelsReady(b_->jid(), qvjingle::kReadySound, kLongWaitMs));
  // The initiator keeps Common (a data channel) that never went on the wire.
  EXPECT_EQ(a_->ChannelCounts(), (std::vector<size_t>{1, 0, 3}));
  EXPECT_EQ(b_->ChannelCounts(), (std::vector<size_t>{1, 0, 2}));

  // Bytes both ways through the hubs' adapters of the control channel.
  QVStream* at_a = nullptr;
  QVStream* at_b = nullptr;
  a_->OnSignaling([&] { at_a = a->stream_hub()->GetStream(0x4); });
  b_->OnSignaling([&] { at_b = b->stream_hub()->GetStream(0x800); });
  ASSERT_TRUE(at_a && at_b);
  for (auto [from, to] : {std::make_pair(at_a, at_b), std::make_pair(at_b, at_a)}) {
    const std::vector<char> sent = qvtest::PatternBytes(0, 3000);
    size_t moved = 0;
    int error = 0;
    ASSERT_EQ(from->WriteAll(sent.data(), sent.size(), &moved, &error), talk_base::SR_SUCCESS);
    std::vector<char> got(sent.size());
    ASSERT_EQ(to->ReadAll(got.data(), got.size(), &moved, &error, 100, qvtest::kLongWaitSeconds, 0),
              talk_base::SR_SUCCESS);
    EXPECT_EQ(got, sent);
  }

  a_->OnSignaling([&] { a->Terminate(); });
  EXPECT_TRUE(b_->WaitForState(b, BaseSession::STATE_RECEIVEDTERMINATE));
  EXPECT_EQ(b_->Reason(b), "success");
  // Ended sessions go, then their media sessions, channels and the occupancy.
  for (Player* player : {a_.get(), b_.get()}) {
    EXPECT_TRUE(player->WaitForMediaSessions(0));
    EXPECT_TRUE(player->WaitForNoChannels());
    EXPECT_TRUE(qvtest::WaitUntil([&] { return player->SessionCount() == 0; }));
  }
  EXPECT_EQ(b_->Occupant(), "");
}

// What the media session's initiate puts on the wire, as a client of the account
// receives it: control, rvideo and audio in the offer's order, each with its
// description and an ICE-UDP transport with credentials and gathered loopback
// candidates. The offer's Common and channel-name contents have no wire form.
TEST_F(MediaSessionTest, AnInitiateCarriesControlRVideoAndAudioEachWithItsTransport) {
  jingletest::TerminateRecorder received;
  jingletest::XmppTestClient raw(jingletest::SharedProsody()->Options(), Alice(), "brastovelWire");
  ASSERT_TRUE(jingletest::ConnectRawClient(&raw, &received));
  QVJingleMediaSession* a = a_->Initiate(raw.Jid());
  ASSERT_NE(a, nullptr);
  const std::string xml = received.WaitForInitiateElement(0);
  a_->OnSignaling([&] {
    ASSERT_EQ(a->sessions().size(), 1u);
    // At home the offer keeps all five.
    EXPECT_EQ(a->sessions()[0]->local_description()->contents().size(), 5u);
  });
  std::unique_ptr<gloox::Tag> jingle = qvtest::ParseElement(xml);
  ASSERT_NE(jingle, nullptr) << xml;
  EXPECT_EQ(jingle->findAttribute("action"), "session-initiate");
  EXPECT_EQ(jingle->findAttribute("initiator"), a_->jid());
  EXPECT_FALSE(jingle->findAttribute("sid").empty());

  const struct {
    const char* name;
    const char* ns;
    const char* media;
  } expected[] = {
      {qvjingle::kContentNameControl, qvjingle::kNsControl, "control"},
      {qvjingle::kContentNameRVideo, qvjingle::kNsRVideo, "rvideo"},
      {qvjingle::kContentNameAudio, qvjingle::kNsJingleRtp, "audio"},
  };
  const gloox::TagList contents = jingle->findChildren("content");
  ASSERT_EQ(contents.size(), std::size(expected)) << xml;
  auto content = contents.begin();
  for (const auto& e : expected) {
    const gloox::Tag* c = *content++;
    EXPECT_EQ(c->findAttribute("name"), e.name);
    EXPECT_EQ(c->findAttribute("creator"), "initiator") << e.name;
    const gloox::Tag* description = c->findChild("description");
    ASSERT_NE(description, nullptr) << e.name;
    EXPECT_EQ(description->xmlns(), e.ns) << e.name;
    EXPECT_EQ(description->findAttribute("media"), e.media) << e.name;
    EXPECT_TRUE(description->children().empty()) << e.name;
    const gloox::Tag* transport = c->findChild("transport");
    ASSERT_NE(transport, nullptr) << e.name;
    EXPECT_EQ(transport->xmlns(), gloox::XMLNS_JINGLE_ICE_UDP) << e.name;
    EXPECT_GE(transport->findAttribute("ufrag").size(), 4u) << e.name;
    EXPECT_GE(transport->findAttribute("pwd").size(), 22u) << e.name;
    // One component each (the control contents' PseudoTCP, the audio's RTP), host
    // candidates on loopback inside the configured range.
    const gloox::TagList candidates = transport->findChildren("candidate");
    EXPECT_FALSE(candidates.empty()) << e.name;
    for (const gloox::Tag* candidate : candidates) {
      EXPECT_EQ(candidate->findAttribute("component"), "1") << e.name;
      EXPECT_EQ(candidate->findAttribute("ip"), "127.0.0.1") << e.name;
      EXPECT_EQ(candidate->findAttribute("protocol"), "udp") << e.name;
      EXPECT_EQ(candidate->findAttribute("type"), "host") << e.name;
      const int port = std::atoi(candidate->findAttribute("port").c_str());
      EXPECT_GE(port, qvtest::kJingleTestMinPort) << e.name;
      EXPECT_LE(port, qvtest::kJingleTestMaxPort) << e.name;
    }
  }
  // Our own reader takes it as it stands, typed by its first content.
  qvjingle::WireContents read;
  std::string why;
  EXPECT_EQ(qvjingle::ReadWireContents(*qvjingle::ReadJingleElement(*jingle), &read, &why),
            qvjingle::WireReadResult::kOk)
      << why;
  EXPECT_EQ(read.first_type, qvjingle::kNsControl);
  EXPECT_EQ(read.infos.size(), 3u);

  a_->OnSignaling([&] { a->Terminate(); });
  EXPECT_EQ(received.WaitFor(jingle->findAttribute("sid")), "success|");
  EXPECT_TRUE(a_->WaitForMediaSessions(0));
  EXPECT_TRUE(a_->WaitForNoChannels());
}

// Channel data through the hubs of a ready session: bytes on 0x1000, remote-video
// frames both ways, sound frames from the receiver's sending relay (B, role 1) to
// the initiator's receiving one; then a reader blocked on the control channel
// returns at once when the session's end destroys the channel.
TEST_F(MediaSessionTest, TheHubsCarryControlRVideoAndSoundAndTheEndFreesABlockedReader) {
  QVJingleMediaSession* a = nullptr;
  QVJingleMediaSession* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartReadySession(&a, &b));
  // The test's references: the adapters (the hub keeps them) outlive the session.
  QVJingleStreamHub* hub_a = HoldHub(a_.get(), a);
  QVJingleStreamHub* hub_b = HoldHub(b_.get(), b);
  ASSERT_TRUE(hub_a && hub_b);
  size_t moved = 0;
  int error = 0;

  QVStream* data_a = hub_a->GetStream(0x1000);
  QVStream* data_b = hub_b->GetStream(0x1000);
  ASSERT_TRUE(data_a && data_b);
  for (auto [from, to] : {std::make_pair(data_a, data_b), std::make_pair(data_b, data_a)}) {
    const std::vector<char> sent = qvtest::PatternBytes(7, 5000);
    ASSERT_EQ(from->WriteAll(sent.data(), sent.size(), &moved, &error), talk_base::SR_SUCCESS);
    std::vector<char> got(sent.size());
    ASSERT_EQ(to->ReadAll(got.data(), got.size(), &moved, &error, 100, qvtest::kLongWaitSeconds, 0),
              talk_base::SR_SUCCESS);
    EXPECT_EQ(got, sent);
  }

  // A remote-video packet {length, stamp, frame} is read as 4, 4 and n bytes.
  QVStream* rvideo_a = hub_a->GetStream(0x80);
  QVStream* rvideo_b = hub_b->GetStream(0x80);
  ASSERT_TRUE(rvideo_a && rvideo_b);
  for (auto [from, to] : {std::make_pair(rvideo_a, rvideo_b), std::make_pair(rvideo_b, rvideo_a)}) {
    const std::vector<char> packet = {5, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 'f', 'r', 'a', 'm', 'e'};
    ASSERT_EQ(from->WriteAll(packet.data(), packet.size(), &moved, &error), talk_base::SR_SUCCESS);
    uint32_t word = 99;
    ASSERT_EQ(to->ReadWithTimeout(&word, 4, &moved, &error, qvtest::kLongWaitSeconds, 0), talk_base::SR_SUCCESS);
    EXPECT_EQ(word, 5u);
    ASSERT_EQ(to->ReadWithTimeout(&word, 4, &moved, &error, qvtest::kLongWaitSeconds, 0), talk_base::SR_SUCCESS);
    char frame[5] = {};
    ASSERT_EQ(to->ReadWithTimeout(frame, 5, &moved, &error, qvtest::kLongWaitSeconds, 0), talk_base::SR_SUCCESS);
    EXPECT_EQ(std::string(frame, 5), "frame");
  }

  // Sound: B's relay sends, A's receives; two frames leave as one packet. Pairs go
  // until one arrives (the first may leave before A's relay has its peer).
  qvjingle::QVJingleBaseChannel* sound_a = hub_a->GetChannel(QVJingleStreamHub::kKeySound);
  qvjingle::QVJingleBaseChannel* sound_b = hub_b->GetChannel(QVJingleStreamHub::kKeySound);
  ASSERT_TRUE(sound_a && sound_b);
  bool heard = false;
  for (int i = 0; i < 20 && !heard; ++i) {
    for (const char* frame : {"abc", "de"}) {
      const std::vector<char> packet = qvtest::SoundPacket(frame);
      EXPECT_EQ(sound_b->WriteWithTimeout(packet.data(), packet.size(), &moved, &error, 0, 0),
                talk_base::SR_SUCCESS);
    }
    char header[8] = {};
    heard = sound_a->ReadWithTimeout(header, 8, &moved, &error, 0, 500000) == talk_base::SR_SUCCESS;
    if (heard) {
      EXPECT_EQ(std::string(header, 8), std::string("\x03\0\0\0\0\0\0\0", 8));
    }
  }
  ASSERT_TRUE(heard);
  char sound[3] = {};
  ASSERT_EQ(sound_a->ReadWithTimeout(sound, 3, &moved, &error, qvtest::kLongWaitSeconds, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(std::string(sound, 3), "abc");
  char header[8] = {};
  ASSERT_EQ(sound_a->ReadWithTimeout(header, 8, &moved, &error, qvtest::kLongWaitSeconds, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(std::string(header, 8), std::string("\x02\0\0\0\0\0\0\0", 8));
  ASSERT_EQ(sound_a->ReadWithTimeout(sound, 2, &moved, &error, qvtest::kLongWaitSeconds, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(std::string(sound, 2), "de");
  sound_a->Release();
  sound_b->Release();

  // A reader with a long time-out on B's control channel; A ends the session.
  QVStream* control_b = hub_b->GetStream(0x800);
  ASSERT_NE(control_b, nullptr);
  std::atomic<int64_t> blocked_ms{-1};
  std::atomic<int> result{-1};
  std::thread reader([&] {
    qvtest::Stopwatch watch;
    char byte = 0;
    size_t count = 0;
    int code = 0;
    result = control_b->ReadWithTimeout(&byte, 1, &count, &code, 60, 0);
    blocked_ms = watch.ElapsedMs();
  });
  a_->OnSignaling([&] { a->Terminate(); });
  EXPECT_TRUE(qvtest::WaitUntil([&] { return blocked_ms.load() >= 0; }));
  reader.join();
  EXPECT_NE(result.load(), talk_base::SR_SUCCESS);
  EXPECT_LT(blocked_ms.load(), qvtest::kLongWaitMs);
  for (Player* player : {a_.get(), b_.get()}) EXPECT_TRUE(player->WaitForMediaSessions(0));
  EXPECT_TRUE(hub_a->WaitUntilEmpty(kLongWaitMs));
  EXPECT_TRUE(hub_b->WaitUntilEmpty(kLongWaitMs));
  EXPECT_EQ(control_b->GetState(), talk_base::SS_CLOSED);
  hub_a->RemoveRef();
  hub_b->RemoveRef();
}

// A data channel whose stream closes under a live session (its ICE component
// failed, or a hostile peer broke the remote-video framing) is destroyed by its hub
// at once, while its control channel still holds it; the session's end then has
// that control channel call it once more before the last reference frees it.
// Nothing is used after it is freed (ASan), and an adapter the test kept answers as
// closed throughout.
TEST_F(MediaSessionTest, AChannelClosedUnderALiveSessionOutlivesItsHubEntryUntilTheSessionEnds) {
  const struct {
    const char* what;
    unsigned stream_type;
    int32_t key;
  } cases[] = {
      {"control", 0x800, QVJingleStreamHub::kKeyControl},
      {"rvideo", 0x80, QVJingleStreamHub::kKeyVideo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QVJingleMediaSession* a = nullptr;
    QVJingleMediaSession* b = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartReadySession(&a, &b));
    QVJingleStreamHub* hub_a = nullptr;
    BaseSession* session_b = nullptr;
    a_->OnSignaling([&] { hub_a = a->stream_hub(); });
    b_->OnSignaling([&] { session_b = b->sessions().empty() ? nullptr : b->sessions()[0]; });
    QVJingleStreamHub* hub_b = HoldHub(b_.get(), b);
    ASSERT_TRUE(hub_a && hub_b && session_b);
    // Sound, control and remote video.
    ASSERT_EQ(hub_b->channel_count(), 3u);
    QVStream* kept = hub_b->GetStream(c.stream_type);
    ASSERT_NE(kept, nullptr);

    size_t count = 0;
    int error = 0;
    if (c.key == QVJingleStreamHub::kKeyControl) {
      // The component fails under B's channel: its stream closes as a vanished
      // peer's would.
      b_->OnWorker([&] {
        qvjingle::TransportChannel* transport = session_b->GetChannel(c.what, c.what);
        ASSERT_NE(transport, nullptr);
        transport->Close();
      });
    } else {
      // A frame header announcing more than a frame may hold, written past A's
      // framing; B's reader breaks on it.
      qvjingle::QVJingleBaseChannel* rvideo_a = hub_a->GetChannel(c.key);
      ASSERT_NE(rvideo_a, nullptr);
      uint8_t header[qvjingle::kRVideoFrameHeaderSize] = {};
      const uint32_t n = static_cast<uint32_t>(options_.rvideoFrameMax + 1);
      std::memcpy(header + 4, &n, 4);
      EXPECT_EQ(static_cast<qvjingle::QVJingleRVideoChannel*>(rvideo_a)->QVJingleDataChannel::WriteWithTimeout(
                    header, sizeof(header), &count, &error, qvtest::kLongWaitSeconds, 0),
                talk_base::SR_SUCCESS);
      rvideo_a->Release();
      uint32_t word = 0;
      EXPECT_EQ(kept->ReadWithTimeout(&word, 4, &count, &error, qvtest::kLongWaitSeconds, 0), talk_base::SR_EOS);
    }
    EXPECT_TRUE(qvtest::WaitUntil([&] { return hub_b->channel_count() == 2u; }));
    EXPECT_EQ(hub_b->GetStream(c.stream_type), nullptr);
    EXPECT_EQ(hub_b->GetChannel(c.key), nullptr);
    // Its control channel is still there, and so is the session.
    EXPECT_EQ(b_->ChannelCounts(), (std::vector<size_t>{1, 0, 2}));
    char byte = 0;
    EXPECT_NE(kept->ReadWithTimeout(&byte, 1, &count, &error, 0, 100000), talk_base::SR_SUCCESS);
    EXPECT_NE(kept->WriteWithTimeout("x", 1, &count, &error, 0, 100000), talk_base::SR_SUCCESS);

    a_->OnSignaling([&] { a->Terminate(); });
    for (Player* player : {a_.get(), b_.get()}) {
      EXPECT_TRUE(player->WaitForMediaSessions(0));
      EXPECT_TRUE(player->WaitForNoChannels());
    }
    EXPECT_TRUE(hub_b->WaitUntilEmpty(kLongWaitMs));
    EXPECT_NE(kept->ReadWithTimeout(&byte, 1, &count, &error, 0, 0), talk_base::SR_SUCCESS);
    EXPECT_EQ(kept->GetState(), talk_base::SS_CLOSED);
    // The last reference: the hub goes with its adapters, and the channel with them.
    hub_b->RemoveRef();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return b_->SessionCount() == 0 && a_->SessionCount() == 0; }));
  }
}

// The peer service ends a media session from its own thread: the sessions end on
// the signalling thread, and the call returns once the hub holds no channel. The
// media session (and with it the hub's last reference) may go meanwhile.
TEST_F(MediaSessionTest, TerminateFromAnotherThreadReturnsWhenTheHubIsEmpty) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    QVJingleMediaSession* a = nullptr;
    QVJingleMediaSession* b = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartReadySession(&a, &b));
    QVJingleStreamHub* hub = HoldHub(a_.get(), a);
    ASSERT_NE(hub, nullptr);
    const qvtest::Stopwatch watch;
    (round == 0 ? a : b)->Terminate();
    EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
    if (round == 0) {
      EXPECT_EQ(hub->channel_count(), 0u);
    }
    EXPECT_TRUE(hub->WaitUntilEmpty(kLongWaitMs));
    hub->RemoveRef();
    for (Player* player : {a_.get(), b_.get()}) {
      EXPECT_TRUE(player->WaitForMediaSessions(0));
      EXPECT_TRUE(player->WaitForNoChannels());
    }
    EXPECT_EQ(b_->Occupant(), "");
  }
}

// Streams in use on every side while the session ends: readers and writers on
// adapters of each served type, and callers taking and dropping channels, all
// return once their channels are destroyed (nothing used after it is freed: ASan,
// ThreadSanitizer).
TEST_F(MediaSessionTest, StreamsInUseWhileTheSessionEndsReturnAndLeaveNothingBehind) {
  QVJingleMediaSession* a = nullptr;
  QVJingleMediaSession* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartReadySession(&a, &b));
  QVJingleStreamHub* hubs[] = {HoldHub(a_.get(), a), HoldHub(b_.get(), b)};
  ASSERT_TRUE(hubs[0] && hubs[1]);
  std::vector<std::pair<QVStream*, unsigned>> streams;
  for (QVJingleStreamHub* hub : hubs) {
    for (unsigned type : {0x4u, 0x80u, 0x800u, 0x1000u}) {
      streams.emplace_back(hub->GetStream(type), type);
      ASSERT_NE(streams.back().first, nullptr) << type;
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::thread> users;
  for (const auto& entry : streams) {
    ++running;
    users.emplace_back([stream = entry.first, type = entry.second, &stop, &running] {
      // Remote-video packets must be well-formed; the rest is a byte stream.
      const std::vector<char> packet = {1, 0, 0, 0, 0, 0, 0, 0, 'v'};
      const std::vector<char> bytes = qvtest::PatternBytes(0, 512);
      const std::vector<char>& out = type == 0x80 ? packet : bytes;
      std::vector<char> in(512);
      size_t count = 0;
      int error = 0;
      while (!stop.load() && stream->GetState() != talk_base::SS_CLOSED) {
        stream->WriteWithTimeout(out.data(), out.size(), &count, &error, 0, 20000);
        stream->ReadWithTimeout(in.data(), type == 0x80 ? 4 : in.size(), &count, &error, 0, 20000);
      }
      --running;
    });
  }
  for (QVJingleStreamHub* hub : hubs) {
    ++running;
    users.emplace_back([hub, &stop, &running] {
      while (!stop.load() && hub->channel_count() > 0) {
        for (int32_t key : {QVJingleStreamHub::kKeyControl, QVJingleStreamHub::kKeyVideo,
                            QVJingleStreamHub::kKeySound}) {
          if (qvjingle::QVJingleBaseChannel* channel = hub->GetChannel(key)) channel->Release();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      --running;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  a->Terminate();
  // Every user sees its channel closed by itself; the flag is only the bound.
  const bool returned = qvtest::WaitUntil([&] { return running.load() == 0; });
  stop = true;
  for (std::thread& user : users) user.join();
  EXPECT_TRUE(returned);
  for (Player* player : {a_.get(), b_.get()}) {
    EXPECT_TRUE(player->WaitForMediaSessions(0));
    EXPECT_TRUE(player->WaitForNoChannels());
  }
  for (QVJingleStreamHub* hub : hubs) {
    EXPECT_TRUE(hub->WaitUntilEmpty(kLongWaitMs));
    hub->RemoveRef();
  }
}

// Threads and UDP ports the channels of a media session would make.
int ChannelThreadCount() {
  int count = 0;
  for (const char* name : {qvjingle::StreamSenderReceiver::kThreadName, qvjingle::RtpSoundSenderReceiver::kThreadName,
                           qvjingle::RtpVideoSenderReceiver::kThreadName, qvjingle::ORtpReceiverThread::kThreadName}) {
    count += qvtest::CountThreadsNamed(name);
  }
  return count;
}
std::set<uint16_t> OwnUdpPorts() {
  std::set<uint16_t> ports;
  for (const qvtest::UdpSocket& s : qvtest::OwnUdpSockets()) ports.insert(s.port);
  return ports;
}

TEST_F(MediaSessionTest, ForeignAndHostileInitiatesMakeNoMediaSessionThreadOrPort) {
  const int threads = ChannelThreadCount();
  const std::set<uint16_t> ports = OwnUdpPorts();
  jingletest::TerminateRecorder terminates;
  const QVJingleXmppOptions xmpp = jingletest::SharedProsody()->Options();
  jingletest::XmppTestClient bob(xmpp, jingletest::Bob(), "brastovel");
  ASSERT_TRUE(jingletest::ConnectRawClient(&bob, &terminates));
  jingletest::XmppTestClient raw(xmpp, Alice(), "brastovelRaw");
  ASSERT_TRUE(jingletest::ConnectRawClient(&raw, &terminates));
  std::string nine, seventeen;
  for (int i = 0; i < 9; ++i) nine += jingletest::RawContent("c" + std::to_string(i), "control", jingletest::RawCandidate());
  for (int i = 0; i < 17; ++i) seventeen += jingletest::RawCandidate();
  const struct {
    jingletest::XmppTestClient* from;
    const char* sid;
    std::string contents;
    const char* terminate;  // "condition|text"
  } cases[] = {
      {&bob, "m-foreign", jingletest::ValidRawContents(), "decline|"},
      {&raw, "m-media", jingletest::RawContent("x", "smell", jingletest::RawCandidate()),
       "failed-application|Unknown media: smell"},
      {&raw, "m-unparsable", jingletest::RawContent("x", "", jingletest::RawCandidate()),
       "failed-application|element 'description' missing required attribute 'media'"},
      {&raw, "m-contents", nine, "decline|"},
      {&raw, "m-candidates", jingletest::RawContent("control", "control", seventeen), "decline|"},
      {&raw, "m-ufrag", jingletest::RawContent("control", "control", jingletest::RawCandidate(), std::string(300, 'u')),
       "decline|"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(jingletest::SendRawInitiate(c.from, a_->jid(), b_->jid(), c.sid, c.contents)) << c.sid;
    EXPECT_EQ(terminates.WaitFor(c.sid), c.terminate) << c.sid;
  }
  EXPECT_TRUE(qvtest::WaitUntil([&] { return b_->SessionCount() == 0; }));
  EXPECT_EQ(b_->created(), 0u);
  EXPECT_TRUE(b_->WaitForMediaSessions(0));
  EXPECT_EQ(b_->ChannelCounts(), (std::vector<size_t>{0, 0, 0}));
  EXPECT_EQ(b_->Occupant(), "");
  EXPECT_EQ(ChannelThreadCount(), threads);
  EXPECT_EQ(OwnUdpPorts(), ports);

  // The same path takes a well-formed initiate of the own account: a media session.
  b_->set_answer(false);
  ASSERT_TRUE(jingletest::SendRawInitiate(&raw, a_->jid(), b_->jid(), "m-good", jingletest::ValidRawContents()));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return b_->created() == 1; }));
}


TEST_F(MediaSessionTest, OneClientAtATimeAndOnlyTheOccupantsMediaSessionEndsTheOccupancy) {
  AddThirdClient();
  QVJingleMediaSession* a = a_->Initiate(b_->jid());
  QVJingleMediaSession* b = b_->WaitForReceived();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->WaitChannelsReady(a_->jid(), qvjingle::kReadyReceiver, kLongWaitMs));

  QVJingleMediaSession* c = c_->Initiate(b_->jid());
  ASSERT_TRUE(c_->WaitForState(c, BaseSession::STATE_RECEIVEDREJECT));
  EXPECT_EQ(c_->Reason(c), qvjingle::kOtherClientOccupied);
  EXPECT_TRUE(c_->WaitForMediaSessions(0));

  // B's own outgoing media session (to C, which does not answer) ends: A still
  // occupies B.
  c_->set_answer(false);
  QVJingleMediaSession* outgoing = b_->Initiate(c_->jid());
  ASSERT_NE(outgoing, nullptr);
  ASSERT_NE(c_->WaitForReceived(), nullptr);
  b_->OnSignaling([&] { outgoing->Terminate(); });
  EXPECT_TRUE(b_->WaitForMediaSessions(1));
  EXPECT_TRUE(c_->WaitForMediaSessions(0));
  EXPECT_EQ(b_->Occupant(), a_->jid());
  c_->set_answer(true);
  c = c_->Initiate(b_->jid());
  ASSERT_TRUE(c_->WaitForState(c, BaseSession::STATE_RECEIVEDREJECT));
  EXPECT_EQ(c_->Reason(c), qvjingle::kOtherClientOccupied);

  // A's media session ends: C is taken now.
  a_->OnSignaling([&] { a->Terminate(); });
  EXPECT_TRUE(b_->WaitForMediaSessions(0));
  EXPECT_EQ(b_->Occupant(), "");
  c = c_->Initiate(b_->jid());
  ASSERT_TRUE(c_->WaitForState(c, BaseSession::STATE_RECEIVEDACCEPT));
  EXPECT_EQ(b_->Occupant(), c_->jid());
  EXPECT_TRUE(c->WaitChannelsReady(b_->jid(), qvjingle::kReadyInitiator, kLongWaitMs));
}

TEST_F(MediaSessionTest, TwoSessionsOfTheOccupantJoinOneMediaSession) {
  QVJingleMediaSession* first = a_->Initiate(b_->jid());
  ASSERT_TRUE(a_->WaitForState(first, BaseSession::STATE_RECEIVEDACCEPT));
  QVJingleMediaSession* second = a_->Initiate(b_->jid());
  ASSERT_TRUE(a_->WaitForState(second, BaseSession::STATE_RECEIVEDACCEPT));
  QVJingleMediaSession* b = b_->WaitForReceived();
  ASSERT_NE(b, nullptr);
  b_->OnSignaling([&] {
    EXPECT_EQ(b_->sessions()->media_session_count(), 1u);
    EXPECT_EQ(b->sessions().size(), 2u);
  });
  EXPECT_EQ(b_->ChannelCounts(), (std::vector<size_t>{2, 0, 4}));
  // One session of it ending leaves the other and the occupancy.
  a_->OnSignaling([&] { first->Terminate(); });
  EXPECT_TRUE(qvtest::WaitUntil([&] { return b_->ChannelCounts() == std::vector<size_t>{1, 0, 2}; }));
  EXPECT_EQ(b_->Occupant(), a_->jid());
  a_->OnSignaling([&] { second->Terminate(); });
  EXPECT_TRUE(b_->WaitForMediaSessions(0));
  EXPECT_EQ(b_->Occupant(), "");
}

// Options whose sound relays need a port that is taken: the hub's sound channel
// cannot be made, its data channels can.
class TakenRelayPort {
 public:
  TakenRelayPort() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~TakenRelayPort() {
    if (fd_ >= 0) close(fd_);
  }
  QVJingleDomainOptions Apply(QVJingleDomainOptions options) const {
    options.soundSendRelayPort = port_;
    options.soundReceiveRelayPort = port_;
    return options;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST_F(MediaSessionTest, AnInitiatorWhoseChannelsCannotAllBeMadeSendsNothingAndKeepsNoChannel) {
  TakenRelayPort taken;
  ASSERT_NE(taken.port(), 0);
  Player d(taken.Apply(options_));
  ASSERT_TRUE(d.Connect(Alice()));
  QVJingleMediaSession* media = d.Initiate(b_->jid(), qvjingle::kNsControl, [](BaseSession* session) {
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->ended());
  });
  EXPECT_EQ(d.ChannelCounts(), (std::vector<size_t>{0, 0, 0}));
  // The data channels made before the sound channel failed were given back.
  d.OnSignaling([&] {
    ASSERT_NE(media->stream_hub(), nullptr);
    EXPECT_EQ(media->stream_hub()->channel_count(), 0u);
  });
  // Not adopted: the media session stays empty until its owner ends it.
  d.OnSignaling([&] { EXPECT_TRUE(media->sessions().empty()); });
  // Nothing reached B: its next initiate is A's, and it is the first it sees.
  QVJingleMediaSession* a = a_->Initiate(b_->jid());
  ASSERT_TRUE(a_->WaitForState(a, BaseSession::STATE_RECEIVEDACCEPT));
  EXPECT_EQ(b_->Occupant(), a_->jid());
  EXPECT_TRUE(qvtest::WaitUntil([&] { return d.SessionCount() == 0; }));
}

TEST_F(MediaSessionTest, AReceiverWhoseChannelsCannotAllBeMadeEndsTheSessionAndStaysFree) {
  TakenRelayPort taken;
  ASSERT_NE(taken.port(), 0);
  Player d(taken.Apply(options_));
  ASSERT_TRUE(d.Connect(Alice()));
  QVJingleMediaSession* a = a_->Initiate(d.jid());
  ASSERT_TRUE(a_->WaitForState(a, BaseSession::STATE_RECEIVEDTERMINATE));
  EXPECT_EQ(a_->Reason(a), "failed-application");
  EXPECT_TRUE(d.WaitForMediaSessions(0));
  EXPECT_EQ(d.ChannelCounts(), (std::vector<size_t>{0, 0, 0}));
  EXPECT_EQ(d.Occupant(), "");
  EXPECT_TRUE(qvtest::WaitUntil([&] { return d.SessionCount() == 0; }));
}

TEST_F(MediaSessionTest, TheSessionTypeNamesTheChannelAndTheSessionIsAlwaysRtp) {
  b_->set_answer(false);
  const struct {
    std::string type;
    const char* channel_name;
  } cases[] = {
      {"Common session:screen", "screen"},
      {"Common session", "Common session"},
      {qvjingle::kNsJingleRtp, ""},
  };
  for (const auto& c : cases) {
    QVJingleMediaSession* media = a_->Initiate(b_->jid(), c.type, [&](BaseSession* session) {
      ASSERT_NE(session, nullptr) << c.type;
      EXPECT_EQ(session->content_type(), qvjingle::kNsJingleRtp) << c.type;
      std::vector<std::string> names;
      for (const auto& content : session->local_description()->contents()) {
        if (content.type == qvjingle::kContentTypeChannelName) names.push_back(content.name);
      }
      EXPECT_EQ(names, std::vector<std::string>{c.channel_name}) << c.type;
    });
    a_->OnSignaling([&] { media->Terminate(); });
    EXPECT_TRUE(a_->WaitForMediaSessions(0)) << c.type;
  }
}

TEST_F(MediaSessionTest, AWaiterIsWokenWithFalseWhenItsMediaSessionIsDestroyed) {
  b_->set_answer(false);
  QVJingleMediaSession* a = a_->Initiate(b_->jid());
  ASSERT_NE(b_->WaitForReceived(), nullptr);
  EXPECT_FALSE(a->WaitChannelsReady(b_->jid(), qvjingle::kReadyInitiator, 50));
  // Its own bound (50 s) lies beyond the call's deadline: only the wake ends it in time.
  qvtest::BoundedCall waiter([&] { return a->WaitChannelsReady(b_->jid(), qvjingle::kReadyInitiator); });
  // Destroyed only once the wait has begun: a wait that begins on a closed record
  // answers false without being woken.
  EXPECT_TRUE(qvtest::WaitUntil([&] { return a->ready_waiters() == 1; })) << "the wait never began";
  const qvtest::Stopwatch watch;
  a_->OnSignaling([&] { a_->sessions()->DestroyMediaSession(a); });
  EXPECT_FALSE(waiter.Get());
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_EQ(a_->ChannelCounts(), (std::vector<size_t>{0, 0, 0}));
}

TEST_F(MediaSessionTest, DeletingTheSessionManagerDestroysLiveMediaSessionsAndTheirChannels) {
  QVJingleMediaSession* a = a_->Initiate(b_->jid());
  QVJingleMediaSession* b = b_->WaitForReceived();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(a->WaitChannelsReady(b_->jid(), qvjingle::kReadyInitiator, kLongWaitMs));
  a_->OnSignaling([&] {
    EXPECT_EQ(a_->sessions()->FindMediaSession(a->GetId()), a);
    EXPECT_EQ(a_->sessions()->FindMediaSession(a->GetId() + 1), nullptr);
  });
  qvjingle::QVJingleStreamHub* hub = HoldHub(a_.get(), a);
  ASSERT_NE(hub, nullptr);
  // Sound, control, rvideo and data.
  EXPECT_EQ(hub->channel_count(), 4u);
  a_->DropSessionManager();
  EXPECT_EQ(hub->channel_count(), 0u);
  hub->RemoveRef();
  // The lent default engine outlives the manager (ASan: never freed by it).
  EXPECT_NE(a_->engine()->CreateDataChannel("control"), nullptr);
}

}  // namespace
}  // namespace mediasessiontest

// The LAN message transporter against a peer the test plays over loopback: the
// channel's far end, reached through the channel creator, can speak, trickle, go
// silent or close. The keep-alive runs on a test clock that the test moves; the
// hub's event thread runs the due timers.
#include "lan/QVLanMSGTransporter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/SocketSyscalls.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "domain/ChannelType.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanStream.h"
#include "lan/QVLanStreamHub.h"
#include "lan/QVLanTransporterStream.h"
#include "lan/TransporterThread.h"
#include "services/CommandServiceImp.h"
#include "services/CommandTestPeers.h"
#include "services/QVCommandManager.h"
#include "services/QVSError.h"
#include "support/DcheckDeath.h"
#include "support/FreeLoopbackPort.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/HeldConnectListener.h"
#include "support/lan/LanTestClock.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "support/lan/RecordingAcceptor.h"
#include "support/lan/ScopedLanChannelCreator.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVLanChannelRequest.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_transporter_test {

using lantest::LanTestOptions;
using qvtest::kLongWaitMs;
using qvtest::Stopwatch;
using qvtest::WaitUntil;
using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;
using Bytes = std::vector<uint8_t>;

const uint32_t kLoopback = 0x7F000001;
const Bytes kAliveCheck = {0x00, 0x0F, 0x00, 0x00, 0x00, 0x00};
const Bytes kAliveAnswer = {0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
const int kStreamTypes[] = {CT_COMMAND_RECEIVE, CT_COMMAND_SEND, CT_DATA_RECEIVE, CT_DATA_SEND};

Bytes Message(uint16_t type, const std::string& payload) {
  Bytes out;
  QVPacketHeader::Compose(type, QVPacketHeader::kRequestVersion, payload.data(), payload.size(),
                          &out);
  return out;
}

bool Send(QVLanStream* far, const Bytes& bytes) {
  return far->WriteWithTimeout(bytes.data(), bytes.size(), nullptr, nullptr, 2, 0) == SR_SUCCESS;
}

// |length| bytes from |far|, or fewer when they did not come within |ms|.
Bytes Receive(QVLanStream* far, size_t length, int ms = kLongWaitMs) {
  Bytes bytes(length);
  size_t got = 0;
  far->ReadWithTimeout(bytes.data(), length, &got, nullptr, ms / 1000, (ms % 1000) * 1000);
  bytes.resize(got);
  return bytes;
}

// Whether the far end reads the end of the connection (after what came before it)
// within the long wait.
bool Ended(QVLanStream* far) {
  Stopwatch watch;
  while (watch.ElapsedMs() < kLongWaitMs) {
    uint8_t byte;
    int error = 0;
    const talk_base::StreamResult result = far->ReadWithTimeout(&byte, 1, nullptr, &error, 1, 0);
    if (result == SR_SUCCESS || result == SR_BLOCK) continue;
    return error != kQVStreamErrorClosed;
  }
  return false;
}

// Drops what has reached the far end so far (the alive checks of the clock's runs).
void Drain(QVLanStream* far) {
  uint8_t buffer[256];
  size_t got = 0;
  while (far->Read(buffer, sizeof(buffer), &got, nullptr) == SR_SUCCESS) {
  }
}

// The events of one transporter stream, recorded on the thread that emits them;
// with |autoRead| every message is read whole on its read event.
class StreamEvents {
 public:
  struct Event {
    int events;
    int error;
    Bytes message;
    std::thread::id thread;
  };

  void Attach(QVLanTransporterStream* stream, bool autoRead) {
    stream->SignalEvent.connect([this, stream, autoRead](talk_base::StreamInterface*, int events,
                                                         int error) {
      Event event{events, error, {}, std::this_thread::get_id()};
      if (autoRead && (events & talk_base::SE_READ)) {
        event.message.resize(QVPacketHeader::kMaxMessageLength);
        size_t got = 0;
        stream->ReadWithTimeout(event.message.data(), event.message.size(), &got, nullptr, 0, 0);
        event.message.resize(got);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
      changed_.notify_all();
    });
  }
  // True once |count| events with |bits| arrived; false after the long wait.
  bool WaitFor(int bits, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs),
                             [&] { return CountLocked(bits) >= count; });
  }
  size_t Count(int bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(bits);
  }
  std::vector<Event> Events(int bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> out;
    for (const Event& event : events_) {
      if (event.events & bits) out.push_back(event);
    }
    return out;
  }

 private:
  size_t CountLocked(int bits) const {
    size_t count = 0;
    for (const Event& event : events_) count += (event.events & bits) != 0 ? 1 : 0;
    return count;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// One transporter on a hub of the test's, the far end of its channel played by the
// test. Subclasses make the channel (active or passive side).
class TransporterTest : public testing::Test {
 protected:
  void SetUp() override {
    creator_ = std::make_unique<lantest::ScopedLanChannelCreator>();
    ASSERT_TRUE(creator_->ok());
    id_ = static_cast<int32_t>(QVLanChannelCreator::NextChannelId());
    hub_ = std::make_unique<QVLanStreamHub>(static_cast<QVLiveDomain*>(nullptr), Options());
    transporter_ = std::make_unique<QVLanMSGTransporter>();
  }
  void TearDown() override {
    if (transporter_) transporter_->Stop();
    transporter_.reset();
    far_.reset();
    spare_.clear();
    hub_.reset();
    QVLanChannelCreator::UnregisterCurrentAcceptor(id_, &acceptor_);
    creator_.reset();
  }
  virtual QVLanDomainOptions Options() {
    QVLanDomainOptions options = LanTestOptions();
    options.clock = &clock_;
    options.transporter.syncSendGraceMs = 300;
    return options;
  }
  // The transporter streams, their recorders attached (reading unless |keep|).
  void MakeStreams(bool keep = false) {
    for (int type : kStreamTypes) {
      QVLanTransporterStream* stream = transporter_->GetOrCreateTransporterStream(type);
      ASSERT_NE(stream, nullptr);
      events_[type].Attach(stream, !keep);
    }
  }
  QVLanTransporterStream* StreamOf(int type) {
    return transporter_->GetOrCreateTransporterStream(type);
  }
  bool Advance(int ms) { return lantest::AdvanceHubClock(&clock_, hub_.get(), ms); }
  // Waits until the event thread has taken every byte that reached the channel.
  bool Settle() {
    auto* channel = static_cast<QVLanStream*>(transporter_->GetChannel());
    if (channel == nullptr) return lantest::OnHubEventThread(hub_.get(), [] {});
    const bool drained = WaitUntil([&] { return lantest::PendingBytes(channel) == 0; });
    return drained && lantest::OnHubEventThread(hub_.get(), [] {});
  }
  talk_base::SocketAddress CreatorAddress() const {
    return talk_base::SocketAddress("127.0.0.1", creator_->Port());
  }
  bool WaitForChannelOtherThan(QVStream* old) {
    return WaitUntil([&] {
      QVStream* now = transporter_->GetChannel();
      return now != nullptr && now != old &&
             transporter_->GetChannelState() == QVLanMSGTransporter::kStateNormal;
    });
  }

  // The requesting side: the transporter's channel opened through the creator (kind
  // 1), the streams made (kept unread when |keep|), started.
  void OpenActive(bool keep) {
    ASSERT_TRUE(QVLanChannelCreator::RegisterCurrentAcceptor(id_, &acceptor_, kLoopback));
    hub_->SetRequestPeer(CreatorAddress(), id_);
    int error = 0;
    QVStream* channel = hub_->RequestConnectedStream(
        QVStream::kOperationModeEvent, CT_MESSAGE_TRANSPORTER, CT_MESSAGE_TRANSPORTER, 1, &error);
    ASSERT_NE(channel, nullptr);
    far_ = TakeFar(1);
    ASSERT_TRUE(far_);
    ASSERT_TRUE(transporter_->Init(nullptr, channel, hub_.get(), false));
    MakeStreams(keep);
    ASSERT_TRUE(transporter_->Start());
  }
  // The next channel the transporter opens, which must be of |kind|.
  std::unique_ptr<QVLanStream> TakeFar(uint32_t kind) {
    auto taken = acceptor_.Take(kLongWaitMs);
    EXPECT_EQ(taken.channelType, static_cast<uint32_t>(CT_MESSAGE_TRANSPORTER));
    EXPECT_EQ(taken.kind, kind);
    return std::move(taken.stream);
  }
  // Moves the clock on, one keep-alive run at a time, until the silence starts a
  // recovery; the number of runs it took.
  int RunToRecovery() {
    const int before = transporter_->GetRecoveryCount();
    int runs = 0;
    while (runs < 8 && transporter_->GetRecoveryCount() == before) {
      EXPECT_TRUE(Advance(3000));
      ++runs;
    }
    return runs;
  }
  // Replaces the far end by the one of the recovery that |cause| starts.
  void Recover(const std::function<void()>& cause) {
    QVStream* old = transporter_->GetChannel();
    cause();
    auto next = TakeFar(2);
    ASSERT_TRUE(next);
    ASSERT_TRUE(WaitForChannelOtherThan(old));
    spare_.push_back(std::move(far_));
    far_ = std::move(next);
  }

  // The accepting side: the hub bound to the peer takes its channel (kind 1), the
  // streams made (kept unread when |keep|), started.
  void OpenPassive(bool keep) {
    {
      std::lock_guard<std::recursive_mutex> lock(*hub_->GetSignalLock());
      hub_->SignalChannelRequest.connect(
          [](unsigned type, bool* accept, QVStream::OperationMode* mode, int kind) {
            if (type != CT_MESSAGE_TRANSPORTER || kind != 1) return;
            *accept = true;
            *mode = QVStream::kOperationModeEvent;
          });
    }
    ASSERT_TRUE(hub_->BindPeer(talk_base::SocketAddress("127.0.0.1", 0), id_));
    ASSERT_TRUE(transporter_->Init(nullptr, nullptr, hub_.get(), true));
    MakeStreams(keep);
    far_ = Connect(1);
    ASSERT_TRUE(far_);
    ASSERT_TRUE(WaitUntil([&] { return hub_->GetStream(CT_MESSAGE_TRANSPORTER) != nullptr; }));
    ASSERT_TRUE(transporter_->SetChannel(hub_->GetStream(CT_MESSAGE_TRANSPORTER)));
    ASSERT_TRUE(transporter_->Start());
  }
  // A transporter channel of |kind| from the admitted peer, as the active side opens it.
  std::unique_ptr<QVLanStream> Connect(uint32_t kind) {
    return std::unique_ptr<QVLanStream>(
        QVLanChannelCreator::CreateChannel(&manager_, CreatorAddress(), id_,
                                           CT_MESSAGE_TRANSPORTER, kind, LanTestOptions()));
  }
  // Replaces the far end by a recovered channel of the peer's.
  void Replace() {
    QVStream* old = transporter_->GetChannel();
    auto next = Connect(2);
    ASSERT_TRUE(next);
    ASSERT_TRUE(WaitForChannelOtherThan(old));
    spare_.push_back(std::move(far_));
    far_ = std::move(next);
  }
  void RunTo(int silenceMs) {
    for (int at = 3000; at <= silenceMs; at += 3000) ASSERT_TRUE(Advance(3000));
  }

  // Declared first: what the threads may still touch goes last.
  lantest::LanTestClock clock_;
  std::map<int, StreamEvents> events_;
  QVSocketManager manager_;  // serves the far ends: nobody waits on it
  lantest::RecordingAcceptor acceptor_{&manager_, LanTestOptions().stream};
  std::unique_ptr<lantest::ScopedLanChannelCreator> creator_;
  int32_t id_ = 0;
  std::unique_ptr<QVLanStream> far_;
  std::vector<std::unique_ptr<QVLanStream>> spare_;
  std::unique_ptr<QVLanStreamHub> hub_;
  std::unique_ptr<QVLanMSGTransporter> transporter_;
};

// ---- The requesting (active) side ----

class ActiveTransporterTest : public TransporterTest {
 protected:
  void SetUp() override {
    TransporterTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenActive(KeepsMessages()));
  }
  virtual bool KeepsMessages() const { return false; }
};

TEST_F(ActiveTransporterTest, AnswersAliveChecksAndRoutesByType) {
  ASSERT_TRUE(Send(far_.get(), kAliveCheck));
  EXPECT_EQ(Receive(far_.get(), 6), kAliveAnswer);

  const Bytes command = Message(PT_COMMAND_ASYNC, "<command/>");
  const Bytes data = Message(PT_DATA, std::string("\x00\x05\x00\x00payload", 11));
  Bytes stream;
  for (uint16_t type : {0, 1, 9, 10, 13, 14, 16, 99}) {
    const Bytes other = Message(type, "nobody takes this");
    stream.insert(stream.end(), other.begin(), other.end());
  }
  const Bytes shortData = Message(PT_DATA, "ab");  // no room for its address
  for (const Bytes* message : {&command, &shortData, &data}) {
    stream.insert(stream.end(), message->begin(), message->end());
  }
  ASSERT_TRUE(Send(far_.get(), stream));
  ASSERT_TRUE(events_[CT_COMMAND_RECEIVE].WaitFor(talk_base::SE_READ, 1));
  ASSERT_TRUE(events_[CT_DATA_RECEIVE].WaitFor(talk_base::SE_READ, 1));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(events_[CT_COMMAND_RECEIVE].Events(talk_base::SE_READ)[0].message, command);
  const auto delivered = events_[CT_DATA_RECEIVE].Events(talk_base::SE_READ);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].message, data);
  EXPECT_EQ(events_[CT_COMMAND_RECEIVE].Count(talk_base::SE_READ), 1u);
  for (int type : {CT_COMMAND_SEND, CT_DATA_SEND}) EXPECT_EQ(events_[type].Count(~0), 0u);
  // Everything came on the hub's event thread.
  std::thread::id eventThread;
  ASSERT_TRUE(lantest::OnHubEventThread(hub_.get(),
                                        [&] { eventThread = std::this_thread::get_id(); }));
  EXPECT_EQ(delivered[0].thread, eventThread);
}

TEST_F(ActiveTransporterTest, WritesGoOutWholeAndReportOnTheirSendStream) {
  const Bytes data = Message(PT_DATA, std::string("\x00\x07\x00\x00", 4) + "frame");
  size_t written = 0;
  int error = 0;
  EXPECT_EQ(StreamOf(CT_DATA_SEND)->WriteAll(data.data(), data.size(), &written, &error),
            SR_SUCCESS);
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(Receive(far_.get(), data.size()), data);
  ASSERT_TRUE(events_[CT_DATA_SEND].WaitFor(talk_base::SE_WRITE, 1));
  EXPECT_EQ(events_[CT_DATA_SEND].Events(talk_base::SE_WRITE)[0].error, 0);

  const Bytes command = Message(PT_COMMAND, "<c/>");
  EXPECT_EQ(StreamOf(CT_COMMAND_SEND)->Write(command.data(), command.size(), &written, &error),
            SR_SUCCESS);
  EXPECT_EQ(Receive(far_.get(), command.size()), command);
  ASSERT_TRUE(events_[CT_COMMAND_SEND].WaitFor(talk_base::SE_WRITE, 1));
  EXPECT_EQ(events_[CT_DATA_SEND].Count(talk_base::SE_WRITE), 1u);

  // A buffer that is not one whole message is refused.
  Bytes cut = command;
  cut.pop_back();
  EXPECT_EQ(StreamOf(CT_COMMAND_SEND)->WriteWithTimeout(cut.data(), cut.size(), &written, &error,
                                                        1, 0),
            SR_ERROR);
  EXPECT_EQ(error, EINVAL);
}

TEST_F(ActiveTransporterTest, KeepAliveOverDelayAndRecoveryOnTheClock) {
  std::vector<bool> delays;
  {
    std::lock_guard<std::recursive_mutex> lock(*hub_->GetSignalLock());
    transporter_->SignalOverAliveResponeDelayThreshold.connect(
        [&](bool over) { delays.push_back(over); });
  }
  // 3000 and 6000 ms of silence: alive checks; at 6000 the delay rises, once.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Advance(3000));
    EXPECT_EQ(Receive(far_.get(), 6), kAliveCheck) << "run " << i;
  }
  EXPECT_EQ(delays, (std::vector<bool>{true}));
  // The peer speaks: the next run lowers it.
  ASSERT_TRUE(Send(far_.get(), kAliveAnswer));
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(Advance(3000));
  EXPECT_EQ(delays, (std::vector<bool>{true, false}));

  // 12000 ms of silence (the run above saw 3000): a new channel of kind 2, which
  // then carries the traffic on the event thread.
  Recover([&] { EXPECT_EQ(RunToRecovery(), 3); });
  EXPECT_EQ(delays, (std::vector<bool>{true, false, true}));
  const Bytes command = Message(PT_COMMAND, "<after/>");
  ASSERT_TRUE(Send(far_.get(), command));
  ASSERT_TRUE(events_[CT_COMMAND_RECEIVE].WaitFor(talk_base::SE_READ, 1));
  const auto delivered = events_[CT_COMMAND_RECEIVE].Events(talk_base::SE_READ);
  EXPECT_EQ(delivered[0].message, command);
  std::thread::id eventThread;
  ASSERT_TRUE(lantest::OnHubEventThread(hub_.get(),
                                        [&] { eventThread = std::this_thread::get_id(); }));
  EXPECT_EQ(delivered[0].thread, eventThread);
  const Bytes out = Message(PT_COMMAND, "<out/>");
  EXPECT_EQ(StreamOf(CT_COMMAND_SEND)->WriteWithTimeout(out.data(), out.size(), nullptr, nullptr,
                                                        2, 0),
            SR_SUCCESS);
  EXPECT_EQ(Receive(far_.get(), out.size()), out);
}

TEST_F(ActiveTransporterTest, RecoversAtOnceWhenTheChannelClosesAndReturnsEveryDeadChannel) {
  Recover([&] { far_.reset(); });
  // Two recoveries by silence: each gives the channels replaced before back to the
  // hub, which closes them.
  Recover([&] { EXPECT_EQ(RunToRecovery(), 4); });
  Recover([&] { EXPECT_EQ(RunToRecovery(), 4); });
  ASSERT_EQ(spare_.size(), 3u);
  EXPECT_TRUE(Ended(spare_[1].get()));
  ASSERT_TRUE(Send(far_.get(), kAliveCheck));
  EXPECT_EQ(Receive(far_.get(), 6), kAliveAnswer);
  // Stopped, the transporter gives back the last one too.
  transporter_->Stop();
  EXPECT_TRUE(Ended(spare_[2].get()));
}

TEST_F(ActiveTransporterTest, ATricklingHeaderEndsInARecovery) {
  const Bytes header = {0x00, 0x03, 0x02, 0x00};
  for (size_t i = 0; i < header.size(); ++i) {
    // Every byte is a sign of life: the silence never reaches the recovery.
    ASSERT_TRUE(Send(far_.get(), Bytes{header[i]}));
    ASSERT_TRUE(Settle());
    if (i + 1 < header.size()) {
      ASSERT_TRUE(Advance(3000));
    }
  }
  EXPECT_EQ(acceptor_.AcceptCalls(), 1);
  // 12000 ms after its first byte the message is still not whole.
  Recover([&] { ASSERT_TRUE(Advance(3000)); });
  ASSERT_TRUE(Send(far_.get(), kAliveCheck));
  EXPECT_EQ(Receive(far_.get(), 6), kAliveAnswer);
}

// A writer on the event thread hands its message over under its lock: nothing of
// the queue work happens there (no completion is heard inside the hand-over); the
// message goes out, and its completion comes, in the Wait after the lock.
TEST_F(ActiveTransporterTest, AHandOverOnTheEventThreadWritesAndReportsInItsWait) {
  const Bytes command = Message(PT_COMMAND, "<handed over/>");
  int heard = 0;
  int heardInHandOver = 0;
  StreamResult result = SR_ERROR;
  ASSERT_TRUE(lantest::OnHubEventThread(hub_.get(), [&] {
    bool handingOver = false;
    QVLanTransporterStream* stream = StreamOf(CT_COMMAND_SEND);
    sigc::connection slot = stream->SignalEvent.connect(
        [&](talk_base::StreamInterface*, int events, int) {
          if ((events & talk_base::SE_WRITE) == 0) return;
          ++heard;
          if (handingOver) ++heardInHandOver;
        });
    handingOver = true;
    std::unique_ptr<QVStream::PendingWrite> pending =
        stream->HandOverWrite(command.data(), command.size(), 2, 0);
    handingOver = false;
    result = pending->Wait(nullptr, nullptr);
    slot.disconnect();
  }));
  EXPECT_EQ(result, SR_SUCCESS);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(heardInHandOver, 0);
  EXPECT_EQ(Receive(far_.get(), command.size()), command);
}

// The largest message there is: more than a stalled channel still takes.
Bytes LargestData(char fill) {
  return Message(PT_DATA, std::string(QVPacketHeader::kMaxPayloadLength, fill));
}

// Stalls the peer for real. Loopback buffers grow while a peer reads nothing, so
// the far end, which never reads, and the channel get small socket buffers, and
// the channel is filled beside the transporter (whose queue is empty) until the
// system takes no more (EAGAIN). What the buffers take after that is far below
// one largest message, so |waiting| of them sent now all stay whole in the queue
// for as long as the far end reads nothing. True when exactly |waiting| wait.
// |filled| (when given) receives how many filler bytes went in before them.
bool Stall(QVLanMSGTransporter* transporter, QVLanStream* far, QVLanTransporterStream* dataSend,
           size_t waiting, size_t* filled = nullptr) {
  auto* channel = static_cast<QVLanStream*>(transporter->GetChannel());
  const int small = 4096;
  const int near = channel->GetSocket()->descriptor();
  if (transporter->GetQueuedCount() != 0 ||
      setsockopt(far->GetSocket()->descriptor(), SOL_SOCKET, SO_RCVBUF, &small,
                 sizeof(small)) != 0 ||
      setsockopt(near, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)) != 0) {
    return false;
  }
  const std::vector<char> filler(65536, '\0');
  bool full = false;
  size_t sent = 0;
  for (int i = 0; i < 1000 && !full; ++i) {
    const ssize_t n = send(near, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<size_t>(n);
    full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  if (filled != nullptr) *filled = sent;
  const Bytes largest = LargestData('x');
  for (size_t i = 0; full && i < waiting; ++i) {
    if (dataSend->Write(largest.data(), largest.size(), nullptr, nullptr) != SR_SUCCESS) {
      return false;
    }
  }
  return full && transporter->GetQueuedCount() == waiting;
}

TEST_F(ActiveTransporterTest, ASyncSendGivesUpBehindAStalledChannelThatThenRecovers) {
  ASSERT_TRUE(Stall(transporter_.get(), far_.get(), StreamOf(CT_DATA_SEND), 4));
  auto buffer = std::make_unique<Bytes>(Message(PT_COMMAND, "<behind the stall/>"));
  size_t written = 99;
  int error = 0;
  Stopwatch watch;
  EXPECT_EQ(StreamOf(CT_COMMAND_SEND)->WriteWithTimeout(buffer->data(), buffer->size(), &written,
                                                        &error, 1, 0),
            SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  EXPECT_EQ(written, 0u);
  EXPECT_GE(watch.ElapsedMs(), 1000 + 290);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  buffer.reset();  // nothing of the transporter points into it

  // The channel closes: the queue is answered under the recovery's rules, and the
  // new channel carries the traffic.
  Recover([&] { far_.reset(); });
  EXPECT_EQ(transporter_->GetQueuedCount(), 0u);
  const Bytes command = Message(PT_COMMAND, "<fresh/>");
  EXPECT_EQ(StreamOf(CT_COMMAND_SEND)->WriteWithTimeout(command.data(), command.size(), nullptr,
                                                        nullptr, 2, 0),
            SR_SUCCESS);
  EXPECT_EQ(Receive(far_.get(), command.size()), command);
}

// How the channel ends decides whether the peer ended the session: only an
// orderly close followed by a recovery that the peer answers with a refusal does.
// A reset, a message cut short or a peer out of reach end everything without it.
enum class ChannelEnd { kInOrder, kReset };
enum class RecoveryAnswer { kRefused, kNobodyListens };

struct PeerEndCase {
  const char* name;
  ChannelEnd end;
  bool midMessage;  // the header of a message and part of its payload first
  RecoveryAnswer recovery;
  bool peerEnded;
};

class PeerEndTest : public ActiveTransporterTest,
                    public testing::WithParamInterface<PeerEndCase> {};

TEST_P(PeerEndTest, OnlyAnOrderlyCloseAndARefusedRecoveryTellThatThePeerEndedTheSession) {
  const PeerEndCase& c = GetParam();
  std::atomic<int> ended{0};
  std::atomic<size_t> closesBefore{0};
  {
    std::lock_guard<std::recursive_mutex> lock(*hub_->GetSignalLock());
    transporter_->SignalPeerEndedSession.connect([&] {
      closesBefore = events_[CT_COMMAND_RECEIVE].Count(talk_base::SE_CLOSE);
      ++ended;
    });
  }
  if (c.recovery == RecoveryAnswer::kRefused) {
    acceptor_.SetCanAccept(false);
  } else {
    const int port = qvtest::FreeLoopbackPort();  // nobody listens on it
    ASSERT_GT(port, 0);
    hub_->SetRequestPeer(talk_base::SocketAddress("127.0.0.1", port), id_);
  }
  const int fd = far_->GetSocket()->GetDescriptor();
  if (c.midMessage) {
    // The header of a command promising 200 bytes, and 10 of them.
    Bytes cut = Message(PT_COMMAND_ASYNC, std::string(200, 'x'));
    cut.resize(16);
    ASSERT_TRUE(Send(far_.get(), cut));
    ASSERT_TRUE(Settle());
  }
  if (c.end == ChannelEnd::kReset) {
    // A connect to no address ends a TCP connection with a reset.
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    ASSERT_EQ(connect(fd, &none, sizeof(none)), 0);
  } else {
    ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  }
  for (int type : kStreamTypes) ASSERT_TRUE(events_[type].WaitFor(talk_base::SE_CLOSE, 1));
  EXPECT_FALSE(transporter_->IsRunning());
  EXPECT_EQ(ended.load(), c.peerEnded ? 1 : 0);
  // Told before anybody hears the close.
  EXPECT_EQ(closesBefore.load(), 0u);
  if (c.recovery == RecoveryAnswer::kRefused) {
    EXPECT_GE(acceptor_.CanAcceptCalls(), 1);
  }
  // Nothing more afterwards.
  ASSERT_TRUE(Advance(3000));
  EXPECT_EQ(ended.load(), c.peerEnded ? 1 : 0);
  for (int type : kStreamTypes) EXPECT_EQ(events_[type].Count(talk_base::SE_CLOSE), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PeerEndTest,
    testing::Values(
        PeerEndCase{"InOrderRefused", ChannelEnd::kInOrder, false, RecoveryAnswer::kRefused, true},
        PeerEndCase{"InOrderNobodyListens", ChannelEnd::kInOrder, false,
                    RecoveryAnswer::kNobodyListens, false},
        PeerEndCase{"ResetRefused", ChannelEnd::kReset, false, RecoveryAnswer::kRefused, false},
        PeerEndCase{"ResetMidMessageRefused", ChannelEnd::kReset, true, RecoveryAnswer::kRefused,
                    false},
        PeerEndCase{"InOrderMidMessageRefused", ChannelEnd::kInOrder, true,
                    RecoveryAnswer::kRefused, false}),
    [](const testing::TestParamInfo<PeerEndCase>& info) { return std::string(info.param.name); });

// A recovery whose connect is held (a cut link: nothing answers the SYN) does not
// hold Stop for the connect's bound: Stop cuts it short and the transporter is
// released at once, as the program's Exit needs.
class HeldRecoveryTest : public ActiveTransporterTest {
 protected:
  QVLanDomainOptions Options() override {
    QVLanDomainOptions options = ActiveTransporterTest::Options();
    options.channelConnectMs = 20000;
    return options;
  }
};

TEST_F(HeldRecoveryTest, StopCutsShortARecoveryHeldInItsConnect) {
  lantest::HeldConnectListener held;
  ASSERT_TRUE(held.Holding());
  hub_->SetRequestPeer(talk_base::SocketAddress(held.Address(), held.Port()), id_);
  const int before = held.HeldConnects();
  ASSERT_GE(before, 0);
  ASSERT_EQ(shutdown(far_->GetSocket()->GetDescriptor(), SHUT_WR), 0);
  ASSERT_TRUE(held.WaitForHeldConnects(before + 1, kLongWaitMs)) << "the recovery did not connect";
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(transporter_->Stop()) << "stopped but not released";
  const auto took = std::chrono::steady_clock::now() - began;
  // The connect's own bound is 20 s.
  EXPECT_LT(took, std::chrono::seconds(3)) << "Stop waited out the recovery's connect";
}

class BoundedQueueTest : public ActiveTransporterTest {
 protected:
  QVLanDomainOptions Options() override {
    QVLanDomainOptions options = ActiveTransporterTest::Options();
    options.transporter.maxQueuedMessages = 6;
    return options;
  }
};

TEST_F(BoundedQueueTest, SendsBeyondTheQueueFailAtOnceAndStopFailsThePending) {
  ASSERT_TRUE(Stall(transporter_.get(), far_.get(), StreamOf(CT_DATA_SEND), 2));
  // A synchronous sender waits behind the stall.
  const Bytes command = Message(PT_COMMAND, "<c/>");
  const size_t before = transporter_->GetQueuedCount();
  std::atomic<int> result{-1};
  std::atomic<int> stopError{0};
  std::jthread sender([&] {
    int err = 0;
    result = StreamOf(CT_COMMAND_SEND)->WriteWithTimeout(command.data(), command.size(), nullptr,
                                                         &err, 30, 0);
    stopError = err;
  });
  ASSERT_TRUE(WaitUntil([&] { return transporter_->GetQueuedCount() == before + 1; }));

  // Fill the queue: the first refusal is an asynchronous send, reported with 35.
  const Bytes big = Message(PT_DATA, std::string(60000, 'y'));
  int error = 0;
  talk_base::StreamResult refused = SR_SUCCESS;
  for (int i = 0; i < 20 && refused == SR_SUCCESS; ++i) {
    refused = StreamOf(CT_DATA_SEND)->Write(big.data(), big.size(), nullptr, &error);
  }
  EXPECT_EQ(refused, SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  EXPECT_EQ(transporter_->GetQueuedCount(), 6u);
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& event : events_[CT_DATA_SEND].Events(talk_base::SE_WRITE)) {
      if (event.error == kQVStreamErrorHeld) return true;
    }
    return false;
  }));
  // A synchronous send is refused at once.
  size_t written = 7;
  Stopwatch watch;
  EXPECT_EQ(StreamOf(CT_COMMAND_SEND)->WriteWithTimeout(command.data(), command.size(), &written,
                                                        &error, 5, 0),
            SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  EXPECT_EQ(written, 0u);
  EXPECT_LT(watch.ElapsedMs(), 5000);  // the time-out it would have waited

  // Stop fails the waiting sender with 0 and 38.
  watch.Restart();
  transporter_->Stop();
  sender.join();
  EXPECT_EQ(result.load(), SR_ERROR);
  EXPECT_EQ(stopError.load(), kQVStreamErrorClosed);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_EQ(transporter_->GetQueuedCount(), 0u);
}

class ByteBoundedQueueTest : public ActiveTransporterTest {
 protected:
  QVLanDomainOptions Options() override {
    QVLanDomainOptions options = ActiveTransporterTest::Options();
    options.transporter.maxQueuedBytes = 3 * LargestData('x').size();
    return options;
  }
};

TEST_F(ByteBoundedQueueTest, ASendPastTheByteBoundFailsAtOnceHoweverFewWait) {
  ASSERT_TRUE(Stall(transporter_.get(), far_.get(), StreamOf(CT_DATA_SEND), 2));
  // Up to the bound exactly: queued.
  const Bytes largest = LargestData('z');
  EXPECT_TRUE(transporter_->SendPacket(PT_DATA, largest.data(), largest.size()));
  EXPECT_EQ(transporter_->GetQueuedCount(), 3u);
  // Any byte more is refused at once, a small command as much as a large one.
  const Bytes command = Message(PT_COMMAND, "<c/>");
  size_t written = 7;
  int error = 0;
  Stopwatch watch;
  EXPECT_EQ(transporter_->SyncSendPacket(PT_COMMAND, command.data(), command.size(), &written,
                                         &error, 5, 0),
            SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  EXPECT_EQ(written, 0u);
  EXPECT_LT(watch.ElapsedMs(), 5000);  // the time-out it would have waited
  EXPECT_FALSE(transporter_->SendPacket(PT_DATA, largest.data(), largest.size()));
  EXPECT_EQ(transporter_->GetQueuedCount(), 3u);
}

TEST_F(ActiveTransporterTest, SendsRacingStopNeitherWaitNorStayQueued) {
  // Senders on other threads, asynchronous and synchronous, keep sending while the
  // transporter stops: none waits out its time-out, nothing stays queued, and every
  // send after Stop fails with 38.
  const Bytes command = Message(PT_COMMAND, "<race/>");
  std::atomic<bool> stopped{false};
  std::atomic<int64_t> longestMs{0};
  std::atomic<int> lateResults{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      auto sendOnce = [&](int* error) {
        if (t % 2 == 0) {
          return transporter_->SendPacket(PT_COMMAND, command.data(), command.size()) ? SR_SUCCESS
                                                                                     : SR_ERROR;
        }
        return transporter_->SyncSendPacket(PT_COMMAND, command.data(), command.size(), nullptr,
                                            error, 30, 0);
      };
      while (!stopped.load()) {
        Stopwatch watch;
        int error = 0;
        sendOnce(&error);
        int64_t took = watch.ElapsedMs();
        int64_t longest = longestMs.load();
        while (took > longest && !longestMs.compare_exchange_weak(longest, took)) {
        }
      }
      int error = 0;
      if (sendOnce(&error) != SR_ERROR || (t % 2 == 1 && error != kQVStreamErrorClosed)) {
        ++lateResults;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  transporter_->Stop();
  stopped = true;
  for (std::thread& sender : senders) sender.join();
  EXPECT_LT(longestMs.load(), kLongWaitMs);
  EXPECT_EQ(lateResults.load(), 0);
  EXPECT_EQ(transporter_->GetQueuedCount(), 0u);
}

// Holds the thread that runs Hold's task, as a component stuck in one of its
// handlers would, until Release (at most three long waits).
class ThreadBlocker {
 public:
  ~ThreadBlocker() { Release(); }
  // The task keeps the shared state: it may end after the blocker.
  std::function<void()> Hold() {
    return [state = state_] {
      state->entered.set_value();
      state->released.wait_for(std::chrono::milliseconds(3 * kLongWaitMs));
    };
  }
  bool WaitEntered() {
    return state_->entered_future.wait_for(std::chrono::milliseconds(kLongWaitMs)) ==
           std::future_status::ready;
  }
  void Release() {
    if (!released_) state_->release.set_value();
    released_ = true;
  }

 private:
  struct State {
    std::promise<void> entered;
    std::future<void> entered_future = entered.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool released_ = false;
};

// The hub's event thread stuck in a task of another component, or inside the
// transporter: in a slot of one of its streams.
class StuckEventThreadTest : public ActiveTransporterTest,
                             public testing::WithParamInterface<bool> {
 protected:
  QVLanDomainOptions Options() override {
    QVLanDomainOptions options = ActiveTransporterTest::Options();
    options.transporter.stopWaitMs = 300;
    return options;
  }
  void Block() {
    if (GetParam()) {
      // The completion of a send: the event thread is in the transporter's own
      // code, and goes on in it once the slot returns.
      auto once = std::make_shared<std::atomic<bool>>(false);
      StreamOf(CT_COMMAND_SEND)
          ->SignalEvent.connect([hold = blocker_.Hold(), once](talk_base::StreamInterface*,
                                                                int events, int) {
            if ((events & talk_base::SE_WRITE) != 0 && !once->exchange(true)) hold();
          });
      const Bytes command = Message(PT_COMMAND, "<c/>");
      ASSERT_TRUE(transporter_->SendPacket(PT_COMMAND, command.data(), command.size()));
    } else {
      hub_->GetEventThread()->Invoke(blocker_.Hold(), 0);
    }
    ASSERT_TRUE(blocker_.WaitEntered());
  }

  ThreadBlocker blocker_;
};

TEST_P(StuckEventThreadTest, StopReturnsAtItsBoundStoppedAndCompletesOnceTheThreadIsFree) {
  ASSERT_NO_FATAL_FAILURE(Block());
  // On a thread of its own, so that a Stop that waits for the event thread cannot
  // hang the test.
  auto stop = std::async(std::launch::async, [this] { return transporter_->Stop(); });
  const bool returned =
      stop.wait_for(std::chrono::milliseconds(kLongWaitMs)) == std::future_status::ready;
  // Meanwhile the transporter is stopped for every caller.
  const Bytes command = Message(PT_COMMAND, "<late/>");
  const bool sent = transporter_->SendPacket(PT_COMMAND, command.data(), command.size());
  const bool made = transporter_->GetOrCreateTransporterStream(CT_COMMAND_SEND) != nullptr;
  const bool running = transporter_->IsRunning();
  blocker_.Release();
  ASSERT_TRUE(returned) << "Stop waited for the stuck event thread";
  EXPECT_FALSE(stop.get());
  EXPECT_FALSE(sent);
  EXPECT_FALSE(made);
  EXPECT_FALSE(running);

  // Once the thread is free, Stop completes, and stays completed.
  EXPECT_TRUE(transporter_->Stop());
  EXPECT_TRUE(transporter_->Stop());
  EXPECT_EQ(transporter_->GetChannelState(), QVLanMSGTransporter::kStateStopped);
  EXPECT_EQ(transporter_->GetQueuedCount(), 0u);
  for (int type : kStreamTypes) EXPECT_EQ(hub_->GetStream(type), nullptr) << type;
}

TEST_P(StuckEventThreadTest, ADeletionWhileTheThreadIsStuckWaitsForItAndTouchesNothingFreed) {
  qvtest::LogCapture logs(talk_base::LS_WARNING, true);
  ASSERT_NO_FATAL_FAILURE(Block());
  auto deletion = std::async(std::launch::async, [doomed = std::move(transporter_)]() mutable {
    doomed.reset();
  });
  // Its Stop ran out of time.
  const bool expired = WaitUntil([&] { return logs.Contains("did not take the stop"); });
  blocker_.Release();
  EXPECT_TRUE(expired);
  // The event thread goes on in the transporter and runs the stop posted to it on
  // a transporter still alive (the sanitizer tree checks it); then the deletion
  // ends.
  EXPECT_EQ(deletion.wait_for(std::chrono::milliseconds(kLongWaitMs)),
            std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Where, StuckEventThreadTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("InATransporterSlot")
                                             : std::string("InAnotherTask");
                         });

// A sender on another thread writes the channel itself when nothing waits before it:
// its message is out while the event thread is busy elsewhere. Until the event
// thread has reported that write, later ones queue behind it and go out in order;
// every completion comes on the event thread.
TEST_F(ActiveTransporterTest, ASendGoesOutPastABusyEventThreadAndLaterOnesQueueInOrder) {
  ThreadBlocker blocker;
  hub_->GetEventThread()->Invoke(blocker.Hold(), 0);
  ASSERT_TRUE(blocker.WaitEntered());
  const Bytes first = Message(PT_COMMAND, "<first/>");
  const Bytes second = Message(PT_COMMAND_ASYNC, "<second/>");
  const Bytes third = Message(PT_DATA, std::string("\x00\x07\x00\x00", 4) + "third");
  for (const Bytes* message : {&first, &second, &third}) {
    const int type = message == &third ? CT_DATA_SEND : CT_COMMAND_SEND;
    ASSERT_EQ(StreamOf(type)->Write(message->data(), message->size(), nullptr, nullptr),
              SR_SUCCESS);
  }
  EXPECT_EQ(Receive(far_.get(), first.size()), first);
  EXPECT_EQ(transporter_->GetQueuedCount(), 2u);
  EXPECT_EQ(events_[CT_COMMAND_SEND].Count(~0), 0u);

  blocker.Release();
  Bytes rest = second;
  rest.insert(rest.end(), third.begin(), third.end());
  EXPECT_EQ(Receive(far_.get(), rest.size()), rest);
  ASSERT_TRUE(events_[CT_COMMAND_SEND].WaitFor(talk_base::SE_WRITE, 2));
  ASSERT_TRUE(events_[CT_DATA_SEND].WaitFor(talk_base::SE_WRITE, 1));
  std::thread::id eventThread;
  ASSERT_TRUE(lantest::OnHubEventThread(hub_.get(),
                                        [&] { eventThread = std::this_thread::get_id(); }));
  for (int type : {CT_COMMAND_SEND, CT_DATA_SEND}) {
    for (const auto& event : events_[type].Events(talk_base::SE_WRITE)) {
      EXPECT_EQ(event.error, 0) << type;
      EXPECT_EQ(event.thread, eventThread) << type;
    }
  }
  EXPECT_EQ(transporter_->GetQueuedCount(), 0u);
}

// A sender writes the channel itself only when nothing waits before it: a message
// queued behind a stalled peer keeps its place even when the event thread has
// taken the last direct write's report and the channel has room again before the
// event thread writes on. A send from another thread then queues behind it, and
// the bytes arrive whole and in order once the peer reads.
TEST_F(ActiveTransporterTest, ASendBehindAQueuedMessageQueuesThoughTheChannelHasRoom) {
  const Bytes direct = Message(PT_COMMAND, "<direct/>");
  ASSERT_EQ(StreamOf(CT_COMMAND_SEND)->Write(direct.data(), direct.size(), nullptr, nullptr),
            SR_SUCCESS);
  EXPECT_EQ(Receive(far_.get(), direct.size()), direct);
  ASSERT_TRUE(events_[CT_COMMAND_SEND].WaitFor(talk_base::SE_WRITE, 1));
  size_t filled = 0;
  ASSERT_TRUE(Stall(transporter_.get(), far_.get(), StreamOf(CT_DATA_SEND), 1, &filled));

  // The peer reads again while the event thread is held: the channel has room,
  // and the queued message is not written on yet.
  ThreadBlocker blocker;
  hub_->GetEventThread()->Invoke(blocker.Hold(), 0);
  ASSERT_TRUE(blocker.WaitEntered());
  ASSERT_EQ(Receive(far_.get(), filled).size(), filled);
  // What the stall let through of the queued message is read too, until the
  // channel takes bytes again.
  auto* channel = static_cast<QVLanStream*>(transporter_->GetChannel());
  Bytes arrived;
  pollfd ends[2] = {{far_->GetSocket()->descriptor(), POLLIN, 0},
                    {channel->GetSocket()->descriptor(), POLLOUT, 0}};
  Stopwatch watch;
  bool room = false;
  while (!room && watch.ElapsedMs() < kLongWaitMs) {
    ASSERT_GE(poll(ends, 2, kLongWaitMs), 0);
    room = (ends[1].revents & POLLOUT) != 0;
    uint8_t buffer[4096];
    size_t got = 0;
    while (far_->Read(buffer, sizeof(buffer), &got, nullptr) == SR_SUCCESS) {
      arrived.insert(arrived.end(), buffer, buffer + got);
    }
  }
  ASSERT_TRUE(room);
  const Bytes later = Message(PT_COMMAND_ASYNC, "<later/>");
  ASSERT_EQ(StreamOf(CT_COMMAND_SEND)->Write(later.data(), later.size(), nullptr, nullptr),
            SR_SUCCESS);
  EXPECT_EQ(transporter_->GetQueuedCount(), 2u);

  blocker.Release();
  Bytes expected = LargestData('x');
  expected.insert(expected.end(), later.begin(), later.end());
  ASSERT_LT(arrived.size(), expected.size());
  const Bytes rest = Receive(far_.get(), expected.size() - arrived.size());
  arrived.insert(arrived.end(), rest.begin(), rest.end());
  EXPECT_EQ(arrived, expected);
  EXPECT_TRUE(events_[CT_COMMAND_SEND].WaitFor(talk_base::SE_WRITE, 2));
  EXPECT_EQ(transporter_->GetQueuedCount(), 0u);
}

// The event work checks the OS thread it runs on, not whether an event thread runs.
class TransporterThreadCheckDeathTest : public ActiveTransporterTest {};

TEST_F(TransporterThreadCheckDeathTest, EventWorkOffItsThreadDiesBeforeTheStartAndAfterTheThread) {
  QV_SKIP_UNLESS_DCHECKS_ON();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Before any start nobody does the event work.
  QVLanMSGTransporter unstarted;
  ASSERT_TRUE(unstarted.Init(nullptr, nullptr, hub_.get(), true));
  EXPECT_DEATH(unstarted.OnSchedule(0, nullptr), "off the hub's event thread");
  // Nor does anybody once the event thread has ended, until Stop takes it over.
  QVStream* channel = transporter_->GetChannel();
  hub_->GetEventThread()->Stop();
  EXPECT_DEATH(transporter_->OnTransportChannelEvent(channel, talk_base::SE_READ, 0),
               "off the hub's event thread");
  EXPECT_TRUE(transporter_->Stop());
}

class KeptMessagesTest : public ActiveTransporterTest {
 protected:
  bool KeepsMessages() const override { return true; }
  QVLanDomainOptions Options() override {
    QVLanDomainOptions options = ActiveTransporterTest::Options();
    options.transporter.maxUnreadMessages = 3;
    return options;
  }
};

TEST_F(KeptMessagesTest, MessagesWaitInOrderAndAreReadInPieces) {
  const Bytes first = Message(PT_COMMAND, "<first/>");
  const Bytes second = Message(PT_ASYNC_RETURN, "<second/>");
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(Send(far_.get(), both));
  ASSERT_TRUE(events_[CT_COMMAND_RECEIVE].WaitFor(talk_base::SE_READ, 2));
  QVLanTransporterStream* stream = StreamOf(CT_COMMAND_RECEIVE);
  Bytes piece(4);
  size_t got = 0;
  EXPECT_EQ(stream->ReadWithTimeout(piece.data(), 4, &got, nullptr, 0, 0), SR_SUCCESS);
  EXPECT_EQ(piece, Bytes(first.begin(), first.begin() + 4));
  Bytes rest(1000);
  EXPECT_EQ(stream->ReadWithTimeout(rest.data(), rest.size(), &got, nullptr, 0, 0), SR_SUCCESS);
  EXPECT_EQ(Bytes(rest.begin(), rest.begin() + static_cast<long>(got)),
            Bytes(first.begin() + 4, first.end()));
  EXPECT_EQ(stream->ReadWithTimeout(rest.data(), rest.size(), &got, nullptr, 0, 0), SR_SUCCESS);
  EXPECT_EQ(Bytes(rest.begin(), rest.begin() + static_cast<long>(got)), second);
  int error = 0;
  EXPECT_EQ(stream->ReadWithTimeout(rest.data(), rest.size(), &got, &error, 0, 0), SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);

  // Five unread messages: the oldest two are gone.
  Bytes five;
  for (char c = '1'; c <= '5'; ++c) {
    const Bytes message = Message(PT_COMMAND, std::string(1, c));
    five.insert(five.end(), message.begin(), message.end());
  }
  ASSERT_TRUE(Send(far_.get(), five));
  ASSERT_TRUE(events_[CT_COMMAND_RECEIVE].WaitFor(talk_base::SE_READ, 7));
  EXPECT_EQ(stream->GetUnreadCount(), 3u);
  EXPECT_EQ(stream->ReadWithTimeout(rest.data(), rest.size(), &got, nullptr, 0, 0), SR_SUCCESS);
  EXPECT_EQ(Bytes(rest.begin(), rest.begin() + static_cast<long>(got)),
            Message(PT_COMMAND, "3"));

  // Closed, the stream reads nothing more.
  stream->Close();
  EXPECT_EQ(stream->ReadWithTimeout(rest.data(), rest.size(), &got, &error, 0, 0), SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorClosed);
  EXPECT_EQ(stream->GetState(), talk_base::SS_CLOSED);
}

// ---- The accepting (passive) side ----

class PassiveTransporterTest : public TransporterTest {
 protected:
  void SetUp() override {
    TransporterTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenPassive(true));
  }
};

TEST_F(PassiveTransporterTest, DuringRecoveryACommandReturnsErrorCodeTenLocally) {
  RunTo(12000);
  EXPECT_EQ(transporter_->GetChannelState(), QVLanMSGTransporter::kStateRecovering);

  // Through the landed command service: its return handler hears "ErrorCode" 10.
  QVCommandManager manager;
  manager.Init();
  CommandServiceImp* service = nullptr;
  ASSERT_TRUE(manager.AddCommandService(hub_.get(), &service));
  cmdtest::RecordingHandler returns;
  Map args;
  args["X"] = QVObj(static_cast<int32_t>(1));
  EXPECT_TRUE(service->IssueCommand("Ping", &args, &returns, 0, nullptr));
  ASSERT_TRUE(returns.WaitForCalls(1));
  Map answer = returns.Calls()[0].arguments;
  EXPECT_EQ(cmdtest::ErrorCodeOf(answer), kQVSError_ChannelRecovering);
  manager.RemoveCommandService(hub_.get());

  // Every other send fails: synchronous ones with 2, 35 and no bytes, asynchronous
  // ones in their completion.
  const Bytes command = Message(PT_COMMAND, "<c/>");
  size_t written = 5;
  int error = 0;
  EXPECT_EQ(StreamOf(CT_COMMAND_SEND)->WriteWithTimeout(command.data(), command.size(), &written,
                                                        &error, 2, 0),
            SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  EXPECT_EQ(written, 0u);
  const Bytes data = Message(PT_DATA, std::string("\x00\x01\x00\x00", 4));
  EXPECT_EQ(StreamOf(CT_DATA_SEND)->Write(data.data(), data.size(), nullptr, nullptr), SR_SUCCESS);
  ASSERT_TRUE(events_[CT_DATA_SEND].WaitFor(talk_base::SE_WRITE, 1));
  EXPECT_EQ(events_[CT_DATA_SEND].Events(talk_base::SE_WRITE)[0].error, kQVStreamErrorHeld);

  // The old channel speaks again: back to normal, and it is answered.
  Drain(far_.get());
  ASSERT_TRUE(Send(far_.get(), kAliveCheck));
  EXPECT_EQ(Receive(far_.get(), 6), kAliveAnswer);
  EXPECT_EQ(transporter_->GetChannelState(), QVLanMSGTransporter::kStateNormal);
}

TEST_F(PassiveTransporterTest, ClosesEverythingOnceAtTwentyFourSecondsAndStops) {
  RunTo(21000);
  EXPECT_EQ(events_[CT_COMMAND_RECEIVE].Count(talk_base::SE_CLOSE), 0u);
  ASSERT_TRUE(Advance(3000));
  for (int type : kStreamTypes) {
    EXPECT_EQ(events_[type].Count(talk_base::SE_CLOSE), 1u) << type;
  }
  EXPECT_FALSE(transporter_->IsRunning());
  // The timer is gone: no further run, no second close.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Advance(3000));
  for (int type : kStreamTypes) EXPECT_EQ(events_[type].Count(talk_base::SE_CLOSE), 1u) << type;
  // Sends fail once everything is closed.
  const Bytes command = Message(PT_COMMAND, "<late/>");
  int error = 0;
  EXPECT_EQ(StreamOf(CT_COMMAND_SEND)->WriteWithTimeout(command.data(), command.size(), nullptr,
                                                        &error, 1, 0),
            SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorClosed);
}

TEST_F(PassiveTransporterTest, AClosedChannelClosesEverything) {
  far_.reset();
  for (int type : kStreamTypes) ASSERT_TRUE(events_[type].WaitFor(talk_base::SE_CLOSE, 1));
  ASSERT_TRUE(Advance(3000));
  for (int type : kStreamTypes) EXPECT_EQ(events_[type].Count(talk_base::SE_CLOSE), 1u);
}

TEST_F(PassiveTransporterTest, TakesTheBoundPeersRecoveryInAnyStateAndNoOneElses) {
  // From another host: refused, and the live channel stays.
  QVStream* live = transporter_->GetChannel();
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.5", creator_->Port(), id_,
                                        CT_MESSAGE_TRANSPORTER, 2, kLongWaitMs),
            kQVChannelRefused);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(transporter_->GetChannel(), live);
  ASSERT_TRUE(Send(far_.get(), kAliveCheck));
  EXPECT_EQ(Receive(far_.get(), 6), kAliveAnswer);

  // From the peer while all is well: taken, the old channel is closed.
  Replace();
  EXPECT_TRUE(Ended(spare_.back().get()));
  // And while recovering.
  RunTo(12000);
  EXPECT_EQ(transporter_->GetChannelState(), QVLanMSGTransporter::kStateRecovering);
  Replace();
  const Bytes command = Message(PT_COMMAND, "<recovered/>");
  ASSERT_TRUE(Send(far_.get(), command));
  ASSERT_TRUE(events_[CT_COMMAND_RECEIVE].WaitFor(talk_base::SE_READ, 1));
  Bytes got(100);
  size_t count = 0;
  EXPECT_EQ(StreamOf(CT_COMMAND_RECEIVE)->ReadWithTimeout(got.data(), got.size(), &count, nullptr,
                                                          0, 0),
            SR_SUCCESS);
  got.resize(count);
  EXPECT_EQ(got, command);
}

TEST_F(PassiveTransporterTest, ABrokenChannelIsClosedAndThePeersNextOneTaken) {
  // A message that never becomes whole.
  ASSERT_TRUE(Send(far_.get(), Bytes{0x00, 0x02, 0x02}));
  ASSERT_TRUE(Settle());
  RunTo(9000);
  ASSERT_TRUE(Send(far_.get(), Bytes{0x00}));  // alive, but not whole
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(Advance(3000));
  EXPECT_TRUE(Ended(far_.get()));
  EXPECT_EQ(transporter_->GetChannelState(), QVLanMSGTransporter::kStateRecovering);
  Replace();
  ASSERT_TRUE(Send(far_.get(), kAliveCheck));
  EXPECT_EQ(Receive(far_.get(), 6), kAliveAnswer);
}

// ---- A channel taken while a message is half written ----

// The side that takes the new channel, and how it comes to it.
enum class NewChannel { kPassiveNormal, kPassiveRecovering, kActiveRecovery };
struct BegunMessageCase {
  const char* name;
  NewChannel side;
  // The begun message: a command that wants a return (type 3), else data.
  bool command;
};

// Sends on one descriptor "take" that many bytes without sending them (the far end
// never sees them: only the transporter's view of a begun message matters here);
// everything else is the system's.
std::atomic<int> g_TakenFd{-1};
std::atomic<int64_t> g_TakenLeft{0};

ssize_t TakingSend(int fd, const void* buffer, size_t length, int flags) {
  if (fd == g_TakenFd.load()) {
    const int64_t left = g_TakenLeft.load();
    if (left > 0) {
      const size_t taken = std::min<size_t>(length, static_cast<size_t>(left));
      g_TakenLeft -= static_cast<int64_t>(taken);
      return static_cast<ssize_t>(taken);
    }
  }
  return talk_base::SystemSocketSyscalls().send(fd, buffer, length, flags);
}

const talk_base::SocketSyscalls& TakingSyscalls() {
  static const talk_base::SocketSyscalls table = [] {
    talk_base::SocketSyscalls taking = talk_base::SystemSocketSyscalls();
    taking.send = &TakingSend;
    return taking;
  }();
  return table;
}

class BegunMessageTest : public TransporterTest,
                         public testing::WithParamInterface<BegunMessageCase> {
 protected:
  void TearDown() override {
    g_TakenFd = -1;
    talk_base::SetSocketSyscallsForTesting(nullptr);
    TransporterTest::TearDown();
  }
  void SetUp() override {
    TransporterTest::SetUp();
    // The process's command manager composes the local return.
    commands_.Init();
    if (GetParam().side == NewChannel::kActiveRecovery) {
      ASSERT_NO_FATAL_FAILURE(OpenActive(false));
    } else {
      ASSERT_NO_FATAL_FAILURE(OpenPassive(false));
    }
  }
  // A message near the largest: data, or a command whose return is named.
  Bytes Largest(bool command) {
    if (!command) return LargestData('x');
    Map args;
    args["EventCallName"] = QVObj("BigReturn");
    args["Fill"] = QVObj(std::string(60000, 'x').c_str());
    const std::string body = commands_.GetTranslator()->ComposeToString(
        CommandMsgTranslator::kCommand, "Big", args, true);
    EXPECT_FALSE(body.empty());
    return Message(PT_COMMAND_ASYNC, body);
  }

  QVCommandManager commands_;
};

// A large message goes out part way on the old channel (the peer then reads
// nothing more), and the channel is replaced: the new channel starts with a whole
// header, the next message arrives whole, and the begun message is dropped as a
// recovery drops it (data fails with 35; a command gets its local return with
// "ErrorCode" 10).
TEST_P(BegunMessageTest, TheNewChannelStartsAtAMessageBoundary) {
  const BegunMessageCase& c = GetParam();
  const int sendType = c.command ? CT_COMMAND_SEND : CT_DATA_SEND;
  // The channel stalled (the peer reads nothing from here on); the message's first
  // bytes then go out as if the channel had taken them, and the rest stays in the
  // transporter.
  ASSERT_TRUE(Stall(transporter_.get(), far_.get(), StreamOf(sendType), 0));
  const Bytes big = Largest(c.command);
  g_TakenFd = static_cast<QVLanStream*>(transporter_->GetChannel())->GetSocket()->descriptor();
  g_TakenLeft = 1000;
  talk_base::SetSocketSyscallsForTesting(&TakingSyscalls());
  ASSERT_EQ(StreamOf(sendType)->Write(big.data(), big.size(), nullptr, nullptr), SR_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return g_TakenLeft.load() == 0; }));
  g_TakenFd = -1;
  EXPECT_EQ(transporter_->GetQueuedCount(), 1u);

  switch (c.side) {
    case NewChannel::kPassiveNormal:
      EXPECT_EQ(transporter_->GetChannelState(), QVLanMSGTransporter::kStateNormal);
      ASSERT_NO_FATAL_FAILURE(Replace());
      break;
    case NewChannel::kPassiveRecovering:
      RunTo(12000);
      EXPECT_EQ(transporter_->GetChannelState(), QVLanMSGTransporter::kStateRecovering);
      ASSERT_NO_FATAL_FAILURE(Replace());
      break;
    case NewChannel::kActiveRecovery:
      ASSERT_NO_FATAL_FAILURE(Recover([&] { EXPECT_GT(RunToRecovery(), 0); }));
      break;
  }
  EXPECT_EQ(transporter_->GetQueuedCount(), 0u);

  // The begun message's end, as a recovery gives it.
  ASSERT_TRUE(events_[sendType].WaitFor(talk_base::SE_WRITE, 1));
  const auto completions = events_[sendType].Events(talk_base::SE_WRITE);
  ASSERT_EQ(completions.size(), 1u);
  if (c.command) {
    EXPECT_EQ(completions[0].error, 0);
    ASSERT_TRUE(events_[CT_COMMAND_RECEIVE].WaitFor(talk_base::SE_READ, 1));
    const Bytes reply = events_[CT_COMMAND_RECEIVE].Events(talk_base::SE_READ)[0].message;
    QVPacketHeader header;
    ASSERT_TRUE(QVPacketHeader::Read(reply.data(), reply.size(), &header));
    EXPECT_EQ(header.Type, PT_ASYNC_RETURN);
    std::string name;
    Map values;
    bool returnWanted = false;
    ASSERT_TRUE(commands_.GetTranslator()->Parse(
        CommandMsgTranslator::kReturn,
        reinterpret_cast<const char*>(reply.data() + QVPacketHeader::kSize),
        static_cast<int>(reply.size() - QVPacketHeader::kSize), name, values, returnWanted));
    EXPECT_EQ(name, "BigReturn");
    EXPECT_EQ(cmdtest::ErrorCodeOf(values), kQVSError_ChannelRecovering);
  } else {
    EXPECT_EQ(completions[0].error, kQVStreamErrorHeld);
  }

  // The new channel: the next message first and whole, then an alive answer with
  // nothing between.
  const Bytes next = Message(PT_COMMAND, "<next/>");
  EXPECT_EQ(StreamOf(CT_COMMAND_SEND)->WriteWithTimeout(next.data(), next.size(), nullptr,
                                                        nullptr, 2, 0),
            SR_SUCCESS);
  EXPECT_EQ(Receive(far_.get(), next.size()), next);
  Drain(far_.get());
  ASSERT_TRUE(Send(far_.get(), kAliveCheck));
  EXPECT_EQ(Receive(far_.get(), 6), kAliveAnswer);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, BegunMessageTest,
    testing::Values(BegunMessageCase{"PassiveNormalData", NewChannel::kPassiveNormal, false},
                    BegunMessageCase{"PassiveNormalCommand", NewChannel::kPassiveNormal, true},
                    BegunMessageCase{"PassiveRecoveringData", NewChannel::kPassiveRecovering,
                                     false},
                    BegunMessageCase{"PassiveRecoveringCommand",
                                     NewChannel::kPassiveRecovering, true},
                    BegunMessageCase{"ActiveRecoveryData", NewChannel::kActiveRecovery, false},
                    BegunMessageCase{"ActiveRecoveryCommand", NewChannel::kActiveRecovery,
                                     true}),
    [](const testing::TestParamInfo<BegunMessageCase>& info) { return info.param.name; });

}  // namespace lan_transporter_test

#include "jingle/QVJingleDataChannel.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JingleTestUtil.h"
#include "base/Event.h"
#include "jingle/QVJingleCallBackAdapt.h"
#include "jingle/StreamSenderReceiver.h"
#include "support/BoundedCall.h"

namespace qvtest {
namespace {

using qvjingle::QVJingleDataChannel;
using talk_base::StreamResult;

// Writes |total| pattern bytes in writes of |chunk| (0: one write).
void WritePattern(QVJingleDataChannel* channel, size_t total, size_t chunk, std::atomic<bool>* ok) {
  const std::vector<char> bytes = PatternBytes(0, total);
  size_t sent = 0;
  while (sent < total) {
    const size_t n = chunk == 0 ? total : std::min(chunk, total - sent);
    size_t written = 0;
    int error = 0;
    if (channel->WriteWithTimeout(bytes.data() + sent, n, &written, &error, 10, 0) != talk_base::SR_SUCCESS ||
        written != n) {
      *ok = false;
      return;
    }
    sent += n;
  }
}

// Reads exactly |total| bytes into |out| in pieces of 64 KiB, each with its own
// bound: a stream that stalls fails within it, while a slow machine may take its
// time over the whole (how fast is for the benchmarks). False on a short read.
bool ReadInPieces(QVJingleDataChannel* channel, char* out, size_t total) {
  constexpr size_t kPiece = 64 * 1024;
  for (size_t done = 0; done < total;) {
    const size_t n = std::min(kPiece, total - done);
    size_t read = 0;
    int error = 0;
    if (channel->ReadWithTimeout(out + done, n, &read, &error, 30, 0) != talk_base::SR_SUCCESS || read != n) {
      return false;
    }
    done += n;
  }
  return true;
}

// Reads |total| bytes and compares them with the pattern.
void ReadPattern(QVJingleDataChannel* channel, size_t total, std::atomic<bool>* ok) {
  std::vector<char> got(total);
  if (!ReadInPieces(channel, got.data(), total) || got != PatternBytes(0, total)) *ok = false;
}

// Writes pattern chunks from |*offset| on until one is held back at its 300 ms bound;
// |*offset| ends past the bytes taken. False when the writer was never held back.
bool WriteUntilHeld(QVJingleDataChannel* writer, size_t* offset) {
  constexpr size_t kChunk = 64 * 1024;
  for (int i = 0; i < 200; ++i) {
    const std::vector<char> bytes = PatternBytes(*offset, kChunk);
    size_t written = 0;
    int error = 0;
    Stopwatch watch;
    const StreamResult r = writer->WriteWithTimeout(bytes.data(), kChunk, &written, &error, 0, 300000);
    if (r == talk_base::SR_BLOCK) {
      EXPECT_EQ(error, kQVStreamErrorHeld);
      EXPECT_EQ(written, 0u);
      EXPECT_GE(watch.ElapsedMs(), 290);
      return true;
    }
    if (r != talk_base::SR_SUCCESS) {
      ADD_FAILURE() << "write answered " << r << " with error " << error;
      return false;
    }
    *offset += kChunk;
  }
  return false;
}

// A bound for waits that something else must end first: reaching it fails the test.
constexpr int kBlockedSeconds = 30;

// What one transfer ended with.
struct Transfer {
  StreamResult result = talk_base::SR_ERROR;
  int error = 0;
  size_t count = 0;
};

struct BulkCase {
  const char* name;
  size_t chunk;
};

class DataChannelBulkTest : public JingleChannelTest, public ::testing::WithParamInterface<BulkCase> {};

TEST_P(DataChannelBulkTest, CarriesEightMiBBothWaysIntact) {
  ConnectChannels({"control"});
  constexpr size_t kTotal = 8 * 1024 * 1024;
  std::atomic<bool> ok{true};
  std::thread wa(WritePattern, A("control"), kTotal, GetParam().chunk, &ok);
  std::thread wb(WritePattern, B("control"), kTotal, GetParam().chunk, &ok);
  std::thread ra(ReadPattern, A("control"), kTotal, &ok);
  std::thread rb(ReadPattern, B("control"), kTotal, &ok);
  wa.join();
  wb.join();
  ra.join();
  rb.join();
  EXPECT_TRUE(ok.load());
}

INSTANTIATE_TEST_SUITE_P(Writes, DataChannelBulkTest,
                         ::testing::Values(BulkCase{"InPieces", 64 * 1024}, BulkCase{"AsOneWrite", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class CollectingAdapter : public qvjingle::QVJingleCallBackAdapt {
 public:
  void Callback() override {
    std::lock_guard<std::mutex> lock(mutex);
    bytes.insert(bytes.end(), m_pData, m_pData + m_Length);
    thread_name = CurrentThreadName();
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
  static std::string CurrentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
  }
  std::mutex mutex;
  std::vector<char> bytes;
  std::string thread_name;
};

TEST_F(JingleChannelTest, PushModeDeliversToTheAdapterOnThePump) {
  CollectingAdapter adapter;
  b_["control"] = Make(engine_b_.get(), "control");
  b_["control"]->SetCallback(&adapter);
  ConnectChannels({"control"});
  constexpr size_t kTotal = 1024 * 1024;
  std::atomic<bool> ok{true};
  WritePattern(A("control"), kTotal, 50000, &ok);
  ASSERT_TRUE(ok.load());
  // Each piece within the bound, the whole as long as it keeps coming.
  for (size_t seen = adapter.size(); seen < kTotal; seen = adapter.size()) {
    ASSERT_TRUE(WaitUntil([&] { return adapter.size() > seen; })) << seen << " of " << kTotal << " bytes came";
  }
  EXPECT_EQ(adapter.size(), kTotal);
  std::lock_guard<std::mutex> lock(adapter.mutex);
  EXPECT_EQ(adapter.bytes, PatternBytes(0, kTotal));
  EXPECT_EQ(adapter.thread_name, qvjingle::StreamSenderReceiver::kThreadName);
}

class ReadEventListener : public sigslot::has_slots<> {
 public:
  void OnReadEvent(QVJingleDataChannel* channel) {
    thread_name = CollectingAdapter::CurrentThreadName();
    channel->SetReadBlocking(true);
    ++events;
  }
  std::string thread_name;
  std::atomic<int> events{0};
};

TEST_F(JingleChannelTest, ReadEventIsRaisedOnThePumpThenPullReadsTakeTheBytes) {
  ReadEventListener listener;
  b_["control"] = Make(engine_b_.get(), "control");
  b_["control"]->SignalReadEvent.connect(sigc::mem_fun(listener, &ReadEventListener::OnReadEvent));
  ConnectChannels({"control"});
  size_t written = 0;
  int error = 0;
  ASSERT_EQ(A("control")->WriteWithTimeout("hello", 5, &written, &error, 5, 0), talk_base::SR_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return listener.events.load() > 0; }));
  EXPECT_EQ(listener.thread_name, qvjingle::StreamSenderReceiver::kThreadName);
  char got[5] = {};
  size_t read = 0;
  EXPECT_EQ(B("control")->ReadWithTimeout(got, 5, &read, &error, 5, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(std::string(got, 5), "hello");
}

// Holds the pump thread inside its first read event (the one at the open) until
// released (or its bound).
class PumpHold : public sigslot::has_slots<> {
 public:
  void OnReadEvent(QVJingleDataChannel*) {
    if (held_.exchange(true)) return;
    holding.Set();
    release.Wait(kLongWaitMs);
  }
  talk_base::Event holding{true, false};
  talk_base::Event release{true, false};

 private:
  std::atomic<bool> held_{false};
};

// The peer's end reaches a reader through the stream while the pump has not yet
// handled the close event (here: the pump is held). From the read that reports
// the end on, writes fail with the peer's close, not queue for a stream that is gone.
TEST_F(JingleChannelTest, OnceAReadReportsThePeersEndWritesFailEvenBeforeThePumpHearsOfIt) {
  PumpHold hold;
  b_["control"] = Make(engine_b_.get(), "control");
  b_["control"]->SignalReadEvent.connect(sigc::mem_fun(hold, &PumpHold::OnReadEvent));
  ConnectChannels({"control"});
  QVJingleDataChannel* b = B("control");
  struct Release {
    PumpHold* hold;
    ~Release() { hold->release.Set(); }
  } release{&hold};
  ASSERT_TRUE(hold.holding.Wait(kLongWaitMs)) << "no read event";
  pair_->Terminate(pair_->initiator(), "success");
  // Push mode: each read takes what is there now; nothing, then the end.
  size_t read = 0;
  int error = 0;
  StreamResult r = talk_base::SR_BLOCK;
  ASSERT_TRUE(WaitUntil([&] {
    char buffer[10];
    r = b->ReadWithTimeout(buffer, sizeof(buffer), &read, &error, 0, 1000);
    return r != talk_base::SR_BLOCK;
  })) << "the stream never ended";
  EXPECT_EQ(r, talk_base::SR_EOS);
  EXPECT_EQ(error, kQVStreamErrorPeerClosed);
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(b->peer_closed());
  size_t written = 0;
  EXPECT_EQ(b->WriteWithTimeout("z", 1, &written, &error, 1, 0), talk_base::SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorPeerClosed);
  char* buffer = static_cast<char*>(std::malloc(1));
  ASSERT_NE(buffer, nullptr);
  buffer[0] = 'z';
  const int32_t sent = b->Send(buffer, 1);
  if (sent == -1) std::free(buffer);  // refused: still ours
  EXPECT_EQ(sent, -1);
  // Released, the pump handles the close: the channel goes as before.
  hold.release.Set();
  EXPECT_TRUE(WaitUntil([&] { return engine_b_->destroyed_count() == 1; }));
}

TEST_F(JingleChannelTest, ReadTimesOutWithBlockAndHeld) {
  ConnectChannels({"control"});
  // Three bytes arrive, the rest never does.
  size_t written = 0;
  int error = 0;
  ASSERT_EQ(A("control")->WriteWithTimeout("abc", 3, &written, &error, 5, 0), talk_base::SR_SUCCESS);
  char got[10];
  size_t read = 0;
  // Once "a" is there, so is the rest of that one small write.
  ASSERT_EQ(B("control")->ReadWithTimeout(got, 1, &read, &error, 5, 0), talk_base::SR_SUCCESS);
  Stopwatch watch;
  EXPECT_EQ(B("control")->ReadWithTimeout(got, sizeof(got), &read, &error, 0, 300000), talk_base::SR_BLOCK);
  EXPECT_GE(watch.ElapsedMs(), 290);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(std::string(got, 2), "bc");

  // (0, 0) waits the SetTimeout value.
  B("control")->SetTimeout(1);
  watch.Restart();
  EXPECT_EQ(B("control")->ReadWithTimeout(got, 1, &read, &error, 0, 0), talk_base::SR_BLOCK);
  EXPECT_GE(watch.ElapsedMs(), 990);
}

TEST_F(JingleChannelTest, ReadOfLengthZeroConsumesNothing) {
  ConnectChannels({"control"});
  size_t written = 0;
  int error = 0;
  ASSERT_EQ(A("control")->WriteWithTimeout("x", 1, &written, &error, 5, 0), talk_base::SR_SUCCESS);
  char got = 0;
  size_t read = 7;
  EXPECT_EQ(B("control")->ReadWithTimeout(&got, 0, &read, &error, 0, 100000), talk_base::SR_SUCCESS);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(B("control")->ReadWithTimeout(&got, 1, &read, &error, 5, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(got, 'x');
}

TEST_F(JingleChannelTest, PeerTerminateWakesABlockedReaderWithEndOfStream) {
  ConnectChannels({"control"});
  size_t written = 0;
  int error = 0;
  ASSERT_EQ(A("control")->WriteWithTimeout("ab", 2, &written, &error, 5, 0), talk_base::SR_SUCCESS);
  QVJingleDataChannel* b = B("control");
  BoundedCall reader([b] {
    Transfer t;
    char got[10];
    // Only the peer's end may end it before its bound (beyond the call's deadline).
    t.result = b->ReadWithTimeout(got, sizeof(got), &t.count, &t.error, kBlockedSeconds, 0);
    return t;
  });
  // The peer ends the session once the read has the two bytes and waits for more.
  size_t moved = 0;
  EXPECT_TRUE(WaitUntil([&] { return b->ReadWaits(&moved) && moved == 2; }))
      << "the read never waited with the two bytes (it has " << moved << ")";
  pair_->Terminate(pair_->initiator(), "success");
  const Transfer read = reader.Get();
  EXPECT_EQ(read.result, talk_base::SR_EOS);
  EXPECT_EQ(read.error, kQVStreamErrorPeerClosed);
  EXPECT_EQ(read.count, 2u);
  EXPECT_EQ(pair_->TerminateReason(pair_->receiver()), "success");
  // Writes now fail with the peer's close; the close message reached the engine.
  EXPECT_EQ(B("control")->WriteWithTimeout("z", 1, &written, &error, 1, 0), talk_base::SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorPeerClosed);
  EXPECT_TRUE(WaitUntil([&] { return engine_b_->destroyed_count() == 1; }));
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

TEST_F(JingleChannelTest, StalledReaderHoldsTheWriterBackAndLosesNothing) {
  ConnectChannels({"control"});
  QVJingleDataChannel* writer = A("control");
  constexpr size_t kChunk = 64 * 1024;
  size_t offset = 0;
  // The reader reads nothing: the queue, PseudoTCP and the receive buffer fill.
  ASSERT_TRUE(WriteUntilHeld(writer, &offset)) << "the writer was never held back";
  // Send, which never waits, refuses once the queue is full and leaves the buffer to
  // its caller; what it takes while room is freed continues the pattern.
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    const std::vector<char> bytes = PatternBytes(offset, kChunk);
    char* buffer = static_cast<char*>(std::malloc(kChunk));
    std::memcpy(buffer, bytes.data(), kChunk);
    if (writer->Send(buffer, static_cast<int32_t>(kChunk)) == -1) {
      std::free(buffer);
      refused = true;
    } else {
      offset += kChunk;
    }
  }
  EXPECT_TRUE(refused);
  // Held back, the transport does not spin.
  const double cpu_before = CpuSeconds();
  talk_base::Thread::SleepMs(1000);
  EXPECT_LT(CpuSeconds() - cpu_before, 0.6);

  // Once the reader reads again every byte arrives in order, none twice.
  std::vector<char> got(offset);
  size_t read = 0;
  int error = 0;
  ASSERT_TRUE(ReadInPieces(B("control"), got.data(), offset));
  EXPECT_TRUE(got == PatternBytes(0, offset));
  char extra;
  EXPECT_EQ(B("control")->ReadWithTimeout(&extra, 1, &read, &error, 0, 300000), talk_base::SR_BLOCK);
  // And the writer goes on.
  const std::vector<char> more = PatternBytes(offset, kChunk);
  size_t written = 0;
  EXPECT_EQ(writer->WriteWithTimeout(more.data(), kChunk, &written, &error, 10, 0), talk_base::SR_SUCCESS);
  got.assign(kChunk, 0);
  ASSERT_EQ(B("control")->ReadWithTimeout(got.data(), kChunk, &read, &error, 10, 0), talk_base::SR_SUCCESS);
  EXPECT_TRUE(got == more);
}

TEST_F(JingleChannelTest, WritesWithoutAStreamFailAtOnce) {
  QVJingleDataChannel* unconnected = Make(engine_a_.get(), "control");
  size_t written = 9;
  int error = 0;
  Stopwatch watch;
  EXPECT_EQ(unconnected->WriteWithTimeout("x", 1, &written, &error, 5, 0), talk_base::SR_ERROR);
  EXPECT_EQ(error, ENOTCONN);
  EXPECT_EQ(written, 0u);
  char got;
  size_t read = 0;
  EXPECT_EQ(unconnected->ReadWithTimeout(&got, 1, &read, &error, 5, 0), talk_base::SR_ERROR);
  EXPECT_LT(watch.ElapsedMs(), 1000);

  // "data" stays off the wire: its Connect is refused and it stays without stream.
  ConnectChannels({"control", "data"}, {"data"});
  watch.Restart();
  EXPECT_EQ(A("data")->WriteWithTimeout("x", 1, &written, &error, 5, 0), talk_base::SR_ERROR);
  EXPECT_EQ(error, ENOTCONN);
  EXPECT_LT(watch.ElapsedMs(), 1000);
}

TEST_F(JingleChannelTest, StopWakesBlockedReaderAndWriterAndEndsThePump) {
  ConnectChannels({"control"});
  QVJingleDataChannel* b = B("control");
  // A reads nothing and sends nothing: b's reader waits, and so does its writer once
  // the way to A is full.
  size_t offset = 0;
  ASSERT_TRUE(WriteUntilHeld(b, &offset)) << "the writer was never held back";
  EXPECT_EQ(CountThreadsNamed(qvjingle::StreamSenderReceiver::kThreadName), 2);
  // Both wait beyond the calls' deadlines: only the stop ends them in time.
  BoundedCall reader([b] {
    Transfer t;
    char got[4];
    t.result = b->ReadWithTimeout(got, sizeof(got), &t.count, &t.error, kBlockedSeconds, 0);
    return t;
  });
  BoundedCall writer([b] {
    // Room that PseudoTCP still frees is taken until a write has to wait.
    const std::vector<char> bytes(64 * 1024, 'w');
    Transfer t;
    for (int i = 0; i < 200; ++i) {
      t.result = b->WriteWithTimeout(bytes.data(), bytes.size(), &t.count, &t.error, kBlockedSeconds, 0);
      if (t.result != talk_base::SR_SUCCESS) break;
    }
    return t;
  });
  // Stopped once both wait: a transfer that begins stopped fails at once.
  EXPECT_TRUE(WaitUntil([&] { return b->ReadWaits() && b->WriteWaits(); }))
      << "read waits " << b->ReadWaits() << ", write waits " << b->WriteWaits();
  Stopwatch watch;
  engine_b_->DestroyChannel(b);
  const Transfer read = reader.Get();
  const Transfer write = writer.Get();
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_EQ(read.result, talk_base::SR_ERROR);
  EXPECT_EQ(read.error, kQVStreamErrorClosed);
  EXPECT_EQ(write.result, talk_base::SR_ERROR);
  EXPECT_EQ(write.error, kQVStreamErrorClosed);
  // Its pump has ended (the test still holds the channel).
  EXPECT_EQ(CountThreadsNamed(qvjingle::StreamSenderReceiver::kThreadName), 1);
  size_t written = 0;
  int error = 0;
  EXPECT_EQ(b->WriteWithTimeout("x", 1, &written, &error, 1, 0), talk_base::SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorClosed);
}

TEST_F(JingleChannelTest, NoPumpThreadIsLeftAfterDestruction) {
  ConnectChannels({"control", "rvideo", "data"});
  EXPECT_EQ(CountThreadsNamed(qvjingle::StreamSenderReceiver::kThreadName), 6);
  engine_a_.reset();
  engine_b_.reset();
  for (auto* channel : held_) channel->Release();
  held_.clear();
  EXPECT_EQ(CountThreadsNamed(qvjingle::StreamSenderReceiver::kThreadName), 0);
}

}  // namespace
}  // namespace qvtest

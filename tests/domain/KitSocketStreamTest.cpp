// The kit's socket streams over real socketpairs and loopback TCP: what later tests
// rely on when they use them as peers.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "support/kit/KitTime.h"
#include "support/kit/LoopbackListener.h"
#include "support/kit/SocketStream.h"
#include "support/ScopedJoin.h"

namespace {

using qvtest::kLongWaitMs;
using qvtest::kLongWaitSeconds;
using qvtest::SocketStream;
using qvtest::Stopwatch;
using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;

// The two kinds of connection; each TEST_P below runs once on either, so both must behave alike.
enum class Transport { kSocketPair, kLoopbackTcp };

// Gives each test a fresh connected pair. Tests act on the near end and use the far end as its
// peer.
class SocketStreamTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    pair_ = GetParam() == Transport::kSocketPair ? SocketStream::CreateSocketPair()
                                                 : SocketStream::CreateTcpPair();
    // A fatal failure in SetUp keeps the test body from running, so near() and far() never
    // dereference a null end there.
    ASSERT_TRUE(pair_.first && pair_.second);
  }
  // Both accessors dereference the pair, so they must not be used once a test has reset or
  // released that end.
  SocketStream& near() { return *pair_.first; }
  SocketStream& far() { return *pair_.second; }

  SocketStream::Pair pair_;
};

TEST_P(SocketStreamTest, WholeMessageArrives) {
  const std::string message = "QVMsg payload";
  size_t written = 0;
  // The message is small enough for the socket's buffer, so one thread can write first and read
  // afterwards.
  ASSERT_EQ(far().WriteWithTimeout(message.data(), message.size(), &written, nullptr, 1, 0),
            SR_SUCCESS);
  EXPECT_EQ(written, message.size());
  std::string got(message.size(), '\0');
  size_t read = 0;
  int error = -7;
  EXPECT_EQ(near().ReadWithTimeout(got.data(), got.size(), &read, &error, kLongWaitSeconds, 0),
            SR_SUCCESS);
  EXPECT_EQ(read, message.size());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(got, message);
}

TEST_P(SocketStreamTest, SilentPeerTimesOutAfterTheGivenTime) {
  char buffer[6];
  // Starts at 99 to prove that a timed-out read sets the count to 0.
  size_t read = 99;
  int error = 0;
  Stopwatch watch;
  // 100000 microseconds are 100 ms. The lower bound of 99 allows for whole milliseconds; the upper
  // one is wide so that a busy machine does not fail the test.
  EXPECT_EQ(near().ReadWithTimeout(buffer, sizeof(buffer), &read, &error, 0, 100000), SR_BLOCK);
  const int64_t elapsed = watch.ElapsedMs();
  EXPECT_GE(elapsed, 99);
  EXPECT_LT(elapsed, kLongWaitMs);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(error, kQVStreamErrorHeld);
}

TEST_P(SocketStreamTest, ZeroTimeoutMeansTheStreamsDefault) {
  // Seconds and microseconds both 0 select this default instead of an immediate return, so the
  // read below waits about 60 ms.
  near().SetDefaultTimeoutMs(60);
  char byte;
  Stopwatch watch;
  EXPECT_EQ(near().ReadWithTimeout(&byte, 1, nullptr, nullptr, 0, 0), SR_BLOCK);
  EXPECT_GE(watch.ElapsedMs(), 59);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
}

// A message cut off by the peer's close ends the read with what came, not a hang.
TEST_P(SocketStreamTest, ShortReadThenCloseMidMessageEndsTheRead) {
  // The length is passed explicitly because the data starts with a zero byte. Three bytes are half
  // of the six that the reader wants.
  ASSERT_EQ(far().WriteWithTimeout("\x00\x02\x02", 3, nullptr, nullptr, 1, 0), SR_SUCCESS);
  far().Close();
  char header[6];
  size_t read = 0;
  Stopwatch watch;
  const auto result =
      near().ReadWithTimeout(header, sizeof(header), &read, nullptr, kLongWaitSeconds, 0);
  // Either ending is accepted; what matters is that the three bytes are reported and the long wait
  // is not used up.
  EXPECT_TRUE(result == SR_EOS || result == SR_ERROR) << result;
  EXPECT_EQ(read, 3u);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  // ReadAll with an unlimited budget does not spin on the closed peer either.
  EXPECT_NE(near().ReadAll(header, sizeof(header), &read, nullptr, 0, kLongWaitSeconds, 0),
            SR_SUCCESS);
  // The three bytes went to the read before, so nothing is left and the count must be reset from
  // 3.
  EXPECT_EQ(read, 0u);
}

TEST_P(SocketStreamTest, PiecesWithPausesAreJoined) {
  std::thread writer([this] {
    for (const char* piece : {"ab", "cd", "ef"}) {
      far().WriteWithTimeout(piece, 2, nullptr, nullptr, 1, 0);
      // The pauses make it likely that the reader finds only part of its six bytes and has to wait
      // again.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  char got[6];
  size_t read = 0;
  // An EXPECT does not leave the test, so the join below is reached even when the read fails.
  EXPECT_EQ(near().ReadAll(got, sizeof(got), &read, nullptr, 3, kLongWaitSeconds, 0), SR_SUCCESS);
  writer.join();
  EXPECT_EQ(std::string(got, sizeof(got)), "abcdef");
}

TEST_P(SocketStreamTest, CloseWakesAReaderWithoutTimeLimit) {
  talk_base::Event started(false, false);
  std::atomic<int> result{-1};
  int error = 0;
  std::thread reader([&] {
    char byte;
    started.Set();
    result = near().ReadWithTimeout(&byte, 1, nullptr, &error, -1, 0);
  });
  // Frees and joins the reader if the ASSERT below leaves the test early. Without the Close, a
  // read with no time limit could keep the join waiting forever.
  const qvtest::ScopedJoin reader_join(reader, [&] { near().Close(); });
  ASSERT_TRUE(started.Wait(kLongWaitMs));
  near().Close();  // before or during the wait: either way it ends
  reader.join();
  // The side that closes gets SR_ERROR with the closed code, while its peer, checked last, sees an
  // orderly SR_EOS.
  EXPECT_EQ(result.load(), SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorClosed);
  EXPECT_EQ(near().GetState(), talk_base::SS_CLOSED);
  // The peer sees the end of the stream.
  char byte;
  EXPECT_EQ(far().ReadWithTimeout(&byte, 1, nullptr, nullptr, kLongWaitSeconds, 0), SR_EOS);
}

TEST_P(SocketStreamTest, WakeUpEndsAWaitWithBlock) {
  talk_base::Event started(false, false);
  std::atomic<int> result{-1};
  std::thread reader([&] {
    char byte;
    started.Set();
    result = near().ReadWithTimeout(&byte, 1, nullptr, nullptr, -1, 0);
  });
  const qvtest::ScopedJoin reader_join(reader, [&] { near().Close(); });
  ASSERT_TRUE(started.Wait(kLongWaitMs));
  near().WakeUp();  // a wake before the wait ends the next wait at once
  reader.join();
  // A wake ends only the wait and reports SR_BLOCK, where Close would report SR_ERROR.
  EXPECT_EQ(result.load(), SR_BLOCK);
}

TEST_P(SocketStreamTest, HeldStreamAnswersBlockUntilContinue) {
  // The byte is sent before the hold, so the SR_BLOCK below comes from the hold and not from a
  // lack of data.
  ASSERT_EQ(far().WriteWithTimeout("z", 1, nullptr, nullptr, 1, 0), SR_SUCCESS);
  ASSERT_TRUE(near().HoldOn());
  char byte;
  int error = 0;
  EXPECT_EQ(near().ReadWithTimeout(&byte, 1, nullptr, &error, kLongWaitSeconds, 0), SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  // A hold also ends ReadAll, even with a budget of 0; it must not keep retrying until Continue.
  EXPECT_EQ(near().ReadAll(&byte, 1, nullptr, nullptr, 0, kLongWaitSeconds, 0), SR_BLOCK);
  near().Continue();
  // The byte sent before the hold was kept and is delivered now.
  EXPECT_EQ(near().ReadWithTimeout(&byte, 1, nullptr, &error, kLongWaitSeconds, 0), SR_SUCCESS);
  EXPECT_EQ(byte, 'z');
}

TEST_P(SocketStreamTest, ReadAllGivesUpAfterItsBudget) {
  char buffer[4];
  int error = 0;
  Stopwatch watch;
  // The budget counts waits that time out: two of 30 ms each make 60 ms, checked as at least 59,
  // and then the read fails with its own error code.
  EXPECT_EQ(near().ReadAll(buffer, sizeof(buffer), nullptr, &error, 2, 0, 30000), SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorOverBudget);
  EXPECT_GE(watch.ElapsedMs(), 59);
  // With a budget of 0 there is nothing to exceed, so the timeout comes back as a plain SR_BLOCK.
  EXPECT_EQ(near().ReadAll(buffer, sizeof(buffer), nullptr, &error, 0, 0, 1000), SR_BLOCK);
}

TEST_P(SocketStreamTest, WriteToAPeerThatDoesNotReadTimesOut) {
  // 32 MiB is meant to be far more than the socket buffers take, so the write gets part of it out
  // and then stalls. The count must tell how much went.
  const std::vector<char> big(32 << 20, 'x');
  size_t written = 0;
  int error = 0;
  Stopwatch watch;
  EXPECT_EQ(near().WriteWithTimeout(big.data(), big.size(), &written, &error, 0, 100000),
            SR_BLOCK);
  EXPECT_GE(watch.ElapsedMs(), 99);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  EXPECT_EQ(error, kQVStreamErrorHeld);
}

TEST_P(SocketStreamTest, WriteToAClosedPeerFails) {
  // Destroys the far end for good; far() must not be called after this.
  pair_.second.reset();
  std::string chunk(4096, 'y');
  talk_base::StreamResult result = SR_SUCCESS;
  int error = 0;
  // The first writes may still land in the socket's buffer; a reset follows soon.
  for (int i = 0; i < 1000 && result == SR_SUCCESS; ++i) {
    // Up to 1000 chunks of 4096 bytes, about 4 MB, give the failure time to show, and the cap
    // keeps the loop finite.
    result = near().WriteWithTimeout(chunk.data(), chunk.size(), nullptr, &error, 1, 0);
  }
  EXPECT_EQ(result, SR_ERROR);
  // Which of the two codes comes depends on the transport and the timing. Getting here at all also
  // requires that the write raises no fatal SIGPIPE.
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

TEST_P(SocketStreamTest, ReadEventsAnnounceDataAndClose) {
  std::string received;
  talk_base::Event got_data(false, false);
  talk_base::Event got_close(false, false);
  // The handler runs on another thread, since this one blocks in Wait below. It is connected
  // before events start, so that none is missed.
  near().SignalEvent.connect([&](talk_base::StreamInterface* stream, int events, int) {
    if (events & talk_base::SE_READ) {
      char buffer[64];
      size_t read = 0;
      // Reads until nothing is left, because data left unread is not announced again by itself.
      while (stream->Read(buffer, sizeof(buffer), &read, nullptr) == SR_SUCCESS) {
        received.append(buffer, read);
      }
      // TCP may deliver the word in parts, so the event is set only once the collected text is
      // complete.
      if (received == "hello") got_data.Set();
    }
    if (events & talk_base::SE_CLOSE) got_close.Set();
  });
  near().StartReadEvents();
  ASSERT_EQ(far().WriteWithTimeout("hello", 5, nullptr, nullptr, 1, 0), SR_SUCCESS);
  ASSERT_TRUE(got_data.Wait(kLongWaitMs));
  far().Close();
  ASSERT_TRUE(got_close.Wait(kLongWaitMs));
  // Events are stopped before the text is compared and before the locals captured by the handler
  // go out of scope; the stream itself outlives them in the fixture.
  near().StopReadEvents();
  EXPECT_EQ(received, "hello");
}

// A handler that reads nothing is not called over and over; a later read re-arms.
TEST_P(SocketStreamTest, UnreadDataIsAnnouncedOnce) {
  std::atomic<int> events{0};
  talk_base::Event first(false, false);
  near().SignalEvent.connect([&](talk_base::StreamInterface*, int, int) {
    ++events;
    first.Set();
  });
  near().StartReadEvents();
  ASSERT_EQ(far().WriteWithTimeout("ab", 2, nullptr, nullptr, 1, 0), SR_SUCCESS);
  ASSERT_TRUE(first.Wait(kLongWaitMs));
  char byte;
  // Takes one of the two bytes. That re-arms the announcement, and the byte still waiting causes
  // the second event.
  EXPECT_EQ(near().ReadWithTimeout(&byte, 1, nullptr, nullptr, 1, 0), SR_SUCCESS);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return events.load() >= 2; }));
  near().StopReadEvents();
  // Checked after events have stopped, so the count can no longer change: one call for the arrival
  // and one after the read.
  EXPECT_EQ(events.load(), 2);
}

TEST_P(SocketStreamTest, HandlerMayDeleteItsStream) {
  talk_base::Event deleted(false, false);
  // Ownership leaves the pair because the handler deletes the stream; otherwise the fixture would
  // delete it a second time. near() must not be used from here on.
  SocketStream* stream = pair_.first.release();
  stream->SetOnDestroyed([&] { deleted.Set(); });
  stream->SignalEvent.connect([stream](talk_base::StreamInterface*, int events, int) {
    // The delete happens while the stream is still emitting its own signal, so the emission must
    // not touch the stream after the handler returns.
    if (events & talk_base::SE_CLOSE) delete stream;
  });
  stream->StartReadEvents();
  far().Close();
  // Also keeps the local event alive until the stream's destruction has been reported.
  EXPECT_TRUE(deleted.Wait(kLongWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Transports, SocketStreamTest,
                         ::testing::Values(Transport::kSocketPair, Transport::kLoopbackTcp),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           // These names end up in the test names in place of an index; gtest
                           // allows only letters, digits and underscores in them.
                           return info.param == Transport::kSocketPair ? "SocketPair"
                                                                       : "LoopbackTcp";
                         });

TEST(LoopbackTest, OnlyLoopbackAddressesAreReached) {
  int error = 0;
  // An address outside loopback is refused with EINVAL, so a test cannot reach a real network by
  // mistake.
  EXPECT_EQ(SocketStream::ConnectLoopback("10.0.0.1", 6618, 100, &error), nullptr);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(SocketStream::ConnectLoopback("not-an-ip", 6618, 100, &error), nullptr);
  // Port 0 cannot be connected to, so it fails even on a loopback address.
  EXPECT_EQ(SocketStream::ConnectLoopback("127.0.0.1", 0, 100, &error), nullptr);
}

TEST(LoopbackTest, ClosedListenerRefusesAndAcceptTimesOut) {
  qvtest::LoopbackListener listener;
  ASSERT_TRUE(listener.IsListening());
  EXPECT_EQ(listener.Address().ToString(), "127.0.0.1:" + std::to_string(listener.Port()));
  Stopwatch watch;
  EXPECT_EQ(listener.Accept(50), nullptr);
  EXPECT_GE(watch.ElapsedMs(), 49);

  // The port is noted while the listener is open, to try the same one again after Close.
  const int port = listener.Port();
  listener.Close();
  // A closed listener returns null whatever wait is given.
  EXPECT_EQ(listener.Accept(kLongWaitMs), nullptr);
  int error = 0;
  EXPECT_EQ(SocketStream::ConnectLoopback("127.0.0.1", port, kLongWaitMs, &error), nullptr);
  // Only a nonzero code is required, since the exact one is left to the system.
  EXPECT_NE(error, 0);
}

}  // namespace

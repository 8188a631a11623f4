// The remote-input reader across a socket pair: records decoded by kind (split
// writes, a kind that is dropped), its ends (a hold, a peer that closes inside a
// record, Stop waking an idle read), and the calls that start nothing. Every Stop
// is bounded: one that does not return fails its test, and closing the channel
// then ends the read it waits for, so the test goes on to its end.
#include "features/QVHIDEventProcessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Sigslot.h"
#include "features/HIDEvent.h"
#include "features/HIDInputHandlerMac.h"
#include "features/MacDisplays.h"
#include "features/FeatureTestRecords.h"
#include "support/ReturnsWithin.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/kit/SocketStream.h"
#include "support/platform/RecordingInputInjector.h"
#include "wire/WireFields.h"

namespace hid_event_processor_test {

using qvtest::kLongWaitMs;
using qvtest::RecordBytes;
using qvtest::Send;
using qvtest::LogCapture;
using qvtest::SocketStream;

// Keeps what the processor's signals carried, one line each.
class SignalRecorder : public sigslot::has_slots<> {
 public:
  // Connecting here, before a test calls Start, means that no record can be signalled before the
  // recorder listens.
  explicit SignalRecorder(QVHIDEventProcessor* processor) {
    processor->SignalMouseEvent.connect(sigc::mem_fun(*this, &SignalRecorder::OnMouse));
    processor->SignalKeyboardEvent.connect(sigc::mem_fun(*this, &SignalRecorder::OnKeyboard));
    processor->SignalRCEvent.connect(sigc::mem_fun(*this, &SignalRecorder::OnRC));
  }

  // Waits on a predicate over the stored lines, so records that came before the call count too. It
  // returns true at n or more lines and false once the long wait runs out; a test that needs an
  // exact number compares Lines() afterwards.
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs),
                             [&] { return lines_.size() >= n; });
  }
  // Returns a copy made under the lock, so a test can compare it while the reader's thread may
  // still be appending.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void OnMouse(int a, int x, int y) { Add("mouse", a, x, y); }
  void OnKeyboard(int a, int s) { Add("keyboard", a, s); }
  void OnRC(int a, int x, int y) { Add("rc", a, x, y); }
  // Joins the name and the values with single spaces: Add("mouse", 0, 100, 50) stores "mouse 0 100
  // 50". The line is built before the lock is taken, and the waiter is notified after the line is
  // in place.
  template <class... Ints>
  void Add(const char* what, Ints... values) {
    std::string line = what;
    ((line += " " + std::to_string(values)), ...);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

// Stops |processor| within the long wait; past it |channel| (if any) is closed,
// which ends a read in progress, and the answer is false.
bool StopsInTime(QVHIDEventProcessor& processor, SocketStream* channel) {
  return qvtest::ReturnsWithin(
      kLongWaitMs, [&processor] { processor.Stop(); },
      [channel] {
        if (channel != nullptr) channel->Close();
      });
}

class HIDEventProcessorTest : public ::testing::Test {
 protected:
  // Mode 0 and a channel are what the reader needs to run. Start is left to each test, so a test
  // can connect more slots or try another channel first.
  void SetUp() override {
    pair_ = SocketStream::CreateSocketPair();
    ASSERT_NE(pair_.first, nullptr);
    ASSERT_TRUE(processor_.SetMode(0));
    ASSERT_TRUE(processor_.SetChannel(pair_.first.get()));
  }
  // Runs after a failed ASSERT as well, so the reader is stopped before the members it uses are
  // destroyed. Several tests have already stopped it by then, so this relies on a repeated Stop
  // returning.
  void TearDown() override { EXPECT_TRUE(StopsInTime(processor_, near())); }

  // The processor reads the near end; the test plays the peer by writing to the far one.
  SocketStream* near() { return pair_.first.get(); }
  SocketStream* far() { return pair_.second.get(); }

  // Declaration order matters. Members are destroyed in reverse, so the recorder goes before the
  // processor it is connected to, the processor before the channel it was given as a raw pointer,
  // and the log capture last.
  LogCapture log_{talk_base::LS_INFO, true};
  SocketStream::Pair pair_;
  QVHIDEventProcessor processor_;
  SignalRecorder recorder_{&processor_};
};

TEST(HIDEventTest, DecodesFiveLittleEndianIntegersAndChecksTheLength) {
  // Lowest byte first: 0x1E, 0x01, 0, 0 is 0x11E; four 0xFF bytes are -1; 0x80 in the last byte
  // sets only the sign bit, which is INT_MIN.
  const uint8_t bytes[HIDEvent::kSize] = {0x02, 0, 0, 0, 0x08, 0, 0, 0, 0x1E, 0x01, 0, 0,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80};
  HIDEvent event;
  ASSERT_TRUE(HIDEvent::Decode(bytes, sizeof(bytes), &event));
  EXPECT_EQ(event.kind, 2);
  EXPECT_EQ(event.param1, 8);
  EXPECT_EQ(event.param2, 0x11E);
  EXPECT_EQ(event.param3, -1);
  EXPECT_EQ(event.param4, INT_MIN);
  HIDEvent untouched;
  EXPECT_FALSE(HIDEvent::Decode(bytes, HIDEvent::kSize - 1, &untouched));
  // The kind would be 2 if the refused decode had written to the event.
  EXPECT_EQ(untouched.kind, 0);
}

TEST_F(HIDEventProcessorTest, EmitsOneSignalPerRecordByKindAndDropsOtherKinds) {
  processor_.Start();
  // RecordBytes takes the kind and then the four parameters. Mouse and rc signals carry the first,
  // third and fourth, so the 99 here and the 77 below must not appear in the lines; keyboard
  // signals carry the first two.
  ASSERT_TRUE(Send(far(), RecordBytes(1, 0, 99, 100, 50)));
  ASSERT_TRUE(Send(far(), RecordBytes(4, 1, 2, 3, 4)));  // read and dropped
  // A record that arrives in two pieces is read whole.
  const std::vector<uint8_t> key = RecordBytes(2, 8, 30, 0, 0);
  // Seven bytes end inside the second integer, so the reader has to keep a partial field until the
  // rest arrives.
  ASSERT_TRUE(Send(far(), {key.begin(), key.begin() + 7}));
  ASSERT_TRUE(Send(far(), {key.begin() + 7, key.end()}));
  ASSERT_TRUE(Send(far(), RecordBytes(3, 0, 77, 10, -5)));
  ASSERT_TRUE(recorder_.WaitForCount(3));
  ASSERT_TRUE(StopsInTime(processor_, near()));
  EXPECT_EQ(recorder_.Lines(),
            (std::vector<std::string>{"mouse 0 100 50", "keyboard 8 30", "rc 0 10 -5"}));
  EXPECT_EQ(log_.Count("Start receive HID event!"), 1);
  // Four records are logged but three are signalled: the one of kind 4 is received before it is
  // dropped.
  EXPECT_EQ(log_.Count("Run:  Receive HID event from peer"), 4);
  EXPECT_EQ(log_.Count("HID receiver work done!!!"), 1);
}

TEST_F(HIDEventProcessorTest, AHeldChannelEndsTheThreadForGood) {
  processor_.Start();
  ASSERT_TRUE(Send(far(), RecordBytes(2, 8, 30, 0, 0)));
  ASSERT_TRUE(recorder_.WaitForCount(1));
  ASSERT_TRUE(near()->HoldOn());
  // The hold is lifted only once the thread has logged its end; otherwise a reader still running
  // could take the late record.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return log_.Contains("HID receiver work done!!!"); }));
  EXPECT_EQ(log_.Count("HID processor needs to quit because of channel hold-on"), 1);
  near()->Continue();
  // After the hold nothing reads the channel: the record stays for the test.
  const std::vector<uint8_t> late = RecordBytes(2, 9, 30, 0, 0);
  ASSERT_TRUE(Send(far(), late));
  std::vector<uint8_t> got(HIDEvent::kSize);
  size_t read = 0;
  int error = 0;
  ASSERT_EQ(near()->ReadWithTimeout(got.data(), got.size(), &read, &error,
                                    qvtest::kLongWaitSeconds, 0),
            talk_base::SR_SUCCESS);
  EXPECT_EQ(got, late);
  ASSERT_TRUE(StopsInTime(processor_, near()));
  EXPECT_EQ(recorder_.Lines().size(), 1u);
}

TEST_F(HIDEventProcessorTest, APeerThatClosesInsideARecordEndsTheThreadWithoutASignal) {
  processor_.Start();
  const std::vector<uint8_t> record = RecordBytes(1, 0, 0, 100, 50);
  ASSERT_TRUE(Send(far(), {record.begin(), record.begin() + 7}));
  far()->Close();
  ASSERT_TRUE(qvtest::WaitUntil([&] { return log_.Contains("HID receiver work done!!!"); }));
  EXPECT_EQ(log_.Count("closed by the peer (7 bytes of a record)"), 1);
  // The receive line counts whole records, so seven bytes leave it at zero.
  EXPECT_EQ(log_.Count("Run:  Receive HID event from peer"), 0);
  EXPECT_TRUE(recorder_.Lines().empty());
}

TEST_F(HIDEventProcessorTest, StopWakesAnIdleReadAndReportsNoHold) {
  processor_.Start();
  // Waits until the thread has begun, so that Stop meets a running reader and not one still
  // starting.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return log_.Contains("Start receive HID event!"); }));
  ASSERT_TRUE(StopsInTime(processor_, near()));
  EXPECT_EQ(log_.Count("HID receiver work done!!!"), 1);
  // The hold test's message contains this text, so zero shows that the thread ended by the Stop
  // path.
  EXPECT_EQ(log_.Count("hold-on"), 0);
  EXPECT_TRUE(StopsInTime(processor_, near()));  // twice is fine
}

TEST_F(HIDEventProcessorTest, ASecondChannelIsRefused) {
  SocketStream::Pair other = SocketStream::CreateSocketPair();
  // SetUp has already given the processor its channel. The refused one is destroyed with this
  // test's body, before TearDown stops the reader, so the processor must not keep it.
  EXPECT_FALSE(processor_.SetChannel(other.first.get()));
  processor_.Start();
  ASSERT_TRUE(Send(far(), RecordBytes(2, 8, 30, 0, 0)));
  ASSERT_TRUE(recorder_.WaitForCount(1));  // still reads the first one
}

// Wired as the desktop wires them: the handler's slots run on the reader's thread.
TEST_F(HIDEventProcessorTest, TheHandlerReplaysTheRecordsOnTheReadersThread) {
  auto injector = std::make_unique<qvtest::RecordingInputInjector>();
  // The handler takes ownership of the injector, so this pointer is good only while the handler
  // lives.
  qvtest::RecordingInputInjector* calls = injector.get();
  HIDInputHandlerMac handler(std::move(injector));
  auto displays = std::make_unique<MacDisplays>();
  displays->Init();
  // A display whose left edge is at 1440 shows that the offset is added: the mouse record's x of
  // 100 becomes 1540, while y stays 50.
  displays->Bounds = {1440, 0, 1920, 1080};
  handler.SetDisplays(std::move(displays));
  processor_.SignalMouseEvent.connect(sigc::mem_fun(handler, &HIDInputHandlerMac::OnMouseEvent));
  processor_.SignalKeyboardEvent.connect(
      sigc::mem_fun(handler, &HIDInputHandlerMac::OnKeyboardEvent));
  processor_.SignalRCEvent.connect(sigc::mem_fun(handler, &HIDInputHandlerMac::OnRCEvent));
  processor_.Start();
  ASSERT_TRUE(Send(far(), RecordBytes(1, 0, 0, 100, 50)));
  ASSERT_TRUE(Send(far(), RecordBytes(2, 8, 30, 0, 0)));
  ASSERT_TRUE(Send(far(), RecordBytes(3, 12, 0, 0, 0)));
  ASSERT_TRUE(recorder_.WaitForCount(3));
  // The recorder was connected before the handler, so its count can reach three while the handler
  // is still on the last record. Stopping first lets the calls be complete when compared, and
  // keeps the reader from signalling a handler that is destroyed at the end of this body.
  ASSERT_TRUE(StopsInTime(processor_, near()));
  // Three records give six calls: one move, one key down, and four for the rc record, which holds
  // key 56 down around a press and release of key 96.
  EXPECT_EQ(calls->Calls(),
            (std::vector<std::string>{"move 1540 50 moved", "key 0 down 0", "key 56 down 0",
                                      "key 96 down 0", "key 96 up 0", "key 56 up 0"}));
}

TEST(HIDEventProcessorStartTest, NoChannelOrANonZeroModeStartsNoReader) {
  LogCapture log(talk_base::LS_INFO, true);
  {
    QVHIDEventProcessor processor;
    processor.Start();  // no channel
    EXPECT_TRUE(StopsInTime(processor, nullptr));
  }
  // Declared outside the block so that the channel outlives the processor and can be probed
  // afterwards.
  SocketStream::Pair pair = SocketStream::CreateSocketPair();
  {
    QVHIDEventProcessor processor;
    // The mode and the channel are both accepted; it is Start that does nothing in mode 1.
    ASSERT_TRUE(processor.SetMode(1));
    ASSERT_TRUE(processor.SetChannel(pair.first.get()));
    processor.Start();
    EXPECT_TRUE(StopsInTime(processor, pair.first.get()));
  }
  EXPECT_EQ(log.Count("Start receive HID event!"), 0);
  // Nothing took the channel's bytes.
  EXPECT_TRUE(qvtest::RecordReachesTheChannel(pair.second.get(), pair.first.get()));
}

}  // namespace hid_event_processor_test

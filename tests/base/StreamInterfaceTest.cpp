/*
 * Checks the StreamInterface loops that turn short reads and writes into whole ones, its numeric
 * result and event codes, and event delivery on another thread. ScriptedStream stands in for a
 * real stream: both its Read and Write ask Grant for a byte count and answer with a preset result
 * when they get 0. The chunk size and limit thus decide how many turns WriteAll and ReadAll take
 * and how they end.
 */
#include "base/StreamInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "BaseTestUtil.h"

namespace talk_base {
namespace {

using test::kLongWaitMs;

// Moves at most |chunk| bytes per call; blocks (or ends) once |limit| bytes moved.
class ScriptedStream : public StreamInterface {
 public:
  ScriptedStream(size_t chunk, size_t limit, StreamResult at_limit)
      : chunk_(chunk), limit_(limit), at_limit_(at_limit) {}
  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override {
    const size_t n = Grant(len);
    // The byte count is left untouched here, so the calling loop must not rely on it when nothing
    // moved.
    if (n == 0) return at_limit_;
    std::memset(buffer, 'r', n);
    if (read) *read = n;
    return SR_SUCCESS;
  }
  StreamResult Write(const void* data, size_t len, size_t* written, int* error) override {
    const size_t n = Grant(len);
    if (n == 0) return at_limit_;
    sink.append(static_cast<const char*>(data), n);
    if (written) *written = n;
    return SR_SUCCESS;
  }
  void Close() override {}
  std::string sink;

 private:
  // Reads and writes share the one budget in moved_. With chunk 3 and limit 7, a request for 10 is
  // granted 3, then 3, then 1, then 0. moved_ never exceeds limit_, so the unsigned subtraction
  // cannot wrap.
  size_t Grant(size_t len) {
    const size_t n = std::min({len, chunk_, limit_ - moved_});
    moved_ += n;
    return n;
  }
  size_t chunk_;
  size_t limit_;
  StreamResult at_limit_;
  size_t moved_ = 0;
};

TEST(StreamInterfaceTest, ResultAndEventValuesAreTheSystemsNumbers) {
  EXPECT_EQ(SR_ERROR, 0);
  EXPECT_EQ(SR_SUCCESS, 1);
  EXPECT_EQ(SR_BLOCK, 2);
  EXPECT_EQ(SR_EOS, 3);
  EXPECT_EQ(SS_CLOSED, 0);
  EXPECT_EQ(SS_OPENING, 1);
  EXPECT_EQ(SS_OPEN, 2);
  // The four flags together fill the low four bits, so they can travel in one mask.
  EXPECT_EQ(SE_OPEN | SE_READ | SE_WRITE | SE_CLOSE, 15);
}

TEST(StreamInterfaceTest, WriteAllLoopsOverShortWritesAndStopsAtABlock) {
  ScriptedStream all(3, 100, SR_BLOCK);
  size_t written = 0;
  EXPECT_EQ(all.WriteAll("0123456789", 10, &written, nullptr), SR_SUCCESS);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(all.sink, "0123456789");

  ScriptedStream blocked(3, 7, SR_BLOCK);
  EXPECT_EQ(blocked.WriteAll("0123456789", 10, &written, nullptr), SR_BLOCK);
  EXPECT_EQ(written, 7u);
  EXPECT_EQ(blocked.sink, "0123456");
}

TEST(StreamInterfaceTest, ReadAllReportsEndOfStreamWithWhatArrived) {
  // Grants 4 and then 2, then ends short of the 10 asked for; the count must still report those 6
  // bytes.
  ScriptedStream stream(4, 6, SR_EOS);
  char buf[10];
  size_t read = 0;
  EXPECT_EQ(stream.ReadAll(buf, sizeof(buf), &read, nullptr), SR_EOS);
  EXPECT_EQ(read, 6u);
  ScriptedStream enough(4, 100, SR_EOS);
  EXPECT_EQ(enough.ReadAll(buf, sizeof(buf), &read, nullptr), SR_SUCCESS);
  EXPECT_EQ(read, 10u);
}

TEST(StreamInterfaceTest, SuccessWithoutProgressEndsTheLoopsAsBlocked) {
  ScriptedStream stalled(0, 100, SR_SUCCESS);  // Grants nothing, yet answers success.
  // A starting value other than 0 shows that the count is really written.
  size_t moved = 99;
  char buf[4];
  EXPECT_EQ(stalled.WriteAll("abcd", 4, &moved, nullptr), SR_BLOCK);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(stalled.ReadAll(buf, sizeof(buf), &moved, nullptr), SR_BLOCK);
  EXPECT_EQ(moved, 0u);
}

TEST(StreamInterfaceTest, PostEventEmitsOnTheNamedThread) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  ScriptedStream stream(1, 1, SR_BLOCK);
  class Receiver : public sigslot::has_slots<> {
   public:
    void OnEvent(StreamInterface* s, int events, int err) {
      on_thread = thread && thread->IsOwnThread();
      got_events = events;
      got_error = err;
      // Set comes last, so the test reads the fields after they are filled.
      done.Set();
    }
    Thread* thread = nullptr;
    bool on_thread = false;
    int got_events = 0;
    int got_error = 0;
    Event done{false, false};
  } receiver;
  receiver.thread = &thread;
  stream.SignalEvent.connect(sigc::mem_fun(receiver, &Receiver::OnEvent));
  stream.PostEvent(&thread, SE_READ | SE_CLOSE, 104);
  ASSERT_TRUE(receiver.done.Wait(kLongWaitMs));
  EXPECT_TRUE(receiver.on_thread);
  EXPECT_EQ(receiver.got_events, SE_READ | SE_CLOSE);
  EXPECT_EQ(receiver.got_error, 104);
  thread.Stop();
}

}  // namespace
}  // namespace talk_base

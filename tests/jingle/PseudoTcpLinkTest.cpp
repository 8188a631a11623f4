#include "jingle/PseudoTcpLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "JingleTestUtil.h"
#include "base/Event.h"
#include "support/kit/KitTime.h"

namespace qvtest {
namespace {

using qvjingle::ComponentSender;
using qvjingle::PseudoTcpLink;
constexpr size_t kDelivery = PseudoTcpLink::kMaxDelivery;
constexpr size_t kFilled = kDelivery + 2;

// The worker's and a reader's view of one link without libnice: the sender has no
// agent, the reattach request only counts (the transport would post it).
struct LinkUnderTest {
  LinkUnderTest() : link(std::make_shared<ComponentSender>(nullptr, 1, 1), 0) {
    link.SetReattachRequest([this] { ++reattaches; });
  }
  // Fills the ring (two deliveries) until a delivery and two bytes are in.
  void FillPastOneDelivery() {
    ASSERT_TRUE(link.Deliver(PatternBytes(0, kDelivery).data(), kDelivery));
    ASSERT_TRUE(link.Deliver("xy", 2));
  }
  // Reads up to |length| bytes; what was read.
  size_t ReadUpTo(size_t length) {
    std::vector<char> out(length);
    size_t read = 0;
    link.Read(out.data(), out.size(), &read);
    return read;
  }

  PseudoTcpLink link;
  int reattaches = 0;
};

struct DetachOrderCase {
  const char* name;
  bool drain_first;  // the reader drains before the worker decides to detach
};

class PseudoTcpLinkDetachTest : public ::testing::TestWithParam<DetachOrderCase> {};

// Whichever comes first, a drained link never stays detached without asking for its
// receive callback back: nothing would announce the bytes PseudoTCP keeps.
TEST_P(PseudoTcpLinkDetachTest, DrainedLinkIsAttachedOrAsksForItsCallback) {
  LinkUnderTest t;
  t.FillPastOneDelivery();
  bool detached = false;
  if (GetParam().drain_first) {
    EXPECT_EQ(t.ReadUpTo(4 * kDelivery), kFilled);
    detached = t.link.MarkDetachedIfFull();
    EXPECT_FALSE(detached) << "a delivery fits again: the callback stays";
  } else {
    detached = t.link.MarkDetachedIfFull();
    EXPECT_TRUE(detached);
    EXPECT_EQ(t.ReadUpTo(4 * kDelivery), kFilled);
  }
  size_t read = 0;
  char byte = 0;
  EXPECT_EQ(t.link.Read(&byte, 1, &read), talk_base::SR_BLOCK);
  EXPECT_TRUE(!detached || t.reattaches == 1)
      << "detached with nothing left to read and no reattach asked for: the stream stalls";
}

INSTANTIATE_TEST_SUITE_P(Order, PseudoTcpLinkDetachTest,
                         ::testing::Values(DetachOrderCase{"DrainThenDecide", true},
                                           DetachOrderCase{"DecideThenDrain", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The worker and a reader on their own threads, the reader's whole drain run at the
// worst moment: after the worker found the ring full and before it marks the link
// detached. Where the two steps are one under the link's lock the reader waits for
// the lock (the hook tells, and the worker goes on); the drain then sees the link
// detached and asks for the callback. Were they apart, the drain would run in
// between, ask for nothing, and the mark would leave the link detached and empty.
TEST(PseudoTcpLinkRaceTest, AReaderDrainingWhileTheWorkerDetachesStillGetsTheCallbackBack) {
  LinkUnderTest t;
  t.FillPastOneDelivery();
  talk_base::Event go(true, false);
  // Set once the drain is done or the reader waits for the worker's lock.
  talk_base::Event drained_or_waiting(true, false);
  std::atomic<bool> reader_waited{false};
  std::atomic<bool> decided{false};
  t.link.SetTestHooks({
      [&] {
        decided = true;
        go.Set();
        EXPECT_TRUE(drained_or_waiting.Wait(kLongWaitMs)) << "the reader never drained nor waited";
      },
      [&] {
        reader_waited = true;
        drained_or_waiting.Set();
      },
  });
  std::atomic<size_t> drained{0};
  std::jthread reader([&] {
    if (!go.Wait(kLongWaitMs)) return;
    drained = t.ReadUpTo(4 * kDelivery);
    drained_or_waiting.Set();
  });
  const bool detached = t.link.MarkDetachedIfFull();
  reader.join();
  ASSERT_TRUE(decided.load()) << "the worker never found the ring full";
  EXPECT_TRUE(detached);
  EXPECT_EQ(drained.load(), kFilled);
  EXPECT_EQ(t.reattaches, 1) << "detached with nothing left to read and no reattach asked for: the stream "
                                "stalls (the reader " << (reader_waited ? "waited for" : "never met") << " the lock)";
  size_t read = 0;
  char byte = 0;
  EXPECT_EQ(t.link.Read(&byte, 1, &read), talk_base::SR_BLOCK);
}

// The request comes once a delivery fits again, once per detach, and not again
// until the transport reattached; a closed link neither detaches nor asks.
TEST(PseudoTcpLinkTest, ReattachIsAskedOncePerDetachWhenADeliveryFitsAgain) {
  LinkUnderTest t;
  t.FillPastOneDelivery();
  ASSERT_TRUE(t.link.MarkDetachedIfFull());
  EXPECT_FALSE(t.link.MarkDetachedIfFull()) << "detached already";
  EXPECT_EQ(t.ReadUpTo(1), 1u);
  EXPECT_EQ(t.reattaches, 0) << "still less than a delivery free";
  EXPECT_EQ(t.ReadUpTo(kDelivery), kDelivery);
  EXPECT_EQ(t.reattaches, 1);
  EXPECT_EQ(t.ReadUpTo(kDelivery), 1u);
  EXPECT_EQ(t.reattaches, 1) << "asked already";

  t.link.MarkReattached();
  t.FillPastOneDelivery();
  ASSERT_TRUE(t.link.MarkDetachedIfFull());
  EXPECT_EQ(t.ReadUpTo(4 * kDelivery), kFilled);
  EXPECT_EQ(t.reattaches, 2);

  t.link.MarkReattached();
  t.FillPastOneDelivery();
  t.link.Close();
  EXPECT_FALSE(t.link.MarkDetachedIfFull());
}

}  // namespace
}  // namespace qvtest

#include "jingle/PseudoTcpLink.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "JingleTestUtil.h"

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

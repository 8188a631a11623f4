/*
 * Checks what a signal does when a receiver goes away, either between emits or in the middle of
 * one. Slots are joined to signals through connect or Connect, an emit calls them in turn, and the
 * receivers record what reached them. A receiver that dies or disconnects must get no further
 * calls, while slots after it still get theirs.
 */
#include "base/Sigslot.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class Receiver : public sigslot::has_slots<> {
 public:
  void OnValue(int v) { seen.push_back(v); }
  std::vector<int> seen;
};

// Disconnects its own connection from inside the emit that calls it.
class SelfDisconnecting : public talk_base::HasSlots {
 public:
  void OnValue(int v) {
    ++calls;
    connection.disconnect();
  }
  talk_base::Connection connection;
  int calls = 0;
};

TEST(SigslotTest, DestroyedReceiverIsDisconnectedFromEverySignal) {
  sigslot::signal1<int> first;
  sigslot::signal1<int, sigslot::single_threaded> second;
  auto receiver = std::make_unique<Receiver>();
  first.connect(sigc::mem_fun(*receiver, &Receiver::OnValue));
  talk_base::Connect(second, receiver.get(), &Receiver::OnValue);
  first(1);
  second(2);
  EXPECT_EQ(receiver->seen, (std::vector<int>{1, 2}));
  receiver.reset();
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.empty());
  first(3);  // must not reach freed memory (ASan would tell)
  second(4);
}

TEST(SigslotTest, SlotDisconnectingItselfDuringEmitIsSafeAndLaterSlotsStillRun) {
  talk_base::Signal<int> signal;
  SelfDisconnecting self;
  Receiver after;
  // The connection has to be stored before the first emit, because OnValue disconnects through
  // this field.
  self.connection = talk_base::Connect(signal, &self, &SelfDisconnecting::OnValue);
  talk_base::Connect(signal, &after, &Receiver::OnValue);
  signal(7);
  signal(8);
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(after.seen, (std::vector<int>{7, 8}));
}

TEST(SigslotTest, ReceiverDestroyedDuringEmitIsNotCalledAgain) {
  talk_base::Signal<int> signal;
  auto victim = std::make_unique<Receiver>();
  int killer_calls = 0;
  signal.connect([&](int) {
    ++killer_calls;
    // On the second emit victim is already null, so this reset does nothing and only the counter
    // moves.
    victim.reset();
  });
  talk_base::Connect(signal, victim.get(), &Receiver::OnValue);
  signal(1);
  signal(2);
  EXPECT_EQ(killer_calls, 2);
  EXPECT_EQ(victim, nullptr);
}

}  // namespace

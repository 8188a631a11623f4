// The transport channel of a data content: it connects its data channel to the
// session, relays the data channel's writability and hands the channel back to the
// media engine when it goes.
#include "jingle/ControlChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "JingleTestUtil.h"
#include "jingle/ContentDescriptions.h"
#include "jingle/MediaContentDescription.h"

namespace qvtest {
namespace {

using qvjingle::ControlChannel;

// Counts the control channel's writable signals.
struct WritableCounter : sigslot::has_slots<> {
  // A signal that passes some other channel is not counted, so the test's wait would time out
  // instead of passing by mistake.
  void OnWritable(ControlChannel* channel) {
    if (channel == expected) ++count;
  }
  ControlChannel* expected = nullptr;
  // Atomic because the test thread polls it in WaitUntil while the signal may arrive on another
  // thread.
  std::atomic<int> count{0};
};

class ControlChannelTest : public JingleChannelTest {};

TEST_F(ControlChannelTest, ConnectsItsDataChannelAndRelaysWritability) {
  const std::string name = qvjingle::kContentNameControl;
  qvjingle::QVJingleDataChannel* data_a = Make(engine_a_.get(), name);
  qvjingle::QVJingleDataChannel* data_b = Make(engine_b_.get(), name);
  ASSERT_NE(data_a, nullptr);
  ASSERT_NE(data_b, nullptr);
  auto control_a = std::make_unique<ControlChannel>(pair_->worker(), data_a, pair_->initiator(), name,
                                                    engine_a_.get());
  auto control_b = std::make_unique<ControlChannel>(pair_->worker(), data_b, pair_->receiver(), name,
                                                    engine_b_.get());
  EXPECT_EQ(control_a->GetMediaChannel(), data_a);
  WritableCounter writable_a, writable_b;
  // Set before the signals are connected; until then expected is null and an early signal would go
  // uncounted.
  writable_a.expected = control_a.get();
  writable_b.expected = control_b.get();
  control_a->SignalWritable.connect(sigc::mem_fun(writable_a, &WritableCounter::OnWritable));
  control_b->SignalWritable.connect(sigc::mem_fun(writable_b, &WritableCounter::OnWritable));

  // Enable only stores the flag.
  control_a->Enable(true);
  EXPECT_TRUE(control_a->enabled());

  // The order follows the handshake: the receiver's side connects once the session has been
  // initiated, the initiator's side once it has been accepted.
  ASSERT_TRUE(pair_->Initiate(MakeDataDescription({name}), kLongWaitMs));
  EXPECT_TRUE(control_b->Connect());
  ASSERT_TRUE(pair_->Accept(MakeDataDescription({name}), kLongWaitMs));
  EXPECT_TRUE(control_a->Connect());
  ASSERT_TRUE(WaitUntil([&] { return writable_a.count > 0 && writable_b.count > 0; }));
  ASSERT_TRUE(WaitUntil([&] {
    return data_a->GetState() == talk_base::SS_OPEN && data_b->GetState() == talk_base::SS_OPEN;
  }));

  // Going, it hands the data channel back to its engine.
  ASSERT_TRUE(engine_a_->Holds(data_a));
  // Taken just before the reset, so the check below measures only what destroying control_a adds.
  const int destroyed = engine_a_->destroyed_count();
  // After this, data_a serves only as a key for Holds and must not be dereferenced.
  control_a.reset();
  EXPECT_FALSE(engine_a_->Holds(data_a));
  EXPECT_EQ(engine_a_->destroyed_count(), destroyed + 1);
}

TEST(ControlChannelContentTest, FirstContentFollowsTheChannelName) {
  qvjingle::SessionDescription description;
  description.AddContent("a", qvjingle::kNsJingleRtp, new qvjingle::AudioContentDescription);
  description.AddContent("c", qvjingle::kNsControl, new qvjingle::ControlContentDescription);
  description.AddContent("r", qvjingle::kNsRVideo, new qvjingle::RVideoContentDescription);
  description.AddContent("d", qvjingle::kContentTypeCommon, new qvjingle::CommonContentDescription);
  struct Case {
    const char* channel_name;
    const char* content;  // null: none
  };
  // The data name leads to the common content. The audio name finds nothing although the session
  // has an audio content, since this channel looks up data contents only.
  const Case cases[] = {
      {qvjingle::kContentNameControl, "c"},
      {qvjingle::kContentNameRVideo, "r"},
      {qvjingle::kContentNameData, "d"},
      {qvjingle::kContentNameAudio, nullptr},
      {"other", nullptr},
  };
  for (const Case& c : cases) {
    // Null for everything but the name is enough here, because the lookup depends on just the
    // channel name and the description passed in.
    ControlChannel channel(nullptr, nullptr, nullptr, c.channel_name, nullptr);
    const qvjingle::ContentInfo* found = channel.GetFirstContent(&description);
    if (c.content == nullptr) {
      EXPECT_EQ(found, nullptr) << c.channel_name;
    } else {
      ASSERT_NE(found, nullptr) << c.channel_name;
      EXPECT_EQ(found->name, c.content);
    }
  }
}

}  // namespace
}  // namespace qvtest

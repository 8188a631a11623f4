// The Jingle stream hub as a channel factory and a stream hub: keys, the stream
// table, references across the destruction of a channel, and the adapters.
#include "jingle/QVJingleStreamHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/FacilityRegistry.h"
#include "jingle/ControlMediaChannel.h"
#include "jingle/QVJingleBaseChannel.h"
#include "jingle/QVJingleSoundChannel.h"
#include "jingle/QVJingleVideoChannel.h"
#include "jingle/QVStreamAdapters.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/kit/KitTime.h"

namespace hubtest {
namespace {

using qvjingle::QVJingleStreamHub;
using talk_base::SR_ERROR;

// Gives up a reference instead of deleting, because the hub deletes itself when the last one goes.
struct HubDeleter {
  void operator()(QVJingleStreamHub* hub) const { hub->RemoveRef(); }
};
using HubPtr = std::unique_ptr<QVJingleStreamHub, HubDeleter>;

// A new hub starts with no references. The one added here belongs to the returned pointer, whose
// deleter drops it, so the hub goes with the pointer unless others hold references.
HubPtr MakeHub(uint8_t role = 1) {
  auto* hub = new QVJingleStreamHub(nullptr, role, qvtest::JingleTestOptions());
  hub->AddRef();
  return HubPtr(hub);
}

TEST(StreamHubTest, RoleZeroReceivesAndRoleOneSends) {
  EXPECT_FALSE(qvjingle::kHubRoleSends[0]);
  EXPECT_TRUE(qvjingle::kHubRoleSends[1]);
  for (uint8_t role : {0, 1}) {
    HubPtr hub = MakeHub(role);
    ASSERT_TRUE(hub->SetRole(role));
    auto* sound = static_cast<qvjingle::QVJingleSoundChannel*>(hub->CreateSoundChannel());
    auto* video = static_cast<qvjingle::QVJingleVideoChannel*>(hub->CreateVideoChannel(nullptr));
    ASSERT_TRUE(sound && video) << int(role);
    EXPECT_EQ(sound->sender(), role == 1);
    EXPECT_EQ(video->sender(), role == 1);
    // A created channel is enabled from the start, without a call by its owner.
    EXPECT_TRUE(sound->IsEnabled());
  }
}

TEST(StreamHubTest, StreamsByChannelTypeAreNewAdaptersOverTheKeyedChannels) {
  HubPtr hub = MakeHub();
  // With no channel under a key there is nothing to adapt, so the answer is null.
  EXPECT_EQ(hub->GetStream(0x2), nullptr);
  ASSERT_NE(hub->CreateDataChannel("control"), nullptr);
  auto* rvideo = hub->CreateDataChannel("rvideo");
  ASSERT_NE(rvideo, nullptr);
  EXPECT_EQ(hub->CreateDataChannel("rvoice"), nullptr);
  // GetChannel hands out a reference of its own, which the test gives back with Release once the
  // comparisons are done.
  qvjingle::QVJingleBaseChannel* control = hub->GetChannel(QVJingleStreamHub::kKeyControl);
  ASSERT_NE(control, nullptr);
  std::vector<QVStream*> over_control;
  // Three stream types share the control channel, but each call builds a separate adapter, so the
  // pointers differ while the channel behind them is the same.
  for (unsigned type : {0x4u, 0x800u, 0x1000u}) {
    auto* adapter = static_cast<qvjingle::QVStreamAdapter_QVJingleChannel*>(hub->GetStream(type));
    ASSERT_NE(adapter, nullptr) << type;
    EXPECT_EQ(adapter->channel(), control) << type;
    over_control.push_back(adapter);
  }
  EXPECT_NE(over_control[0], over_control[1]);
  EXPECT_NE(over_control[1], over_control[2]);
  auto* video = static_cast<qvjingle::QVStreamAdapter_QVJingleChannel*>(hub->GetStream(0x80));
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->channel(), rvideo);
  // Null although channels exist: these types are not served by the control or remote video
  // channel.
  for (unsigned type : {0x8u, 0x10u, 0x20u, 0x40u, 0x2u}) EXPECT_EQ(hub->GetStream(type), nullptr) << type;
  control->Release();
  EXPECT_EQ(hub->GetCapabilities(), 63);
}

TEST(StreamHubTest, ADestroyedChannelsAdaptersAnswerAsClosed) {
  HubPtr hub = MakeHub();
  auto* control = hub->CreateDataChannel("control");
  ASSERT_NE(control, nullptr);
  QVStream* adapter = hub->GetStream(0x4);
  ASSERT_NE(adapter, nullptr);
  // The time-out is kept in the adapter. The channel's own value stays 0, so adapters over one
  // channel can each have their own.
  adapter->SetTimeout(5);
  EXPECT_EQ(adapter->GetReadTimeout(), 5);
  EXPECT_EQ(adapter->GetWriteTimeout(), 5);
  EXPECT_EQ(control->GetReadTimeout(), 0);

  // Takes the channel out of the count and the key table at once, even though the adapter still
  // holds a reference to it.
  hub->DestroyChannel(control);
  EXPECT_EQ(hub->channel_count(), 0u);
  EXPECT_EQ(hub->GetChannel(QVJingleStreamHub::kKeyControl), nullptr);

  // The adapter keeps the channel alive (ASan) and answers as closed.
  char buffer[4] = {};
  size_t moved = 0;
  int error = 0;
  EXPECT_EQ(adapter->GetState(), talk_base::SS_CLOSED);
  // Once the channel is destroyed for the hub, each kind of transfer ends with an error instead of
  // waiting for data.
  EXPECT_EQ(adapter->Read(buffer, sizeof(buffer), &moved, &error), SR_ERROR);
  EXPECT_EQ(adapter->Write(buffer, sizeof(buffer), &moved, &error), SR_ERROR);
  EXPECT_EQ(adapter->ReadAll(buffer, sizeof(buffer), &moved, &error, 1, 0, 0), SR_ERROR);
  EXPECT_EQ(adapter->WriteAll(buffer, sizeof(buffer), &moved, &error), SR_ERROR);
  adapter->Close();
  // Twice: only logged.
  hub->DestroyChannel(control);
}

// Both channels here go under the same key. The later one takes it over, while the earlier stays
// counted, so that it too is destroyed.
TEST(StreamHubTest, EveryChannelMadeIsDestroyedAlsoOneWhoseKeyWasTaken) {
  HubPtr hub = MakeHub();
  auto* video = hub->CreateVideoChannel(nullptr);
  auto* rvideo = hub->CreateDataChannel("rvideo");
  ASSERT_TRUE(video && rvideo);
  // Counts channels made, not keys in use: two channels, one key.
  EXPECT_EQ(hub->channel_count(), 2u);
  auto* adapter = static_cast<qvjingle::QVStreamAdapter_QVJingleChannel*>(hub->GetStream(0x80));
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->channel(), rvideo);
  // This channel no longer owns the key, so destroying it must leave the entry of the later one
  // alone.
  hub->DestroyChannel(video);
  EXPECT_EQ(hub->channel_count(), 1u);
  // Key 1 still serves the remote video.
  EXPECT_NE(hub->GetStream(0x80), nullptr);
  // One channel remains, so the wait runs out after 50 ms and says so.
  EXPECT_FALSE(hub->WaitUntilEmpty(50));
  // Destroyed from another thread, so that the wait can already be under way when the count
  // reaches zero.
  std::thread destroyer([&] { hub->DestroyChannel(rvideo); });
  EXPECT_TRUE(hub->WaitUntilEmpty(qvtest::kLongWaitMs));
  destroyer.join();
  // The hub's end destroys what is left (ASan: nothing leaks).
  ASSERT_NE(hub->CreateDataChannel("data"), nullptr);
  ASSERT_NE(hub->CreateSoundChannel(), nullptr);
}

TEST(StreamHubTest, TwoReferencesAreDroppedBeforeTheHubGoes) {
  auto* hub = new QVJingleStreamHub(nullptr, 0, qvtest::JingleTestOptions());
  // AddRef returns the new count, which shows that construction itself takes no reference.
  EXPECT_EQ(hub->AddRef(), 1);
  EXPECT_EQ(hub->AddRef(), 2);
  hub->RemoveRef();
  EXPECT_EQ(hub->GetRefCount(), 1);
  hub->RemoveRef();  // deleted here (ASan: once, no leak)
}

TEST(StreamHubTest, TheFactoryMakesHubsOfRoleZero) {
  void* made = DefaultFacilityRegistry()->CreateFacility("StreamHub_Jingle");
  ASSERT_NE(made, nullptr);
  // A cast from void* adjusts nothing, so this is right only while the factory returns a pointer
  // to exactly this class.
  auto* hub = static_cast<QVJingleStreamHub*>(made);
  EXPECT_EQ(hub->role(), 0);
  // The factory's hub also comes without a reference. Taking one and dropping it brings the count
  // from 1 to 0 and deletes the hub.
  hub->AddRef();
  hub->RemoveRef();
}

// A stream that records the time-outs it is given.
class TimeoutRecorder : public QVStream {
 public:
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void*, size_t, size_t*, int*) override { return talk_base::SR_SUCCESS; }
  talk_base::StreamResult Write(const void*, size_t, size_t*, int*) override { return talk_base::SR_SUCCESS; }
  void Close() override { ++closes; }
  talk_base::StreamResult ReadWithTimeout(void*, size_t, size_t*, int*, int seconds, int microseconds) override {
    seen = {seconds, microseconds};
    return talk_base::SR_SUCCESS;
  }
  talk_base::StreamResult WriteWithTimeout(const void*, size_t, size_t*, int*, int seconds,
                                           int microseconds) override {
    seen = {seconds, microseconds};
    return talk_base::SR_SUCCESS;
  }
  talk_base::StreamResult ReadAll(void*, size_t, size_t*, int*, int budget, int seconds, int microseconds) override {
    tries = budget;
    seen = {seconds, microseconds};
    return talk_base::SR_SUCCESS;
  }
  talk_base::StreamResult WriteAll(const void*, size_t, size_t*, int*) override { return talk_base::SR_SUCCESS; }

  // Values no case passes in, so a call that was not forwarded cannot match by chance.
  std::pair<int, int> seen{-9, -9};
  int tries = 0;
  int closes = 0;
};

TEST(StreamAdapterTest, ADefaultTimeOutIsTheAdaptersOwnValueForwardedExplicitly) {
  // Declared before the adapter, which works through a pointer to it, so it is destroyed after the
  // adapter.
  TimeoutRecorder inner;
  qvjingle::QVStreamAdapter_QVStream adapter(&inner);
  adapter.SetTimeout(7);
  EXPECT_EQ(inner.GetReadTimeout(), 0);
  char byte = 0;
  // A pair of zeros asks for the default and becomes the adapter's {7, 0}. A real time-out such as
  // {2, 500} goes through unchanged, and so does {-1, 0}, which must not be taken for a default.
  const struct {
    int seconds, microseconds;
    std::pair<int, int> forwarded;
  } cases[] = {{0, 0, {7, 0}}, {2, 500, {2, 500}}, {-1, 0, {-1, 0}}};
  for (const auto& c : cases) {
    adapter.ReadWithTimeout(&byte, 1, nullptr, nullptr, c.seconds, c.microseconds);
    EXPECT_EQ(inner.seen, c.forwarded) << c.seconds;
    adapter.WriteWithTimeout(&byte, 1, nullptr, nullptr, c.seconds, c.microseconds);
    EXPECT_EQ(inner.seen, c.forwarded) << c.seconds;
  }
  adapter.ReadAll(&byte, 1, nullptr, nullptr, 3, 9, 9);
  // ReadAll differs from the single reads: the 9 and 9 passed in are replaced by the adapter's own
  // time-out, and the budget of 3 alone is passed on.
  EXPECT_EQ(inner.seen, std::make_pair(7, 0));
  EXPECT_EQ(inner.tries, 3);
  adapter.Close();
  EXPECT_EQ(inner.closes, 1);
}

}  // namespace
}  // namespace hubtest

#include "conference/CSFeatureChannels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Sigslot.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceService.h"
#include "domain/ChannelType.h"
#include "support/kit/LogCapture.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"

namespace {

using qvtest::LogCapture;
using qvtest::MapStreamHub;

constexpr int kLongWaitMs = 20000;  // a wait that must end by an event
constexpr int kShortWaitMs = 300;   // a wait that must run out

ConferenceTimings FastTimings() {
  ConferenceTimings timings;
  timings.channel_request_delay_us = 0;
  timings.audio_request_delay_us = 0;
  timings.channel_wait_ms = kLongWaitMs;
  return timings;
}

// A hub that runs |on_set_flag| when its flag is set (the wait is armed then).
class ArmedHookHub : public MapStreamHub {
 public:
  std::function<void()> on_set_flag;
  bool SetFlag() override {
    const bool answer = MapStreamHub::SetFlag();
    if (on_set_flag) on_set_flag();
    return answer;
  }
};

class FeatureChannelsTest : public ::testing::Test {
 protected:
  FeatureChannelsTest() {
    collect_.connect([this](uint32_t* mask) { *mask |= features_mask_; });
    result_.connect([this](uint32_t mask) {
      std::lock_guard<std::mutex> lock(results_lock_);
      results_.push_back(mask);
    });
  }
  std::vector<uint32_t> Results() {
    std::lock_guard<std::mutex> lock(results_lock_);
    return results_;
  }
  std::vector<unsigned> RequestedTypes() const {
    std::vector<unsigned> types;
    for (const auto& request : hub_.Requests()) types.push_back(request.channelType);
    return types;
  }

  LogCapture log_{talk_base::LS_INFO, true};
  ArmedHookHub hub_;
  sigslot::signal1<uint32_t*> collect_;
  sigslot::signal1<uint32_t> result_;
  uint32_t features_mask_ = 0;
  std::mutex results_lock_;
  std::vector<uint32_t> results_;
  CSFeatureChannels channels_{[this] { return static_cast<QVStreamHub*>(&hub_); }, collect_,
                              result_, FastTimings()};
};

struct SetupCase {
  const char* name;
  uint32_t mask;
  unsigned failing;  // 0: none
  unsigned held;     // a type the hub holds already; 0: none
  std::vector<unsigned> requested;
  bool ok;
  uint32_t result;  // the result signal's mask when ok
  std::vector<unsigned> returned;
};

class SetupNewChannelsTest : public FeatureChannelsTest,
                             public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupNewChannelsTest, RequestsInOrderAndGivesBackOnFailure) {
  const SetupCase& c = GetParam();
  features_mask_ = c.mask;
  if (c.failing != 0) hub_.FailRequest(c.failing);
  if (c.held != 0) hub_.Adopt(c.held, qvtest::SocketStream::CreateSocketPair().first);

  EXPECT_EQ(channels_.SetupNewChannels(0), c.ok);
  EXPECT_EQ(RequestedTypes(), c.requested);
  for (const auto& request : hub_.Requests()) {
    EXPECT_EQ(request.mode, QVStream::kOperationModeBlocking);
    EXPECT_EQ(request.peerChannelType, request.channelType);
    EXPECT_EQ(request.requestKind, 1);
  }
  if (c.ok) {
    EXPECT_EQ(Results(), std::vector<uint32_t>{c.result});
  } else {
    EXPECT_TRUE(Results().empty());
    EXPECT_EQ(log_.Count("SetupNewChannels: RequestConnectedStream with error: -1"),
              static_cast<int>(c.requested.size() - c.returned.size()));
  }
  EXPECT_EQ(hub_.ReturnedTypes(), c.returned);
  EXPECT_TRUE(log_.Contains("SetupNewChannels -- start!"));
}

INSTANTIATE_TEST_SUITE_P(
    Masks, SetupNewChannelsTest,
    ::testing::Values(
        SetupCase{"InputSliceAudio", 0x887, 0, 0, {0x4, 0x80, 0x2}, true, 0x87, {}},
        SetupCase{"VideoBitAlone", 0x1, 0, 0, {}, true, 0, {}},
        SetupCase{"FourSlices", 0x401, 0, 0, {0x80, 0x100, 0x200, 0x400}, true, 0x781, {}},
        SetupCase{"RemoteInputFails", 0x887, 0x4, 0, {0x4}, false, 0, {}},
        SetupCase{"SliceFailsAudioStillAsked", 0x187, 0x100, 0, {0x4, 0x80, 0x100, 0x2}, false, 0,
                  {0x4, 0x80, 0x2}},
        SetupCase{"AudioFails", 0x887, 0x2, 0, {0x4, 0x80, 0x2}, false, 0, {0x4, 0x80}},
        SetupCase{"HeldTypeNotRequested", 0x887, 0, 0x80, {0x4, 0x2}, true, 0x87, {}}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return info.param.name; });

TEST_F(FeatureChannelsTest, SetupLogsEachRequest) {
  features_mask_ = 0x6;
  ASSERT_TRUE(channels_.SetupNewChannels(0));
  EXPECT_TRUE(log_.Contains("Request stream - type : 4"));
  EXPECT_TRUE(log_.Contains("Request stream - type : 2"));
}

// The usual road: offers after the hub's flag is set; duplicates, strays and other
// kinds are refused and do not spoil the wait; modes 0 for input and audio.
TEST_F(FeatureChannelsTest, WaitTakesExpectedOffersOnly) {
  features_mask_ = 0x6;
  std::promise<std::vector<bool>> offered;
  hub_.on_set_flag = [&] {
    std::vector<bool> answers;
    answers.push_back(hub_.Offer(0x4));
    answers.push_back(hub_.Offer(0x2, 0));  // another kind
    answers.push_back(hub_.Offer(0x2));
    // After all were accepted: refusals change nothing.
    answers.push_back(hub_.Offer(0x4));  // duplicate
    answers.push_back(hub_.Offer(0x8));  // not expected
    offered.set_value(answers);
  };
  EXPECT_TRUE(channels_.WaitChannelsConnected(0));
  EXPECT_EQ(offered.get_future().get(), (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(Results(), std::vector<uint32_t>{0x6});
  EXPECT_EQ(hub_.OfferedMode(0x4), QVStream::kOperationModeBlocking);
  EXPECT_EQ(hub_.OfferedMode(0x2), QVStream::kOperationModeBlocking);
  EXPECT_FALSE(hub_.IsFlagSet());
  EXPECT_FALSE(log_.Contains("time out"));
  EXPECT_EQ(log_.Count("Accept stream - type : "), 2);
  // Disconnected: the next offer finds no listener.
  EXPECT_FALSE(hub_.Offer(0x80));
}

// Offers while another thread waits: the wait ends on the last one.
TEST_F(FeatureChannelsTest, WaitEndsWhenTheLastChannelConnects) {
  channels_.Arm(0x87);
  auto waited = std::async(std::launch::async, [this] { return channels_.Wait(kLongWaitMs); });
  EXPECT_TRUE(hub_.Offer(0x80));
  EXPECT_TRUE(hub_.Offer(0x4));
  EXPECT_TRUE(hub_.Offer(0x2));
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(channels_.Disarm(), 0x87u);
  EXPECT_EQ(Results(), std::vector<uint32_t>{0x87});
}

// The hub emits on its own thread under its signal lock; arming and disarming
// meanwhile must not touch its signals' slot lists unguarded.
TEST_F(FeatureChannelsTest, ArmAndDisarmWhileThePeerOffers) {
  std::atomic<bool> stop{false};
  std::atomic<int> offers{0};
  std::thread peer([&] {
    while (!stop.load()) {
      hub_.Offer(0x2);
      if (QVStream* stream = hub_.GetStream(0x2)) hub_.ReturnConnectedStream(stream);
      offers.fetch_add(1);
    }
  });
  size_t cycles = 0;
  for (; cycles < 100 || offers.load() < 20; ++cycles) {
    channels_.Arm(0x2);
    channels_.Disarm();
  }
  stop.store(true);
  peer.join();
  EXPECT_EQ(Results().size(), cycles);
  EXPECT_FALSE(hub_.IsFlagSet());
}

TEST_F(FeatureChannelsTest, NoChannelsNeededTouchesNothing) {
  EXPECT_TRUE(channels_.WaitChannelsConnected(0));
  EXPECT_FALSE(hub_.IsFlagSet());
  EXPECT_TRUE(Results().empty());
  EXPECT_FALSE(hub_.Offer(0x2));
}

TEST_F(FeatureChannelsTest, FlagRefusedIsNotWaitedOn) {
  hub_.SetFlagAnswer(false);
  features_mask_ = 0x2;
  EXPECT_FALSE(channels_.WaitChannelsConnected(0));  // would take kLongWaitMs if waited
  EXPECT_FALSE(log_.Contains("time out"));
  EXPECT_EQ(Results(), std::vector<uint32_t>{0});

  // Everything accepted before the wait: true without waiting.
  channels_.Arm(0x6);
  EXPECT_TRUE(hub_.Offer(0x4));
  EXPECT_TRUE(hub_.Offer(0x2));
  EXPECT_TRUE(channels_.Wait(kLongWaitMs));
  EXPECT_EQ(channels_.Disarm(), 0x6u);
  EXPECT_FALSE(log_.Contains("time out"));
}

TEST_F(FeatureChannelsTest, BoundPassedReportsWhatWasAccepted) {
  channels_.Arm(0x6);
  EXPECT_TRUE(hub_.Offer(0x4));
  EXPECT_FALSE(channels_.Wait(kShortWaitMs));
  EXPECT_EQ(log_.Count("Wait for channel ready failed - time out!!!"), 1);
  EXPECT_EQ(channels_.Disarm(), 0x4u);
  EXPECT_EQ(Results(), std::vector<uint32_t>{0x4});
  EXPECT_TRUE(hub_.ReturnedTypes().empty());  // the accepted ones stay with the hub
}

// The controller's end ends a wait long before its bound, unfinished unless every
// channel came; what was accepted is reported as after a time-out.
TEST_F(FeatureChannelsTest, TheControllersEndEndsTheWait) {
  std::atomic<bool> ending{false};
  CSFeatureChannels channels([this] { return static_cast<QVStreamHub*>(&hub_); }, collect_,
                             result_, FastTimings(), [&ending] { return ending.load(); });
  channels.Arm(0x6);
  EXPECT_TRUE(hub_.Offer(0x4));
  // (A controller that ends during the wait: see the start transactions' races.)
  ending.store(true);
  EXPECT_FALSE(channels.Wait(kLongWaitMs));
  EXPECT_EQ(log_.Count("Wait for channel ready ends: the controller ends"), 1);
  EXPECT_FALSE(log_.Contains("time out"));
  EXPECT_EQ(channels.Disarm(), 0x4u);
  EXPECT_EQ(Results(), std::vector<uint32_t>{0x4});

  // Every channel came: the wait answers true though the controller ends.
  channels.Arm(0x2);
  EXPECT_TRUE(hub_.Offer(0x2));
  EXPECT_TRUE(channels.Wait(kLongWaitMs));
  EXPECT_EQ(channels.Disarm(), 0x2u);
}

// An offer after the wait ended is refused, and a later wait does not end early.
TEST_F(FeatureChannelsTest, LateOfferEndsNothing) {
  channels_.Arm(0x2);
  EXPECT_FALSE(channels_.Wait(kShortWaitMs));
  EXPECT_FALSE(hub_.Offer(0x2));  // still connected, but the wait has ended
  EXPECT_EQ(channels_.Disarm(), 0u);

  channels_.Arm(0x6);
  EXPECT_TRUE(hub_.Offer(0x4));
  EXPECT_FALSE(channels_.Wait(kShortWaitMs));
  EXPECT_EQ(log_.Count("Wait for channel ready failed - time out!!!"), 2);
  EXPECT_EQ(channels_.Disarm(), 0x4u);
  EXPECT_EQ(Results(), (std::vector<uint32_t>{0, 0x4}));
}

// A start transaction arms before it answers the peer: offers that come before the
// wait count.
TEST_F(FeatureChannelsTest, OffersBetweenArmAndWaitCount) {
  channels_.Arm(0x401);
  for (unsigned type : {0x80u, 0x100u, 0x200u, 0x400u}) EXPECT_TRUE(hub_.Offer(type)) << type;
  EXPECT_TRUE(channels_.Wait(kLongWaitMs));
  EXPECT_FALSE(log_.Contains("time out"));
  EXPECT_EQ(channels_.Disarm(), 0x781u);
}

TEST_F(FeatureChannelsTest, NarrowingGivesBackWhatIsNoLongerExpected) {
  channels_.Arm(0x87);
  EXPECT_TRUE(hub_.Offer(0x4));
  EXPECT_TRUE(hub_.Offer(0x80));
  auto waited = std::async(std::launch::async, [this] { return channels_.Wait(kLongWaitMs); });
  channels_.Narrow(0x81);  // only the slice: ends the wait
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(hub_.ReturnedTypes(), std::vector<unsigned>{0x4});
  EXPECT_EQ(hub_.GetStream(0x4), nullptr);
  EXPECT_NE(hub_.GetStream(0x80), nullptr);
  EXPECT_EQ(channels_.Disarm(), 0x81u);
  EXPECT_EQ(Results(), std::vector<uint32_t>{0x81});
}

TEST_F(FeatureChannelsTest, NarrowedTypesAreRefused) {
  channels_.Arm(0x6);
  channels_.Narrow(0x4);
  EXPECT_FALSE(hub_.Offer(0x2));
  EXPECT_TRUE(hub_.Offer(0x4));
  EXPECT_TRUE(channels_.Wait(kLongWaitMs));
  EXPECT_EQ(channels_.Disarm(), 0x4u);
}

TEST_F(FeatureChannelsTest, AcceptedChannelsNameTheVideoBit) {
  channels_.PrepareExpectedChannels(0x187);
  bool accept = false;
  EXPECT_FALSE(channels_.AcceptExpectedChannel(0x100, &accept));
  EXPECT_TRUE(accept);
  EXPECT_EQ(channels_.GetAcceptedChannels(), 0x101u);
  EXPECT_FALSE(channels_.AcceptExpectedChannel(0x100, &accept));
  EXPECT_FALSE(accept);
  EXPECT_FALSE(channels_.AcceptExpectedChannel(0x4, &accept));
  EXPECT_FALSE(channels_.AcceptExpectedChannel(0x80, &accept));
  EXPECT_TRUE(channels_.AcceptExpectedChannel(0x2, &accept));
  EXPECT_EQ(channels_.GetAcceptedChannels(), 0x187u);
}

// The controller keeps the entry names and forwards to its channel set-up.
TEST(PBCConferenceServiceChannelsTest, WaitsThroughItsOuterHub) {
  LogCapture log(talk_base::LS_INFO, true);
  ArmedHookHub hub;
  PBCConferenceService service(FastTimings());
  service.SetStreamHub(&hub);
  std::vector<uint32_t> results;
  service.SignalCollectChannelFlags.connect([](uint32_t* mask) { *mask |= CT_AUDIO; });
  service.SignalPeerChannelFlags.connect([&](uint32_t mask) { results.push_back(mask); });
  bool offered = false;
  hub.on_set_flag = [&] { offered = hub.Offer(CT_AUDIO); };
  EXPECT_TRUE(service.WaitChannelsConnected(0));
  EXPECT_TRUE(offered);
  EXPECT_EQ(results, std::vector<uint32_t>{CT_AUDIO});
  EXPECT_EQ(service.GetAcceptedChannels(), uint32_t{CT_AUDIO});

  EXPECT_TRUE(service.SetupNewChannels(CT_REMOTE_INPUT));
  EXPECT_EQ(results, (std::vector<uint32_t>{CT_AUDIO, CT_REMOTE_INPUT | CT_AUDIO}));
  EXPECT_EQ(hub.Requests().size(), 1u);  // audio is held already
}

}  // namespace

/*
 * Connects two sessions in one process and checks their states, the lookup of transport channels
 * by name, and packets sent over every plain component. Both ends get their own description with
 * the same contents, and Connect must finish before a test uses the channels. Channels are looked
 * up on the worker thread, so those steps are passed to it through OnWorker, while the test thread
 * waits and sends.
 */
#include "jingle/BaseSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "JingleTestUtil.h"
#include "jingle/TransportChannel.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/LoopbackSessionPair.h"
#include "support/jingle/TestContentDescription.h"
#include "support/kit/KitTime.h"

namespace qvtest {
namespace {

using qvjingle::BaseSession;
using qvjingle::ContentTransport;
using qvjingle::SessionDescription;
using qvjingle::TransportChannel;

// Sound and video contents (plain ICE), a data content and one that stays off the
// wire.
SessionDescription* MixedDescription() {
  // Built anew on each call, because the offer and the answer are each given a description of
  // their own.
  auto* description = new SessionDescription;
  description->AddContent("audio", "test-rtp", new TestContentDescription(ContentTransport::Plain({"rtp"})));
  // Two components under one content, so this content gives two channels, found as video/video_rtp
  // and video/video_rtcp.
  description->AddContent("video", "test-rtp",
                          new TestContentDescription(ContentTransport::Plain({"video_rtp", "video_rtcp"})));
  // No component names are given here; the tests find the single reliable channel under the
  // content's own name, control/control.
  description->AddContent("control", "test-data", new TestContentDescription(ContentTransport::Reliable()));
  description->AddContent("common", "test-none", new TestContentDescription(ContentTransport::None()));
  return description;
}

class SessionPairTest : public ::testing::Test {
 protected:
  // Runs |task| on the worker, where transport channels are found and connected.
  void OnWorker(const std::function<void()>& task) { tasks_.Invoke(pair_.worker(), task); }

  // The order matters: the receiver can only accept an offer it already has. Each step gets its
  // own time limit.
  void Connect() {
    ASSERT_TRUE(pair_.Initiate(MixedDescription(), kLongWaitMs));
    ASSERT_TRUE(pair_.Accept(MixedDescription(), kLongWaitMs));
  }

  // Destroyed after the pair has stopped its worker.
  qvjingle::TaskHandler tasks_;
  LoopbackSessionPair pair_{JingleTestOptions()};
};

TEST_F(SessionPairTest, StatesRunFromInitiateThroughAcceptToTerminate) {
  Connect();
  using S = std::vector<BaseSession::State>;
  // The two lists mirror each other: what one side sent, the other received. Comparing whole lists
  // also rules out extra states in between.
  EXPECT_EQ(pair_.States(pair_.initiator()), (S{BaseSession::STATE_SENTINITIATE, BaseSession::STATE_RECEIVEDACCEPT}));
  EXPECT_EQ(pair_.States(pair_.receiver()), (S{BaseSession::STATE_RECEIVEDINITIATE, BaseSession::STATE_SENTACCEPT}));

  // The receiver ends the session, so the initiator learns of it later and must be waited for. By
  // then the receiver's own last state is in place.
  pair_.Terminate(pair_.receiver(), "success");
  ASSERT_TRUE(pair_.WaitForState(pair_.initiator(), BaseSession::STATE_RECEIVEDTERMINATE, kLongWaitMs));
  EXPECT_EQ(pair_.States(pair_.receiver()).back(), BaseSession::STATE_SENTTERMINATE);
  EXPECT_EQ(pair_.TerminateReason(pair_.initiator()), "success");
  // The end closed every transport channel on both sides.
  OnWorker([&] {
    for (BaseSession* session : {static_cast<BaseSession*>(pair_.initiator()), static_cast<BaseSession*>(pair_.receiver())}) {
      TransportChannel* rtp = session->GetChannel("audio", "rtp");
      ASSERT_NE(rtp, nullptr);
      // The channels can still be found after the end, but are dead: a plain one is not writable
      // and refuses packets with -1, a reliable one shows it through its closed link.
      EXPECT_FALSE(rtp->writable());
      EXPECT_EQ(rtp->SendPacket("x", 1), -1);
      ASSERT_NE(session->GetChannel("control", "control"), nullptr);
      EXPECT_TRUE(session->GetChannel("control", "control")->link()->closed());
    }
  });
}

TEST_F(SessionPairTest, ChannelsAreFoundByContentAndComponentName) {
  Connect();
  OnWorker([&] {
    BaseSession* a = pair_.initiator();
    for (const auto& [content, name] : std::vector<std::pair<std::string, std::string>>{
             {"audio", "rtp"}, {"video", "video_rtp"}, {"video", "video_rtcp"}}) {
      TransportChannel* channel = a->CreateChannel(content, name);
      ASSERT_NE(channel, nullptr) << content << "/" << name;
      EXPECT_FALSE(channel->reliable());
      // Creating and looking up by the same two names must lead to the same object, not to a
      // second channel.
      EXPECT_EQ(a->GetChannel(content, name), channel);
      a->DestroyChannel(content, name);
    }
    ASSERT_NE(a->GetChannel("control", "control"), nullptr);
    EXPECT_TRUE(a->GetChannel("control", "control")->reliable());
    // Both names have to fit: "rtp" exists, but under audio. The next two lookups fail because a
    // content has no transport and because a content is unknown.
    EXPECT_EQ(a->GetChannel("video", "rtp"), nullptr);
    EXPECT_EQ(a->GetChannel("common", "common"), nullptr);
    EXPECT_EQ(a->GetChannel("nothing", "rtp"), nullptr);
  });
}

TEST_F(SessionPairTest, PlainComponentsCarryPacketsBothWays) {
  Connect();
  const std::vector<std::pair<std::string, std::string>> components = {
      {"audio", "rtp"}, {"video", "video_rtp"}, {"video", "video_rtcp"}};
  std::vector<TransportChannel*> a_channels, b_channels;
  // One recorder hears all three channels of its side. Being locals, both recorders are destroyed
  // before the fixture's sessions, which still hold the channels.
  PacketRecorder recorder_a(pair_.worker());
  PacketRecorder recorder_b(pair_.worker());
  OnWorker([&] {
    // Both vectors are filled in the order of the components, so index i names the two ends of the
    // same component in the loops below.
    for (const auto& [content, name] : components) {
      a_channels.push_back(pair_.initiator()->GetChannel(content, name));
      b_channels.push_back(pair_.receiver()->GetChannel(content, name));
      a_channels.back()->SignalReadPacket.connect(sigc::mem_fun(recorder_a, &PacketRecorder::OnPacket));
      b_channels.back()->SignalReadPacket.connect(sigc::mem_fun(recorder_b, &PacketRecorder::OnPacket));
    }
  });
  ASSERT_TRUE(WaitUntil([&] {
    for (size_t i = 0; i < components.size(); ++i) {
      // All six channel ends must be writable at the same moment; a single one lagging behind
      // keeps the wait going.
      if (!a_channels[i]->writable() || !b_channels[i]->writable()) return false;
    }
    return true;
  })) << "ICE did not connect every component";

  for (size_t i = 0; i < components.size(); ++i) {
    // The component's name is part of the payload, for example "to-b-video_rtcp", because the
    // shared recorder could not otherwise tell which channel a packet came through.
    EXPECT_TRUE(DeliverPacket(a_channels[i], &recorder_b, "to-b-" + components[i].second)) << components[i].second;
    EXPECT_TRUE(DeliverPacket(b_channels[i], &recorder_a, "to-a-" + components[i].second)) << components[i].second;
  }
  EXPECT_TRUE(recorder_a.all_on_worker());
  EXPECT_TRUE(recorder_b.all_on_worker());
  // Disconnected on the worker, before the recorders go.
  OnWorker([&] {
    for (TransportChannel* channel : a_channels) channel->SignalReadPacket.clear();
    for (TransportChannel* channel : b_channels) channel->SignalReadPacket.clear();
  });
}

}  // namespace
}  // namespace qvtest

// The channel manager: its states, the null media engine, channels made and
// destroyed on the worker with a real session, and who frees the default engine.
#include "jingle/ChannelManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jingle/CompositeMediaEngine.h"
#include "jingle/ControlChannel.h"
#include "jingle/ControlMediaChannel.h"
#include "jingle/SoundChannel.h"
#include "jingle/VideoChannel.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/LoopbackSessionPair.h"
#include "support/jingle/TestContentDescription.h"
#include "support/jingle/TestMediaEngine.h"
#include "support/kit/KitTime.h"

namespace qvtest {
namespace {

using qvjingle::ChannelManager;
using qvjingle::ContentTransport;

// An engine that forwards to a test engine (or makes nothing) and records what it
// was asked.
class RecordingEngine : public qvjingle::MediaEngine {
 public:
  // The inner engine is borrowed and never freed here. Without one, every create call returns null
  // but is still counted.
  explicit RecordingEngine(qvjingle::MediaEngine* inner = nullptr) : inner_(inner) {}
  bool Init() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the result is known, so refused calls show up too.
    ++inits;
    return init_result;
  }
  void Terminate() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++terminates;
  }
  qvjingle::SoundMediaChannel* CreateSoundChannel() override {
    Count();
    return inner_ ? inner_->CreateSoundChannel() : nullptr;
  }
  void DestroyChannel(qvjingle::QVJingleBaseChannel* channel) override {
    {
      // The lock covers only the list and is released before the inner engine is called, so
      // foreign code never runs under it. The stored pointers may dangle afterwards; tests compare
      // them and must not dereference them.
      std::lock_guard<std::mutex> lock(mutex_);
      destroyed.push_back(channel);
    }
    if (inner_) inner_->DestroyChannel(channel);
  }
  qvjingle::VideoMediaChannel* CreateVideoChannel(qvjingle::SoundMediaChannel* sound) override {
    Count();
    return inner_ ? inner_->CreateVideoChannel(sound) : nullptr;
  }
  qvjingle::ControlMediaChannel* CreateDataChannel(const std::string& name) override {
    Count();
    return inner_ ? inner_->CreateDataChannel(name) : nullptr;
  }
  bool SetLocalRenderer(qvjingle::VideoRenderer* renderer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded even when the engine is set to refuse, so this list shows what was asked and not
    // what was accepted.
    renderers.push_back(renderer);
    return renderer_result;
  }
  int creations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return creations_;
  }

  // Tests set the two results before the call they should affect, and read the fields below
  // directly, without the lock, once the manager's call has returned.
  bool init_result = true;
  bool renderer_result = true;
  int inits = 0;
  int terminates = 0;
  std::vector<qvjingle::VideoRenderer*> renderers;
  std::vector<qvjingle::QVJingleBaseChannel*> destroyed;

 private:
  void Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts requests, not channels made. It takes the lock itself, so a caller must not already
    // hold it: the mutex is not recursive.
    ++creations_;
  }
  qvjingle::MediaEngine* const inner_;
  std::mutex mutex_;
  int creations_ = 0;
};

// Made-up addresses, such as 0x1000 for 1 and 0x3000 for 3. They serve only to be told apart and
// must never be dereferenced.
qvjingle::VideoRenderer* FakeRenderer(int i) { return reinterpret_cast<qvjingle::VideoRenderer*>(0x1000 * i); }

class ChannelManagerStateTest : public testing::Test {
 protected:
  // The worker runs before the test body starts and stops after it ends, so managers local to a
  // test are destroyed while it is still running.
  ChannelManagerStateTest() { worker_.Start(); }
  ~ChannelManagerStateTest() override { worker_.Stop(); }
  qvjingle::JingleWorkerThread worker_;
};

TEST_F(ChannelManagerStateTest, InitOnceWithARunningWorkerAndAWillingEngine) {
  RecordingEngine engine;
  {
    // The inner scope ends the manager early, so that the engine's Terminate, called on
    // destruction, can be counted below.
    ChannelManager manager(&engine, false, &worker_);
    EXPECT_TRUE(manager.Init());
    EXPECT_FALSE(manager.Init());
    EXPECT_TRUE(manager.initialized());
    // Still one: the second Init fails without reaching the engine.
    EXPECT_EQ(engine.inits, 1);
  }
  EXPECT_EQ(engine.terminates, 1);

  RecordingEngine unwilling;
  unwilling.init_result = false;
  ChannelManager refused(&unwilling, false, &worker_);
  EXPECT_FALSE(refused.Init());
  // A manager whose engine refused makes no channels, just like one that was never initialised.
  EXPECT_EQ(refused.CreateControlChannel(nullptr, "control"), nullptr);

  // Never started, which must fail in the same way as having no worker at all.
  qvjingle::JingleWorkerThread stopped;
  ChannelManager not_started(&engine, false, &stopped);
  EXPECT_FALSE(not_started.Init());
  ChannelManager no_worker(&engine, false, nullptr);
  EXPECT_FALSE(no_worker.Init());
  // Nothing was asked of an engine behind a manager that is not initialised.
  EXPECT_EQ(no_worker.CreateSoundChannel(nullptr, "audio", false), nullptr);
  EXPECT_EQ(not_started.CreateVideoChannel(nullptr, "video", false, nullptr), nullptr);
  // The engine is shared by three managers here, and none of them asked it for a channel. The null
  // sessions passed above are therefore never needed.
  EXPECT_EQ(engine.creations(), 0);
}

TEST_F(ChannelManagerStateTest, TheLocalRendererIsStoredBeforeInitAndHandedOverThen) {
  RecordingEngine engine;
  ChannelManager manager(&engine, false, &worker_);
  // Accepted although no engine is ready yet; the empty list below shows that the manager only
  // kept it.
  EXPECT_TRUE(manager.SetLocalRenderer(FakeRenderer(1)));
  EXPECT_TRUE(engine.renderers.empty());
  ASSERT_TRUE(manager.Init());
  EXPECT_EQ(engine.renderers, (std::vector<qvjingle::VideoRenderer*>{FakeRenderer(1)}));
  // Refused by the engine: not stored.
  engine.renderer_result = false;
  EXPECT_FALSE(manager.SetLocalRenderer(FakeRenderer(2)));
  // The old renderer stays after a refusal, so the stored value always matches the last one the
  // engine took.
  EXPECT_EQ(manager.local_renderer(), FakeRenderer(1));
  engine.renderer_result = true;
  EXPECT_TRUE(manager.SetLocalRenderer(FakeRenderer(3)));
  EXPECT_EQ(manager.local_renderer(), FakeRenderer(3));
}

TEST_F(ChannelManagerStateTest, TheNullEngineMakesNothingAndAnOwnedEngineIsFreedOnce) {
  // Owned: freed by the manager (ASan reports a leak or a double free otherwise).
  auto* null_engine = new qvjingle::NullMediaEngine;
  // The second argument hands the engine over: with true the manager deletes it, so the test must
  // not.
  ChannelManager manager(null_engine, true, &worker_);
  ASSERT_TRUE(manager.Init());
  EXPECT_EQ(manager.CreateSoundChannel(nullptr, "audio", false), nullptr);
  EXPECT_EQ(manager.CreateVideoChannel(nullptr, "video", true, nullptr), nullptr);
  for (const char* name : {"control", "rvideo", "data"}) {
    EXPECT_EQ(manager.CreateControlChannel(nullptr, name), nullptr) << name;
  }
  // Failed creations leave no null entries behind in the lists.
  EXPECT_EQ(manager.sound_channel_count() + manager.video_channel_count() + manager.control_channel_count(), 0u);
  EXPECT_TRUE(manager.SetLocalRenderer(FakeRenderer(1)));
  // Destroying what it does not hold does nothing.
  manager.DestroySoundChannel(nullptr);
  // No channel has this address. The call works only as long as the manager looks the pointer up
  // in its list before touching what it points to.
  manager.DestroyControlChannel(reinterpret_cast<qvjingle::ControlChannel*>(0x10));
}

TEST_F(ChannelManagerStateTest, ALentEngineOutlivesTheManager) {
  auto lent = std::make_unique<RecordingEngine>();
  {
    ChannelManager manager(lent.get(), false, &worker_);
    ASSERT_TRUE(manager.Init());
  }
  // Still ours to use and free (ASan: no use after free, no double free).
  EXPECT_TRUE(lent->Init());
  // The one Terminate came from the manager's destruction; the direct Init above does not add
  // another.
  EXPECT_EQ(lent->terminates, 1);
}

// Channels of a real session: sound, video and control channels on both kinds of
// transport, made with a test engine behind a recording one.
class ChannelManagerSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    auto* description = new qvjingle::SessionDescription;
    // Unlike a content with "rtp" alone, this one names an RTCP component, so a sound channel that
    // asks for RTCP gets a transport for it.
    description->AddContent("audio", "test-rtp", new TestContentDescription(ContentTransport::Plain({"rtp", "rtcp"})));
    description->AddContent("video", "test-rtp",
                            new TestContentDescription(ContentTransport::Plain({"video_rtp", "video_rtcp"})));
    for (const char* name : {"control", "rvideo"}) {
      description->AddContent(name, "test-data", new TestContentDescription(ContentTransport::Reliable()));
    }
    // The offer alone is enough for these tests: channels are made and destroyed without the
    // session ever being accepted.
    ASSERT_TRUE(pair_.Initiate(description, kLongWaitMs));
    // The manager shares the session's worker, so that channels are made and destroyed on the
    // thread that owns their transport channels.
    manager_ = std::make_unique<ChannelManager>(&recording_, false, pair_.worker());
    ASSERT_TRUE(manager_->Init());
  }
  // The manager goes first, while the session, the worker and both engines it borrows still exist.
  void TearDown() override { manager_.reset(); }

  LoopbackSessionPair pair_{JingleTestOptions()};
  TestMediaEngine engine_{JingleTestOptions(), TestMediaEngine::Relays::kSend};
  // Declared after the engine it forwards to and before the manager that uses it, so destruction
  // runs in the opposite order and no pointer outlives its target.
  RecordingEngine recording_{&engine_};
  std::unique_ptr<ChannelManager> manager_;
};

TEST_F(ChannelManagerSessionTest, TerminationDestroysVideoThenSoundThenControlEachFromLastToFirst) {
  qvjingle::BaseSession* session = pair_.initiator();
  std::vector<qvjingle::QVJingleBaseChannel*> expected;
  std::vector<qvjingle::QVJingleBaseChannel*> sound, video, control;
  for (int i = 0; i < 2; ++i) {
    // The first round asks for no RTCP and the second does, so both cases are covered although the
    // content offers the component each time.
    qvjingle::SoundChannel* s = manager_->CreateSoundChannel(session, "audio", i == 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->rtcp_transport_channel() != nullptr, i == 1);
    // The media channels' addresses are noted now, since the channels that give access to them are
    // gone after Terminate.
    sound.push_back(s->media_channel());
    // Each video channel refers to the sound channel of its round, which is why video has to be
    // destroyed before sound.
    qvjingle::VideoChannel* v = manager_->CreateVideoChannel(session, "video", true, s);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->sound_channel(), s);
    video.push_back(v->media_channel());
  }
  for (const char* name : {"control", "rvideo"}) {
    qvjingle::ControlChannel* c = manager_->CreateControlChannel(session, name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->thread(), pair_.signaling_thread());
    control.push_back(c->GetMediaChannel());
  }
  // A name the engine has no data channel for.
  EXPECT_EQ(manager_->CreateControlChannel(session, "rvoice"), nullptr);
  EXPECT_EQ(manager_->sound_channel_count(), 2u);
  EXPECT_EQ(manager_->video_channel_count(), 2u);
  EXPECT_EQ(manager_->control_channel_count(), 2u);

  manager_->Terminate();
  EXPECT_EQ(manager_->sound_channel_count() + manager_->video_channel_count() + manager_->control_channel_count(),
            0u);
  // Walks each list backwards. With two of each kind the expected order is video 2, video 1, sound
  // 2, sound 1, then rvideo and control.
  for (auto* list : {&video, &sound, &control}) expected.insert(expected.end(), list->rbegin(), list->rend());
  EXPECT_EQ(recording_.destroyed, expected);
  EXPECT_EQ(recording_.terminates, 1);
}

TEST_F(ChannelManagerSessionTest, ADestroyedChannelLeavesItsListAndGivesItsMediaChannelBack) {
  qvjingle::BaseSession* session = pair_.initiator();
  qvjingle::ControlChannel* control = manager_->CreateControlChannel(session, "control");
  qvjingle::SoundChannel* sound = manager_->CreateSoundChannel(session, "audio", false);
  ASSERT_TRUE(control && sound);
  // Read before the control channel is destroyed, because the pointer to it is no longer valid
  // afterwards except as a value to look up.
  qvjingle::QVJingleBaseChannel* data_channel = control->GetMediaChannel();
  manager_->DestroyControlChannel(control);
  EXPECT_EQ(manager_->control_channel_count(), 0u);
  EXPECT_EQ(recording_.destroyed, (std::vector<qvjingle::QVJingleBaseChannel*>{data_channel}));
  // Twice: nothing more.
  manager_->DestroyControlChannel(control);
  // The second call found no such channel in the list, so the engine was not asked to destroy the
  // same media channel again.
  EXPECT_EQ(recording_.destroyed.size(), 1u);
  manager_->DestroySoundChannel(sound);
  EXPECT_EQ(manager_->sound_channel_count(), 0u);
  // One entry for each channel destroyed: the data channel, then the sound channel's media
  // channel.
  EXPECT_EQ(recording_.destroyed.size(), 2u);
}

}  // namespace
}  // namespace qvtest

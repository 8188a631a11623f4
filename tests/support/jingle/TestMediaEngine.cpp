/*
 * Makes real Jingle channels for a test and tracks them in one set under mutex_. Each channel made
 * passes through Hold, which takes the engine's reference, and leaves through DestroyChannel,
 * which gives it back. The destructor sends what is left down the same path.
 */
#include "support/jingle/TestMediaEngine.h"

#include <vector>

#include "jingle/QVJingleDataChannel.h"
#include "jingle/QVJingleMultiChannel.h"
#include "jingle/QVJingleRVideoChannel.h"
#include "jingle/QVJingleSoundChannel.h"
#include "jingle/QVJingleVideoChannel.h"

namespace qvtest {

TestMediaEngine::~TestMediaEngine() {
  // DestroyChannel locks mutex_ and erases from channels_, so the loop needs a copy and must run
  // unlocked.
  std::vector<qvjingle::QVJingleBaseChannel*> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.assign(channels_.begin(), channels_.end());
  }
  for (auto* channel : left) DestroyChannel(channel);
}

qvjingle::ControlMediaChannel* TestMediaEngine::CreateDataChannel(const std::string& channel_name) {
  qvjingle::QVJingleDataChannel* channel = nullptr;
  if (channel_name == "control") {
    channel = new qvjingle::QVJingleDataChannel(channel_name, 100, this, options_);
  } else if (channel_name == "rvideo") {
    channel = new qvjingle::QVJingleRVideoChannel(channel_name, 1, this, 0, options_);
  } else if (channel_name == "data") {
    channel = new qvjingle::QVJingleMultiChannel(channel_name, 1, this, options_);
  } else {
    return nullptr;
  }
  Hold(channel);
  return channel;
}

qvjingle::SoundMediaChannel* TestMediaEngine::CreateSoundChannel() {
  if (relays_ == Relays::kNone) return nullptr;
  auto* channel = qvjingle::QVJingleSoundChannel::Create(relays_ == Relays::kSend, options_);
  if (channel) Hold(channel);
  return channel;
}

qvjingle::VideoMediaChannel* TestMediaEngine::CreateVideoChannel(qvjingle::SoundMediaChannel*) {
  if (relays_ == Relays::kNone) return nullptr;
  auto* channel = qvjingle::QVJingleVideoChannel::Create(relays_ == Relays::kSend, this, options_);
  if (channel) Hold(channel);
  return channel;
}

void TestMediaEngine::Hold(qvjingle::QVJingleBaseChannel* channel) {
  // The reference comes before the insert: once the channel is in the set, another thread's
  // DestroyChannel may release it.
  channel->AddRef();
  std::lock_guard<std::mutex> lock(mutex_);
  channels_.insert(channel);
}

void TestMediaEngine::DestroyChannel(qvjingle::QVJingleBaseChannel* channel) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing decides who tears down: a second call for the same channel, or one for a foreign
    // channel, stops here without a release.
    if (channels_.erase(channel) == 0) return;
    ++destroyed_;
  }
  // Runs without the lock, so that a SignalDestroyed handler can call Holds or destroyed_count.
  channel->SetEnabled(false);
  channel->SignalDestroyed();
  channel->Release();
}

bool TestMediaEngine::Holds(qvjingle::QVJingleBaseChannel* channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_.count(channel) > 0;
}

int TestMediaEngine::destroyed_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return destroyed_;
}

}  // namespace qvtest

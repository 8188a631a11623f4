// A small media engine for tests: data channels by name ("control", "rvideo",
// "data"), and sound and video relay channels in the direction it was made for (none
// by default). It holds one reference on each channel it made; DestroyChannel stops
// the channel, raises SignalDestroyed and drops that reference.
//
// Threading: every call is safe from any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "jingle/MediaEngine.h"
#include "jingle/QVJingleDomainOptions.h"

namespace qvtest {

class TestMediaEngine : public qvjingle::MediaEngine {
 public:
  enum class Relays { kNone, kSend, kReceive };

  explicit TestMediaEngine(const QVJingleDomainOptions& options, Relays relays = Relays::kNone)
      : options_(options), relays_(relays) {}
  // Destroys the channels still held.
  ~TestMediaEngine() override;

  bool Init() override { return true; }
  void Terminate() override {}
  // Null without relays, or when the relay cannot be made.
  qvjingle::SoundMediaChannel* CreateSoundChannel() override;
  void DestroyChannel(qvjingle::QVJingleBaseChannel* channel) override;
  qvjingle::VideoMediaChannel* CreateVideoChannel(qvjingle::SoundMediaChannel*) override;
  qvjingle::ControlMediaChannel* CreateDataChannel(const std::string& channel_name) override;
  bool SetLocalRenderer(qvjingle::VideoRenderer*) override { return true; }

  bool Holds(qvjingle::QVJingleBaseChannel* channel);
  int destroyed_count();

 private:
  void Hold(qvjingle::QVJingleBaseChannel* channel);

  const QVJingleDomainOptions options_;
  const Relays relays_;
  std::mutex mutex_;
  std::set<qvjingle::QVJingleBaseChannel*> channels_;
  int destroyed_ = 0;
};

}  // namespace qvtest

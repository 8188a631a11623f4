// A small media engine for tests: data channels by name ("control", "rvideo",
// "data"), no sound or video. It holds one reference on each channel it made;
// DestroyChannel stops the channel, raises SignalDestroyed and drops that reference.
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
  explicit TestMediaEngine(const QVJingleDomainOptions& options) : options_(options) {}
  // Destroys the channels still held.
  ~TestMediaEngine() override;

  bool Init() override { return true; }
  void Terminate() override {}
  qvjingle::SoundMediaChannel* CreateSoundChannel() override { return nullptr; }
  void DestroyChannel(qvjingle::QVJingleBaseChannel* channel) override;
  qvjingle::VideoMediaChannel* CreateVideoChannel(qvjingle::SoundMediaChannel*) override {
    return nullptr;
  }
  qvjingle::ControlMediaChannel* CreateDataChannel(const std::string& channel_name) override;
  bool SetLocalRenderer(qvjingle::VideoRenderer*) override { return true; }

  bool Holds(qvjingle::QVJingleBaseChannel* channel);
  int destroyed_count();

 private:
  const QVJingleDomainOptions options_;
  std::mutex mutex_;
  std::set<qvjingle::QVJingleBaseChannel*> channels_;
  int destroyed_ = 0;
};

}  // namespace qvtest

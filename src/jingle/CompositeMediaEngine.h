// A media engine made of three part engines (sound, video, data channels), and the
// null parts that make no channel at all: CompositeMediaEngine<NullVoiceEngine,
// NullVideoEngine, NullControlEngine> is the null media engine, the channel
// manager's default engine when there is no login hub.
//
// Threading: the null parts have no state; any thread.
#pragma once

#include <string>

#include "jingle/MediaEngine.h"

namespace qvjingle {

class NullVoiceEngine {
 public:
  bool Init() { return true; }
  void Terminate() {}
  SoundMediaChannel* CreateChannel() { return nullptr; }
};

class NullVideoEngine {
 public:
  bool Init() { return true; }
  void Terminate() {}
  VideoMediaChannel* CreateChannel(SoundMediaChannel* /*sound_channel*/) { return nullptr; }
  bool SetLocalRenderer(VideoRenderer* /*renderer*/) { return true; }
};

class NullControlEngine {
 public:
  bool Init() { return true; }
  void Terminate() {}
  ControlMediaChannel* CreateChannel(const std::string& /*channel_name*/) { return nullptr; }
};

template <class Voice, class Video, class Control>
class CompositeMediaEngine : public MediaEngine {
 public:
  bool Init() override { return voice_.Init() && video_.Init() && control_.Init(); }
  void Terminate() override {
    control_.Terminate();
    video_.Terminate();
    voice_.Terminate();
  }
  SoundMediaChannel* CreateSoundChannel() override { return voice_.CreateChannel(); }
  // The parts made nothing, so nothing is theirs to destroy.
  void DestroyChannel(QVJingleBaseChannel* /*channel*/) override {}
  VideoMediaChannel* CreateVideoChannel(SoundMediaChannel* sound_channel) override {
    return video_.CreateChannel(sound_channel);
  }
  ControlMediaChannel* CreateDataChannel(const std::string& channel_name) override {
    return control_.CreateChannel(channel_name);
  }
  bool SetLocalRenderer(VideoRenderer* renderer) override { return video_.SetLocalRenderer(renderer); }

 private:
  Voice voice_;
  Video video_;
  Control control_;
};

using NullMediaEngine = CompositeMediaEngine<NullVoiceEngine, NullVideoEngine, NullControlEngine>;

}  // namespace qvjingle

// The channel factory behind the channels of a session: the session's stream hub,
// or a default engine. It makes the media channels and destroys those it made.
#pragma once

#include <string>

namespace qvjingle {

class ControlMediaChannel;
class QVJingleBaseChannel;
class SoundMediaChannel;
class VideoMediaChannel;
class VideoRenderer;

class MediaEngine {
 public:
  virtual ~MediaEngine() = default;

  virtual bool Init() = 0;
  virtual void Terminate() = 0;
  // Null when the engine makes none.
  virtual SoundMediaChannel* CreateSoundChannel() = 0;
  // Destroys a channel this engine made (the channels' owners call it when they go;
  // a data channel whose peer closed asks for it itself). Others: nothing.
  virtual void DestroyChannel(QVJingleBaseChannel* channel) = 0;
  virtual VideoMediaChannel* CreateVideoChannel(SoundMediaChannel* sound_channel) = 0;
  // "control", "rvideo" or "data"; null for other names.
  virtual ControlMediaChannel* CreateDataChannel(const std::string& channel_name) = 0;
  virtual bool SetLocalRenderer(VideoRenderer* renderer) = 0;
};

}  // namespace qvjingle

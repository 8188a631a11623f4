// The media channel behind a sound content, as the sound transport channel
// (SoundChannel) and the stream hub drive it. QVJingleSoundChannel implements it.
//
// Threading: as QVJingleSoundChannel says.
#pragma once

#include <cstdint>

#include "jingle/MediaChannel.h"

namespace qvjingle {

class QVJingleCallBackAdapt;

class SoundMediaChannel : public MediaChannel {
 public:
  ~SoundMediaChannel() override;

  // Stored, not owned: DeliverAudio hands it received audio.
  virtual void SetAudioCallback(QVJingleCallBackAdapt* adapter) = 0;
  virtual bool SetPlayout(bool playout) = 0;
  // 2: send, 0: do not.
  virtual bool SetSend(int flags) = 0;
  virtual bool AddStream(uint32_t ssrc) = 0;
  virtual bool RemoveStream(uint32_t ssrc) = 0;
  // Stored, not owned: told when the channel goes.
  virtual void SetCloseCallback(QVJingleCallBackAdapt* adapter) = 0;
  // One RTP payload into |buffer| (at most |capacity| bytes): its length, 0 when
  // none came, -1 on failure.
  virtual int32_t RtpReceive(char* buffer, int32_t capacity) = 0;
  // Sends |data| as one RTP packet: oRTP's result (bytes sent with the header), 0
  // when this channel does not send now.
  virtual int32_t RtpSend(const char* data, int32_t length, bool advance) = 0;
  virtual void DeliverAudio(const char* data, int32_t length) = 0;

 protected:
  SoundMediaChannel() = default;
};

}  // namespace qvjingle

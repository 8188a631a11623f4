// The media channel behind a video content, as the video transport channel
// (VideoChannel) and the stream hub drive it. QVJingleVideoChannel implements it.
//
// Threading: as QVJingleVideoChannel says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jingle/MediaChannel.h"

namespace qvjingle {

class VideoRenderer;

class VideoMediaChannel : public MediaChannel {
 public:
  ~VideoMediaChannel() override;

  // One received RTP payload (frame data and a fragment trailer), on the receive
  // thread.
  virtual void OnRtpPayload(const char* payload, size_t length) = 0;
  virtual bool SetRender(bool render) = 0;
  // Stores the flag and answers false.
  virtual bool SetSend(bool send) = 0;
  virtual bool AddStream(uint32_t ssrc, uint32_t voice_ssrc) = 0;
  virtual bool RemoveStream(uint32_t ssrc) = 0;
  virtual bool SetRenderer(uint32_t ssrc, VideoRenderer* renderer) = 0;
  // Waits up to |timeout_ms| (-1: no limit) for the next complete frame and writes
  // its descriptor into |descriptor| (24 bytes): the frame's length, 0 when none.
  virtual int32_t NextFrame(char* descriptor, int64_t timeout_ms) = 0;
  // Sends |data| as one RTP packet: oRTP's result, 0 when this channel does not send.
  virtual int32_t RtpSend(const char* data, int32_t length, bool advance) = 0;

 protected:
  VideoMediaChannel() = default;
};

}  // namespace qvjingle

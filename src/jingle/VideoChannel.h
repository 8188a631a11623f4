// The RTP transport channel of a video content (see BaseChannel): transport channels
// "video_rtp" and "video_rtcp", the media channel a VideoMediaChannel
// (QVJingleVideoChannel). ChangeState: render while enabled, then
// SignalStateChanged; send while enabled and writable.
//
// Threading: as BaseChannel; SignalStateChanged on the worker.
#pragma once

#include <string>

#include "jingle/BaseChannel.h"
#include "jingle/VideoMediaChannel.h"

namespace qvjingle {

class SoundChannel;

class VideoChannel : public BaseChannel {
 public:
  static constexpr char kRtpChannelName[] = "video_rtp";
  static constexpr char kRtcpChannelName[] = "video_rtcp";

  // On the worker. |sound_channel| (the session's, or null) is kept, not used.
  VideoChannel(JingleWorkerThread* worker_thread, MediaEngine* media_engine, VideoMediaChannel* media_channel,
               BaseSession* session, const std::string& content_name, bool rtcp, SoundChannel* sound_channel);
  ~VideoChannel() override;

  VideoMediaChannel* media_channel() const { return m_pVideoMediaChannel; }
  SoundChannel* sound_channel() const { return m_pSoundChannel; }
  // Message 10: the media channel's SetRenderer.
  bool SetRenderer(uint32_t ssrc, VideoRenderer* renderer);
  // Message 11: the media channel's AddStream.
  bool AddStream(uint32_t ssrc, uint32_t voice_ssrc);

  void RemoveStream_w(uint32_t ssrc) override;
  void ChangeState() override;
  // The first video content (kind 1).
  const ContentInfo* GetFirstContent(const SessionDescription* description) const override;
  bool SetLocalContent_w(const MediaContentDescription* content, int action) override;
  // Also calls the media channel's header-extension operation with the negation of
  // the content's source-id flag.
  bool SetRemoteContent_w(const MediaContentDescription* content, int action) override;

  // (channel) after each state change; nothing in the system listens.
  sigslot::signal1<VideoChannel*> SignalStateChanged;

 protected:
  void SetRenderer_w(MessageParams* params) override;
  void AddStream_w(MessageParams* params) override;

 private:
  VideoMediaChannel* const m_pVideoMediaChannel;
  SoundChannel* const m_pSoundChannel;
};

}  // namespace qvjingle

// The RTP transport channel of a sound content (see BaseChannel): transport channels
// "rtp" and "rtcp", the media channel a SoundMediaChannel (QVJingleSoundChannel).
// ChangeState: playout while enabled; send (2) while enabled and writable, then
// SignalReadyToSend.
//
// Threading: as BaseChannel; SignalReadyToSend on the worker.
#pragma once

#include <string>

#include "jingle/BaseChannel.h"
#include "jingle/SoundMediaChannel.h"

namespace qvjingle {

class SoundChannel : public BaseChannel {
 public:
  static constexpr char kRtpChannelName[] = "rtp";
  static constexpr char kRtcpChannelName[] = "rtcp";

  // On the worker.
  SoundChannel(JingleWorkerThread* worker_thread, MediaEngine* media_engine, SoundMediaChannel* media_channel,
               BaseSession* session, const std::string& content_name, bool rtcp);
  ~SoundChannel() override;

  SoundMediaChannel* media_channel() const { return m_pSoundMediaChannel; }
  // Message 11: the media channel's AddStream.
  bool AddStream(uint32_t ssrc);

  void RemoveStream_w(uint32_t ssrc) override;
  void ChangeState() override;
  // The first audio content (kind 0).
  const ContentInfo* GetFirstContent(const SessionDescription* description) const override;
  bool SetLocalContent_w(const MediaContentDescription* content, int action) override;
  bool SetRemoteContent_w(const MediaContentDescription* content, int action) override;

  // (channel) when the state allows sending.
  sigslot::signal1<SoundChannel*> SignalReadyToSend;

 protected:
  void AddStream_w(MessageParams* params) override;

 private:
  SoundMediaChannel* const m_pSoundMediaChannel;
};

}  // namespace qvjingle

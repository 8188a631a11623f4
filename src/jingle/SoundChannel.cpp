/*
 * Drives a sound media channel from the state of its transport channel. AddStream reaches the
 * media channel through a worker message and brings the result back in that message's parameters,
 * while the _w methods run directly. ChangeState recomputes playout and send from the current
 * enabled and writable flags.
 */
#include "jingle/SoundChannel.h"

#include "base/Logging.h"
#include "jingle/ContentDescriptions.h"

namespace qvjingle {

SoundChannel::SoundChannel(JingleWorkerThread* worker_thread, MediaEngine* media_engine,
                           SoundMediaChannel* media_channel, BaseSession* session,
                           const std::string& content_name, bool rtcp)
    : BaseChannel(worker_thread, media_engine, media_channel, session, content_name, rtcp),
      m_pSoundMediaChannel(media_channel) {
  Init(kRtpChannelName, kRtcpChannelName);
}

// Deinit runs here because virtual calls made from the base destructor would no longer reach this
// class's overrides.
SoundChannel::~SoundChannel() { Deinit(); }

bool SoundChannel::AddStream(uint32_t ssrc) {
  MessageParams params;
  params.ssrc = ssrc;
  // params lives in this stack frame, so the send has to finish before AddStream returns.
  SendToWorker(MSG_ADDSTREAM, &params);
  return params.result;
}

void SoundChannel::AddStream_w(MessageParams* params) {
  params->result = m_pSoundMediaChannel->AddStream(params->ssrc);
}

void SoundChannel::RemoveStream_w(uint32_t ssrc) { m_pSoundMediaChannel->RemoveStream(ssrc); }

void SoundChannel::ChangeState() {
  const bool recv = enabled();
  m_pSoundMediaChannel->SetPlayout(recv);
  // Enabled but not yet writable gives playout with send 0.
  const bool send = enabled() && writable();
  m_pSoundMediaChannel->SetSend(send ? 2 : 0);
  if (send) SignalReadyToSend(this);
  LOG(LS_INFO) << "Changing voice state, recv=" << (recv ? 1 : 0) << " send=" << (send ? 1 : 0);
}

const ContentInfo* SoundChannel::GetFirstContent(const SessionDescription* description) const {
  return FindAudioContent(description);
}

bool SoundChannel::SetLocalContent_w(const MediaContentDescription* /*content*/, int action) {
  return ApplyLocalContent("Setting local voice description", action);
}

bool SoundChannel::SetRemoteContent_w(const MediaContentDescription* /*content*/, int action) {
  return ApplyRemoteContent("Setting remote voice description", action);
}

}  // namespace qvjingle

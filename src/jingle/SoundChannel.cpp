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

SoundChannel::~SoundChannel() { Deinit(); }

bool SoundChannel::AddStream(uint32_t ssrc) {
  MessageParams params;
  params.ssrc = ssrc;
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
  const bool send = enabled() && writable();
  m_pSoundMediaChannel->SetSend(send ? 2 : 0);
  if (send) SignalReadyToSend(this);
  LOG(LS_INFO) << "Changing voice state, recv=" << (recv ? 1 : 0) << " send=" << (send ? 1 : 0);
}

const ContentInfo* SoundChannel::GetFirstContent(const SessionDescription* description) const {
  return FindAudioContent(description);
}

bool SoundChannel::SetLocalContent_w(const MediaContentDescription* /*content*/, int action) {
  LOG(LS_INFO) << "Setting local voice description";
  return action != CA_OFFER && action != CA_ANSWER;
}

bool SoundChannel::SetRemoteContent_w(const MediaContentDescription* /*content*/, int action) {
  LOG(LS_INFO) << "Setting remote voice description";
  const bool applied = action != CA_OFFER && action != CA_ANSWER;
  if (applied) {
    set_has_codec();
    ChangeState();
  }
  return applied;
}

}  // namespace qvjingle

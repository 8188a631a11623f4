/*
 * Connects a video content's transport to its media channel. Public calls pack their arguments
 * into a MessageParams, send it to the worker under a message number and return the result that
 * the matching _w method stored there. ChangeState turns the enabled and writable states into the
 * media channel's render and send switches.
 */
#include "jingle/VideoChannel.h"

#include "base/Logging.h"
#include "jingle/ContentDescriptions.h"

namespace qvjingle {

VideoChannel::VideoChannel(JingleWorkerThread* worker_thread, MediaEngine* media_engine,
                           VideoMediaChannel* media_channel, BaseSession* session,
                           const std::string& content_name, bool rtcp, SoundChannel* sound_channel)
    : BaseChannel(worker_thread, media_engine, media_channel, session, content_name, rtcp),
      m_pVideoMediaChannel(media_channel),
      m_pSoundChannel(sound_channel) {
  // Called once both member pointers are set; virtual calls made from here reach this class, which
  // they would not from the base constructor.
  Init(kRtpChannelName, kRtcpChannelName);
}

// Deinit runs while this is still a VideoChannel; in the base destructor, virtual calls would no
// longer reach the overrides here.
VideoChannel::~VideoChannel() { Deinit(); }

bool VideoChannel::SetRenderer(uint32_t ssrc, VideoRenderer* renderer) {
  MessageParams params;
  params.ssrc = ssrc;
  params.renderer = renderer;
  // params lives on this stack and its result is read next, so the worker must be done with it
  // when the call returns.
  SendToWorker(MSG_SETRENDERER, &params);
  return params.result;
}

bool VideoChannel::AddStream(uint32_t ssrc, uint32_t voice_ssrc) {
  MessageParams params;
  params.ssrc = ssrc;
  params.ssrc2 = voice_ssrc;
  SendToWorker(MSG_ADDSTREAM, &params);
  return params.result;
}

void VideoChannel::SetRenderer_w(MessageParams* params) {
  params->result = m_pVideoMediaChannel->SetRenderer(params->ssrc, params->renderer);
}

void VideoChannel::AddStream_w(MessageParams* params) {
  params->result = m_pVideoMediaChannel->AddStream(params->ssrc, params->ssrc2);
}

void VideoChannel::RemoveStream_w(uint32_t ssrc) { m_pVideoMediaChannel->RemoveStream(ssrc); }

void VideoChannel::ChangeState() {
  const bool recv = enabled();
  m_pVideoMediaChannel->SetRender(recv);
  // Listeners run between the two switches: rendering already has its new value, sending still its
  // old one. enabled() is read again afterwards.
  SignalStateChanged(this);
  const bool send = enabled() && writable();
  m_pVideoMediaChannel->SetSend(send);
  LOG(LS_INFO) << "Changing video state, recv=" << (recv ? 1 : 0) << " send=" << (send ? 1 : 0);
}

const ContentInfo* VideoChannel::GetFirstContent(const SessionDescription* description) const {
  return FindVideoContent(description);
}

bool VideoChannel::SetLocalContent_w(const MediaContentDescription* /*content*/, int action) {
  return ApplyLocalContent("Setting local video description", action);
}

bool VideoChannel::SetRemoteContent_w(const MediaContentDescription* content, int action) {
  // A null content counts as the flag being unset, so both arguments are then true.
  const bool flag = content && content->source_id_set();
  m_pVideoMediaChannel->SetHeaderExtensions(!flag, !flag);
  return ApplyRemoteContent("Setting remote video description", action);
}

}  // namespace qvjingle

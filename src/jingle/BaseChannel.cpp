/*
 * Turns control calls into messages that the worker thread handles one at a time in OnMessage,
 * while outgoing packets skip that queue and go straight to a transport channel. Public setters
 * fill a MessageParams on their own stack, wait in SendToWorker and read the result back from it.
 * Enabling, transport writability and an applied remote content each update an atomic flag and
 * then call the subclass's ChangeState, which reads the combined state. Session states take the
 * same message path, through SetLocalContent and SetRemoteContent. A subclass runs Init after this
 * base is constructed and Deinit before it is destroyed, since both can reach its virtual methods.
 */
#include "jingle/BaseChannel.h"

#include "base/Logging.h"
#include "base/TypedMessageData.h"
#include "jingle/ContentDescriptions.h"
#include "jingle/JingleWorkerThread.h"
#include "jingle/MediaEngine.h"
#include "jingle/TransportChannel.h"

namespace qvjingle {

namespace {

using ParamsData = talk_base::TypedMessageData<void*>;

// Null for a missing content, for one without a description and for a description that is not a
// media one, so callers need a single test.
const MediaContentDescription* MediaDescriptionOf(const ContentInfo* content) {
  return content ? dynamic_cast<const MediaContentDescription*>(content->description.get()) : nullptr;
}

}  // namespace

BaseChannel::BaseChannel(JingleWorkerThread* worker_thread, MediaEngine* media_engine,
                         MediaChannel* media_channel, BaseSession* session, const std::string& content_name,
                         bool rtcp)
    : m_pWorkerThread(worker_thread),
      m_pMediaEngine(media_engine),
      m_pMediaChannel(media_channel),
      m_pSession(session),
      m_ContentName(content_name),
      m_Rtcp(rtcp) {}

void BaseChannel::Init(const std::string& rtp_name, const std::string& rtcp_name) {
  QV_DCHECK_RUN_ON_WORKER(m_pWorkerThread);
  // Kept because the destructor must hand the session the same names to release what is created
  // here.
  m_RtpName = rtp_name;
  m_RtcpName = rtcp_name;
  m_pRtpChannel = m_pSession->CreateChannel(m_ContentName, rtp_name);
  if (m_pRtpChannel) {
    m_pRtpChannel->SignalWritableState.connect(sigc::mem_fun(*this, &BaseChannel::OnWritableState));
    m_pRtpChannel->SignalReadPacket.connect(sigc::mem_fun(*this, &BaseChannel::OnChannelRead));
  }
  LOG(LS_INFO) << "Created channel";
  m_pSession->SignalState.connect(sigc::mem_fun(*this, &BaseChannel::OnSessionState));
  if (m_Rtcp) {
    m_pRtcpChannel = m_pSession->CreateChannel(m_ContentName, rtcp_name);
    // Without an RTCP channel the pointer stays null: SendRtcp then answers -1 and writability
    // depends on the RTP channel alone.
    if (m_pRtcpChannel) {
      m_pRtcpChannel->SignalWritableState.connect(sigc::mem_fun(*this, &BaseChannel::OnWritableState));
      m_pRtcpChannel->SignalReadPacket.connect(sigc::mem_fun(*this, &BaseChannel::OnChannelRead));
    }
  }
  // The relay thread sends through the media channel from here on: both transport
  // channels are set before it may read them.
  m_pMediaChannel->SetInterface(this);
  // The signal reports only later changes, so a session already in, say, STATE_RECEIVEDINITIATE
  // would never have its offer applied without this replay. It calls the subclass's
  // GetFirstContent, which is why Init cannot run in the base constructor.
  OnSessionState(m_pSession, m_pSession->state());
  // A transport channel may be writable already (a channel made after the
  // connection): its state counts from the start.
  if (m_pRtpChannel) OnWritableState(m_pRtpChannel);
}

BaseChannel::~BaseChannel() {
  QV_DCHECK_RUN_ON_WORKER(m_pWorkerThread);
  // The subclass ran Deinit: no relay sends through this channel any more.
  m_pWorkerThread->Clear(this);
  if (m_pMediaEngine) m_pMediaEngine->DestroyChannel(m_pMediaChannel);
  // Released only if Init obtained it, so that the session's count of uses stays balanced.
  if (m_pRtcpChannel) m_pSession->DestroyChannel(m_ContentName, m_RtcpName);
  if (m_pRtpChannel) m_pSession->DestroyChannel(m_ContentName, m_RtpName);
  LOG(LS_INFO) << "Destroyed channel";
}

void BaseChannel::Deinit() {
  QV_DCHECK_RUN_ON_WORKER(m_pWorkerThread);
  // The media channel may outlive this channel in its engine; waits for a send in
  // progress on the relay thread.
  m_pMediaChannel->SetInterface(nullptr);
  DisableMedia_w();
}

// Only the pointer travels, so |params| must stay alive until Send returns. Its result starts as
// false, and that is what the caller reads if no handler sets it.
void BaseChannel::SendToWorker(uint32_t id, MessageParams* params) {
  m_pWorkerThread->Send(this, id, new ParamsData(params));
}

void BaseChannel::Enable(bool enable) {
  MessageParams params;
  SendToWorker(enable ? MSG_ENABLE : MSG_DISABLE, &params);
}

void BaseChannel::Mute(bool mute) {
  MessageParams params;
  SendToWorker(mute ? MSG_MUTE : MSG_UNMUTE, &params);
}

// |content| is borrowed, not copied: it has to outlive this call, which ends once the worker has
// handled the message.
bool BaseChannel::SendContent(uint32_t id, const MediaContentDescription* content, int action) {
  MessageParams params;
  params.content = content;
  params.action = action;
  SendToWorker(id, &params);
  return params.result;
}

bool BaseChannel::SetLocalContent(const MediaContentDescription* content, int action) {
  return SendContent(MSG_SETLOCALCONTENT, content, action);
}

bool BaseChannel::SetRemoteContent(const MediaContentDescription* content, int action) {
  return SendContent(MSG_SETREMOTECONTENT, content, action);
}

bool BaseChannel::ApplyLocalContent(const char* line, int action) {
  LOG(LS_INFO) << line;
  // CA_OFFER (0) and CA_ANSWER (1) give false, while CA_UPDATE (2) gives true.
  return action != CA_OFFER && action != CA_ANSWER;
}

bool BaseChannel::ApplyRemoteContent(const char* line, int action) {
  LOG(LS_INFO) << line;
  const bool applied = action != CA_OFFER && action != CA_ANSWER;
  if (applied) {
    // Set before ChangeState, so that a subclass reading has_codec() there sees the new value.
    m_HasCodec.store(true);
    ChangeState();
  }
  return applied;
}

bool BaseChannel::RemoveStream(uint32_t ssrc) {
  MessageParams params;
  params.ssrc = ssrc;
  SendToWorker(MSG_REMOVESTREAM, &params);
  // RemoveStream_w returns nothing, so there is no outcome to pass on; true says only that the
  // message was sent.
  return true;
}

bool BaseChannel::SetSendBandwidth(int value) {
  MessageParams params;
  params.value = value;
  SendToWorker(MSG_SETSENDBANDWIDTH, &params);
  return params.result;
}

bool BaseChannel::SetRtcpCName(const std::string& name) {
  MessageParams params;
  params.text = name;
  SendToWorker(MSG_SETRTCPCNAME, &params);
  return params.result;
}

void BaseChannel::OnMessage(talk_base::Message* msg) {
  QV_DCHECK_RUN_ON_WORKER(m_pWorkerThread);
  auto* data = static_cast<ParamsData*>(msg->pdata);
  auto* params = data ? static_cast<MessageParams*>(data->data()) : nullptr;
  // The handlers below use |params| without testing it, so a message without a payload stops here.
  if (!params) return;
  switch (msg->message_id) {
    case MSG_ENABLE:
      EnableMedia_w();
      break;
    case MSG_DISABLE:
      DisableMedia_w();
      break;
    case MSG_MUTE:
      // The flag changes only when the media channel accepts. A repeated mute is skipped, and a
      // refused one leaves the flag as it was, so the next call tries again.
      if (!m_Muted.load() && m_pMediaChannel->Mute(true)) {
        LOG(LS_INFO) << "Channel muted";
        m_Muted.store(true);
      }
      break;
    case MSG_UNMUTE:
      if (m_Muted.load() && m_pMediaChannel->Mute(false)) {
        LOG(LS_INFO) << "Channel unmuted";
        m_Muted.store(false);
      }
      break;
    case MSG_SETREMOTECONTENT:
      params->result = SetRemoteContent_w(params->content, params->action);
      break;
    case MSG_SETLOCALCONTENT:
      params->result = SetLocalContent_w(params->content, params->action);
      break;
    case MSG_SETRENDERER:
      SetRenderer_w(params);
      break;
    case MSG_ADDSTREAM:
      AddStream_w(params);
      break;
    case MSG_REMOVESTREAM:
      RemoveStream_w(params->ssrc);
      break;
    case MSG_SETSENDBANDWIDTH:
      params->result = m_pMediaChannel->SetSendBandwidth(params->value);
      break;
    case MSG_SETRTCPCNAME:
      params->result = m_pMediaChannel->SetRtcpCName(params->text);
      break;
    default:
      break;
  }
}

void BaseChannel::EnableMedia_w() {
  if (m_Enabled.load()) return;
  LOG(LS_INFO) << "Channel enabled";
  // The flag is stored first because ChangeState takes no argument and has to read it. The early
  // return above keeps a repeated enable from calling ChangeState again.
  m_Enabled.store(true);
  ChangeState();
}

void BaseChannel::DisableMedia_w() {
  if (!m_Enabled.load()) return;
  LOG(LS_INFO) << "Channel disabled";
  m_Enabled.store(false);
  ChangeState();
}

int BaseChannel::SendPacket(const char* data, size_t length) { return SendOn(false, data, length); }

int BaseChannel::SendRtcp(const char* data, size_t length) { return SendOn(true, data, length); }

// A packet of 2048 bytes passes and one of 2049 gives -1. A partial send also counts as failure:
// if the transport takes 1000 of 1200 bytes, the caller gets -1, not 1000.
int BaseChannel::SendOn(bool rtcp, const char* data, size_t length) {
  if (length > kMaxPacketSize) {
    LOG(LS_ERROR) << "Dropping outgoing large " << (rtcp ? "RTCP" : "RTP") << " packet, size " << length;
    return -1;
  }
  TransportChannel* channel = rtcp ? m_pRtcpChannel : m_pRtpChannel;
  if (!channel) return -1;
  const int sent = channel->SendPacket(data, length);
  return sent == static_cast<int>(length) ? sent : -1;
}

int BaseChannel::SetOption(int /*kind*/, talk_base::Socket::Option /*option*/, int /*value*/) { return -1; }

void BaseChannel::OnWritableState(TransportChannel* /*channel*/) {
  QV_DCHECK_RUN_ON_WORKER(m_pWorkerThread);
  // Computed afresh from both channels, whichever one signalled. With RTP writable and RTCP not,
  // this is false; when RTCP follows it turns true and ChangeState runs once. A signal that leaves
  // the combined value unchanged ends at the next line.
  const bool writable =
      m_pRtpChannel && m_pRtpChannel->writable() && (!m_pRtcpChannel || m_pRtcpChannel->writable());
  if (writable == m_Writable.load()) return;
  const std::string name = m_pRtpChannel ? m_pRtpChannel->name() : m_RtpName;
  if (writable) {
    LOG(LS_INFO) << "Channel socket writable (" << name << ")";
  } else {
    LOG(LS_INFO) << "Channel socket not writable (" << name << ")";
  }
  m_Writable.store(writable);
  ChangeState();
}

void BaseChannel::OnChannelRead(TransportChannel* channel, const char* data, size_t length) {
  QV_DCHECK_RUN_ON_WORKER(m_pWorkerThread);
  // The null test keeps a null |channel| from matching an RTCP channel that was never made;
  // whatever is not RTCP is handled as RTP.
  const bool rtcp = channel == m_pRtcpChannel && m_pRtcpChannel;
  if (length > kMaxPacketSize) {
    // A peer can send these without end: the first is logged, all are counted.
    if (m_DroppedIncoming.fetch_add(1) == 0) {
      LOG(LS_ERROR) << "Dropping incoming large " << (rtcp ? "RTCP" : "RTP") << " packet, size " << length;
    }
    return;
  }
  if (rtcp) {
    m_pMediaChannel->OnRtcpReceived(data, length);
  } else {
    m_pMediaChannel->OnPacketReceived(data, length);
  }
}

// A sent state selects the local description and a received one the remote; initiate means offer
// and accept means answer. STATE_SENTACCEPT, for example, applies the local description as
// CA_ANSWER. Other states return without touching the content.
void BaseChannel::OnSessionState(BaseSession* session, BaseSession::State state) {
  const SessionDescription* description = nullptr;
  bool local = false;
  int action = CA_OFFER;
  switch (state) {
    case BaseSession::STATE_SENTINITIATE:
      description = session->local_description();
      local = true;
      break;
    case BaseSession::STATE_RECEIVEDINITIATE:
      description = session->remote_description();
      break;
    case BaseSession::STATE_SENTACCEPT:
      description = session->local_description();
      local = true;
      action = CA_ANSWER;
      break;
    case BaseSession::STATE_RECEIVEDACCEPT:
      description = session->remote_description();
      action = CA_ANSWER;
      break;
    default:
      return;
  }
  const MediaContentDescription* content = MediaDescriptionOf(GetFirstContent(description));
  // A session may carry no content of this channel's kind; then no message is sent.
  if (!content) return;
  if (local) {
    SetLocalContent(content, action);
  } else {
    SetRemoteContent(content, action);
  }
}

}  // namespace qvjingle

/*
 * Ties a data channel to the demultiplexer it owns, which is set as the channel's callback until
 * destruction.
 */
#include "jingle/QVJingleMultiChannel.h"

namespace qvjingle {

QVJingleMultiChannel::QVJingleMultiChannel(const std::string& content_name, int32_t tag,
                                           MediaEngine* owner, const QVJingleDomainOptions& options)
    : QVJingleDataChannel(content_name, tag, owner, options),
      m_pRemap(std::make_unique<DataChannelRemap>()) {
  SetCallback(m_pRemap.get());
}

QVJingleMultiChannel::~QVJingleMultiChannel() {
  SetEnabled(false);
  // Members are destroyed before the base destructor runs, so the base must not keep this raw
  // pointer.
  SetCallback(nullptr);
  m_pRemap->CloseBuffers();
}

void QVJingleMultiChannel::RegisterSubChannel(int32_t id, QVJingleCallBackAdapt* handler) {
  m_pRemap->RegisterSubChannel(id, handler);
}

void QVJingleMultiChannel::OnMessage(talk_base::Message* msg) {
  // Buffers close first; the base class then still handles the same message.
  if (msg->message_id == kMsgPeerClosed) m_pRemap->CloseBuffers();
  QVJingleDataChannel::OnMessage(msg);
}

}  // namespace qvjingle

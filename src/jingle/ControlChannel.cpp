/*
 * Ties one data channel to a session by content name. Construction takes a reference, Connect
 * hooks up the signal and binds the channel, and destruction tells the engine before the reference
 * is dropped. The content name has two uses: it is passed on as the transport channel name, and it
 * selects the content GetFirstContent looks up. The mutex guards the enabled flag alone.
 */
#include "jingle/ControlChannel.h"

#include "jingle/ContentDescriptions.h"
#include "jingle/ControlMediaChannel.h"
#include "jingle/MediaEngine.h"

namespace qvjingle {

ControlChannel::ControlChannel(talk_base::Thread* thread, ControlMediaChannel* data_channel, BaseSession* session,
                               const std::string& content_name, MediaEngine* media_engine)
    : m_ContentName(content_name),
      m_pDataChannel(data_channel),
      m_pSession(session),
      m_pThread(thread),
      m_pMediaEngine(media_engine) {
  if (m_pDataChannel) m_pDataChannel->AddRef();
}

ControlChannel::~ControlChannel() {
  if (m_pMediaEngine) m_pMediaEngine->DestroyChannel(m_pDataChannel);
  // A data channel whose peer closed was destroyed by its engine already; our
  // reference kept it for the Synchronize and DestroyChannel above.
  if (m_pDataChannel) m_pDataChannel->Release();
}

bool ControlChannel::Connect() {
  // Hooked up first, so that a writable signal raised during the connect is not missed. The
  // constructor accepts a null data channel, but Connect must not be called with one.
  m_pDataChannel->SignalWritable.connect(sigc::mem_fun(*this, &ControlChannel::OnDataChannelWritable));
  return m_pDataChannel->Connect(m_pSession, m_pThread, m_ContentName);
}

void ControlChannel::OnDataChannelWritable(ControlMediaChannel* /*channel*/) { SignalWritable(this); }

void ControlChannel::Enable(bool enable) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Enabled = enable;
}

bool ControlChannel::enabled() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Enabled;
}

const ContentInfo* ControlChannel::GetFirstContent(const SessionDescription* description) const {
  // The match is exact; a name such as "audio" falls through to null.
  if (m_ContentName == kContentNameControl) return FindContent(description, kContentControl);
  if (m_ContentName == kContentNameRVideo) return FindContent(description, kContentRVideo);
  if (m_ContentName == kContentNameData) return FindContent(description, kContentCommon);
  return nullptr;
}

}  // namespace qvjingle

/*
 * Carries video packets one way, the direction being fixed when the channel is made. When sending,
 * writes and Send end in RtpSend, which hands each packet to the send path with the current time
 * stamp. When receiving, OnPacketReceived forwards transport packets through the relay socket to
 * the port of the receiver thread; the payloads come back through OnRtpPayload into the frame
 * slots, and reads wait there for the next frame's descriptor. Open creates the members of one
 * direction only, which is why the methods test their pointers before using them.
 */
#include "jingle/QVJingleVideoChannel.h"

#include <cerrno>
#include <vector>

#include "base/Logging.h"
#include "jingle/ORtpReceiverThread.h"
#include "jingle/RtpRelaySocket.h"
#include "jingle/RtpRelayThread.h"
#include "jingle/RtpSendPath.h"
#include "jingle/RtpVideoSenderReceiver.h"

namespace qvjingle {

using talk_base::StreamResult;

namespace {

constexpr size_t kRtpHeaderBytes = 12;

}  // namespace

QVJingleVideoChannel* QVJingleVideoChannel::Create(bool sender, MediaEngine* hub,
                                                   const QVJingleDomainOptions& options) {
  auto* channel = new QVJingleVideoChannel(sender, hub, options);
  // A failed Open leaves some members unset; the destructor copes with that, so the half-open
  // channel can simply be deleted.
  if (!channel->Open()) {
    delete channel;
    return nullptr;
  }
  return channel;
}

QVJingleVideoChannel::QVJingleVideoChannel(bool sender, MediaEngine* hub, const QVJingleDomainOptions& options)
    : m_Sender(sender), m_pHub(hub), m_Options(options) {}

bool QVJingleVideoChannel::Open() {
  if (m_Sender) {
    m_pSendPath = std::make_unique<RtpSendPath>();
    return m_pSendPath->Open(std::make_unique<RtpVideoSenderReceiver>(this), m_Options.videoSendRelayPort);
  }
  m_pSlots = std::make_unique<VideoFrameSlots>();
  m_pRelaySocket = std::make_unique<RtpRelaySocket>();
  // Bound before the receiver is made, because the receiver takes this socket's port in its
  // constructor.
  if (!m_pRelaySocket->Bind()) return false;
  m_pReceiver = std::make_unique<ORtpReceiverThread>(this, m_Options.videoReceiveRelayPort,
                                                     m_pRelaySocket->port(), m_Options.rtpSelectStepMs);
  return m_pReceiver->Open();
}

QVJingleVideoChannel::~QVJingleVideoChannel() {
  m_Enabled.store(false);
  if (m_Sender) {
    m_pSendPath.reset();
    return;
  }
  if (m_pSlots) m_pSlots->Close();
  // The receive thread delivers into the slots: it ends first.
  m_pReceiver.reset();
  m_pRelaySocket.reset();
  m_pSlots.reset();
}

const RtpRelayThread* QVJingleVideoChannel::relay() const {
  return m_pSendPath ? m_pSendPath->relay() : nullptr;
}

// In both directions packets travel from source_port to relay_port; 0 means that end does not
// exist.
uint16_t QVJingleVideoChannel::relay_port() const {
  if (m_Sender) return m_pSendPath ? m_pSendPath->relay_port() : 0;
  return m_pReceiver ? m_pReceiver->port() : 0;
}

uint16_t QVJingleVideoChannel::source_port() const {
  if (m_Sender) return m_pSendPath ? m_pSendPath->session_port() : 0;
  return m_pRelaySocket ? m_pRelaySocket->port() : 0;
}

void QVJingleVideoChannel::SetEnabled(bool enabled) {
  QVJingleBaseChannel::SetEnabled(enabled);
  // A sending channel has no slots, so the base call is all it needs.
  if (!m_pSlots) return;
  if (enabled) {
    m_pSlots->Open();
  } else {
    m_pSlots->Close();
  }
}

void QVJingleVideoChannel::WakeUp() {
  if (m_pSlots) m_pSlots->WakeUp();
}

int64_t QVJingleVideoChannel::ReadTimeoutMs(int seconds, int microseconds) const {
  // Widened before the multiplication, so a large number of seconds cannot overflow an int. A set
  // time-out of 3 gives 3000 ms; 0 or less falls back to the options' frame wait.
  const int64_t def = m_ReadTimeout > 0 ? int64_t{m_ReadTimeout} * 1000 : m_Options.videoFrameWaitMs;
  return QVStream::TimeoutToMillis(seconds, microseconds, def);
}

StreamResult QVJingleVideoChannel::WriteWithTimeout(const void* data, size_t length, size_t* written,
                                                    int* error, int /*seconds*/, int /*microseconds*/) {
  size_t count = 0;
  int err = 0;
  // Stays SR_ERROR unless bytes went out. A send that yields nothing, for instance while sending
  // is off, leaves the error at 0, whereas the two refusals below set a code.
  StreamResult result = talk_base::SR_ERROR;
  if (!m_Sender) {
    LogRefusal("QVJingleVideoChannel", "a write on a receiving channel");
    err = EINVAL;
  } else if (length > kMaxPayload) {
    LogRefusal("QVJingleVideoChannel", "a video packet larger than the relay carries");
    err = EMSGSIZE;
  } else {
    // Send may keep nothing of the caller's bytes, but takes a mutable buffer.
    std::vector<char> copy(static_cast<const char*>(data), static_cast<const char*>(data) + length);
    const int32_t sent = Send(copy.data(), static_cast<int32_t>(length));
    // oRTP counts the RTP header: what the writer sees is its payload.
    if (sent > static_cast<int32_t>(kRtpHeaderBytes)) {
      // A result of 1212 is reported as 1200 bytes written. A result of 12 or less carries no
      // payload and so remains an error, which is also how an empty write ends.
      count = static_cast<size_t>(sent) - kRtpHeaderBytes;
      result = talk_base::SR_SUCCESS;
    }
  }
  if (written) *written = count;
  if (error) *error = err;
  return result;
}

StreamResult QVJingleVideoChannel::WriteAll(const void* data, size_t length, size_t* written, int* error) {
  // The qualified name bypasses virtual dispatch, so an override in a subclass is not called from
  // here.
  return QVJingleVideoChannel::WriteWithTimeout(data, length, written, error, 0, 0);
}

StreamResult QVJingleVideoChannel::ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                                   int seconds, int microseconds) {
  size_t count = 0;
  int err = 0;
  StreamResult result = talk_base::SR_ERROR;
  if (m_Sender) {
    LogRefusal("QVJingleVideoChannel", "a read on a sending channel");
    err = EINVAL;
  } else if (length < VideoFrameSlots::kDescriptorSize) {
    LogRefusal("QVJingleVideoChannel", "a frame read into less than a descriptor");
    err = EMSGSIZE;
  } else {
    // NextFrame is not told the buffer's size; the length check above is what guarantees room for
    // a descriptor.
    const int32_t n = NextFrame(static_cast<char*>(buffer), ReadTimeoutMs(seconds, microseconds));
    if (n > 0) {
      count = static_cast<size_t>(n);
      // A caller that asked for more than the slots filled gets SR_BLOCK although data arrived, so
      // it has to look at the count as well.
      result = count == length ? talk_base::SR_SUCCESS : talk_base::SR_BLOCK;
    }
  }
  if (read) *read = count;
  if (error) *error = err;
  return result;
}

StreamResult QVJingleVideoChannel::ReadAll(void* buffer, size_t length, size_t* read, int* error,
                                           int /*tries*/, int seconds, int microseconds) {
  return QVJingleVideoChannel::ReadWithTimeout(buffer, length, read, error, seconds, microseconds);
}

// Without advancing, successive packets share one time stamp until somebody calls RtpSend with
// advance set.
int32_t QVJingleVideoChannel::Send(char* buffer, int32_t length) { return RtpSend(buffer, length, false); }

int32_t QVJingleVideoChannel::RtpSend(const char* data, int32_t length, bool advance) {
  if (!m_Sender || !m_Sending.load() || !m_pSendPath) return 0;
  uint32_t time_stamp = m_TimeStamp.load();
  if (advance) {
    // Stepped before sending, so the advancing packet is the first with the new stamp, and the
    // step remains even if the send fails. Load and store are separate, which relies on one
    // sending thread at a time.
    time_stamp += kTimeStampStep;
    m_TimeStamp.store(time_stamp);
  }
  return m_pSendPath->Send(data, length, time_stamp);
}

int32_t QVJingleVideoChannel::Receive(char* buffer, int32_t length) {
  // Too small a buffer gives -1, while a disabled or sending channel gives 0 through NextFrame.
  // The wait comes from the options alone; a time-out set on the stream does not count here.
  if (length < static_cast<int32_t>(VideoFrameSlots::kDescriptorSize)) return -1;
  return NextFrame(buffer, m_Options.videoFrameWaitMs);
}

int32_t QVJingleVideoChannel::NextFrame(char* descriptor, int64_t timeout_ms) {
  if (!m_pSlots || !m_Enabled.load()) return 0;
  return m_pSlots->NextFrame(reinterpret_cast<uint8_t*>(descriptor), timeout_ms);
}

void QVJingleVideoChannel::OnPacketReceived(const char* data, size_t length) {
  // Packets that are empty, too large or on a sending channel are dropped silently.
  if (m_Sender || !m_pRelaySocket || !m_pReceiver || length == 0 || length > RtpRelayThread::kMaxDatagram) return;
  m_pRelaySocket->Forward(data, length, m_pReceiver->port());
}

void QVJingleVideoChannel::OnRtpPayload(const char* payload, size_t length) {
  if (m_pSlots) m_pSlots->OnRtpPayload(reinterpret_cast<const uint8_t*>(payload), length);
}

bool QVJingleVideoChannel::SetSend(bool send) {
  // Takes effect with the next RtpSend: while the flag is off, packets are refused with 0 and not
  // queued for later.
  m_Sending.store(send);
  return false;
}

}  // namespace qvjingle

/*
 * Carries sound packets over RTP in one direction, fixed when the channel is made. On the sending
 * side, writes gather in m_pWriter until a payload is complete, which Send then stamps and passes
 * to the send path. On the receiving side, OnPacketReceived forwards incoming packets through the
 * relay socket to a local oRTP session; ReadWithTimeout draws payloads from it by way of
 * ReceivePayload and RtpReceive, and hands them out as header and frame. Both directions work only
 * while m_Enabled is set, and clearing it also ends a waiting read. The time stamp advances by a
 * fixed step per payload sent or receive attempt.
 */
#include "jingle/QVJingleSoundChannel.h"

#include <ortp/ortp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Logging.h"
#include "base/TimeUtils.h"
#include "jingle/OrtpRuntime.h"
#include "jingle/QVJingleCallBackAdapt.h"
#include "jingle/RtpRelaySocket.h"
#include "jingle/RtpSendPath.h"
#include "jingle/RtpSoundSenderReceiver.h"

namespace qvjingle {

using talk_base::StreamResult;

namespace {

// A sequence gap larger than this is a jump (a restart or a packet from the past),
// not a loss.
constexpr uint16_t kSoundMaxCountedGap = 999;

}  // namespace

// Opening can fail, which a constructor could not report; a channel that did not open is deleted
// and the caller gets null. Otherwise the caller owns the result.
QVJingleSoundChannel* QVJingleSoundChannel::Create(bool sender, const QVJingleDomainOptions& options) {
  auto* channel = new QVJingleSoundChannel(sender, options);
  if (!channel->Open()) {
    delete channel;
    return nullptr;
  }
  return channel;
}

QVJingleSoundChannel::QVJingleSoundChannel(bool sender, const QVJingleDomainOptions& options)
    : m_Sender(sender), m_Options(options) {}

bool QVJingleSoundChannel::Open() {
  if (m_Sender) {
    m_pWriter = std::make_unique<SoundPayloadWriter>();
    m_pSendPath = std::make_unique<RtpSendPath>();
    return m_pSendPath->Open(std::make_unique<RtpSoundSenderReceiver>(this), m_Options.soundSendRelayPort);
  }
  m_pReader = std::make_unique<SoundPayloadReader>();
  m_ReceiveBuffer = std::make_unique<char[]>(SoundPayloadReader::kCapacity);
  m_pRelaySocket = std::make_unique<RtpRelaySocket>();
  // The socket is bound before the session is made, because the session is given the socket's port
  // as its peer.
  if (!m_pRelaySocket->Bind()) return false;
  m_pSessionSet = session_set_new();
  m_pSession = OrtpRuntime::CreateReceiveSession(m_Options.soundReceiveRelayPort, m_pRelaySocket->port());
  m_SessionPort = OrtpRuntime::LocalPort(m_pSession);
  return m_pSession != nullptr;
}

QVJingleSoundChannel::~QVJingleSoundChannel() {
  // Cleared before the close callback runs, so a read or write made from then on is refused as
  // closed.
  m_Enabled.store(false);
  if (QVJingleCallBackAdapt* adapter = m_pCloseCallback.load()) {
    // Static, so the bytes outlive this destructor should the adapter keep the pointer.
    static const char kClosed[4] = {0, 0, 0, 0};
    adapter->m_pData = kClosed;
    adapter->m_Length = sizeof(kClosed);
    adapter->Callback();
  }
  if (m_Sender) {
    m_pSendPath.reset();
    return;
  }
  OrtpRuntime::DestroySession(m_pSession);
  if (m_pSessionSet) session_set_destroy(m_pSessionSet);
  m_pRelaySocket.reset();
  LOG(LS_INFO) << " -- ~ QVJingleSoundChannel";
}

const RtpRelayThread* QVJingleSoundChannel::relay() const {
  return m_pSendPath ? m_pSendPath->relay() : nullptr;
}

uint16_t QVJingleSoundChannel::relay_port() const {
  if (m_Sender) return m_pSendPath ? m_pSendPath->relay_port() : 0;
  return m_SessionPort;
}

uint16_t QVJingleSoundChannel::source_port() const {
  if (m_Sender) return m_pSendPath ? m_pSendPath->session_port() : 0;
  return m_pRelaySocket ? m_pRelaySocket->port() : 0;
}

int64_t QVJingleSoundChannel::ReadTimeoutMs(int seconds, int microseconds) const {
  // m_ReadTimeout is in seconds and outranks the options when positive: 5 gives a default of 5000
  // ms, while 0 falls back to defaultReadTimeoutMs.
  const int64_t def = m_ReadTimeout > 0 ? int64_t{m_ReadTimeout} * 1000 : m_Options.defaultReadTimeoutMs;
  return QVStream::TimeoutToMillis(seconds, microseconds, def);
}

StreamResult QVJingleSoundChannel::WriteWithTimeout(const void* data, size_t length, size_t* written,
                                                    int* error, int /*seconds*/, int /*microseconds*/) {
  size_t count = 0;
  int err = 0;
  StreamResult result = talk_base::SR_SUCCESS;
  if (!m_Sender) {
    LogRefusal("QVJingleSoundChannel", "a write on a receiving channel");
    err = EINVAL;
    result = talk_base::SR_ERROR;
  } else if (!m_Enabled.load()) {
    err = kQVStreamErrorClosed;
    result = talk_base::SR_ERROR;
  } else {
    switch (m_pWriter->Append(static_cast<const uint8_t*>(data), length)) {
      case SoundPayloadWriter::kRefused:
        LogRefusal("QVJingleSoundChannel", "a sound packet whose length word is not its length - 8 "
                                           "or whose frame does not fit");
        err = EINVAL;
        result = talk_base::SR_ERROR;
        break;
      case SoundPayloadWriter::kEmpty:
        break;
      // The packet waits in the writer for the rest of its payload, yet the caller sees its whole
      // length as written. A failure of the later send is reported to the write that completes the
      // payload.
      case SoundPayloadWriter::kHeld:
        count = length;
        break;
      case SoundPayloadWriter::kComplete: {
        const int32_t sent = Send(reinterpret_cast<char*>(const_cast<uint8_t*>(m_pWriter->data())),
                                  static_cast<int32_t>(m_pWriter->size()));
        // Reset whether or not the send worked: a failed payload is dropped, and the next write
        // starts a new one.
        m_pWriter->Reset();
        if (sent < 0) {
          result = talk_base::SR_ERROR;
        } else {
          // The payload may include bytes held from earlier writes, so the count is capped at this
          // call's length: 300 bytes sent on a write of 100 report 100.
          count = std::min(static_cast<size_t>(sent), length);
        }
        break;
      }
    }
  }
  if (written) *written = count;
  if (error) *error = err;
  return result;
}

StreamResult QVJingleSoundChannel::WriteAll(const void* data, size_t length, size_t* written, int* error) {
  // The qualified name bypasses virtual dispatch, so an override of WriteWithTimeout in a derived
  // class is not called from here.
  return QVJingleSoundChannel::WriteWithTimeout(data, length, written, error, 0, 0);
}

// Waits for a payload the reader accepts. A negative time-out waits without a deadline, and zero
// still makes one attempt, since the deadline is checked after the receive.
StreamResult QVJingleSoundChannel::ReceivePayload(int* error, int64_t timeout_ms) {
  // Microseconds: a wait never ends before the whole time-out.
  const int64_t deadline = talk_base::TimeMicros() + std::max<int64_t>(timeout_ms, 0) * 1000;
  // Counts this read as waiting for as long as the function runs; the destructor lowers the count
  // on every return path.
  struct WaitCount {
    std::atomic<int>& count;
    explicit WaitCount(std::atomic<int>& c) : count(c) { ++count; }
    ~WaitCount() { --count; }
  } waiting(m_WaitingReads);
  while (true) {
    if (!m_Enabled.load()) {
      *error = kQVStreamErrorClosed;
      return talk_base::SR_ERROR;
    }
    // Blocks for about one select step at most, which bounds how late the loop notices a cleared
    // m_Enabled or a passed deadline. With 20 ms steps and a 50 ms time-out, silence ends the wait
    // after the third step, near 60 ms.
    const int32_t n = RtpReceive(m_ReceiveBuffer.get(), SoundPayloadReader::kCapacity);
    if (n < 0) {
      *error = kQVStreamErrorClosed;
      return talk_base::SR_ERROR;
    }
    if (n > 0) {
      // A payload that does not load is dropped and the wait goes on against the same deadline, so
      // bad packets cannot extend it.
      if (m_pReader->Load(reinterpret_cast<const uint8_t*>(m_ReceiveBuffer.get()), static_cast<size_t>(n))) {
        return talk_base::SR_SUCCESS;
      }
      m_DroppedPackets.fetch_add(1);
      if (!m_DropLogged.exchange(true)) {
        LOG(LS_WARNING) << "QVJingleSoundChannel: dropping a sound payload of " << n
                        << " bytes whose frames do not lie within it (logged once)";
      }
    }
    if (timeout_ms >= 0 && talk_base::TimeMicros() >= deadline) {
      *error = kQVStreamErrorHeld;
      return talk_base::SR_BLOCK;
    }
  }
}

StreamResult QVJingleSoundChannel::ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                                   int seconds, int microseconds) {
  size_t count = 0;
  int err = 0;
  StreamResult result = talk_base::SR_SUCCESS;
  if (m_Sender) {
    LogRefusal("QVJingleSoundChannel", "a read on a sending channel");
    err = EINVAL;
    result = talk_base::SR_ERROR;
  } else if (!m_Enabled.load()) {
    err = kQVStreamErrorClosed;
    result = talk_base::SR_ERROR;
  } else if (length == kSoundPacketHeaderSize) {
    // A payload can hold several frames, so a new one is fetched only when the reader has none
    // left.
    if (m_pReader->NeedsPacket()) result = ReceivePayload(&err, ReadTimeoutMs(seconds, microseconds));
    if (result == talk_base::SR_SUCCESS) {
      m_pReader->TakeHeader(static_cast<uint8_t*>(buffer));
      count = kSoundPacketHeaderSize;
    }
  } else {
    const int64_t n = m_pReader->TakeFrame(static_cast<uint8_t*>(buffer), length);
    if (n < 0) {
      LogRefusal("QVJingleSoundChannel", "a frame read shorter than the frame (the frame is dropped)");
      err = EMSGSIZE;
      result = talk_base::SR_ERROR;
    } else {
      count = static_cast<size_t>(n);
    }
  }
  if (read) *read = count;
  if (error) *error = err;
  return result;
}

StreamResult QVJingleSoundChannel::ReadAll(void* buffer, size_t length, size_t* read, int* error,
                                           int /*tries*/, int seconds, int microseconds) {
  return QVJingleSoundChannel::ReadWithTimeout(buffer, length, read, error, seconds, microseconds);
}

int32_t QVJingleSoundChannel::Send(char* buffer, int32_t length) {
  if (!m_Enabled.load() || length < 0) return -1;
  m_PacketsSent.fetch_add(1);
  m_BytesSent.fetch_add(static_cast<uint32_t>(length));
  return RtpSend(buffer, length, true);
}

int32_t QVJingleSoundChannel::Receive(char* buffer, int32_t length) {
  if (!m_Enabled.load()) return -1;
  return RtpReceive(buffer, length);
}

int32_t QVJingleSoundChannel::RtpSend(const char* data, int32_t length, bool advance) {
  // Answers 0 rather than an error while sending is switched off, so WriteWithTimeout succeeds
  // with a count of 0. The time stamp stands still meanwhile.
  if (!m_Sender || !m_Sending.load() || !m_pSendPath || length < 0) return 0;
  uint32_t time_stamp = m_TimeStamp.load();
  if (advance) {
    time_stamp += kTimeStampStep;
    m_TimeStamp.store(time_stamp);
  }
  return m_pSendPath->Send(data, length, time_stamp);
}

int32_t QVJingleSoundChannel::RtpReceive(char* buffer, int32_t capacity) {
  if (m_Sender || !m_pSession || !m_pSessionSet) return -1;
  // The select call overwrites the set with its result, so it is filled again for each attempt.
  session_set_init(m_pSessionSet);
  session_set_set(m_pSessionSet, m_pSession);
  const int step_ms = std::max(m_Options.rtpSelectStepMs, 1);
  // Splits the step into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. The lower
  // bound of 1 ms keeps the waiting loop from spinning on a zero step.
  timeval step{step_ms / 1000, (step_ms % 1000) * 1000};
  if (session_set_timedselect(m_pSessionSet, nullptr, nullptr, &step) <= 0 ||
      !session_set_is_set(m_pSessionSet, m_pSession)) {
    return 0;
  }
  const uint32_t time_stamp = m_TimeStamp.load();
  // The session's jitter buffer releases packets by time stamp, so null can come back even though
  // the socket had data.
  mblk_t* packet = rtp_session_recvm_with_ts(m_pSession, time_stamp);
  // The time stamp moves on whether or not a packet came.
  m_TimeStamp.store(time_stamp + kTimeStampStep);
  if (!packet) return 0;
  m_PacketsReceived.fetch_add(1);
  // oRTP hands the header over in host byte order.
  const uint16_t sequence = rtp_get_seqnumber(packet);
  if (m_FirstSequence == 0) {
    m_FirstSequence = sequence;
    m_LastSequence = sequence;
  } else {
    // Forward gaps only: 16-bit arithmetic keeps a wrap from 65535 to 0 a gap of 0.
    const uint16_t gap = static_cast<uint16_t>(sequence - m_LastSequence - 1);
    // After 10, packet 13 gives a gap of 2 and counts two losses. A duplicate 10 gives 65535 and a
    // late 9 gives 65534; both exceed the limit, so neither the loss count nor m_LastSequence
    // moves.
    if (gap <= kSoundMaxCountedGap) {
      m_LastSequence = sequence;
      m_LastGap = gap;
      m_PacketsLost.fetch_add(gap);
    }
  }
  unsigned char* payload = nullptr;
  const int length = rtp_get_payload(packet, &payload);
  int32_t result = 0;
  // The payload pointer leads into the packet, so the bytes are copied out before freemsg. A
  // payload larger than the buffer is dropped whole, never cut, and answers 0 like an empty
  // attempt.
  if (length > 0 && length <= capacity) {
    std::memcpy(buffer, payload, static_cast<size_t>(length));
    m_BytesReceived.fetch_add(static_cast<uint32_t>(length));
    result = length;
  } else if (length > capacity) {
    m_DroppedPackets.fetch_add(1);
  }
  freemsg(packet);
  return result;
}

void QVJingleSoundChannel::OnPacketReceived(const char* data, size_t length) {
  // Packets larger than the receive buffer are turned away here, before they reach the oRTP
  // session.
  if (m_Sender || !m_pRelaySocket || length == 0 || length > SoundPayloadReader::kCapacity) return;
  m_pRelaySocket->Forward(data, length, m_SessionPort);
  const uint32_t now = talk_base::Time();
  // The first packet has no predecessor and yields no interval, so the sum covers one interval
  // fewer than m_Arrivals. Unsigned subtraction keeps an interval right when the millisecond clock
  // wraps.
  if (m_Arrivals++ > 0) {
    const uint32_t interval = now - m_LastArrivalMs;
    m_LastArrivalIntervalMs.store(interval);
    m_ArrivalIntervalSumMs += interval;
  }
  m_LastArrivalMs = now;
}

void QVJingleSoundChannel::SetAudioCallback(QVJingleCallBackAdapt* adapter) { m_pAudioCallback.store(adapter); }

void QVJingleSoundChannel::SetCloseCallback(QVJingleCallBackAdapt* adapter) { m_pCloseCallback.store(adapter); }

bool QVJingleSoundChannel::SetSend(int flags) {
  // Only the value 2 turns sending on; any other value turns it off, and the call answers true
  // either way.
  m_Sending.store(flags == 2);
  return true;
}

void QVJingleSoundChannel::DeliverAudio(const char* data, int32_t length) {
  QVJingleCallBackAdapt* adapter = m_pAudioCallback.load();
  if (!adapter) return;
  // The adapter is given the caller's pointer, not a copy, so the data must stay valid until
  // Callback returns.
  adapter->m_pData = data;
  adapter->m_Length = length;
  adapter->Callback();
}

}  // namespace qvjingle

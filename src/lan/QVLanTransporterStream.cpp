/*
 * Keeps the receive side and the send side of one local stream apart. Incoming messages enter a
 * bounded queue through SetReceivedMessage and leave it through ReadWithTimeout, both under
 * m_Mutex and with m_ReadPosition marking how far the oldest one is consumed. Sends bypass that
 * queue and that lock: each loads the atomic transporter pointer, takes the message type from the
 * buffer and passes the whole buffer on. Reads depend on m_State, so Attach and then Open must
 * come before the first one, while sends depend only on the pointer that Attach stores.
 */
#include "lan/QVLanTransporterStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "base/Logging.h"
#include "lan/QVLanMSGTransporter.h"

using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

// The callers' out parameters are optional; both overloads let the stream methods report results
// without checking for null each time.
void TransporterStreamSet(size_t* out, size_t value) {
  if (out != nullptr) *out = value;
}

void TransporterStreamSet(int* out, int value) {
  if (out != nullptr) *out = value;
}

// The message type a buffer starts with (0 when it has no two bytes).
uint16_t TransporterStreamTypeOf(const void* data, size_t length) {
  if (data == nullptr || length < 2) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // High byte first: a buffer starting with 0x01 0x02 gives 0x0102, which is 258.
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

// A limit of 0 becomes 1. SetReceivedMessage relies on this: once the queue has reached the limit
// it holds at least one message, so its pop_front never meets an empty queue.
QVLanTransporterStream::QVLanTransporterStream(size_t maxUnread)
    : m_MaxUnread(std::max<size_t>(maxUnread, 1)) {}

QVLanTransporterStream::~QVLanTransporterStream() = default;

talk_base::StreamState QVLanTransporterStream::GetState() const {
  switch (GetStreamState()) {
    case kAttached:
      return talk_base::SS_OPENING;
    case kOpen:
      return talk_base::SS_OPEN;
    // Covers closing, closed and the initial 0 that a stream has before Attach.
    default:
      return talk_base::SS_CLOSED;
  }
}

int QVLanTransporterStream::GetStreamState() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_State;
}

size_t QVLanTransporterStream::GetUnreadCount() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Unread.size();
}

StreamResult QVLanTransporterStream::Read(void*, size_t, size_t*, int*) { return SR_ERROR; }

StreamResult QVLanTransporterStream::Write(const void* data, size_t data_len, size_t* written,
                                           int* error) {
  TransporterStreamSet(written, 0);
  // Loaded once into a local, so the null check and the call use the same pointer even if Attach
  // swaps it in between.
  QVLanMSGTransporter* transporter = m_pTransporter.load();
  if (transporter == nullptr ||
      !transporter->SendAllPacket(TransporterStreamTypeOf(data, data_len), data, data_len)) {
    TransporterStreamSet(error, kQVStreamErrorHeld);
    return SR_BLOCK;
  }
  TransporterStreamSet(written, data_len);
  return SR_SUCCESS;
}

void QVLanTransporterStream::Close() { CloseStream(); }

StreamResult QVLanTransporterStream::ReadWithTimeout(void* buffer, size_t length, size_t* read,
                                                     int* error, int, int) {
  TransporterStreamSet(read, 0);
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Checked before the queue, so messages still waiting when the stream closes can't be read; they
  // stay queued.
  if (m_State != kOpen) {
    TransporterStreamSet(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  if (m_Unread.empty()) {
    TransporterStreamSet(error, kQVStreamErrorHeld);
    return SR_BLOCK;
  }
  const std::vector<uint8_t>& message = m_Unread.front();
  const size_t remaining = message.size() - m_ReadPosition;
  const size_t count = std::min(length, remaining);
  // Skipped for zero bytes, so a null buffer never reaches memcpy when the length is 0 or the
  // message is empty.
  if (count > 0) std::memcpy(buffer, message.data() + m_ReadPosition, count);
  // A 10-byte message read with length 4 yields 4, 4 and 2 bytes; the third read finds count equal
  // to remaining and removes the message. A read of length 0 succeeds with 0 bytes and leaves a
  // message with bytes remaining in place, whereas an empty message is removed.
  if (count < remaining) {
    m_ReadPosition += count;
  } else {
    m_Unread.pop_front();
    m_ReadPosition = 0;
    // Draining the queue ends the burst, so the next overflow is logged again.
    if (m_Unread.empty()) m_bDropLogged = false;
  }
  TransporterStreamSet(read, count);
  TransporterStreamSet(error, 0);
  return SR_SUCCESS;
}

StreamResult QVLanTransporterStream::WriteWithTimeout(const void* data, size_t length,
                                                      size_t* written, int* error, int seconds,
                                                      int microseconds) {
  QVLanMSGTransporter* transporter = m_pTransporter.load();
  if (transporter == nullptr) {
    TransporterStreamSet(written, 0);
    TransporterStreamSet(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  return transporter->SyncSendPacket(TransporterStreamTypeOf(data, length), data, length, written,
                                     error, seconds, microseconds);
}

// The tries and times are ignored and nothing loops to fill the buffer, so success may bring fewer
// than length bytes; the caller has to look at the count.
StreamResult QVLanTransporterStream::ReadAll(void* buffer, size_t length, size_t* read, int* error,
                                             int, int, int) {
  return ReadWithTimeout(buffer, length, read, error, 0, 0);
}

StreamResult QVLanTransporterStream::WriteAll(const void* data, size_t length, size_t* written,
                                              int* error) {
  QVLanMSGTransporter* transporter = m_pTransporter.load();
  if (transporter == nullptr) {
    TransporterStreamSet(written, 0);
    TransporterStreamSet(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  return transporter->SyncSendPacketAll(TransporterStreamTypeOf(data, length), data, length,
                                        written, error);
}

std::unique_ptr<QVStream::PendingWrite> QVLanTransporterStream::HandOverWrite(
    const void* data, size_t length, int seconds, int microseconds) {
  QVLanMSGTransporter* transporter = m_pTransporter.load();
  if (transporter == nullptr) {
    // The failure is wrapped in an already finished write, so the caller collects it through the
    // same object as a real one.
    return std::make_unique<FinishedWrite>(SR_ERROR, 0, kQVStreamErrorClosed);
  }
  return transporter->HandOverPacket(TransporterStreamTypeOf(data, length), data, length, seconds,
                                     microseconds);
}

std::unique_ptr<QVStream::PendingWrite> QVLanTransporterStream::HandOverWriteAll(const void* data,
                                                                                 size_t length) {
  QVLanMSGTransporter* transporter = m_pTransporter.load();
  if (transporter == nullptr) {
    return std::make_unique<FinishedWrite>(SR_ERROR, 0, kQVStreamErrorClosed);
  }
  return transporter->HandOverPacketAll(TransporterStreamTypeOf(data, length), data, length);
}

// A null transporter also moves the state to attached, so reads fail until Open is called again.
// Messages already queued are kept.
bool QVLanTransporterStream::Attach(int streamType, QVLanMSGTransporter* transporter) {
  m_StreamType = streamType;
  m_pTransporter = transporter;
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_State = kAttached;
  return true;
}

bool QVLanTransporterStream::Open() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_State = kOpen;
  return true;
}

// Changes the state only; the queue and the transporter pointer stay as they are.
void QVLanTransporterStream::CloseStream() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_State = kClosed;
}

void QVLanTransporterStream::SetReceivedMessage(std::vector<uint8_t> message) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Unread.size() >= m_MaxUnread) {
    if (!m_bDropLogged) {
      LOG(LS_WARNING) << "SetReceivedMessage: stream " << m_StreamType << " keeps "
                      << m_Unread.size() << " unread messages; the oldest is dropped";
      m_bDropLogged = true;
    }
    m_Unread.pop_front();
    // The dropped message may have been partly read. Without the reset, the next read would start
    // in the middle of the following message.
    m_ReadPosition = 0;
  }
  m_Unread.push_back(std::move(message));
}

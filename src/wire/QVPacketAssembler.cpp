/*
 * Collects one message in m_Message, whose size is the only record of progress: the target is 6
 * bytes until the header is in, then 6 plus its Length. Feed copies up to that target and
 * TakeMessage hands the buffer over.
 */
#include "wire/QVPacketAssembler.h"

#include <algorithm>
#include <utility>

QVPacketAssembler::QVPacketAssembler() { m_Message.reserve(QVPacketHeader::kSize); }

size_t QVPacketAssembler::Expected() const {
  if (m_Message.size() < QVPacketHeader::kSize) return QVPacketHeader::kSize;
  QVPacketHeader header;
  QVPacketHeader::Read(m_Message.data(), m_Message.size(), &header);
  return QVPacketHeader::kSize + header.Length;
}

bool QVPacketAssembler::HasMessage() const {
  return m_Message.size() >= QVPacketHeader::kSize && m_Message.size() == Expected();
}

size_t QVPacketAssembler::Feed(const uint8_t* data, size_t size) {
  if (data == nullptr) return 0;
  size_t taken = 0;
  // A message needs at most two passes per call, one to finish the header and one for payload.
  // With Length 0 it is whole after the first.
  while (taken < size && !HasMessage()) {
    const size_t expected = Expected();
    const bool headerDone = m_Message.size() >= QVPacketHeader::kSize;
    const size_t part = std::min(expected - m_Message.size(), size - taken);
    m_Message.insert(m_Message.end(), data + taken, data + taken + part);
    taken += part;
    // Room for the whole message once its length is known: one allocation each.
    if (!headerDone && m_Message.size() == QVPacketHeader::kSize) m_Message.reserve(Expected());
  }
  return taken;
}

std::vector<uint8_t> QVPacketAssembler::TakeMessage() {
  if (!HasMessage()) return {};
  std::vector<uint8_t> message;
  // The swap moves the bytes out without copying and leaves m_Message empty for the next header.
  message.swap(m_Message);
  m_Message.reserve(QVPacketHeader::kSize);
  return message;
}

void QVPacketAssembler::Reset() { m_Message.clear(); }

/*
 * Gathers a channel-create request in a fixed buffer, with Missing limiting each Feed to the end
 * of the header and then to the end of the request. Feed acts when m_Have lands exactly on either
 * boundary: it checks the header at 6 bytes and decodes the payload at 18.
 */
#include "wire/QVLanChannelRequestReader.h"

#include <algorithm>
#include <cstring>

#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"

namespace {

uint32_t LanReaderGetLE32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

size_t QVLanChannelRequestReader::Missing() const {
  if (m_State != kNeedMore) return 0;
  // The header first, so that a bad one is refused before anything else is read.
  if (m_Have < QVPacketHeader::kSize) return QVPacketHeader::kSize - m_Have;
  return QVLanChannelRequest::kSize - m_Have;
}

// A call stops at the header boundary even if |data| holds more, so 18 bytes offered at once take
// two calls, 6 and then 12.
size_t QVLanChannelRequestReader::Feed(const uint8_t* data, size_t size) {
  const size_t take = std::min(size, Missing());
  if (take == 0 || data == nullptr) return 0;
  std::memcpy(m_Bytes + m_Have, data, take);
  m_Have += take;
  if (m_Have == QVPacketHeader::kSize) {
    QVPacketHeader header;
    QVPacketHeader::Read(m_Bytes, m_Have, &header);
    if (header.Type != PT_CHANNEL_CREATE) {
      m_State = kRefused;
      m_Refusal = "not a channel-create request";
    } else if (header.Length != QVLanChannelRequest::kPayloadLength) {
      m_State = kRefused;
      m_Refusal = "payload length is not 12";
    }
  } else if (m_Have == QVLanChannelRequest::kSize) {
    m_Request.ChannelId = static_cast<int32_t>(LanReaderGetLE32(&m_Bytes[6]));
    m_Request.ChannelType = LanReaderGetLE32(&m_Bytes[10]);
    m_Request.Kind = LanReaderGetLE32(&m_Bytes[14]);
    m_State = kComplete;
  }
  return take;
}

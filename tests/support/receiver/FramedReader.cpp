/*
 * Cuts a stream into packets of an eight-byte header and a payload. Next fills the header, takes
 * the payload length from its first word, then fills the payload; both go through Fill, whose byte
 * counts live in the reader, so a call that times out is continued by the next one. Once a length
 * exceeds the limit, later calls of Next fail at once without reading.
 */
#include "support/receiver/FramedReader.h"

#include "domain/QVStream.h"

namespace qvtest {

uint32_t ReadLE32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

FramedReader::FramedReader(QVStream* stream, LengthWord lengthWord, uint32_t lengthLimit)
    : stream_(stream), length_word_(lengthWord), limit_(lengthLimit) {}

bool FramedReader::Fill(uint8_t* buffer, size_t want, size_t* have, int timeoutMs, bool* ended) {
  *ended = false;
  // A payload of length 0 is full from the start and needs no read.
  if (*have >= want) return true;
  size_t read = 0;
  int error = 0;
  const int seconds = timeoutMs / 1000;
  const int micros = (timeoutMs % 1000) * 1000;
  // 1500 ms become 1 s and 500000 us; a timeout of 0 becomes 1 us.
  const talk_base::StreamResult result =
      stream_->ReadWithTimeout(buffer + *have, want - *have, &read, &error, seconds,
                               micros == 0 && seconds == 0 ? 1 : micros);
  *have += read > want - *have ? want - *have : read;
  if (result == talk_base::SR_ERROR || result == talk_base::SR_EOS) *ended = *have < want;
  return *have >= want;
}

FramedReader::Outcome FramedReader::Next(FramedPacket* out, int timeoutMs) {
  if (lost_) return Outcome::kLostSync;
  bool ended = false;
  if (!in_payload_) {
    if (!Fill(header_, sizeof(header_), &header_have_, timeoutMs, &ended)) {
      return ended ? Outcome::kEnd : Outcome::kTimeout;
    }
    const uint32_t word = ReadLE32(header_);
    const uint32_t length = length_word_ == LengthWord::kLow24 ? word & 0x00FFFFFFu : word;
    if (length > limit_) {
      lost_ = true;
      bad_length_ = length;
      return Outcome::kLostSync;
    }
    payload_.assign(length, 0);
    payload_have_ = 0;
    in_payload_ = true;
  }
  if (!Fill(payload_.data(), payload_.size(), &payload_have_, timeoutMs, &ended)) {
    return ended ? Outcome::kEnd : Outcome::kTimeout;
  }
  // header_ is read again here, so header_have_ may go back to 0 only after this.
  out->word = ReadLE32(header_);
  out->tick = ReadLE32(header_ + 4);
  out->payload = std::move(payload_);
  payload_.clear();
  header_have_ = 0;
  in_payload_ = false;
  return Outcome::kPacket;
}

bool FramedReader::ReadRaw(uint8_t* out, size_t length, int timeoutMs) {
  size_t have = 0;
  bool ended = false;
  return Fill(out, length, &have, timeoutMs, &ended);
}

}  // namespace qvtest

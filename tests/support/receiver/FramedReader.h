// Reads the streaming gate's framed packets from one stream:
//
//   +---------------+---------------+------------------+
//   | uint32 length | uint32 tick   | payload (length) |   little-endian
//   +---------------+---------------+------------------+
//
// On the default path the whole first word is the payload length; in pace modes 1
// and 2 (and for masked audio) only its low 24 bits are, the top 8 bits being the
// encoder's (LengthWord::kLow24). A length above the reader's limit means the
// reader has lost the packet boundaries: it fails and stays failed.
//
// Reads are resumable: a Next that times out in the middle of a packet keeps what
// it has, and the next call goes on from there.
//
// Threading: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class QVStream;

namespace qvtest {

enum class LengthWord { kWhole, kLow24 };

struct FramedPacket {
  // The first word as sent.
  uint32_t word = 0;
  uint32_t tick = 0;
  std::vector<uint8_t> payload;
};

class FramedReader {
 public:
  enum class Outcome { kPacket, kTimeout, kEnd, kLostSync };
  static constexpr uint32_t kDefaultLengthLimit = 8u << 20;

  FramedReader(QVStream* stream, LengthWord lengthWord,
               uint32_t lengthLimit = kDefaultLengthLimit);

  // The next packet within |timeoutMs|: kPacket (into *out), kTimeout (nothing more
  // yet), kEnd (the stream closed or failed), kLostSync (a length above the limit).
  Outcome Next(FramedPacket* out, int timeoutMs);
  // Reads exactly |length| raw bytes (e.g. the audio setting before the frames);
  // false at the deadline or the end.
  bool ReadRaw(uint8_t* out, size_t length, int timeoutMs);

  uint32_t LastBadLength() const { return bad_length_; }

 private:
  // Fills |buffer| up to |want| from where it stands; true when full.
  bool Fill(uint8_t* buffer, size_t want, size_t* have, int timeoutMs, bool* ended);

  QVStream* const stream_;
  const LengthWord length_word_;
  const uint32_t limit_;
  uint8_t header_[8] = {};
  size_t header_have_ = 0;
  std::vector<uint8_t> payload_;
  size_t payload_have_ = 0;
  bool in_payload_ = false;
  bool lost_ = false;
  uint32_t bad_length_ = 0;
};

// The little-endian word at |bytes|.
uint32_t ReadLE32(const uint8_t* bytes);

}  // namespace qvtest

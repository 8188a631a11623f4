// Assembles the desktop pictures a joiner sends on one receive ticket. The stream
// after each preview request:
//
//   offset  size  field
//   0       8     total length L, unsigned 64-bit big-endian
//   8       L     the picture (one JPEG), in pieces of at most 0x8000 bytes, in order
//
// Each piece (and the header) normally comes as one data event; a piece split over
// several events is joined. Input is peer data: L above kMaxPictureLength drops the
// picture; an event that brings more bytes than the current piece still wants
// (an overshoot: the stream no longer lines up) drops it too. After a drop nothing
// is taken until the next Restart (the next request), so the rest of a broken
// picture is never read as a header. Each drop is logged once.
//
// No Qt here: the fuzz target compiles this file alone.
//
// Threading: not thread-safe; the previewer uses it on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PreviewAssembler {
 public:
  static constexpr uint64_t kMaxPictureLength = 8u * 1024u * 1024u;
  static constexpr uint32_t kHeaderLength = 8;
  static constexpr uint32_t kMaxPieceLength = 0x8000;

  // The assembly state (m_ReceiveState): 0 waiting for a new picture, 1 header,
  // 2 body; kDiscarding after a drop, until Restart.
  enum State : int32_t { kWaiting = 0, kHeader = 1, kBody = 2, kDiscarding = 4 };

  enum class Outcome {
    kIgnored,   // another ticket's event, or taken while discarding
    kPartial,   // taken; the picture is not complete yet
    kPicture,   // a picture is complete: TakePicture (possibly empty)
    kDropped,   // the picture was dropped (logged); nothing more until Restart
  };

  // Only events of |ticket| are taken.
  explicit PreviewAssembler(uint32_t ticket);

  // A request went out: the next event starts a new picture.
  void Restart();
  // One data event of |ticket| with its |length| bytes.
  Outcome OnData(uint32_t ticket, const uint8_t* data, size_t length);
  // Drops the picture being collected, for a cause the caller knows (logged once
  // with |reason|); nothing more until Restart.
  void Drop(const char* reason);
  // The completed picture's bytes (once; empty afterwards).
  std::vector<uint8_t> TakePicture();

  uint32_t Ticket() const { return m_Ticket; }
  State state() const { return m_ReceiveState; }
  // The current piece: bytes expected and received.
  uint32_t BufferLength() const { return m_BufferLength; }
  uint32_t BufferOffset() const { return m_BufferOffset; }
  uint64_t DataLen() const { return m_DataLen; }
  uint64_t DataOffset() const { return m_DataOffset; }
  // Bytes held for the picture being collected.
  size_t Buffered() const { return m_ImageData.size(); }

 private:
  void Begin();
  // Drops without logging: the caller logged.
  void Discard();
  Outcome ProcessHeaderBuffer();
  Outcome SetupNextReceiveBuffer();

  const uint32_t m_Ticket;
  State m_ReceiveState = kWaiting;
  uint32_t m_BufferLength = 0;
  uint32_t m_BufferOffset = 0;
  uint64_t m_DataLen = 0;
  uint64_t m_DataOffset = 0;
  uint8_t m_Header[kHeaderLength] = {};
  std::vector<uint8_t> m_ImageData;
  std::vector<uint8_t> m_Picture;
};

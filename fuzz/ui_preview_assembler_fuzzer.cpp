// Feeds the joiner preview's picture assembly a sequence of data events and
// requests read from the input: every picture that comes out is exactly the body
// bytes that followed its header and has the header's length, no more than the
// length limit is ever held, another ticket's events change nothing, and after a
// drop nothing is taken until the next request.
//
// Input: a list of operations, each one byte and its operands:
//   0 Restart (a request went out)
//   1 an event of the own ticket: 2 bytes of length (big-endian, below 0x9000),
//     then that many bytes (fewer at the end of the input)
//   2 the same bytes as an event of another ticket
//   3 a header event whose length is the next 3 bytes (big-endian), for pictures
//     that complete
//   4 a header event of the next 8 input bytes as they stand
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "base/Logging.h"
#include "ui/PreviewAssembler.h"

using fuzzsupport::Require;

namespace {

constexpr uint32_t kTicket = 7;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t offset = 0;

  bool More() const { return offset < size; }
  uint8_t Byte() { return More() ? data[offset++] : 0; }
  // Up to |count| bytes from the input.
  std::vector<uint8_t> Bytes(size_t count) {
    const size_t left = size - offset;
    const size_t taken = count < left ? count : left;
    std::vector<uint8_t> bytes(data + offset, data + offset + taken);
    offset += taken;
    return bytes;
  }
};

}  // namespace

// Every drop logs a line: kept off the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  PreviewAssembler assembler(kTicket);
  std::vector<uint8_t> body;  // body bytes taken since the last header
  uint64_t declared = 0;
  while (in.More()) {
    const uint8_t op = in.Byte() % 5;
    if (op == 0) {
      assembler.Restart();
      Require(assembler.state() == PreviewAssembler::kWaiting);
      Require(assembler.Buffered() == 0);
      continue;
    }
    std::vector<uint8_t> bytes;
    if (op == 1 || op == 2) {
      const size_t length = ((static_cast<size_t>(in.Byte()) << 8) | in.Byte()) % 0x9000;
      bytes = in.Bytes(length);
    } else if (op == 3) {
      const uint64_t length = (static_cast<uint64_t>(in.Byte()) << 16) |
                              (static_cast<uint64_t>(in.Byte()) << 8) | in.Byte();
      for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(length >> shift));
    } else {
      bytes = in.Bytes(8);
    }
    const uint32_t ticket = op == 2 ? kTicket + 1 : kTicket;

    const PreviewAssembler::State before = assembler.state();
    const size_t bufferedBefore = assembler.Buffered();
    const PreviewAssembler::Outcome outcome = assembler.OnData(ticket, bytes.data(), bytes.size());
    const PreviewAssembler::State after = assembler.state();

    if (ticket != kTicket || before == PreviewAssembler::kDiscarding) {
      Require(outcome == PreviewAssembler::Outcome::kIgnored);
      Require(after == before);
      Require(assembler.Buffered() == bufferedBefore);
      continue;
    }
    Require(outcome != PreviewAssembler::Outcome::kIgnored);
    Require(assembler.Buffered() <= PreviewAssembler::kMaxPictureLength);
    if (outcome == PreviewAssembler::Outcome::kDropped) {
      Require(after == PreviewAssembler::kDiscarding);
      Require(assembler.Buffered() == 0);
      continue;
    }
    const bool wasBody = before == PreviewAssembler::kBody;
    if (wasBody) {
      body.insert(body.end(), bytes.begin(), bytes.end());
    } else if (after != PreviewAssembler::kHeader) {
      // The header completed with this event.
      declared = assembler.DataLen();
      Require(declared <= PreviewAssembler::kMaxPictureLength);
      body.clear();
    }
    if (after == PreviewAssembler::kBody) {
      Require(assembler.BufferOffset() < assembler.BufferLength());
      Require(assembler.BufferLength() <= PreviewAssembler::kMaxPieceLength);
      Require(assembler.DataOffset() == body.size());
      Require(body.size() < declared);
    }
    if (after == PreviewAssembler::kHeader) {
      Require(assembler.BufferOffset() < PreviewAssembler::kHeaderLength);
    }
    if (outcome == PreviewAssembler::Outcome::kPicture) {
      Require(after == PreviewAssembler::kWaiting);
      const std::vector<uint8_t> picture = assembler.TakePicture();
      Require(picture.size() == declared);
      Require(picture == body);
      Require(assembler.TakePicture().empty());
    } else {
      Require(after == PreviewAssembler::kHeader || after == PreviewAssembler::kBody);
    }
  }
  return 0;
}

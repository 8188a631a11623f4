// Loads arbitrary bytes as a received sound payload and reads it the way readers do,
// with header and frame requests and buffer sizes taken from the input: a payload is
// taken only when both frames lie within it, no frame is handed out beyond it or
// beyond the caller's buffer. The writer side takes producer packets from the input
// and never holds more than its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "jingle/LittleEndian.h"
#include "jingle/SoundPayload.h"

namespace {

using fuzzsupport::Require;
using qvjingle::SoundPayloadReader;
using qvjingle::SoundPayloadWriter;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const uint8_t* payload = data + 1;
  const size_t length = size - 1;

  SoundPayloadReader reader;
  const bool loaded = reader.Load(payload, length);
  Require(loaded != reader.NeedsPacket());
  if (loaded) {
    size_t handed = 0;
    std::vector<uint8_t> frame(SoundPayloadReader::kCapacity);
    for (int i = 0; i < 6; ++i) {
      uint8_t header[8];
      if ((control >> i) & 1) {
        reader.TakeHeader(header);
        Require(qvjingle::ReadLE32(header + 4) == 0);
        Require(qvjingle::ReadLE32(header) <= length);
      }
      const size_t capacity = (control & 0x40) ? 16 : frame.size();
      const int64_t n = reader.TakeFrame(frame.data(), capacity);
      Require(n >= -1 && n <= static_cast<int64_t>(capacity));
      if (n > 0) handed += static_cast<size_t>(n);
    }
    Require(handed <= length);
  }

  // The same bytes as a run of producer packets: a length byte, then the packet.
  SoundPayloadWriter writer;
  size_t pos = 0;
  while (pos < length) {
    const size_t take = payload[pos] + 8 < length - pos - 1 ? payload[pos] + 8 : length - pos - 1;
    ++pos;
    std::vector<uint8_t> packet(payload + pos, payload + pos + take);
    pos += take;
    const auto result = writer.Append(packet.data(), packet.size());
    Require(writer.size() <= SoundPayloadWriter::kCapacity);
    if (result == SoundPayloadWriter::kComplete) {
      SoundPayloadReader check;
      Require(check.Load(writer.data(), writer.size()));
      writer.Reset();
    }
  }
  return 0;
}

// Feeds arbitrary bytes to the packet framing as if they were a peer's stream:
// every whole message is split off, its header re-encoded and re-framed, and the
// results must reproduce the input bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "wire/QVPacketHeader.h"

namespace {

using fuzzsupport::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (true) {
    QVPacketHeader header;
    const uint8_t* payload = nullptr;
    const size_t used = QVPacketHeader::Split(data + offset, size - offset, &header, &payload);
    if (used == 0) {
      // Only an incomplete message is left.
      QVPacketHeader partial;
      if (QVPacketHeader::Read(data + offset, size - offset, &partial)) {
        Require(size - offset < QVPacketHeader::kSize + partial.Length);
      }
      break;
    }
    Require(used == QVPacketHeader::kSize + header.Length);
    Require(used <= size - offset);
    Require(header.Length == 0 ? payload == nullptr : payload == data + offset + 6);
    Require(std::memcmp(header.ToBytes().data(), data + offset, QVPacketHeader::kSize) == 0);

    std::vector<uint8_t> framed;
    Require(QVPacketHeader::Compose(header.Type, header.Version, payload, header.Length, &framed));
    Require(framed.size() == used);
    Require(framed[3] == QVPacketHeader::kReservedValue);
    framed[3] = header.Reserved;
    Require(std::memcmp(framed.data(), data + offset, used) == 0);

    const bool command = header.Type == PT_COMMAND || header.Type == PT_COMMAND_ASYNC ||
                         header.Type == PT_ASYNC_RETURN || header.Type == PT_DELIVER ||
                         header.Type == PT_JOB;
    Require(QVIsCommandReceiverType(header.Type) == command);
    offset += used;
  }

  // Framing refuses exactly the lengths the 16-bit field cannot hold.
  if (size >= 3) {
    const size_t length = (static_cast<size_t>(data[0]) << 16) | (data[1] << 8) | data[2];
    QVPacketHeader header;
    Require(QVPacketHeader::ForPayload(PT_DATA, 0, length, &header) ==
            (length <= QVPacketHeader::kMaxPayloadLength));
  }
  return 0;
}

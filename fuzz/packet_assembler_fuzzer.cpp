// Feeds arbitrary bytes to the message assembler of the LAN message transporter in
// the piece sizes the first byte chooses, as a channel's read events would bring
// them: every message that comes out is whole (6 + its Length bytes), nothing is
// lost or invented (the messages and the bytes still buffered are exactly the
// input), and no more than one message's worth is ever buffered.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "wire/QVPacketAssembler.h"
#include "wire/QVPacketHeader.h"

using fuzzsupport::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = (static_cast<size_t>(data[0]) * 37 % 4099) + 1;
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;

  QVPacketAssembler assembler;
  std::vector<uint8_t> seen;
  size_t offset = 0;
  while (offset < length) {
    const size_t offered = piece < length - offset ? piece : length - offset;
    size_t used = 0;
    while (used < offered) {
      const size_t taken = assembler.Feed(bytes + offset + used, offered - used);
      used += taken;
      Require(assembler.Buffered() <= QVPacketHeader::kMaxMessageLength);
      if (!assembler.HasMessage()) {
        Require(taken > 0);
        continue;
      }
      const std::vector<uint8_t> message = assembler.TakeMessage();
      QVPacketHeader header;
      Require(QVPacketHeader::Read(message.data(), message.size(), &header));
      Require(message.size() == QVPacketHeader::kSize + header.Length);
      seen.insert(seen.end(), message.begin(), message.end());
    }
    offset += offered;
  }
  Require(seen.size() + assembler.Buffered() == length);
  Require(seen.empty() || std::memcmp(seen.data(), bytes, seen.size()) == 0);
  Require(assembler.InMessage() == (assembler.Buffered() > 0));
  return 0;
}

// Feeds arbitrary bytes to the channel-create request reader in the chunk sizes
// the first byte chooses, as a peer's connection would deliver them: the reader
// never takes more than the request, refuses any header but type 9 with length 12
// before reading a payload, and a whole request re-encodes to the bytes it came
// from (the version and reserved bytes aside).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "wire/QVLanChannelRequest.h"
#include "wire/QVLanChannelRequestReader.h"

using fuzzsupport::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = (data[0] % 7) + 1;
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;

  QVLanChannelRequestReader reader;
  size_t offset = 0;
  while (reader.state() == QVLanChannelRequestReader::kNeedMore && offset < length) {
    const size_t missing = reader.Missing();
    Require(missing > 0 && missing <= QVLanChannelRequest::kSize);
    const size_t offered = chunk < length - offset ? chunk : length - offset;
    const size_t taken = reader.Feed(bytes + offset, offered);
    Require(taken == (offered < missing ? offered : missing));
    offset += taken;
  }
  Require(offset <= QVLanChannelRequest::kSize);

  const bool good_header = length >= 6 && bytes[0] == 0 && bytes[1] == 9 && bytes[4] == 0 &&
                           bytes[5] == 12;
  switch (reader.state()) {
    case QVLanChannelRequestReader::kRefused:
      Require(length >= 6 && !good_header && offset == 6);
      Require(reader.Missing() == 0 && reader.Feed(bytes, length) == 0);
      break;
    case QVLanChannelRequestReader::kComplete: {
      Require(good_header && offset == QVLanChannelRequest::kSize);
      Require(reader.Missing() == 0 && reader.Feed(bytes, length) == 0);
      const auto again = reader.request().ToBytes();
      Require(std::memcmp(again.data(), bytes, 2) == 0);
      Require(std::memcmp(again.data() + 4, bytes + 4, QVLanChannelRequest::kSize - 4) == 0);
      break;
    }
    case QVLanChannelRequestReader::kNeedMore:
      Require(offset == length && length < QVLanChannelRequest::kSize);
      break;
  }
  return 0;
}

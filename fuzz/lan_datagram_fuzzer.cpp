// Feeds arbitrary datagrams to the discovery readers: a query or an advert of any
// length decodes without reading past it, its texts end within their fields, and
// re-encoding gives back the first 192 bytes (missing ones zero) apart from the
// terminator the reader puts at each text's end. The login checks take anything.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "lan/LanAdvFormat.h"
#include "wire/WireFields.h"

using fuzzsupport::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t padded[LanAdv_Message::kSize] = {};
  std::memcpy(padded, data, size < sizeof(padded) ? size : sizeof(padded));

  const LanAdv_Message query = LanDecodeQuery(data, size);
  Require(WireFields::FieldText(query.Challenge.PeerName, 60).size() <= 59);
  uint8_t again[LanAdv_Message::kSize];
  LanEncodeQuery(query, again);
  padded[8 + 59] = 0;
  Require(std::memcmp(again, padded, sizeof(again)) == 0);
  LanQueryMatchesLogin(query, "host", "user", "1234");
  LanProbeMatchesLogin(query, "host", "user", "1234");

  std::memset(padded, 0, sizeof(padded));
  std::memcpy(padded, data, size < sizeof(padded) ? size : sizeof(padded));
  const LanAdv_Message advert = LanDecodeAdvert(data, size);
  Require(WireFields::FieldText(advert.Response.PeerName, 64).size() <= 63);
  const size_t length = LanEncodeAdvert(advert, again);
  Require(length == (padded[10] == 1 ? kLanAdvertExtendedSize : kLanAdvertShortSize));
  padded[12 + 63] = 0;
  Require(std::memcmp(again, padded, sizeof(again)) == 0);
  return 0;
}

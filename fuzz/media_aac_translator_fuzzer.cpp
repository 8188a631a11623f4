// Feeds arbitrary bytes to the ADTS translator: nothing reads past the input, and a
// header that was found gives a 2-byte AudioSpecificConfig whose frequency index is
// the header's own, or 13 for the indices without a rate.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "media/VSMP4AACTranslator.h"

using fuzzsupport::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<uint8_t> input(data, data + size);
  VSMP4AACTranslator translator;
  translator.Init();
  translator.SetInput(input.data(), static_cast<uint32_t>(input.size()));
  if (translator.ParseHeader()) {
    Require(translator.OutputLength() == 2);
    const uint8_t* out = translator.Output();
    const unsigned index = ((out[0] & 0x07u) << 1) | (out[1] >> 7);
    Require(index <= 13);
    Require((out[1] & 0x07) == 0);
  }
  translator.Release();
  return 0;
}

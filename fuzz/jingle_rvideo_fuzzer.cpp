// Reads a peer's "rvideo" byte stream the way consumers do (4-byte header words and
// payload reads of the announced length), the stream and the read sizes both taken
// from the input: no read may report more than it asked for, no announced length
// above the maximum may pass, and a broken reader stays broken.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "jingle/RVideoFrame.h"

namespace {

using fuzzsupport::Require;

constexpr size_t kMaxPayload = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  // The source hands out the input, at most |chunk| bytes per call.
  size_t chunk = size > 0 ? 1 + data[0] % 32 : 1;
  auto source = [&](char* out, size_t length, size_t* got, int* error) {
    *error = 0;
    const size_t n = length < chunk ? length : chunk;
    const size_t take = n < size - pos ? n : size - pos;
    std::memcpy(out, data + pos, take);
    pos += take;
    *got = take;
    if (take < length) return pos >= size ? talk_base::SR_EOS : talk_base::SR_BLOCK;
    return talk_base::SR_SUCCESS;
  };
  qvjingle::RVideoReader reader(kMaxPayload);
  std::vector<char> buffer(kMaxPayload);
  for (int round = 0; round < 64 && pos < size; ++round) {
    chunk = 1 + (data[pos] % 32);
    uint32_t word = 0;
    size_t count = 0;
    int error = 0;
    auto r = reader.Read(&word, 4, &count, &error, source);
    Require(count <= 4);
    if (reader.broken()) {
      Require(r == talk_base::SR_EOS);
      Require(reader.Read(&word, 4, &count, &error, source) == talk_base::SR_EOS);
      break;
    }
    if (r != talk_base::SR_SUCCESS) continue;
    Require(word <= kMaxPayload);
    uint32_t zero = 1;
    Require(reader.Read(&zero, 4, &count, &error, source) == talk_base::SR_SUCCESS && zero == 0);
    // A read of exactly 4 bytes is a header read by the framing's rule: a 4-byte
    // payload is read as 3 + 1.
    const size_t first = word == 4 ? 3 : word;
    r = reader.Read(buffer.data(), first, &count, &error, source);
    Require(count <= first);
    if (word == 4 && r == talk_base::SR_SUCCESS) {
      r = reader.Read(buffer.data() + 3, 1, &count, &error, source);
      Require(count <= 1);
    }
  }
  return 0;
}

/*
 * Draws all its values from CreateRandomBytes, which stops the process when RAND_bytes fails, so
 * callers have no error to handle. The ids use the bytes as they come, while strings and UUIDs
 * turn them into text.
 */
#include "base/Random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "base/Check.h"
#include "base/Hex.h"

namespace talk_base {

void CreateRandomBytes(void* out, size_t length) {
  auto* p = static_cast<unsigned char*>(out);
  while (length > 0) {
    // RAND_bytes takes an int count, so a longer request is filled in several chunks.
    int chunk = static_cast<int>(std::min<size_t>(length, INT_MAX));
    QV_CHECK_MSG(RAND_bytes(p, chunk) == 1, "random source failed");
    p += chunk;
    length -= static_cast<size_t>(chunk);
  }
}

uint32_t CreateRandomId() {
  uint32_t id = 0;
  CreateRandomBytes(&id, sizeof(id));
  return id;
}

uint64_t CreateRandomId64() {
  uint64_t id = 0;
  CreateRandomBytes(&id, sizeof(id));
  return id;
}

uint32_t CreateRandomNonZeroId() {
  uint32_t id = 0;
  while (id == 0) id = CreateRandomId();
  return id;
}

std::string CreateRandomString(size_t length) {
  return CreateRandomString(
      length, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

std::string CreateRandomString(size_t length, std::string_view alphabet) {
  std::string out;
  if (alphabet.empty()) return out;
  QV_DCHECK(alphabet.size() <= 256);
  const size_t n = std::min<size_t>(alphabet.size(), 256);
  // Bytes at or above the largest multiple of n are rejected, so that every
  // character is equally likely.
  const size_t limit = 256 - 256 % n;
  out.reserve(length);
  unsigned char pool[64];
  // Starts as used up, so the first turn of the loop fills the pool.
  size_t used = sizeof(pool);
  while (out.size() < length) {
    if (used == sizeof(pool)) {
      CreateRandomBytes(pool, sizeof(pool));
      used = 0;
    }
    unsigned char b = pool[used++];
    // With 10 characters the limit is 250: byte 137 picks index 7, while 250 to 255 are skipped
    // and another byte is taken.
    if (b < limit) out.push_back(alphabet[b % n]);
  }
  return out;
}

std::string CreateRandomUuid() {
  unsigned char b[16];
  CreateRandomBytes(b, sizeof(b));
  // Keeps the low four bits: 0xa7 becomes 0x47, and its 4 leads the third group of the text.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex = HexEncode(ByteView(b, sizeof(b)));
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

}  // namespace talk_base

// Random ids and strings from OpenSSL's CSPRNG (RAND_bytes), suitable for tokens
// and message ids that a peer must not guess.
//
// Threading: every function is safe from any thread. A failing random source is
// a broken installation and stops the process rather than return weak values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talk_base {

// Fills |out| with |length| random bytes.
void CreateRandomBytes(void* out, size_t length);

uint32_t CreateRandomId();
uint64_t CreateRandomId64();
// Never 0, for ids where 0 means "none".
uint32_t CreateRandomNonZeroId();

// |length| characters drawn uniformly from the Base64 alphabet
// (A-Z, a-z, 0-9, "+", "/").
std::string CreateRandomString(size_t length);
// |length| characters drawn uniformly from |alphabet| (1 to 256 characters;
// an empty alphabet gives an empty string).
std::string CreateRandomString(size_t length, std::string_view alphabet);

// A version-4 UUID in lower-case text: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx",
// y one of 8, 9, a, b.
std::string CreateRandomUuid();

}  // namespace talk_base

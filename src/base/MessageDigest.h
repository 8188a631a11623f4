// MD5 and SHA-1 digests over OpenSSL's EVP interface.
// The login digest of the system is MD5Hex(password): 32 lower-case hexadecimal
// digits; the LAN discovery query carries the 20 raw bytes of SHA1(password).
//
// Threading: every function is safe from any thread.
// The digests are always available with OpenSSL's default provider; a library
// that cannot supply them is a broken installation and stops the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ByteView.h"

namespace talk_base {

inline constexpr size_t kMD5DigestLength = 16;
inline constexpr size_t kSHA1DigestLength = 20;

using MD5Digest = std::array<uint8_t, kMD5DigestLength>;
using SHA1Digest = std::array<uint8_t, kSHA1DigestLength>;

MD5Digest MD5(ByteView data);
// 32 lower-case hexadecimal digits.
std::string MD5Hex(ByteView data);

SHA1Digest SHA1(ByteView data);
// 40 lower-case hexadecimal digits.
std::string SHA1Hex(ByteView data);

}  // namespace talk_base

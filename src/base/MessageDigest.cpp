#include "base/MessageDigest.h"

#include <openssl/evp.h>

#include "base/Check.h"
#include "base/Hex.h"

namespace talk_base {
namespace {

// Fetched once; the EVP_MD objects live for the whole process.
const EVP_MD* FetchedMd5() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

const EVP_MD* FetchedSha1() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}

template <size_t N>
std::array<uint8_t, N> Compute(const EVP_MD* md, ByteView data) {
  QV_CHECK_MSG(md != nullptr, "OpenSSL digest not available");
  QV_CHECK(static_cast<size_t>(EVP_MD_get_size(md)) == N);
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  // EVP_Digest accepts a null pointer only with length 0; pass a valid one anyway.
  static const uint8_t kEmpty = 0;
  const void* bytes = data.empty() ? &kEmpty : data.data();
  QV_CHECK(EVP_Digest(bytes, data.size(), out.data(), &len, md, nullptr) == 1);
  QV_CHECK(len == N);
  return out;
}

}  // namespace

MD5Digest MD5(ByteView data) { return Compute<kMD5DigestLength>(FetchedMd5(), data); }

std::string MD5Hex(ByteView data) { return HexEncode(MD5(data)); }

SHA1Digest SHA1(ByteView data) { return Compute<kSHA1DigestLength>(FetchedSha1(), data); }

std::string SHA1Hex(ByteView data) { return HexEncode(SHA1(data)); }

}  // namespace talk_base

// Block ciphers in CBC mode with PKCS7 padding over OpenSSL 3's EVP interface:
// AES-128-CBC (the feature-set resource files) and DES-CBC (the pairing password
// on the dongle). Keys and initialisation vectors are given by the caller.
//
// DES lives in OpenSSL 3's "legacy" provider. The first DES call loads it, together
// with the "default" provider (loading any provider by hand turns off the implicit
// default one), once per process. When the legacy provider cannot be loaded,
// every DES call returns false and the cause is logged once.
//
// Results: true with the output filled, or false with the output empty (the output
// may be the same string as the input). Wrong key
// or IV lengths are logged as errors. A decryption fails when the cipher text is
// empty, is not a whole number of blocks, or ends in bad padding; a failure of that
// kind comes from the data and is logged at verbose level only. Note that CBC with
// PKCS7 cannot detect every wrong key: about one wrong key in 256 still yields
// valid-looking padding and returns garbage.
//
// Threading: every function is safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "base/ByteView.h"

namespace talk_base {

enum class CipherAlgorithm {
  kAes128Cbc,  // 16-byte key, 16-byte IV, 16-byte blocks
  kDesCbc,     // 8-byte key, 8-byte IV, 8-byte blocks
};

size_t CipherKeyLength(CipherAlgorithm algorithm);
size_t CipherIvLength(CipherAlgorithm algorithm);
size_t CipherBlockSize(CipherAlgorithm algorithm);

// Whether OpenSSL supplies the algorithm in this process (for DES: whether the
// legacy provider loaded). Loads the providers on first use.
bool CipherAvailable(CipherAlgorithm algorithm);

// Cipher text length = plain length rounded up to the next whole block, plus a
// whole block of padding when the plain length is already a multiple of it.
bool CipherEncrypt(CipherAlgorithm algorithm, ByteView key, ByteView iv, ByteView plain,
                   std::string* cipher);
bool CipherDecrypt(CipherAlgorithm algorithm, ByteView key, ByteView iv, ByteView cipher,
                   std::string* plain);

inline bool Aes128CbcEncrypt(ByteView key, ByteView iv, ByteView plain, std::string* cipher) {
  return CipherEncrypt(CipherAlgorithm::kAes128Cbc, key, iv, plain, cipher);
}
inline bool Aes128CbcDecrypt(ByteView key, ByteView iv, ByteView cipher, std::string* plain) {
  return CipherDecrypt(CipherAlgorithm::kAes128Cbc, key, iv, cipher, plain);
}
inline bool DesCbcEncrypt(ByteView key, ByteView iv, ByteView plain, std::string* cipher) {
  return CipherEncrypt(CipherAlgorithm::kDesCbc, key, iv, plain, cipher);
}
inline bool DesCbcDecrypt(ByteView key, ByteView iv, ByteView cipher, std::string* plain) {
  return CipherDecrypt(CipherAlgorithm::kDesCbc, key, iv, cipher, plain);
}

}  // namespace talk_base

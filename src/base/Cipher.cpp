#include "base/Cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <memory>
#include <mutex>

#include "base/Logging.h"

namespace talk_base {
namespace {

// The text of OpenSSL's oldest queued error, and the queue cleared, so that a
// failure here does not surface later in an unrelated caller.
std::string TakeOpenSslError() {
  unsigned long code = ERR_get_error();
  char text[256] = "no OpenSSL error queued";
  if (code != 0) ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  return text;
}

// Loads "default" and "legacy" into the default library context once. The
// providers stay loaded for the life of the process.
bool LegacyProviderLoaded() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    if (OSSL_PROVIDER_load(nullptr, "default") == nullptr) {
      LOG(LS_ERROR) << "cannot load the OpenSSL default provider: " << TakeOpenSslError();
      return;
    }
    if (OSSL_PROVIDER_load(nullptr, "legacy") == nullptr) {
      LOG(LS_ERROR) << "cannot load the OpenSSL legacy provider, DES is unavailable: "
                    << TakeOpenSslError();
      return;
    }
    loaded = true;
  });
  return loaded;
}

const char* AlgorithmName(CipherAlgorithm algorithm) {
  return algorithm == CipherAlgorithm::kDesCbc ? "DES-CBC" : "AES-128-CBC";
}

// The fetched cipher, or null (logged once) when OpenSSL does not supply it.
const EVP_CIPHER* FetchedCipher(CipherAlgorithm algorithm) {
  static std::once_flag aes_once, des_once;
  static EVP_CIPHER* aes = nullptr;
  static EVP_CIPHER* des = nullptr;
  if (algorithm == CipherAlgorithm::kAes128Cbc) {
    std::call_once(aes_once, [] {
      aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
      if (!aes) LOG(LS_ERROR) << "AES-128-CBC unavailable: " << TakeOpenSslError();
    });
    return aes;
  }
  std::call_once(des_once, [] {
    if (!LegacyProviderLoaded()) return;
    des = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    if (!des) LOG(LS_ERROR) << "DES-CBC unavailable: " << TakeOpenSslError();
  });
  return des;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

bool ArgumentsValid(CipherAlgorithm algorithm, ByteView key, ByteView iv) {
  if (key.size() != CipherKeyLength(algorithm) || iv.size() != CipherIvLength(algorithm)) {
    LOG(LS_ERROR) << AlgorithmName(algorithm) << ": key of " << key.size() << " bytes and IV of "
                  << iv.size() << " bytes, expected " << CipherKeyLength(algorithm) << " and "
                  << CipherIvLength(algorithm);
    return false;
  }
  return true;
}

// Writes only |out|, which the public calls keep apart from the input, so a caller
// may pass the same string as input and output.
bool Run(CipherAlgorithm algorithm, bool encrypt, ByteView key, ByteView iv, ByteView in,
         std::string* out) {
  if (!ArgumentsValid(algorithm, key, iv)) return false;
  const size_t block = CipherBlockSize(algorithm);
  if (!encrypt && (in.empty() || in.size() % block != 0)) {
    LOG(LS_VERBOSE) << AlgorithmName(algorithm) << ": cipher text of " << in.size()
                    << " bytes is not a whole number of blocks";
    return false;
  }
  if (in.size() > static_cast<size_t>(INT_MAX) - 2 * block) {
    LOG(LS_ERROR) << AlgorithmName(algorithm) << ": input of " << in.size() << " bytes too long";
    return false;
  }
  const EVP_CIPHER* cipher = FetchedCipher(algorithm);
  if (!cipher) return false;

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0,
                                 nullptr) != 1) {
    LOG(LS_ERROR) << AlgorithmName(algorithm) << ": init failed: " << TakeOpenSslError();
    return false;
  }
  // PKCS7 padding is OpenSSL's default; set it anyway to state the contract.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);

  std::string buffer(in.size() + block, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(buffer.data());
  int written = 0;
  int final_written = 0;
  static const unsigned char kEmpty = 0;
  const unsigned char* src = in.empty() ? &kEmpty : in.data();
  bool ok = EVP_CipherUpdate(ctx.get(), dst, &written, src, static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), dst + written, &final_written) == 1;
  if (!ok) {
    // Decryption of foreign data: bad padding or a wrong key. Scrub the partial
    // plain text before the buffer goes back to the allocator.
    LOG(LS_VERBOSE) << AlgorithmName(algorithm) << (encrypt ? ": encryption" : ": decryption")
                    << " failed: " << TakeOpenSslError();
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return false;
  }
  buffer.resize(static_cast<size_t>(written + final_written));
  *out = std::move(buffer);
  return true;
}

}  // namespace

size_t CipherKeyLength(CipherAlgorithm algorithm) {
  return algorithm == CipherAlgorithm::kDesCbc ? 8 : 16;
}

size_t CipherIvLength(CipherAlgorithm algorithm) {
  return algorithm == CipherAlgorithm::kDesCbc ? 8 : 16;
}

size_t CipherBlockSize(CipherAlgorithm algorithm) {
  return algorithm == CipherAlgorithm::kDesCbc ? 8 : 16;
}

bool CipherAvailable(CipherAlgorithm algorithm) { return FetchedCipher(algorithm) != nullptr; }

bool CipherEncrypt(CipherAlgorithm algorithm, ByteView key, ByteView iv, ByteView plain,
                   std::string* cipher) {
  std::string result;
  bool ok = Run(algorithm, true, key, iv, plain, &result);
  *cipher = std::move(result);
  return ok;
}

bool CipherDecrypt(CipherAlgorithm algorithm, ByteView key, ByteView iv, ByteView cipher,
                   std::string* plain) {
  std::string result;
  bool ok = Run(algorithm, false, key, iv, cipher, &result);
  *plain = std::move(result);
  return ok;
}

}  // namespace talk_base

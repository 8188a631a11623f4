/*
 * Turns text into Base64 of its DES-CBC cipher text and back. Both directions first check the
 * lengths of key and IV and answer nullopt at the first step that fails. Decryption undoes the
 * steps in reverse order and ends with a strict UTF-8 check, so a caller gets either the whole
 * text or nothing.
 */
#include "pairing/PairingCipher.h"

#include <cstdint>
#include <string>

#include "base/Base64.h"
#include "base/ByteView.h"
#include "base/Cipher.h"
#include "base/Logging.h"

namespace {

// The view borrows the array's memory: |bytes| must outlive it and stay unchanged.
talk_base::ByteView CipherBytes(const QByteArray& bytes) {
  return talk_base::ByteView(reinterpret_cast<const uint8_t*>(bytes.constData()),
                             static_cast<size_t>(bytes.size()));
}

}  // namespace

// One length serves for both parts, since a DES key and a DES block (the IV's size) are both eight
// bytes.
bool PairingCipherKey::ValidPart(const QByteArray& part) {
  return part.size() == static_cast<qsizetype>(talk_base::CipherKeyLength(talk_base::CipherAlgorithm::kDesCbc));
}

bool IsValidUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const size_t n = static_cast<size_t>(bytes.size());
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t cp = 0;
    // The smallest code point that needs this many bytes; a lower result is an overlong form. C0
    // 80 gives 0, below 0x80, and is refused.
    uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The lead byte and its |extra| followers must all be there: E2 82 at the end leaves 2 bytes
    // with extra = 2, so it is refused before anything past the end is read.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // Six bits join per follower: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool PairingCipherAvailable() {
  return talk_base::CipherAvailable(talk_base::CipherAlgorithm::kDesCbc);
}

std::optional<QString> DESEncrypt(const QString& text, const PairingCipherKey& key) {
  if (!PairingCipherKey::ValidPart(key.key) || !PairingCipherKey::ValidPart(key.iv)) return std::nullopt;
  const QByteArray plain = text.toUtf8();
  std::string cipher;
  if (!talk_base::DesCbcEncrypt(CipherBytes(key.key), CipherBytes(key.iv), CipherBytes(plain), &cipher)) {
    return std::nullopt;
  }
  // Padding fills whole blocks of eight: 9 bytes of text become 16 of cipher, which Base64 writes
  // as 24 characters ending in "==".
  const std::string encoded = talk_base::Base64::Encode(
      talk_base::ByteView(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size()));
  return QString::fromLatin1(encoded.data(), static_cast<qsizetype>(encoded.size()));
}

std::optional<QString> DESDecrypt(const QString& text, const PairingCipherKey& key) {
  if (!PairingCipherKey::ValidPart(key.key) || !PairingCipherKey::ValidPart(key.iv)) return std::nullopt;
  // Non-ASCII text cannot be Base64; Latin-1 would fold it into alphabet bytes.
  for (const QChar ch : text) {
    if (ch.unicode() > 0x7F) return std::nullopt;
  }
  const QByteArray ascii = text.toLatin1();
  std::string cipher;
  if (!talk_base::Base64::Decode(std::string_view(ascii.constData(), static_cast<size_t>(ascii.size())),
                                 talk_base::Base64::DecodeMode::kStrict, &cipher) ||
      cipher.empty()) {
    return std::nullopt;
  }
  std::string plain;
  if (!talk_base::DesCbcDecrypt(CipherBytes(key.key), CipherBytes(key.iv),
                                talk_base::ByteView(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size()),
                                &plain)) {
    return std::nullopt;
  }
  const QByteArray bytes(plain.data(), static_cast<qsizetype>(plain.size()));
  // QString::fromUtf8 would put replacement characters for bad bytes instead of failing, and a
  // wrong key can by chance leave valid padding.
  if (!IsValidUtf8(bytes)) return std::nullopt;
  return QString::fromUtf8(bytes);
}

// Stored pairing passwords come from a USB dongle's file and the settings file:
// DESDecrypt must answer or refuse any text without a fault.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "pairing/PairingCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<QString> clear = DESDecrypt(text);
  if (clear.has_value()) {
    // Whatever deciphers must encipher back to the same text (Base64 is strict).
    const std::optional<QString> again = DESEncrypt(*clear);
    if (!again.has_value() || *again != text) __builtin_trap();
  }
  return 0;
}

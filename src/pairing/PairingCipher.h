// The encipherment of stored Wi-Fi passwords (the user defaults, the dongle's
// "config.cfg" and the Wi-Fi utility's connect request): DES-CBC with PKCS7
// padding over the password's UTF-8 bytes, then one-line Base64 with "=" padding.
// The key and IV ship with the product (clear to any reader of the binary): the
// stored text only keeps the password from being read at a glance.
//
// DES needs OpenSSL's legacy provider; without it both calls answer nothing and
// the cause is logged once (base/Cipher.h). Callers must treat that as an error of
// this machine, not as a bad stored text: PairingCipherAvailable() tells them apart.
//
// Threading: every function is safe from any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class UserDefaults;

struct PairingCipherKey {
  static constexpr char kDefaultKey[] = "Brumat73";
  static constexpr char kDefaultIV[] = "PeLoSuMi";
  // The user-defaults keys that may replace them (eight characters each).
  static constexpr char kKeySetting[] = "PairingCipherKey";
  static constexpr char kIVSetting[] = "PairingCipherIV";

  QByteArray key{kDefaultKey};
  QByteArray iv{kDefaultIV};

  // The settings' key and IV; a missing value, or one that is not eight bytes of
  // UTF-8, keeps the default (the latter logged).
  static PairingCipherKey FromUserDefaults(const UserDefaults& defaults);
  // Whether |part| fits as a key or an IV (eight bytes).
  static bool ValidPart(const QByteArray& part);
};

// Password text -> stored text. Nothing when the cipher fails (or is unavailable).
std::optional<QString> DESEncrypt(const QString& text, const PairingCipherKey& key = {});
// Stored text -> password text. Nothing when the text is not strict Base64, the
// cipher fails (length, padding, unavailable) or the bytes are not UTF-8.
std::optional<QString> DESDecrypt(const QString& text, const PairingCipherKey& key = {});
// Whether DES can run in this process at all.
bool PairingCipherAvailable();
// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool IsValidUtf8(const QByteArray& bytes);

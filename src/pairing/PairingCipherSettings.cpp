// The pairing cipher's key and IV from the settings (apart from the cipher, which
// the fuzzers build without the shell).
#include <QByteArray>
#include <QString>

#include "app/UserDefaults.h"
#include "base/Logging.h"
#include "pairing/PairingCipher.h"

namespace {

QByteArray PairingSettingOr(const UserDefaults& defaults, const char* name, const char* fallback) {
  const QString value = defaults.stringForKey(QString::fromLatin1(name));
  if (value.isNull()) return QByteArray(fallback);
  const QByteArray bytes = value.toUtf8();
  if (!PairingCipherKey::ValidPart(bytes)) {
    LOG(LS_WARNING) << "Pairing cipher setting " << name << " is not eight bytes; the default is used";
    return QByteArray(fallback);
  }
  return bytes;
}

}  // namespace

PairingCipherKey PairingCipherKey::FromUserDefaults(const UserDefaults& defaults) {
  PairingCipherKey result;
  result.key = PairingSettingOr(defaults, kKeySetting, kDefaultKey);
  result.iv = PairingSettingOr(defaults, kIVSetting, kDefaultIV);
  return result;
}

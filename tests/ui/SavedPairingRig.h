// A saved pairing as the pairing store keeps it in the user defaults: record |n|
// under the "Pairing*" keys, the router password enciphered.
#pragma once

#include <QString>

#include "app/UserDefaults.h"
#include "pairing/PairingCipher.h"

namespace uitest {

inline void SavePairing(UserDefaults& defaults, int n, const char* device, const char* ssid, const char* word) {
  const QString number = QString::number(n);
  defaults.setString(QString::fromUtf8(device), "PairingName" + number);
  defaults.setString(QStringLiteral("001a2b3c4d5e"), "PairingQrxMac" + number);
  defaults.setString(QString::fromUtf8(ssid), "PairingRouterName" + number);
  defaults.setString(QStringLiteral("aabbccddeeff"), "PairingRouterMac" + number);
  defaults.setString(DESEncrypt(QString::fromUtf8(word)).value_or(QString()), "PairingRouterWord" + number);
}

}  // namespace uitest

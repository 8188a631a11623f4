// One access point row: its SSID and its MAC without ":".
#pragma once

#include <QString>

class WiFiEntity {
 public:
  const QString& WiFiName() const { return m_WiFiName; }
  void setWiFiName(const QString& value) { m_WiFiName = value; }
  const QString& WiFiMac() const { return m_WiFiMac; }
  void setWiFiMac(const QString& value) { m_WiFiMac = value; }

 private:
  QString m_WiFiName;
  QString m_WiFiMac;
};

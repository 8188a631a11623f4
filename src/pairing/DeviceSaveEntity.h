// One saved pairing: the five texts of its pairing record in order, the password
// in clear (kept in memory only; never logged).
#pragma once

#include <QString>

class DeviceSaveEntity {
 public:
  const QString& DeviceName() const { return m_DeviceName; }
  void setDeviceName(const QString& value) { m_DeviceName = value; }
  const QString& DeviceMAC() const { return m_DeviceMAC; }
  void setDeviceMAC(const QString& value) { m_DeviceMAC = value; }
  const QString& WiFiName() const { return m_WiFiName; }
  void setWiFiName(const QString& value) { m_WiFiName = value; }
  const QString& WiFiMac() const { return m_WiFiMac; }
  void setWiFiMac(const QString& value) { m_WiFiMac = value; }
  // A second accessor pair over the same field.
  const QString& WiFiMAC() const { return m_WiFiMac; }
  void setWiFiMAC(const QString& value) { m_WiFiMac = value; }
  const QString& WiFiPwd() const { return m_WiFiPwd; }
  void setWiFiPwd(const QString& value) { m_WiFiPwd = value; }

 private:
  QString m_DeviceName;
  QString m_DeviceMAC;
  QString m_WiFiName;
  QString m_WiFiMac;
  QString m_WiFiPwd;
};

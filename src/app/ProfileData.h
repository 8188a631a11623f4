// One pairing profile of the feature-set file (section "PairingWizard<n>"): how a
// dongle is recognised, where its pairing file lies, the pairing mode and update
// feed that go with it. A plain record, held by std::shared_ptr and never changed
// once read.
//
// Threading: none of its own; a read profile may be read from any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class FunConfigReader;

class ProfileData {
 public:
  // Strings null, booleans false, numbers 0.
  ProfileData() = default;

  const QString& Mode() const { return m_Mode; }
  void setMode(const QString& value) { m_Mode = value; }
  const QString& ConfigPath() const { return m_ConfigPath; }
  void setConfigPath(const QString& value) { m_ConfigPath = value; }
  bool CopyFile() const { return m_CopyFile; }
  void setCopyFile(bool value) { m_CopyFile = value; }
  bool CheckUsbLabel() const { return m_CheckUsbLabel; }
  void setCheckUsbLabel(bool value) { m_CheckUsbLabel = value; }
  const QString& LabelName() const { return m_LabelName; }
  void setLabelName(const QString& value) { m_LabelName = value; }
  bool CheckUsbVidPid() const { return m_CheckUsbVidPid; }
  void setCheckUsbVidPid(bool value) { m_CheckUsbVidPid = value; }
  uint32_t UsbVid() const { return m_UsbVid; }
  void setUsbVid(uint32_t value) { m_UsbVid = value; }
  uint32_t UsbPid() const { return m_UsbPid; }
  void setUsbPid(uint32_t value) { m_UsbPid = value; }
  bool CheckWifiVidPid() const { return m_CheckWifiVidPid; }
  void setCheckWifiVidPid(bool value) { m_CheckWifiVidPid = value; }
  uint32_t WifiVid() const { return m_WifiVid; }
  void setWifiVid(uint32_t value) { m_WifiVid = value; }
  uint32_t WifiPid() const { return m_WifiPid; }
  void setWifiPid(uint32_t value) { m_WifiPid = value; }
  uint32_t HidVid() const { return m_HidVid; }
  void setHidVid(uint32_t value) { m_HidVid = value; }
  uint32_t HidPid() const { return m_HidPid; }
  void setHidPid(uint32_t value) { m_HidPid = value; }
  const QString& Mac() const { return m_Mac; }
  void setMac(const QString& value) { m_Mac = value; }
  const QString& UpdateUrl() const { return m_UpdateUrl; }
  void setUpdateUrl(const QString& value) { m_UpdateUrl = value; }

  // A profile id's text: leading white space skipped, an optional "0x"/"0X", then
  // the run of hexadecimal digits (none: 0). A run too long for 32 bits keeps its
  // low 32 bits.
  static uint32_t ParseHexId(const std::string& text);

 private:
  QString m_Mode;
  QString m_ConfigPath;
  bool m_CopyFile = false;
  bool m_CheckUsbLabel = false;
  QString m_LabelName;
  bool m_CheckUsbVidPid = false;
  uint32_t m_UsbVid = 0;
  uint32_t m_UsbPid = 0;
  bool m_CheckWifiVidPid = false;
  uint32_t m_WifiVid = 0;
  uint32_t m_WifiPid = 0;
  uint32_t m_HidVid = 0;
  uint32_t m_HidPid = 0;
  QString m_Mac;
  QString m_UpdateUrl;
};

// The profile of section "PairingWizard<n>" of a parsed feature-set reader; null
// when its "Enabled" is not true (a missing section or attribute included). Ids
// absent from the section stay 0, strings null, booleans false.
std::shared_ptr<ProfileData> ReadPairingProfile(const FunConfigReader& reader, int n);

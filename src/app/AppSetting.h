// The application's one settings object: the user's choices for mirroring,
// streaming, the receiver's output, automatic behaviour and remote control. Presets
// come from the feature-set file (section "CustomerPreSet" of
// UI/Default/FeatureSet.dat); the choices are kept in the user defaults only when
// the user asked for it ("AutoSave"). Every observable setting announces a change
// through its own event, argument [settings object, old value, new value] (int32
// settings as int, bool settings as bool); setting the stored value raises nothing.
//
// Secrets: the file-sharing PIN lives in the SecretStore ("FileSharePinCode"),
// never in the settings file; a PIN found there at load moves to the store. The
// conference administrator password stays in memory. Neither is logged.
//
// Threading: main thread only; handlers run on the setter's thread before it
// returns.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

#include "app/OVCEvent.h"

class AppSetting {
 public:
  // The process-wide object, made (with its initial values) on the first call.
  static AppSetting* defaultSetting();
  // Destroys the process-wide object; the next defaultSetting() makes a new one.
  static void ReleaseDefaultSetting();

  // Fills |setting| from the presets and the user defaults. Always true.
  static bool LoadSetting(AppSetting* setting);
  // Writes |setting| to the user defaults (and its PIN to the SecretStore).
  // Always true.
  static bool SaveSetting(AppSetting* setting);
  // Puts in the initial values (MirrorMode, MirrorDisplay, StreamingMode,
  // AutoRatio and AspectRatio through their setters).
  static void Reset2Default(AppSetting* setting);
  // The absolute path of a resource; null when absent (ShellResourcePath).
  static QString GetResourcesFilePath(const QString& relative);

  AppSetting();
  ~AppSetting();
  AppSetting(const AppSetting&) = delete;
  AppSetting& operator=(const AppSetting&) = delete;

  int32_t MirrorMode() const { return m_MirrorMode; }
  void setMirrorMode(int32_t value);
  OVCEvent& MirrorModeChanged() { return m_MirrorModeChanged; }

  int32_t MirrorDisplay() const { return m_MirrorDisplay; }
  void setMirrorDisplay(int32_t value);
  OVCEvent& MirrorDisplayChanged() { return m_MirrorDisplayChanged; }

  int32_t StreamingMode() const { return m_StreamingMode; }
  void setStreamingMode(int32_t value);
  OVCEvent& StreamingModeChanged() { return m_StreamingModeChanged; }

  int32_t ResolutionIndex() const { return m_ResolutionIndex; }
  void setResolutionIndex(int32_t value);
  OVCEvent& ResolutionIndexChanged() { return m_ResolutionIndexChanged; }

  int32_t AspectRatio() const { return m_AspectRatio; }
  void setAspectRatio(int32_t value);
  OVCEvent& AspectRatioChanged() { return m_AspectRatioChanged; }

  bool AutoRatio() const { return m_AutoRatio != 0; }
  void setAutoRatio(bool value);
  OVCEvent& AutoRatioChanged() { return m_AutoRatioChanged; }

  bool AutoAdj() const { return m_AutoAdj; }
  void setAutoAdj(bool value);
  OVCEvent& AutoAdjChanged() { return m_AutoAdjChanged; }

  bool AutoSave() const { return m_AutoSave; }
  void setAutoSave(bool value);
  OVCEvent& AutoSaveChanged() { return m_AutoSaveChanged; }

  bool USBBackChannelEnable() const { return m_bUSBBackChannelEnable; }
  void setUSBBackChannelEnable(bool value);
  OVCEvent& USBBackChannelEnableChanged() { return m_USBBackChannelEnableChanged; }

  bool RemoteCursorEnable() const { return m_bRemoteCursorEnable; }
  void setRemoteCursorEnable(bool value);
  OVCEvent& RemoteCursorEnableChanged() { return m_RemoteCursorEnableChanged; }

  bool AutoPlay() const { return m_AutoPlay; }
  void setAutoPlay(bool value);
  OVCEvent& AutoPlayChanged() { return m_AutoPlayChanged; }

  bool AutoPlayEnable() const { return m_AutoPlayEnable; }
  void setAutoPlayEnable(bool value);
  OVCEvent& AutoPlayEnableChanged() { return m_AutoPlayEnableChanged; }

  int32_t ResolutionType() const { return m_ResolutionType; }
  void setResolutionType(int32_t value);
  OVCEvent& ResolutionTypeChanged() { return m_ResolutionTypeChanged; }

  QString LanCode() const { return m_bLanCode; }
  void setLanCode(const QString& value);
  QString SoftUpdateUrl() const { return m_strUpdateUul; }
  void setSoftUpdateUrl(const QString& value);
  QString ConferenceAdmPassword() const { return strAdmPwd; }
  void setConferenceAdmPassword(const QString& value);
  QString JoinerID() const { return m_JoinerID; }
  void setJoinerID(const QString& value);

  // Read and written directly by the windows.
  int32_t m_iFPSConstraint = 35;
  int32_t m_iEO_ProfileIdx = 0;
  int32_t m_iEO_BitRate = -1;
  bool m_bDisableOverlayBlending = false;
  bool m_bFileShareEnable = false;
  QString m_FileSharePinCode;  // a secret: never logged, never in the settings file
  QString m_FileShareRootPath;
  bool m_bAutoScaleDown = false;
  QString m_RadioBand = QStringLiteral("2.4 GHz");
  // The band the receiver of the current login reported; empty from the start of
  // each login until it reports one (m_RadioBand keeps the last band reported).
  QString m_LoginRadioBand;
  int32_t m_AdmControlPanelScheme = 0;

 private:
  QVariant Sender();
  void SetInt(int32_t* field, int32_t value, OVCEvent* event);
  void SetBool(bool* field, bool value, OVCEvent* event);

  int32_t m_MirrorMode = 0;
  int32_t m_MirrorDisplay = 0;
  int32_t m_StreamingMode = 0;
  int32_t m_ResolutionIndex = 0;
  int32_t m_AspectRatio = 0;
  int32_t m_AutoRatio = 1;
  bool m_AutoAdj = false;
  bool m_AutoSave = false;
  bool m_bUSBBackChannelEnable = false;
  bool m_bRemoteCursorEnable = false;
  bool m_AutoPlay = false;
  bool m_AutoPlayEnable = false;
  int32_t m_ResolutionType = 0;

  QString m_bLanCode = QStringLiteral("en");
  QString m_strUpdateUul;
  QString strAdmPwd;
  QString m_JoinerID;

  OVCEvent m_MirrorModeChanged;
  OVCEvent m_MirrorDisplayChanged;
  OVCEvent m_StreamingModeChanged;
  OVCEvent m_ResolutionIndexChanged;
  OVCEvent m_AspectRatioChanged;
  OVCEvent m_AutoRatioChanged;
  OVCEvent m_AutoAdjChanged;
  OVCEvent m_AutoSaveChanged;
  OVCEvent m_USBBackChannelEnableChanged;
  OVCEvent m_RemoteCursorEnableChanged;
  OVCEvent m_AutoPlayChanged;
  OVCEvent m_AutoPlayEnableChanged;
  OVCEvent m_ResolutionTypeChanged;
};

Q_DECLARE_METATYPE(AppSetting*)

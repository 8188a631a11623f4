// The Wi-Fi pairing window's properties and their events: the pairing status
// (WifiPairingFlowChanged), the progress state (WindowsChangedFlagChanged), the
// four rebuild flags, FlowStatus, and the plain fields the roads and the scenes
// read (deviceType, wifiPwd, deviceLoginCode, ReConnect, WifiConnectingState,
// CurrentRecord, APAndDeviceName, IPAddress).
//
// Each evented setter raises its event only for a changed value, synchronously,
// with [sender, old, new]; the sender is the window the shell knows. The pairing
// status and the progress state are written as the enums they are read with.
//
// Lifetime: a member of the window's controller. Threading: the GUI thread,
// except WifiConnectingState (the Wi-Fi utility's reply thread stores it).
#pragma once

#include <QString>

#include <atomic>
#include <memory>

#include "app/OVCEvent.h"
#include "app/WifiPairingStatus.h"
#include "ui/WifiPairingProgress.h"

class BelongingsRecordApple;
class WifiPairingPanelController;

namespace qvui {

class WifiPairingProperties {
 public:
  // |sender|: the first element of every event's argument; not owned.
  explicit WifiPairingProperties(::WifiPairingPanelController* sender);
  ~WifiPairingProperties();
  WifiPairingProperties(const WifiPairingProperties&) = delete;
  WifiPairingProperties& operator=(const WifiPairingProperties&) = delete;

  // The values of an awakening window (no event is raised).
  void ResetForAwake();

  OVCEvent& WifiPairingFlowChanged() { return m_WifiPairingFlowChanged; }
  OVCEvent& WindowsChangedFlagChanged() { return m_WindowsChangedFlagChanged; }
  OVCEvent& RecordFlagChanged() { return m_RecordFlagChanged; }
  OVCEvent& WifiDataFlagChanged() { return m_WifiDataFlagChanged; }
  OVCEvent& DeviceRecordFlagChanged() { return m_DeviceRecordFlagChanged; }
  OVCEvent& SavedDeviceFlagChanged() { return m_SavedDeviceFlagChanged; }
  OVCEvent& FlowStatusChanged() { return m_FlowStatusChanged; }

  int WifiPairingFlowStatus() const { return m_WifiPairingFlowStatus; }
  void setWifiPairingFlowStatus(WifiPairingStatus status) {
    SetInt(&m_WifiPairingFlowStatus, static_cast<int>(status), m_WifiPairingFlowChanged);
  }
  int WindowsChangedFlag() const { return m_WindowsChangedFlag; }
  void setWindowsChangedFlag(WifiPairingProgress flag) {
    SetInt(&m_WindowsChangedFlag, static_cast<int>(flag), m_WindowsChangedFlagChanged);
  }
  int RecordFlag() const { return m_RecordFlag; }
  void setRecordFlag(int flag) { SetInt(&m_RecordFlag, flag, m_RecordFlagChanged); }
  int WifiDataFlag() const { return m_WifiDataFlag; }
  void setWifiDataFlag(int flag) { SetInt(&m_WifiDataFlag, flag, m_WifiDataFlagChanged); }
  int DeviceRecordFlag() const { return m_DeviceRecordFlag; }
  void setDeviceRecordFlag(int flag) { SetInt(&m_DeviceRecordFlag, flag, m_DeviceRecordFlagChanged); }
  int SavedDeviceFlag() const { return m_SavedDeviceFlag; }
  void setSavedDeviceFlag(int flag) { SetInt(&m_SavedDeviceFlag, flag, m_SavedDeviceFlagChanged); }
  int FlowStatus() const { return m_FlowStatus; }
  void setFlowStatus(int status) { SetInt(&m_FlowStatus, status, m_FlowStatusChanged); }
  // The flag toggles that ask for a rebuild or a reload.
  void ToggleRecordFlag() { setRecordFlag(m_RecordFlag != 0 ? 0 : 1); }
  void ToggleWifiDataFlag() { setWifiDataFlag(m_WifiDataFlag != 0 ? 0 : 1); }
  void ToggleDeviceRecordFlag() { setDeviceRecordFlag(m_DeviceRecordFlag != 0 ? 0 : 1); }
  void ToggleSavedDeviceFlag() { setSavedDeviceFlag(m_SavedDeviceFlag != 0 ? 0 : 1); }

  int deviceType() const { return m_deviceType; }
  void setDeviceType(int type);
  int wifiPwd() const { return m_wifiPwd; }
  void setWifiPwd(int secured);
  int deviceLoginCode() const { return m_deviceLoginCode; }
  void setDeviceLoginCode(int needed);
  bool ReConnect() const { return m_ReConnect; }
  void setReConnect(bool reconnect);
  // Any thread.
  bool WifiConnectingState() const { return m_WifiConnectingState.load(); }
  void setWifiConnectingState(bool connected) { m_WifiConnectingState.store(connected); }
  const BelongingsRecordApple* CurrentRecord() const { return m_CurrentRecord.get(); }
  // Keeps a copy of |record|; null clears.
  void setCurrentRecord(const BelongingsRecordApple* record);
  QString APAndDeviceName() const { return m_APAndDeviceName; }
  void setAPAndDeviceName(const QString& name);
  QString IPAddress() const { return m_IPAddress; }
  void setIPAddress(const QString& address);

 private:
  void SetInt(int* field, int value, OVCEvent& event);

  ::WifiPairingPanelController* const m_Sender;
  OVCEvent m_WifiPairingFlowChanged;
  OVCEvent m_WindowsChangedFlagChanged;
  OVCEvent m_RecordFlagChanged;
  OVCEvent m_WifiDataFlagChanged;
  OVCEvent m_DeviceRecordFlagChanged;
  OVCEvent m_SavedDeviceFlagChanged;
  OVCEvent m_FlowStatusChanged;

  int m_WifiPairingFlowStatus = 0;
  int m_WindowsChangedFlag = 0;
  int m_RecordFlag = 0;
  int m_WifiDataFlag = 0;
  int m_DeviceRecordFlag = 0;
  int m_SavedDeviceFlag = 0;
  int m_FlowStatus = 0;
  int m_deviceType = 0;
  int m_wifiPwd = 1;
  int m_deviceLoginCode = 1;
  bool m_ReConnect = false;
  std::atomic<bool> m_WifiConnectingState{false};
  std::unique_ptr<BelongingsRecordApple> m_CurrentRecord;
  QString m_APAndDeviceName;
  QString m_IPAddress;
};

}  // namespace qvui

/*
 * Stores the pairing window's state for its other parts to read. Evented integers share one write
 * path that compares, stores, then raises, so handlers run inside the setter call; the other
 * setters only store, and nobody is told.
 */
#include "ui/WifiPairingProperties.h"

#include <QVariant>
#include <QVariantList>

#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/ShellParts.h"

namespace qvui {

WifiPairingProperties::WifiPairingProperties(::WifiPairingPanelController* sender) : m_Sender(sender) {}

// Defined here because the unique_ptr to the record needs the complete type, which the header only
// forward-declares.
WifiPairingProperties::~WifiPairingProperties() = default;

// Writes the fields directly, so no handler runs; the device type, current record, names and
// address keep their values.
void WifiPairingProperties::ResetForAwake() {
  m_RecordFlag = m_WifiDataFlag = m_DeviceRecordFlag = m_SavedDeviceFlag = m_FlowStatus = 0;
  m_wifiPwd = 1;
  m_deviceLoginCode = 1;
  m_ReConnect = false;
  m_WifiPairingFlowStatus = 0;
  m_WindowsChangedFlag = 0;
  m_WifiConnectingState = false;
}

void WifiPairingProperties::SetInt(int* field, int value, OVCEvent& event) {
  QV_DCHECK_ON_GUI_THREAD();
  if (*field == value) return;
  const int old = *field;
  *field = value;
  // Raised after the store, so a handler calling the getter reads the new value: a toggle from 0
  // passes 0, 1.
  event.Raise(QVariantList{QVariant::fromValue(m_Sender), QVariant(old), QVariant(value)});
}

void WifiPairingProperties::setDeviceType(int type) {
  QV_DCHECK_ON_GUI_THREAD();
  m_deviceType = type;
}

void WifiPairingProperties::setWifiPwd(int secured) {
  QV_DCHECK_ON_GUI_THREAD();
  m_wifiPwd = secured;
}

void WifiPairingProperties::setDeviceLoginCode(int needed) {
  QV_DCHECK_ON_GUI_THREAD();
  m_deviceLoginCode = needed;
}

void WifiPairingProperties::setReConnect(bool reconnect) {
  QV_DCHECK_ON_GUI_THREAD();
  m_ReConnect = reconnect;
}

void WifiPairingProperties::setCurrentRecord(const BelongingsRecordApple* record) {
  QV_DCHECK_ON_GUI_THREAD();
  // The copy is made before the old one is freed; pointers from CurrentRecord() dangle afterwards.
  m_CurrentRecord = record != nullptr ? record->copyWithZone() : nullptr;
}

void WifiPairingProperties::setAPAndDeviceName(const QString& name) {
  QV_DCHECK_ON_GUI_THREAD();
  m_APAndDeviceName = name;
}

void WifiPairingProperties::setIPAddress(const QString& address) {
  QV_DCHECK_ON_GUI_THREAD();
  m_IPAddress = address;
}

}  // namespace qvui

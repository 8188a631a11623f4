// The Wi-Fi pairing window's connection roads. Placeholder bodies: the roads are
// built in their own change.
#include <QString>
#include <QVariant>

#include <cstdint>

#include "ui/WifiPairingPanelController.h"

namespace qvui {

void WifiPairingPanelController::imSelect_Click() {}
void WifiPairingPanelController::imWifiOK_Click() {}
void WifiPairingPanelController::imDeviceOK() {}
void WifiPairingPanelController::ConnectByIP() {}
void WifiPairingPanelController::loginServer() {}
void WifiPairingPanelController::onDiscoveryTick() {}
void WifiPairingPanelController::Reconnect() {}
void WifiPairingPanelController::OnLoginCodeWindowFlowStatusChange(const QVariant&) {}
void WifiPairingPanelController::OnDongleFlowStatusChange(const QVariant&) {}
bool WifiPairingPanelController::IsDongleRoad() { return false; }
void WifiPairingPanelController::DongleRequestWifiList() {}

// Scans from the top and stops at the first row whose type and name both match, so a duplicate
// further down is never reached. The name must match exactly, case included: with "Home" at row 0
// and "home" at row 1, both of |type|, a search for "home" gives 1. An empty list gives -1.
int64_t WifiPairingPanelController::searchAPAndDeviceRow(const QString& name, int type) {
  for (size_t i = 0; i < m_AllDataDic.size(); ++i) {
    if (m_AllDataDic[i].Type() == type && m_AllDataDic[i].Name() == name) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace qvui

#include "pairing/ShellWifiUtilityHost.h"

#include <QMap>
#include <QString>

#include "app/AppDelegate.h"
#include "app/ShellAlerts.h"
#include "app/ShellParts.h"

namespace {

class ShellWifiUtilityHost final : public WifiUtilityBridgeHost {
 public:
  std::string DravelinMode() override {
    AppDelegate* delegate = AppDelegate::defaultAppDelegate();
    return delegate != nullptr ? delegate->m_sDravelinMode().toStdString() : std::string();
  }

  std::shared_ptr<DongleFlowController> DongleFlow() override {
    AppDelegate* delegate = AppDelegate::defaultAppDelegate();
    return delegate != nullptr ? delegate->GetDongleFlowController() : nullptr;
  }

  void OnWifiScanDone(const std::map<std::string, std::string>& ssidToMac) override {
    if (auto window = PairingWindow()) {
      QMap<QString, QString> list;
      for (const auto& [ssid, mac] : ssidToMac) {
        list.insert(QString::fromStdString(ssid), QString::fromStdString(mac));
      }
      window->OnWifiScanDone(list);
    }
  }

  void setWifiConnectingState(bool connected) override {
    if (auto window = PairingWindow()) window->setWifiConnectingState(connected);
  }

  void SetWifiSemaphore() override {
    if (auto window = PairingWindow()) window->SetWifiSemaphore();
  }

  void setM_bGetListFail(bool value) override {
    if (AppDelegate* delegate = AppDelegate::defaultAppDelegate()) delegate->setM_bGetListFail(value);
  }

  void ShowListFailureAlert(const std::string& title, const std::string& text,
                            const std::string& button) override {
    ShellAlerts::Alert alert;
    alert.messageText = QString::fromStdString(title);
    alert.informativeText = QString::fromStdString(text);
    alert.buttons = {QString::fromStdString(button)};
    ShellAlerts::ShowSheet(alert, nullptr, [](int) { ShellAlerts::QuitApplication(0); });
  }

 private:
  static std::shared_ptr<WifiPairingPanelController> PairingWindow() {
    AppDelegate* delegate = AppDelegate::defaultAppDelegate();
    return delegate != nullptr ? delegate->GetWifiPairingPanelController() : nullptr;
  }
};

}  // namespace

std::shared_ptr<WifiUtilityBridgeHost> MakeShellWifiUtilityHost() {
  return std::make_shared<ShellWifiUtilityHost>();
}

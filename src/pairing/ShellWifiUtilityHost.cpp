/*
 * Passes the bridge's calls on to the shell and its pairing window, turning standard strings into
 * Qt ones on the way. Neither the window nor the flow controller is cached: each call asks the
 * shell again, so a window that has closed simply gets nothing. Only the list failure alert works
 * without the shell.
 */
#include "pairing/ShellWifiUtilityHost.h"

#include <QMap>
#include <QString>

#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"

namespace {

class ShellWifiUtilityHost final : public WifiUtilityBridgeHost {
 public:
  explicit ShellWifiUtilityHost(ShellHost* shell) : m_Shell(shell) {}

  std::string DravelinMode() override {
    // Without a shell the mode is an empty string, which the bridge has to take as "no mode".
    return m_Shell != nullptr ? m_Shell->m_sDravelinMode().toStdString() : std::string();
  }

  std::shared_ptr<DongleFlowController> DongleFlow() override {
    return m_Shell != nullptr ? m_Shell->GetDongleFlowController() : nullptr;
  }

  void OnWifiScanDone(const std::map<std::string, std::string>& ssidToMac) override {
    // The shared pointer keeps the window alive until the call is over, even if the shell lets go
    // of it meanwhile.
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
    if (m_Shell != nullptr) m_Shell->setM_bGetListFail(value);
  }

  void ShowListFailureAlert(const std::string& title, const std::string& text,
                            const std::string& button) override {
    ShellAlerts::Alert alert;
    alert.messageText = QString::fromStdString(title);
    alert.informativeText = QString::fromStdString(text);
    alert.buttons = {QString::fromStdString(button)};
    // The sheet has no parent window, and the index of the button is ignored: whichever way it is
    // answered, the application quits with code 0.
    ShellAlerts::ShowSheet(alert, nullptr, [](int) { ShellAlerts::QuitApplication(0); });
  }

 private:
  std::shared_ptr<WifiPairingPanelController> PairingWindow() const {
    return m_Shell != nullptr ? m_Shell->GetWifiPairingPanelController() : nullptr;
  }

  // Not owned, and never reset here: the shell must outlive this object.
  ShellHost* const m_Shell;
};

}  // namespace

std::shared_ptr<WifiUtilityBridgeHost> MakeShellWifiUtilityHost(ShellHost* shell) {
  return std::make_shared<ShellWifiUtilityHost>(shell);
}

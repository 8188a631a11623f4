/*
 * Adapts the USB dongle controller to the PairingDongle interface by forwarding calls to one
 * shared controller and keeping no state of its own. One factory wraps a controller the caller
 * already has; the other creates one for a shell and passes it through the first.
 */
#include "pairing/UsbPairingDongle.h"

#include <functional>
#include <string>
#include <utility>

#include "pairing/UsbDongleController.h"

namespace {

class UsbPairingDongle : public PairingDongle {
 public:
  explicit UsbPairingDongle(std::shared_ptr<UsbDongleController> controller)
      : m_Controller(std::move(controller)) {}

  std::shared_ptr<KRDongleController> ShellController() override { return m_Controller; }
  // Hands out the controller's own event, so handlers receive the controller as sender, not this
  // adapter, and the reference is good only while the controller lives.
  OVCEvent& DongleMounted() override { return m_Controller->DongleMounted(); }
  OVCEvent& DongleUnmounted() override { return m_Controller->DongleUnmounted(); }
  bool scanMountedDongle() override { return m_Controller->scanMountedDongle(); }
  QUrl DongleDrive() const override { return m_Controller->DongleDrive(); }
  void setDongleDrive(const QUrl& drive) override { m_Controller->setDongleDrive(drive); }
  void setCurrentDongleVolumeName(const QString& name) override {
    m_Controller->setCurrentDongleVolumeName(name);
  }
  bool GetHidDevice() override { return m_Controller->GetHidDevice(); }
  bool TurnOnWifi() override { return m_Controller->TurnOnWifi(); }
  QString GetRole() override { return m_Controller->GetRole(); }
  void RequestRole(std::function<void(const QString& role)> done) override {
    m_Controller->RequestRole(std::move(done));
  }
  bool isWifiReady() const override { return m_Controller->isWifiReady(); }
  bool RequestConnect2Ap(const std::string& ssid, const std::string& encipheredPwd,
                         const std::string& flag) override {
    return m_Controller->RequestConnect2Ap(ssid, encipheredPwd, flag);
  }

 private:
  // Never null, since the factory refuses null; the forwarders therefore dereference it unchecked.
  // Sharing ownership keeps the controller alive as long as this adapter.
  const std::shared_ptr<UsbDongleController> m_Controller;
};

}  // namespace

std::shared_ptr<PairingDongle> MakeUsbPairingDongle(std::shared_ptr<UsbDongleController> controller) {
  if (controller == nullptr) return nullptr;
  return std::make_shared<UsbPairingDongle>(std::move(controller));
}

// Call on the main thread, as Create requires, with a shell that outlives the controller.
std::shared_ptr<PairingDongle> MakeShellPairingDongle(const QString& bundleName, ShellHost* shell) {
  UsbDongleControllerOptions options;
  options.shell = shell;
  return MakeUsbPairingDongle(UsbDongleController::Create(bundleName, std::move(options)));
}

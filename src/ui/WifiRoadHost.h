// What the Wi-Fi pairing window's connection roads may ask of the window: its
// parts (the window itself, the properties, the lists, the receiver scan and LAN
// probe, the texts, the options), its helper windows and Wi-Fi discovery flow,
// and the few steps of the window's own that the roads take (the step state, the
// pairing store, the list build, the device refresh, dropping the helpers).
//
// Lifetime: the window's controller owns the roads, so the reference they are
// given at construction is good for their whole life. The helper windows and the
// flow may be let go while a road waits (the window closed, no Wi-Fi interface):
// a road asks for them again after each wait and holds what it uses through it.
//
// Threading: the GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class LoginCodeWindowController;
class WifiDiscoveryFlowController;
class WifiPairingPanel;
struct WifiPairingTexts;

namespace qvui {

class SystemPreparationPanelController;
class WifiPairingLanProbe;
class WifiPairingProperties;
class WifiPairingSelection;
struct WifiPairingPanelOptions;

class WifiRoadHost {
 public:
  // The step states SetSceneState takes (currentSceneState).
  static constexpr int kSceneState_Step1 = 0;
  static constexpr int kSceneState_Step2 = 1;
  static constexpr int kSceneState_Step3 = 2;

  // The window; null before it is made and after it went.
  virtual WifiPairingPanel* Panel() const = 0;
  virtual WifiPairingProperties& Properties() = 0;
  virtual WifiPairingSelection& Selection() = 0;
  virtual WifiPairingLanProbe& Probe() = 0;
  virtual const WifiPairingTexts& Texts() const = 0;
  virtual const WifiPairingPanelOptions& Options() const = 0;
  // The "FindServerByIP" switch.
  virtual bool isAllowConnectedByIP() const = 0;
  // This client's joiner id (the settings').
  virtual QString JoinerID() const = 0;
  // The pairing mode is |mode| (any case).
  virtual bool ModeIs(const char* mode) const = 0;
  virtual QString GetResourcesFilePath(const QString& relative) const = 0;

  // The helpers; null once dropped (no Wi-Fi interface) or closed.
  virtual std::shared_ptr<LoginCodeWindowController> CodeWindow() const = 0;
  virtual std::shared_ptr<SystemPreparationPanelController> ProgressBox() const = 0;
  virtual std::shared_ptr<WifiDiscoveryFlowController> WifiFlow() const = 0;

  // The window's own steps.
  virtual void SetSceneState(int32_t state) = 0;
  virtual void DeviceSave() = 0;
  virtual void DeviceLoad() = 0;
  // The list build from the saved pairings, the receivers found and the access
  // points.
  virtual void RefreshList() = 0;
  // Back to the first step's list: the receivers found, the scan running, and
  // Select offered only for a row chosen and shown.
  virtual void BackToTheList() = 0;
  virtual void imDeviceRefresh_Click() = 0;
  // Closes and lets go of the login-code window and the progress box.
  virtual void DropHelperWindows() = 0;

 protected:
  ~WifiRoadHost() = default;
};

}  // namespace qvui

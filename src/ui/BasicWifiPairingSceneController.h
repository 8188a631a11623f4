// The Wi-Fi pairing window's scene controller: arranges the window's controls for
// each pairing step (scene codes 1..7, equal to the window's pairing status):
// which are shown and enabled, the buttons' images and titles, the narrow or wide
// background and, in the wide arrangement, the controls' frames from the skin
// file. It only reflects the window's flow; it never starts anything.
//
// Protocol: resting until Engage; the first ChangeScene after Engage applies the
// standby scene (1) first; a code equal to the scene last recorded is ignored.
// A scene that needs the skin file and finds none (or an unparsable one, which
// also presents the "Open config" alert) stops there without recording its code,
// so the same code applies it again next time.
//
// Threading: the GUI thread only.
#pragma once

#include "app/WifiPairingStatus.h"
#include "ui/SceneEngagement.h"

class WifiPairingPanel;

// What the scenes read of the window controller.
class WifiPairingSceneHost {
 public:
  // The window whose controls are arranged; null: the scenes change nothing.
  virtual WifiPairingPanel* Panel() const = 0;
  // The type of the chosen row: 0 a saved pairing, 1 a receiver on the current
  // network, 2 an access point, 3 connect by typed address.
  virtual int deviceType() const = 0;
  // Non-zero: the chosen access point is secured and needs a password.
  virtual int wifiPwd() const = 0;
  // Non-zero: the chosen receiver needs a login code.
  virtual int deviceLoginCode() const = 0;

 protected:
  ~WifiPairingSceneHost() = default;
};

class WifiPairingPanelSceneController {
 public:
  virtual ~WifiPairingPanelSceneController() = default;
  // Applies the scene of |scene| (1..7); other codes change nothing.
  virtual void ChangeScene(int scene) = 0;
  // Resting -> engaged; nothing otherwise.
  virtual void Engage() = 0;
  // -> resting: scene changes are ignored until the next Engage.
  virtual void TakeRest() = 0;
};

class BasicWifiPairingSceneController final : public WifiPairingPanelSceneController {
 public:
  // Scene codes: the window's pairing statuses of its steps.
  enum Scene {
    kWifiStandby = static_cast<int>(WifiPairingStatus::kWifiStandby),
    kWifiSelecting = static_cast<int>(WifiPairingStatus::kWifiSelecting),
    kWifiSelected = static_cast<int>(WifiPairingStatus::kWifiSelected),
    kDeviceStandby = static_cast<int>(WifiPairingStatus::kDeviceStandby),
    kDeviceSelecting = static_cast<int>(WifiPairingStatus::kDeviceSelecting),
    kDeviceSelected = static_cast<int>(WifiPairingStatus::kDeviceSelected),
    kAutoPlaying = static_cast<int>(WifiPairingStatus::kAutoPlaying),
  };

  // |panel| outlives the controller.
  explicit BasicWifiPairingSceneController(WifiPairingSceneHost* panel);
  ~BasicWifiPairingSceneController() override;
  BasicWifiPairingSceneController(const BasicWifiPairingSceneController&) = delete;
  BasicWifiPairingSceneController& operator=(const BasicWifiPairingSceneController&) = delete;

  void ChangeScene(int scene) override;
  void Engage() override;
  void TakeRest() override;

  // The scene last recorded: 0 before the first, then 1..7.
  int CurrentState() const { return m_CurrentState; }
  // 0 resting, 1 engaged (the next change applies standby first), 2 active.
  int State() const { return static_cast<int>(m_State); }

  // The seven scenes; each records its code unless it stopped for want of the
  // skin file.
  void SetupStateWifiStandby();
  void SetupStateWifiSeclecting();
  void SetupStateWifiSelected();
  void SetupStateDeviceStandby();
  void SetupStateDeviceSelecting();
  void SetupStateDeviceSelected();
  void SetupStateAutoPlaying();

 private:
  WifiPairingSceneHost* const m_Panel;
  int m_CurrentState = 0;
  SceneEngagement m_State = SceneEngagement::kResting;
};

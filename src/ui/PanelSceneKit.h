// The common machinery of the control panels' scene controllers: the resting /
// engaged / active states, the two orders in which a scene change resets the
// panel, the panel's looks (play, pause, stop, backgrounds, logos, conference
// button) and the rules shared by several scenes. Each controller supplies its
// none, running and suspended scenes; preparing and stopping record the code and
// show play and stop disabled (they do nothing until the receiver answers), and
// the panel otherwise keeps its arrangement. A suspended scene that follows them
// (a refused stop) enables stop again in its stop look; the none and running
// scenes set both buttons themselves.
//
// Controls that the panel does not have are skipped. Images are loaded through
// the resources at each scene; a missing file leaves the control without that
// image.
//
// Resolution type: the basic panel's controllers follow the settings'
// ResolutionTypeChanged while not resting; the handler is removed when the
// controller goes, so a destroyed controller is never called.
//
// Threading: the GUI thread only.
#pragma once

#include <QImage>
#include <QString>
#include <QVariant>

#include "app/OVCEvent.h"
#include "ui/ControlPanelWindow.h"
#include "ui/PanelSceneController.h"
#include "ui/SceneEngagement.h"

class AppSetting;
class CustomShapeButton;
class QAction;
class QWidget;

class PanelSceneKit : public virtual PanelSceneController {
 public:
  ~PanelSceneKit() override;
  PanelSceneKit(const PanelSceneKit&) = delete;
  PanelSceneKit& operator=(const PanelSceneKit&) = delete;

  void ChangeScene(int scene) final;
  void Engage() final;
  void TakeRest() final;

  // Shows menuMirrorExtend only with two screens or more and the panel's
  // isAllowMirrorExtend; hides it otherwise.
  void CheckMonitors();

  // The scene last applied: 0 before the first, then 1-5.
  int CurrentState() const { return m_CurrentState; }
  // 0 resting, 1 engaged (the next scene change resets the panel first), 2 active.
  int State() const { return static_cast<int>(m_State); }

 protected:
  // How a scene change treats an engaged controller: the basic panel's always
  // resets, then skips a repeated code; the admin panel's skips a repeated code
  // first (the reset stays due), and after a reset to the none scene stops there.
  enum class Order { kBasicPanel, kAdminPanel };
  // Whose images: "UI/Default/Playback/" and the basic backgrounds, or
  // "UI/Default/AdminPanel/Playback/" and the admin panel's.
  enum class Looks { kBasicPanel, kAdminPanel };
  // What a resolution-type change does: no handler; a handler that reads the
  // value only; a handler that shows menuHDMI or menuVGA.
  enum class ResolutionFollow { kNone, kReadOnly, kMenus };

  PanelSceneKit(ScenePanel* panel, Order order, Looks looks, ResolutionFollow follow);

  virtual void SetupStateNone() = 0;
  virtual void SetupStateRunning() = 0;
  virtual void SetupStateSuspend() = 0;
  void SetupStatePreparing() { m_CurrentState = 1; }
  void SetupStateStopping() { m_CurrentState = 4; }

  // Lookups; null when the panel has no such control or item.
  QWidget* Control(const char* outlet) const;
  CustomShapeButton* Button(const char* outlet) const;
  QAction* MenuItem(const char* outlet) const;

  // Nothing for a missing control or item.
  void SetControlVisible(const char* outlet, bool visible);
  void SetControlEnabled(const char* outlet, bool enabled);
  void SetItemVisible(const char* outlet, bool visible);
  // Shown unless hidden by the window code (whether or not the window is shown).
  bool ControlShown(const char* outlet) const;

  // The looks of the scenes; each button's disabled image is its look's "_D".
  void PlayLook(CustomShapeButton* play);
  void PauseLook(CustomShapeButton* play);
  void StopDisabledLook();
  void StopLook();
  void IdleBackground();
  void PlayingBackground();
  // Running: the playing background when imConnectStatus is hidden, else the
  // connecting logo on it.
  void PlayingBackgroundOrConnectingLogo();
  // None: the disconnect logo on imConnectStatus when it is shown.
  void DisconnectLogoWhenShown();
  // imConference: its image and enabled, or its "_D" image and disabled.
  void ConferenceButton(bool enabled);
  // menuHDMI for resolution type 0, else menuVGA; both hidden without the
  // panel's isAllowSetResolution.
  void ResolutionItems();
  // menuSoftwareUpdate with isAllowMenuCheckUpdate and a non-empty update address.
  void SoftwareUpdateItem();
  // The zoom and specific-area items while running: shown outside extend mode
  // with isAllowZoomIn; else untouched.
  void ZoomItemsWhenRunning();

  // Starting (1) or stopping (4).
  static bool IsWaitingScene(int scene);
  // Play disabled in its current look, stop in its stop-disabled look.
  void WaitingLooks();

  static void StateOn(CustomShapeButton* button);
  static void HoverCleared(CustomShapeButton* button);
  // The image at |relative| under the resources; null when missing.
  static QImage ResourceImage(const QString& relative);

  ScenePanel* const m_Panel;  // not owned; outlives this
  AppSetting* const m_Setting;
  int m_CurrentState = 0;
  SceneEngagement m_State = SceneEngagement::kResting;

 private:
  void ApplyScene(int scene);
  void m_Setting_ResolutionTypeChanged(const QVariant& argument);
  QString PlaybackImage(const char* file) const;
  // The panel window's texts for play and pause (English without one).
  ControlPanelWindow::StateTips PlayTips() const;

  const Order m_Order;
  const Looks m_Looks;
  const ResolutionFollow m_Follow;
  // Last, so it goes first.
  OVCEvent::Subscription m_ResolutionTypeSubscription;
};

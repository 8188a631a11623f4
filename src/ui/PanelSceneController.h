// What a control panel's scene controllers are to the panel, and what they need of
// it.
//
// A scene controller arranges the panel's controls for a feature status (its
// scene code: 1 preparing, 2 running, 3 suspended, 4 stopping, 5 none). It only
// changes widgets (images, tool tips, button state, visibility, enabled flags,
// the window's background image); it never starts or stops anything.
//
// Protocol, as the panel drives it: a controller rests (scene changes are
// ignored) until Engage; the first ChangeScene after Engage first resets the
// whole panel to the none scene; TakeRest when the panel stops using it or its
// window is hidden; Engage then ChangeScene(current feature status) when the
// window is shown. The basic panel keeps three controllers (basic, conference
// admin, conference joiner) behind BasicPanelSceneController, the admin panel one
// behind AdminPanelSceneController.
//
// Threading: the GUI thread only.
#pragma once

#include <QGuiApplication>
#include <QList>

class AppSetting;
class BorderlessWindow;
class OVCJoiner;
class QMenu;
struct PanelSwitches;

class PanelSceneController {
 public:
  virtual ~PanelSceneController() = default;

  // Applies the scene of |scene| (a feature status); unknown codes are ignored.
  virtual void ChangeScene(int scene) = 0;
  // Resting -> engaged; nothing otherwise.
  virtual void Engage() = 0;
  // -> resting: scene changes are ignored until the next Engage.
  virtual void TakeRest() = 0;
};

// The controllers of the basic panel.
class BasicPanelSceneController : public virtual PanelSceneController {};

// The controller of the admin panel.
class AdminPanelSceneController : public virtual PanelSceneController {};

// The narrow view of a panel that its scene controllers work on. The panel
// implements it and outlives its controllers; every answer is read anew at each
// scene, so the panel may change switches and presenter between scenes.
class ScenePanel {
 public:
  // The panel's window: its controls are its descendants, found by objectName
  // (the outlet name: "imPlay", "AttendeeList", ...); its background image is the
  // scene's background.
  virtual BorderlessWindow* SceneWindow() const = 0;
  // The setup menu: its items (QActions, at any depth) are found by objectName
  // ("menuHDMI", ...); an item that opens a submenu is the submenu's menuAction().
  virtual QMenu* SceneMenu() const = 0;
  // The panel's feature-set switches as they stand.
  virtual const PanelSwitches& SceneSwitches() const = 0;
  // The attendee whose feature the panel watches, or null for this client's own.
  virtual OVCJoiner* ScenePresenter() const = 0;
  // The process-wide settings object; it outlives the controllers.
  virtual AppSetting* SceneSetting() const = 0;
  // Orders out the shell's preparation window and, in Wi-Fi pairing mode, the
  // pairing window's preparation window (the basic scene's none scene).
  virtual void OrderOutPreparationWindows() = 0;
  // How many screens the system has (the extend-display item needs two).
  virtual int SceneScreenCount() const { return static_cast<int>(QGuiApplication::screens().size()); }

 protected:
  ~ScenePanel() = default;
};

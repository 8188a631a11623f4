// A control panel's display-mode and stream-mode menus and its screen-area
// selection: the menu actions (extend mode, mirror main or second display,
// presentation or video stream, back to mirror), their marks and title following
// the settings' events, the one-screen check, and the area selection window.
//
// The area selection window belongs to itself (it closes on its finishing double
// click or on Escape, and posts through the translator, which outlives it); while
// one is open a new area start replaces it rather than laying a second over it.
// Escape in it before any area was drawn ends the area mirroring as EscZoomIn
// does.
//
// Ownership: made and owned by its panel (ControlPanelCore), which it reaches
// through ControlPanelHost; the settings object and the server outlive it.
//
// Threading: the GUI thread only.
#pragma once

#include <QPointer>
#include <QVariant>

#include <cstdint>

#include "ui/AreaSelectView.h"

class AppSetting;
class ControlPanelWindow;
class OVCServer;

namespace qvui {

class ControlPanelHost;
struct ControlPanelSeams;

class DisplayModeMenus {
 public:
  // |seams| are the panel's (kept by reference); |admin| for the admin panel.
  DisplayModeMenus(ControlPanelHost& panel, const ControlPanelSeams& seams, bool admin);
  DisplayModeMenus(const DisplayModeMenus&) = delete;
  DisplayModeMenus& operator=(const DisplayModeMenus&) = delete;

  // Wires the mode menu items of |window|.
  void Connect(ControlPanelWindow* window);

  // Extend mode: the warning, then extend mode with both back channels off;
  // mirror main or second display.
  void setExtendMode();
  void setMirrorMain();
  void setMirrorExtend();
  // Ends area mirroring (Back to Mirror keeps the area items' marks; Escape clears
  // them and shows the stream-mode menu again); the selection window stays.
  void BackToMirror();
  void EscZoomIn();
  // Stream mode: the receiver is told while the screen mirror's feature runs.
  void setPresentationMode();
  void setVideoMode();
  // The current-mode marks and title.
  void ChangeMirrorModeUI(int32_t mode, int32_t display);
  // One of |screenCount| screens in mirror mode: back to the main display (the
  // admin panel also shows the second-display item only with two screens or more).
  void CheckMonitors(int screenCount);
  // Starts mirroring an area and opens the selection window over the shared
  // screen; nothing while an area is mirrored or without a screen mirror.
  void setMirrorArea();
  // The open area selection window; null when none is open.
  AreaSelectView* AreaSelectWindow() const { return m_AreaSelectView.data(); }
  // The session ended: closes the area selection, if open, posting nothing, and
  // ends the area mirroring as Escape does.
  void CloseAreaSelection();

  // The mirror-mode, mirror-display and stream-mode events ([sender, old, new]),
  // by their handler names; other names do nothing.
  void OnDisplaySettingChanged(const char* name, const QVariant& argument);

 private:
  ControlPanelHost& m_Panel;
  const ControlPanelSeams& m_Seams;
  OVCServer* const m_Server;
  AppSetting* const m_Setting;
  const bool m_Admin;
  QPointer<AreaSelectView> m_AreaSelectView;
};

}  // namespace qvui

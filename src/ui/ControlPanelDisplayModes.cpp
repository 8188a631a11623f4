// The control panels' display modes, stream mode and the end of area mirroring.
// Everything runs on the GUI thread; the settings' events keep the marks.
#include <QAction>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "app/AppSetting.h"
#include "app/DesktopModes.h"
#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "app/ShellAlerts.h"
#include "base/Check.h"
#include "ui/ControlPanelCore.h"
#include "ui/ControlPanelWindow.h"
#include "ui/MenuMark.h"

namespace qvui {

namespace {

// A null item is skipped, so callers can pass a window's menu item without checking it first.
void Show(QAction* item, bool visible) {
  if (item != nullptr) item->setVisible(visible);
}

// The new value of a settings event ([sender, old, new]); false when it has none or
// is not a whole number.
bool NewValue(const QVariant& argument, int32_t* value) {
  // When decoding fails |value| keeps what the caller put there, so callers read it only after a
  // true result.
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (change) *value = change->newValue;
  return change.has_value();
}

}  // namespace

// Needs the window to exist already, because it is dereferenced unchecked.
void ControlPanelCore::ConnectDisplayModeMenus() {
  ControlPanelWindow* window = m_Window.data();
  // The inner lambda copies |this| and the member pointer, so the connection does not depend on
  // this local helper once the method returns.
  const auto item = [this](QAction* action, void (ControlPanelCore::*run)()) {
    ConnectMenuItem(action, [this, run] { (this->*run)(); });
  };
  item(window->menuExtendMode(), &ControlPanelCore::setExtendMode);
  item(window->menuMirrorMain(), &ControlPanelCore::setMirrorMain);
  item(window->menuMirrorExtend(), &ControlPanelCore::setMirrorExtend);
  item(window->menuBackToMirror(), &ControlPanelCore::BackToMirror);
  item(window->menuPresentationMode(), &ControlPanelCore::setPresentationMode);
  item(window->menuVideoMode(), &ControlPanelCore::setVideoMode);
}

// The warning has a single button and its result is not read. Only after it closes are the
// settings stored, with the USB back channel and remote cursor switched off, and the screen mirror
// moved to mode 1.
void ControlPanelCore::setExtendMode() {
  QV_DCHECK_ON_GUI_THREAD();
  // Only a warning: extend mode follows whatever the answer.
  ShellAlerts::Alert alert;
  alert.messageText = m_Texts.Warning;
  alert.informativeText = m_Texts.UsbBackChannelWarning;
  alert.buttons = {m_Texts.Yes};
  ShellAlerts::ShowModal(alert);
  m_Setting->setMirrorMode(1);
  m_Setting->setUSBBackChannelEnable(false);
  m_Setting->setRemoteCursorEnable(false);
  if (m_ScreenMirror != nullptr) m_ScreenMirror->setCurrentMode(1);
}

// Mode and display are stored as a pair and then handed to the screen mirror. Without a screen
// mirror the choice still stands in the settings.
void ControlPanelCore::setMirrorMain() {
  QV_DCHECK_ON_GUI_THREAD();
  m_Setting->setMirrorMode(0);
  m_Setting->setMirrorDisplay(0);
  if (m_ScreenMirror != nullptr) {
    m_ScreenMirror->setCurrentMode(0);
    m_ScreenMirror->setCurrentDisplayID(0);
  }
}

void ControlPanelCore::setMirrorExtend() {
  QV_DCHECK_ON_GUI_THREAD();
  m_Setting->setMirrorMode(0);
  // A mode event handled before this line still reads the old display. Coming from display 0, it
  // marks the main item, and the display event with 1 then moves the mark to the extend item.
  m_Setting->setMirrorDisplay(1);
  if (m_ScreenMirror != nullptr) {
    m_ScreenMirror->setCurrentMode(0);
    m_ScreenMirror->setCurrentDisplayID(1);
  }
}

// Does nothing unless an area is being mirrored. The menu item goes once the area has ended, since
// there is then nothing to go back from.
void ControlPanelCore::BackToMirror() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_ScreenMirror == nullptr || !m_ScreenMirror->isMirrorArea()) return;
  m_ScreenMirror->StopMirrorArea();
  if (m_Window != nullptr) Show(m_Window->menuBackToMirror(), false);
}

void ControlPanelCore::EscZoomIn() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_ScreenMirror == nullptr || !m_ScreenMirror->isMirrorArea()) return;
  m_ScreenMirror->StopMirrorArea();
  ControlPanelWindow* const window = m_Window.data();
  // The area has already ended here; a missing window only means there are no menus to update.
  if (window == nullptr) return;
  SetMenuMark(window->menuZoomIn(), false);
  SetMenuMark(window->menuMirrorSpecificArea(), false);
  // The stream mode menu comes back only where the panel's switches allow changing the stream
  // mode.
  if (m_Switches.isAllowStreamModeSwitch) Show(window->menuStreamMode(), true);
}

void ControlPanelCore::setPresentationMode() {
  QV_DCHECK_ON_GUI_THREAD();
  // Choosing the mode already stored sends nothing and leaves the menus as they are.
  if (StreamingOf(m_Setting->StreamingMode()) == Streaming::kPresentation) return;
  // -1 while the screen mirror's feature is not the running one: nothing to tell.
  if (m_ScreenMirror != nullptr) m_Server->ChangeStreamMode(m_ScreenMirror, 1);
  // The setting and the server number the modes differently: presentation is stored as 0 but sent
  // as 1, and video is stored as 1 but sent as 2.
  m_Setting->setStreamingMode(0);
  // Zooming in is offered only outside extend mode and where the switches allow it.
  if (DesktopModeOf(m_Setting->MirrorMode()) != DesktopMode::kExtend && m_Switches.isAllowZoomIn &&
      m_Window != nullptr) {
    Show(m_Window->menuZoomIn(), true);
  }
}

void ControlPanelCore::setVideoMode() {
  QV_DCHECK_ON_GUI_THREAD();
  if (StreamingOf(m_Setting->StreamingMode()) == Streaming::kVideo) return;
  if (m_ScreenMirror != nullptr) m_Server->ChangeStreamMode(m_ScreenMirror, 2);
  m_Setting->setStreamingMode(1);
  // Video mode hides the zoom item whatever the desktop mode; setPresentationMode is what shows it
  // again.
  if (m_Window != nullptr) Show(m_Window->menuZoomIn(), false);
}

// Sets all four marks on each call, so no mark of the previous mode stays behind. Any mode that
// does not read as extend is shown as mirror, and any display other than 0 as the extended one:
// mode 0 with display 1 marks the mirror mode and mirror extend items and titles the current mode
// MirrorExtend.
void ControlPanelCore::ChangeMirrorModeUI(int32_t mode, int32_t display) {
  QV_DCHECK_ON_GUI_THREAD();
  ControlPanelWindow* const window = m_Window.data();
  if (window == nullptr) return;
  QString title;
  if (DesktopModeOf(mode) == DesktopMode::kExtend) {
    SetMenuMark(window->menuExtendMode(), true);
    SetMenuMark(window->menuMirrorMode(), false);
    SetMenuMark(window->menuMirrorExtend(), false);
    SetMenuMark(window->menuMirrorMain(), false);
    title = m_Texts.ExtendMode;
  } else {
    SetMenuMark(window->menuMirrorMode(), true);
    SetMenuMark(window->menuExtendMode(), false);
    SetMenuMark(window->menuMirrorExtend(), display != 0);
    SetMenuMark(window->menuMirrorMain(), display == 0);
    title = display != 0 ? m_Texts.MirrorExtend : m_Texts.MirrorMain;
  }
  if (window->menuCurrentMode() != nullptr) window->menuCurrentMode()->setText(title);
}

// Each event carries only its own new value, so the other half of the mode and display pair is
// read from the settings. A name matching none of the three changes nothing.
void ControlPanelCore::OnDisplaySettingChanged(const char* name, const QVariant& argument) {
  int32_t value = 0;
  if (std::strcmp(name, "m_Setting_MirrorModeChanged:") == 0) {
    if (NewValue(argument, &value)) ChangeMirrorModeUI(value, m_Setting->MirrorDisplay());
    return;
  }
  if (std::strcmp(name, "m_Setting_MirrorDisplayChanged:") == 0) {
    if (NewValue(argument, &value)) ChangeMirrorModeUI(m_Setting->MirrorMode(), value);
    return;
  }
  if (std::strcmp(name, "m_Setting_StreamingModeChanged:") == 0) {
    ControlPanelWindow* const window = m_Window.data();
    // An unknown streaming value leaves both marks alone; going on would clear the two of them.
    if (window != nullptr && NewValue(argument, &value) && StreamingOf(value) != Streaming::kUnknown) {
      SetMenuMark(window->menuVideoMode(), StreamingOf(value) == Streaming::kVideo);
      SetMenuMark(window->menuPresentationMode(), StreamingOf(value) == Streaming::kPresentation);
    }
    return;
  }
}

int ControlPanelCore::SceneScreenCount() const {
  // The seam's count wins when one is set; otherwise the base class counts the screens.
  return m_Seams.screenCount ? m_Seams.screenCount() : ScenePanel::SceneScreenCount();
}

void ControlPanelCore::CheckMonitors() {
  QV_DCHECK_ON_GUI_THREAD();
  const bool several = SceneScreenCount() > 1;
  if (m_Admin) {
    // Only the admin panel shows or hides this item by screen count; the basic panel leaves it
    // untouched.
    if (m_Window != nullptr) Show(m_Window->menuMirrorExtend(), several);
    if (several) return;
  } else if (several) {
    return;
  }
  // Reached with at most one screen. Only a stored mirror mode is put back to display 0, so a
  // stored extend mode survives the loss of a screen.
  if (DesktopModeOf(m_Setting->MirrorMode()) != DesktopMode::kMirror) return;
  if (m_ScreenMirror != nullptr) m_ScreenMirror->setCurrentMode(0);
  m_Setting->setMirrorDisplay(0);
}

}  // namespace qvui

#include "ui/DisplayModeMenus.h"

#include <QAction>
#include <QObject>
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
#include "app/LivenessToken.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCEvent.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "app/ShellAlerts.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "ui/ControlPanelHost.h"
#include "ui/ControlPanelSeams.h"
#include "ui/ControlPanelTables.h"
#include "ui/ControlPanelWindow.h"
#include "ui/MenuMark.h"
#include "ui/PanelSwitches.h"

namespace qvui {

namespace {

void Show(QAction* item, bool visible) {
  if (item != nullptr) item->setVisible(visible);
}

// The new value of a settings event ([sender, old, new]); false when it has none or
// is not a whole number.
bool NewValue(const QVariant& argument, int32_t* value) {
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (change) *value = change->newValue;
  return change.has_value();
}

}  // namespace

DisplayModeMenus::DisplayModeMenus(ControlPanelHost& panel, const ControlPanelSeams& seams, bool admin)
    : m_Panel(panel), m_Seams(seams), m_Server(seams.server.get()), m_Setting(seams.setting), m_Admin(admin) {}

void DisplayModeMenus::Connect(ControlPanelWindow* window) {
  const auto item = [this, window](QAction* action, void (DisplayModeMenus::*run)()) {
    if (action != nullptr) QObject::connect(action, &QAction::triggered, window, [this, run] { (this->*run)(); });
  };
  item(window->menuExtendMode(), &DisplayModeMenus::setExtendMode);
  item(window->menuMirrorMain(), &DisplayModeMenus::setMirrorMain);
  item(window->menuMirrorExtend(), &DisplayModeMenus::setMirrorExtend);
  item(window->menuBackToMirror(), &DisplayModeMenus::BackToMirror);
  item(window->menuPresentationMode(), &DisplayModeMenus::setPresentationMode);
  item(window->menuVideoMode(), &DisplayModeMenus::setVideoMode);
}

void DisplayModeMenus::setExtendMode() {
  QV_DCHECK_ON_GUI_THREAD();
  // Held by value: the alert turns the loop, and the panel may be handed another
  // mirror meanwhile; the mode is for the one the user was warned about.
  const std::shared_ptr<OVCScreenMirror> mirror = m_Panel.ScreenMirror();
  // Only a warning: extend mode follows whatever the answer.
  ShellAlerts::Alert alert;
  alert.messageText = m_Panel.Texts().Warning;
  alert.informativeText = m_Panel.Texts().UsbBackChannelWarning;
  alert.buttons = {m_Panel.Texts().Yes};
  ShellAlerts::ShowSessionModal(alert);
  m_Setting->setMirrorMode(1);
  m_Setting->setUSBBackChannelEnable(false);
  m_Setting->setRemoteCursorEnable(false);
  if (mirror != nullptr) mirror->setCurrentMode(1);
}

void DisplayModeMenus::setMirrorMain() {
  QV_DCHECK_ON_GUI_THREAD();
  const std::shared_ptr<OVCScreenMirror>& mirror = m_Panel.ScreenMirror();
  m_Setting->setMirrorMode(0);
  m_Setting->setMirrorDisplay(0);
  if (mirror != nullptr) {
    mirror->setCurrentMode(0);
    mirror->setCurrentDisplayID(0);
  }
}

void DisplayModeMenus::setMirrorExtend() {
  QV_DCHECK_ON_GUI_THREAD();
  const std::shared_ptr<OVCScreenMirror>& mirror = m_Panel.ScreenMirror();
  m_Setting->setMirrorMode(0);
  m_Setting->setMirrorDisplay(1);
  if (mirror != nullptr) {
    mirror->setCurrentMode(0);
    mirror->setCurrentDisplayID(1);
  }
}

void DisplayModeMenus::BackToMirror() {
  QV_DCHECK_ON_GUI_THREAD();
  const std::shared_ptr<OVCScreenMirror>& mirror = m_Panel.ScreenMirror();
  if (mirror == nullptr || !mirror->isMirrorArea()) return;
  mirror->StopMirrorArea();
  ControlPanelWindow* const window = m_Panel.Window();
  if (window != nullptr) Show(window->menuBackToMirror(), false);
}

void DisplayModeMenus::EscZoomIn() {
  QV_DCHECK_ON_GUI_THREAD();
  const std::shared_ptr<OVCScreenMirror>& mirror = m_Panel.ScreenMirror();
  if (mirror == nullptr || !mirror->isMirrorArea()) return;
  mirror->StopMirrorArea();
  ControlPanelWindow* const window = m_Panel.Window();
  if (window == nullptr) return;
  SetMenuMark(window->menuZoomIn(), false);
  SetMenuMark(window->menuMirrorSpecificArea(), false);
  if (m_Panel.Switches().isAllowStreamModeSwitch) Show(window->menuStreamMode(), true);
}

void DisplayModeMenus::setPresentationMode() {
  QV_DCHECK_ON_GUI_THREAD();
  const std::shared_ptr<OVCScreenMirror>& mirror = m_Panel.ScreenMirror();
  if (StreamingOf(m_Setting->StreamingMode()) == Streaming::kPresentation) return;
  // -1 while the screen mirror's feature is not the running one: nothing to tell.
  if (mirror != nullptr) m_Server->ChangeStreamMode(mirror, 1);
  m_Setting->setStreamingMode(0);
  ControlPanelWindow* const window = m_Panel.Window();
  if (DesktopModeOf(m_Setting->MirrorMode()) != DesktopMode::kExtend && m_Panel.Switches().isAllowZoomIn &&
      window != nullptr) {
    Show(window->menuZoomIn(), true);
  }
}

void DisplayModeMenus::setVideoMode() {
  QV_DCHECK_ON_GUI_THREAD();
  const std::shared_ptr<OVCScreenMirror>& mirror = m_Panel.ScreenMirror();
  if (StreamingOf(m_Setting->StreamingMode()) == Streaming::kVideo) return;
  if (mirror != nullptr) m_Server->ChangeStreamMode(mirror, 2);
  m_Setting->setStreamingMode(1);
  ControlPanelWindow* const window = m_Panel.Window();
  if (window != nullptr) Show(window->menuZoomIn(), false);
}

void DisplayModeMenus::ChangeMirrorModeUI(int32_t mode, int32_t display) {
  QV_DCHECK_ON_GUI_THREAD();
  ControlPanelWindow* const window = m_Panel.Window();
  if (window == nullptr) return;
  QString title;
  if (DesktopModeOf(mode) == DesktopMode::kExtend) {
    SetMenuMark(window->menuExtendMode(), true);
    SetMenuMark(window->menuMirrorMode(), false);
    SetMenuMark(window->menuMirrorExtend(), false);
    SetMenuMark(window->menuMirrorMain(), false);
    title = m_Panel.Texts().ExtendMode;
  } else {
    SetMenuMark(window->menuMirrorMode(), true);
    SetMenuMark(window->menuExtendMode(), false);
    SetMenuMark(window->menuMirrorExtend(), display != 0);
    SetMenuMark(window->menuMirrorMain(), display == 0);
    title = display != 0 ? m_Panel.Texts().MirrorExtend : m_Panel.Texts().MirrorMain;
  }
  if (window->menuCurrentMode() != nullptr) window->menuCurrentMode()->setText(title);
}

void DisplayModeMenus::OnDisplaySettingChanged(const char* name, const QVariant& argument) {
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
    ControlPanelWindow* const window = m_Panel.Window();
    if (window != nullptr && NewValue(argument, &value) && StreamingOf(value) != Streaming::kUnknown) {
      SetMenuMark(window->menuVideoMode(), StreamingOf(value) == Streaming::kVideo);
      SetMenuMark(window->menuPresentationMode(), StreamingOf(value) == Streaming::kPresentation);
    }
    return;
  }
}

void DisplayModeMenus::CheckMonitors(int screenCount) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::shared_ptr<OVCScreenMirror>& mirror = m_Panel.ScreenMirror();
  const bool several = screenCount > 1;
  if (m_Admin) {
    ControlPanelWindow* const window = m_Panel.Window();
    if (window != nullptr) Show(window->menuMirrorExtend(), several);
    if (several) return;
  } else if (several) {
    return;
  }
  if (DesktopModeOf(m_Setting->MirrorMode()) != DesktopMode::kMirror) return;
  if (mirror != nullptr) mirror->setCurrentMode(0);
  m_Setting->setMirrorDisplay(0);
}

void DisplayModeMenus::setMirrorArea() {
  QV_DCHECK_ON_GUI_THREAD();
  const std::shared_ptr<OVCScreenMirror>& mirror = m_Panel.ScreenMirror();
  if (mirror == nullptr || mirror->isMirrorArea()) return;
  mirror->StartMirrorArea();
  ControlPanelWindow* const window = m_Panel.Window();
  if (window != nullptr) {
    Show(window->menuBackToMirror(), true);
    SetMenuMark(window->menuZoomIn(), true);
    SetMenuMark(window->menuMirrorSpecificArea(), true);
  }
  // Going back to the mirror leaves the selection window open; a new start
  // replaces it rather than laying a second one over it (the display to share
  // may have changed since).
  if (m_AreaSelectView != nullptr) m_AreaSelectView->close();
  m_AreaSelectView = AreaSelectView::Open(m_Setting->MirrorMode(), m_Setting->MirrorDisplay(), mirror->Displays(),
                                          m_Seams.translator);
  if (m_AreaSelectView != nullptr) {
    // Escape before any area was drawn: nothing to mirror, the area mirroring
    // ends as the panel's Escape ends it. The window may outlive the panel.
    const LivenessToken<ControlPanelCore>::Handle alive = m_Panel.WatchPanel();
    m_AreaSelectView->SetNoAreaEscape([this, alive] {
      if (alive.Alive()) EscZoomIn();
    });
  }
  if (window != nullptr && m_Panel.Switches().isAllowStreamModeSwitch) Show(window->menuStreamMode(), false);
}

void DisplayModeMenus::CloseAreaSelection() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_AreaSelectView != nullptr && m_AreaSelectView->isVisible()) {
    LOG(LS_INFO) << "the area selection of the ended session is closed";
    // Deleted later by its own close; its Escape's callback is dropped first.
    m_AreaSelectView->SetNoAreaEscape(nullptr);
    m_AreaSelectView->close();
  }
  // The area mirroring ends with its session, as Escape ends it: left on, the
  // next session's area start would open no selection. Either panel may have
  // begun it, and both are told of the end: each takes back its own marks.
  const std::shared_ptr<OVCScreenMirror>& mirror = m_Panel.ScreenMirror();
  if (mirror != nullptr && mirror->isMirrorArea()) mirror->StopMirrorArea();
  ControlPanelWindow* const window = m_Panel.Window();
  if (window == nullptr || !HasMenuMark(window->menuMirrorSpecificArea())) return;
  SetMenuMark(window->menuZoomIn(), false);
  SetMenuMark(window->menuMirrorSpecificArea(), false);
  if (m_Panel.Switches().isAllowStreamModeSwitch) Show(window->menuStreamMode(), true);
}

}  // namespace qvui

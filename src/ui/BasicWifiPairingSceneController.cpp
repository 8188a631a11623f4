/*
 * Arranges the controls of the Wi-Fi pairing window, with one method for each pairing step.
 * ChangeScene is the way in: it drops requests while resting, runs the standby scene first after
 * an Engage, then picks the method for the code. The methods read the row type and the password
 * and login-code flags from the host and set images, tints, enabling and frames straight on the
 * panel's widgets. Later scenes change just what differs from the step before, so they rely on
 * standby having put the window into its narrow, mostly greyed starting form.
 */
#include "ui/BasicWifiPairingSceneController.h"

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRect>
#include <QScrollBar>
#include <QString>
#include <QTableView>
#include <QWidget>

#include <initializer_list>
#include <string>

#include "app/GUIService.h"
#include "app/GuiThread.h"
#include "base/Check.h"
#include "core/FunConfigReader.h"
#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WindowSkin.h"

namespace {

const char kSceneImages[] = "UI/Default/PairingWindow/";
const char kSceneSkinFile[] = "UI/Default/Positions.dat";
const QColor kSceneGreyed(Qt::lightGray);
const QColor kSceneActive(Qt::white);

// A null name and a path that can't be resolved both give a null image, so a caller can clear an
// image slot by passing nullptr, as ActionDisabledLook does for the hover image.
QImage SceneImage(const char* file) {
  if (file == nullptr) return QImage();
  const QString path = GUIService::GetResourcesFilePath(QLatin1String(kSceneImages) + QLatin1String(file));
  return path.isEmpty() ? QImage() : QImage(path);
}

// A look: the normal image, the hover image and, where the look names one, the
// pressed image; the whole button reacts (no alpha test).
void SetLook(CustomShapeButton* button, const char* normal, const char* hover) {
  button->setImage(SceneImage(normal));
  button->setHoverimage(SceneImage(hover));
  button->setIsAlphaTest(false);
  button->mouseExited();
  button->update();
}

// Changes images only. Whether the button takes clicks is set separately with setEnabled, so a
// scene has to keep the two in step itself.
void ActionEnabledLook(CustomShapeButton* button) {
  SetLook(button, "Button.png", "Button_O.png");
  button->setAlternateImage(SceneImage("Button_P.png"));
}

// Clears the alternate image as well, or the pressed image of an earlier enabled look would stay
// on the button.
void ActionDisabledLook(CustomShapeButton* button) {
  SetLook(button, "Button_D.png", nullptr);
  button->setAlternateImage(QImage());
}

// A checkable image button shows its pressed image while unchecked.
void SceneStateOn(CustomShapeButton* button) {
  if (button->isCheckable()) button->setChecked(true);
}

// Starts from the button's own font, so the family is kept and only weight and size change. The
// title goes through QLatin1String and so must be Latin-1 text.
void TitleStyle(CustomShapeButton* button, const char* title) {
  QFont font = button->font();
  font.setBold(true);
  font.setPixelSize(14);
  button->setFont(font);
  button->setTextColor(Qt::white);
  button->setText(QLatin1String(title));
}

// Greyed or active: a field's or a button's background, a label's text.
void SceneTint(QWidget* control, const QColor& colour) {
  // Works on a copy of the palette and replaces a single colour role, so the control's other
  // colours survive. The tint doesn't enable or disable anything.
  QPalette palette = control->palette();
  if (qobject_cast<QLabel*>(control) != nullptr) {
    palette.setColor(QPalette::WindowText, colour);
  } else if (qobject_cast<QLineEdit*>(control) != nullptr) {
    palette.setColor(QPalette::Base, colour);
  } else {
    palette.setColor(QPalette::Button, colour);
  }
  control->setPalette(palette);
}

void Greyed(QWidget* control) { SceneTint(control, kSceneGreyed); }
void Active(QWidget* control) { SceneTint(control, kSceneActive); }

// In Qt, a child that was disabled explicitly stays disabled when its parent is enabled again.
// Code that re-enables a table after its bars were switched off here must therefore also call this
// with true, or the table can't be scrolled by its bars.
void SceneScrollers(QTableView* table, bool enabled) {
  table->verticalScrollBar()->setEnabled(enabled);
  table->horizontalScrollBar()->setEnabled(enabled);
}

void ShowAll(std::initializer_list<QWidget*> controls, bool shown) {
  for (QWidget* control : controls) control->setVisible(shown);
}

// The frame of |section| with its defaults; |other|: the wide arrangement's
// "LeftOther"/"TopOther" instead of "Left"/"Top".
void PlaceFrom(const FunConfigReader& skin, const char* section, QWidget* control, const QRect& fallback,
           bool other) {
  // Each attribute falls back on its own, so a section may give just some of them. For the close
  // button in the wide window, a missing "LeftOther" gives 653 from the fallback and not the
  // section's "Left". Width and height have no second form and are shared by both arrangements.
  const std::string name = section;
  control->setGeometry(skin.IntValueForAttribute(other ? "LeftOther" : "Left", name, fallback.left()),
                       skin.IntValueForAttribute(other ? "TopOther" : "Top", name, fallback.top()),
                       skin.IntValueForAttribute("Width", name, fallback.width()),
                       skin.IntValueForAttribute("Height", name, fallback.height()));
}

// A section without the attribute counts as visible.
bool SkinVisible(const FunConfigReader& skin, const char* section) {
  return skin.boolValueForAttribute("Visible", section, true);
}

}  // namespace

BasicWifiPairingSceneController::BasicWifiPairingSceneController(WifiPairingSceneHost* panel)
    : m_Panel(panel) {}

BasicWifiPairingSceneController::~BasicWifiPairingSceneController() = default;

// A call while engaged or active is ignored, so it can't bring standby back in the middle of a
// pairing.
void BasicWifiPairingSceneController::Engage() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_State == SceneEngagement::kResting) m_State = SceneEngagement::kEngaged;
}

// m_CurrentState keeps its old code; it is the standby scene after the next Engage that sets it
// back.
void BasicWifiPairingSceneController::TakeRest() {
  QV_DCHECK_ON_GUI_THREAD();
  m_State = SceneEngagement::kResting;
}

void BasicWifiPairingSceneController::ChangeScene(int scene) {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_State == SceneEngagement::kResting) return;
  // The pending standby scene runs whatever code was asked for. The state becomes active before
  // the call, so this first step happens once per Engage even if standby returns early.
  if (m_State == SceneEngagement::kEngaged) {
    m_State = SceneEngagement::kActive;
    SetupStateWifiStandby();
  }
  // Compared after the standby step on purpose: for Engage followed by ChangeScene(1), standby has
  // just recorded 1, so it isn't applied a second time. With ChangeScene(2), standby runs and then
  // the selecting scene on top of it.
  if (scene == m_CurrentState) return;
  switch (scene) {
    case kWifiStandby: SetupStateWifiStandby(); break;
    case kWifiSelecting: SetupStateWifiSeclecting(); break;
    case kWifiSelected: SetupStateWifiSelected(); break;
    case kDeviceStandby: SetupStateDeviceStandby(); break;
    case kDeviceSelecting: SetupStateDeviceSelecting(); break;
    case kDeviceSelected: SetupStateDeviceSelected(); break;
    case kAutoPlaying: SetupStateAutoPlaying(); break;
    default: break;
  }
}

// The reset that the other scenes build on. It undoes the wide arrangement, shows the first step's
// controls, and hides, disables and greys those of the second step. The background is replaced
// before the skin file is read, so if reading fails the controls stay as they were on the new
// background.
void BasicWifiPairingSceneController::SetupStateWifiStandby() {
  WifiPairingPanel* const w = m_Panel->Panel();
  // With no panel the scene returns without recording its code, so the same request is applied
  // once there is one.
  if (w == nullptr) return;
  // The narrow background replaces the old one even when its file is missing.
  w->setBackgroundImage(SceneImage("WifiPairing_2_bg_small.png"));
  w->update();

  FunConfigReader skin;
  if (OpenSkinResource(QLatin1String(kSceneSkinFile), &skin) != SkinFileState::kParsed) return;
  // Whatever "Visible" says, the two buttons end shown: the window can always be
  // closed and minimised.
  struct Corner {
    const char* section;
    CustomShapeButton* button;
    QRect frame;
    const char* image;
    const char* hover;
  };
  // These are the frames of the narrow window. SetupStateWifiSelected moves the same buttons to
  // 653 and 607 from the left, with the same top and size, so both places must be kept in step.
  const Corner corners[] = {
      {"PairingWindow_CloseButton", w->imClose, QRect(310, 14, 33, 33), "Exit.png", "Exit_O.png"},
      {"PairingWindow_MinButton", w->imMin, QRect(265, 14, 33, 33), "Minimize.png", "Minimize_O.png"},
  };
  for (const Corner& corner : corners) {
    // As show() below cancels the hide(), "Visible" set to false has one lasting effect: the
    // button keeps its earlier frame and normal image.
    if (!SkinVisible(skin, corner.section)) {
      corner.button->hide();
    } else {
      PlaceFrom(skin, corner.section, corner.button, corner.frame, false);
      corner.button->setImage(SceneImage(corner.image));
    }
    corner.button->setHoverimage(SceneImage(corner.hover));
    corner.button->setIsAlphaTest(false);
    if (corner.button == w->imClose) SceneStateOn(corner.button);
    corner.button->show();
    corner.button->setEnabled(true);
  }

  TitleStyle(w->imSelect, "Select");
  TitleStyle(w->imOK, "OK");
  TitleStyle(w->imDeviceOK, "Play");
  for (CustomShapeButton* action : {w->imSelect, w->imOK, w->imDeviceOK}) ActionDisabledLook(action);

  SetLook(w->imWifiRefresh, "Refresh.png", "Refresh_O.png");
  SceneStateOn(w->imWifiRefresh);
  w->imWifiRefresh->show();
  w->imWifiRefresh->setEnabled(true);
  w->cpiWifiRefresh->hide();

  SetLook(w->imTrash, "Trash_D.png", "Trash_O.png");
  w->imTrash->show();
  w->imTrash->setEnabled(false);
  // Find-by-IP, refresh and the list are usable from the start, while trash and select stay off
  // until a later scene enables them.
  SetLook(w->imFindByIP, "SerchIP.png", "SerchIP_O.png");
  w->imFindByIP->setEnabled(true);

  w->imDeviceAndAPList->show();
  w->imDeviceAndAPList->setEnabled(true);
  SceneScrollers(w->imDeviceAndAPList, true);
  w->imSelect->show();
  w->imSelect->setEnabled(false);
  Greyed(w->imSelect);

  ShowAll({w->lbInputIP, w->InputIP, w->lbWifiPwd, w->imWifiPwd, w->imOK, w->lbDeviceUnderAP, w->imDeviceScrollView,
        w->imDeviceRefresh, w->cpiDeviceRefresh, w->lbLoginCode, w->imLoginCode, w->cbDeviceSave, w->imDeviceOK},
       false);
  // Hiding alone is not enough: the wide arrangement shows these controls together, and they must
  // come up disabled until their own step. The second list, for instance, is visible for a secured
  // access point before it can be used.
  w->imWifiPwd->setEnabled(false);
  Greyed(w->imWifiPwd);
  Greyed(w->lbWifiPwd);
  w->imOK->setEnabled(false);
  Greyed(w->imOK);
  Greyed(w->lbDeviceUnderAP);
  w->imDeviceList2->setEnabled(false);
  SceneScrollers(w->imDeviceList2, false);
  w->imDeviceRefresh->setEnabled(false);
  Greyed(w->lbLoginCode);
  w->imLoginCode->setEnabled(false);
  Greyed(w->imLoginCode);
  w->cbDeviceSave->setEnabled(false);
  w->imDeviceOK->setEnabled(false);
  Greyed(w->imDeviceOK);
  m_CurrentState = kWifiStandby;
}

void BasicWifiPairingSceneController::SetupStateWifiSeclecting() {
  WifiPairingPanel* const w = m_Panel->Panel();
  if (w == nullptr) return;
  ActionEnabledLook(w->imSelect);
  // Only a saved pairing (0) can be trashed and gets the title "Play". Both branches set trash and
  // title in full, so the result doesn't depend on the row type chosen before. ChangeScene ignores
  // a repeated code, so going from a type 0 row to a type 2 row refreshes them only if another
  // scene came between or this method is called directly.
  switch (m_Panel->deviceType()) {
    case 0:
      SetLook(w->imTrash, "Trash.png", "Trash_O.png");
      w->imTrash->setEnabled(true);
      TitleStyle(w->imSelect, "Play");
      break;
    case 1:
    case 2:
    case 3:
      SetLook(w->imTrash, "Trash_D.png", "Trash_O.png");
      w->imTrash->setEnabled(false);
      TitleStyle(w->imSelect, "Select");
      break;
    default: break;
  }
  w->imSelect->setEnabled(true);
  Active(w->imSelect);
  m_CurrentState = kWifiSelecting;
}

void BasicWifiPairingSceneController::SetupStateWifiSelected() {
  WifiPairingPanel* const w = m_Panel->Panel();
  if (w == nullptr) return;
  // The casts give the braced list one element type, which the range-for needs to deduce its
  // initializer_list.
  for (QWidget* control : {static_cast<QWidget*>(w->imFindByIP), static_cast<QWidget*>(w->imSelect),
                           static_cast<QWidget*>(w->imDeviceAndAPList), static_cast<QWidget*>(w->imTrash),
                           static_cast<QWidget*>(w->imWifiRefresh)}) {
    control->setEnabled(false);
  }
  SceneScrollers(w->imDeviceAndAPList, false);
  SetLook(w->imTrash, "Trash_D.png", "Trash_O.png");
  SetLook(w->imFindByIP, "SerchIP_D.png", "SerchIP_O.png");
  SetLook(w->imWifiRefresh, "Refresh_D.png", "Refresh_O.png");

  const int type = m_Panel->deviceType();
  // Saved pairings and receivers on the current network need no second step, so the window stays
  // narrow and the scene ends with the first step locked.
  if (type == 0 || type == 1) {
    Greyed(w->imSelect);
    m_CurrentState = kWifiSelected;
    return;
  }
  // An unknown type leaves the first step locked but records nothing, so the same code is not
  // ignored next time.
  if (type != 2 && type != 3) return;

  // The wide arrangement.
  const QImage wide = SceneImage("WifiPairing_2_bg.png");
  // Unlike in standby, a missing image keeps the old background; the controls still move to their
  // wide frames below.
  if (!wide.isNull()) {
    w->setBackgroundImage(wide);
    w->update();
  }
  FunConfigReader skin;
  if (OpenSkinResource(QLatin1String(kSceneSkinFile), &skin) != SkinFileState::kParsed) return;
  // Here a false "Visible" really hides the button, and it stays hidden until the next standby
  // scene shows it.
  if (!SkinVisible(skin, "PairingWindow_CloseButton")) {
    w->imClose->hide();
  } else {
    PlaceFrom(skin, "PairingWindow_CloseButton", w->imClose, QRect(653, 14, 33, 33), true);
    w->imClose->setImage(SceneImage("Exit.png"));
    w->imClose->setIsAlphaTest(false);
  }
  if (!SkinVisible(skin, "PairingWindow_MinButton")) {
    w->imMin->hide();
  } else {
    PlaceFrom(skin, "PairingWindow_MinButton", w->imMin, QRect(607, 14, 33, 33), true);
    w->imMin->setImage(SceneImage("Minimize.png"));
    w->imMin->setIsAlphaTest(false);
  }
  ActionDisabledLook(w->imSelect);

  // Connecting by typed address: the address and login-code fields take the place of the password
  // field and the receiver list. The login code can be typed at once, without asking
  // deviceLoginCode().
  if (type == 3) {
    ShowAll({w->imWifiPwd, w->lbWifiPwd, w->imDeviceRefresh, w->lbDeviceUnderAP, w->imDeviceScrollView,
          w->cbDeviceSave},
         false);
    ShowAll({w->imLoginCode, w->lbLoginCode, w->imDeviceOK, w->lbInputIP, w->InputIP}, true);
    w->imLoginCode->setEnabled(true);
    w->imDeviceOK->setEnabled(true);
    Active(w->lbLoginCode);
    Active(w->imLoginCode);
    PlaceFrom(skin, "PairingWindow_InputIPLabel", w->lbInputIP, QRect(408, 187, 140, 25), false);
    PlaceFrom(skin, "PairingWindow_InputIP", w->InputIP, QRect(391, 207, 232, 25), false);
    // These three sections serve both wide forms: this one reads "LeftOther" and "TopOther", the
    // access point form below reads "Left" and "Top". By default the label's top is 249 here and
    // 317 there, where the receiver list is shown as well.
    PlaceFrom(skin, "PairingWindow_LoginCodeLabel", w->lbLoginCode, QRect(389, 249, 140, 25), true);
    PlaceFrom(skin, "PairingWindow_LoginCode", w->imLoginCode, QRect(391, 272, 225, 22), true);
    PlaceFrom(skin, "PairingWindow_DeviceOKButton", w->imDeviceOK, QRect(512, 363, 110, 32), true);
    SceneStateOn(w->imDeviceOK);
    ActionEnabledLook(w->imDeviceOK);
    m_CurrentState = kWifiSelected;
    return;
  }

  SceneStateOn(w->imOK);
  ActionEnabledLook(w->imOK);
  ActionDisabledLook(w->imDeviceOK);
  // A section that hides one of these leaves it at its old frame; it is shown
  // below all the same.
  if (SkinVisible(skin, "PairingWindow_DeviceOKButton")) {
    PlaceFrom(skin, "PairingWindow_DeviceOKButton", w->imDeviceOK, QRect(512, 363, 110, 32), false);
  }
  if (SkinVisible(skin, "PairingWindow_LoginCodeLabel")) {
    PlaceFrom(skin, "PairingWindow_LoginCodeLabel", w->lbLoginCode, QRect(389, 317, 140, 25), false);
  }
  if (SkinVisible(skin, "PairingWindow_LoginCode")) {
    PlaceFrom(skin, "PairingWindow_LoginCode", w->imLoginCode, QRect(391, 341, 225, 22), false);
  }
  Greyed(w->imSelect);
  // For a secured access point only the password field and its OK button open now; the receiver
  // list waits for SetupStateDeviceStandby.
  if (m_Panel->wifiPwd() != 0) {
    w->imWifiPwd->setEnabled(true);
    w->imOK->setEnabled(true);
    Active(w->imWifiPwd);
    Active(w->lbWifiPwd);
    Active(w->imOK);
  } else {
    // An open access point: the second list can be used at once.
    w->imDeviceRefresh->setEnabled(true);
    w->imDeviceList2->setEnabled(true);
    SceneScrollers(w->imDeviceList2, true);
  }
  // Shown last, once frames, tints and enabling are settled. After a standby scene the login code,
  // save box and play button appear here still disabled; SetupStateDeviceSelecting opens them.
  ShowAll({w->lbWifiPwd, w->imWifiPwd, w->imOK, w->lbDeviceUnderAP, w->imDeviceScrollView, w->imDeviceList2,
        w->imDeviceRefresh, w->lbLoginCode, w->imLoginCode, w->cbDeviceSave, w->imDeviceOK},
       true);
  m_CurrentState = kWifiSelected;
}

void BasicWifiPairingSceneController::SetupStateDeviceStandby() {
  WifiPairingPanel* const w = m_Panel->Panel();
  if (w == nullptr) return;
  // Only an access point (2) has a second list of receivers. For other types this scene and the
  // next two just record their codes.
  if (m_Panel->deviceType() == 2) {
    SetLook(w->imDeviceRefresh, "Refresh.png", "Refresh_O.png");
    // The password step is closed before the receiver list opens, so the password can't be edited
    // while a receiver is being chosen.
    ActionDisabledLook(w->imOK);
    w->imOK->setEnabled(false);
    w->imWifiPwd->setEnabled(false);
    Greyed(w->imWifiPwd);
    Greyed(w->lbWifiPwd);
    Greyed(w->imOK);
    Active(w->lbDeviceUnderAP);
    Greyed(w->lbLoginCode);
    Greyed(w->imLoginCode);
    w->imDeviceRefresh->setEnabled(true);
    w->imDeviceList2->setEnabled(true);
    SceneScrollers(w->imDeviceList2, true);
  }
  m_CurrentState = kDeviceStandby;
}

void BasicWifiPairingSceneController::SetupStateDeviceSelecting() {
  WifiPairingPanel* const w = m_Panel->Panel();
  if (w == nullptr) return;
  if (m_Panel->deviceType() == 2) {
    // The login-code field is opened for a receiver that needs a code; play and the save box are
    // enabled in either case.
    if (m_Panel->deviceLoginCode() != 0) {
      w->imLoginCode->setEnabled(true);
      Active(w->imLoginCode);
      Active(w->lbLoginCode);
    } else {
      Greyed(w->imLoginCode);
      Greyed(w->lbLoginCode);
    }
    SceneStateOn(w->imDeviceOK);
    ActionEnabledLook(w->imDeviceOK);
    w->imDeviceOK->setEnabled(true);
    w->cbDeviceSave->setEnabled(true);
  }
  m_CurrentState = kDeviceSelecting;
}

void BasicWifiPairingSceneController::SetupStateDeviceSelected() {
  WifiPairingPanel* const w = m_Panel->Panel();
  if (w == nullptr) return;
  if (m_Panel->deviceType() == 2) {
    // Only looks change in this scene; what is enabled stays as the previous scene left it.
    SetLook(w->imDeviceRefresh, "Refresh_D.png", "Refresh_O.png");
    Greyed(w->imDeviceOK);
  }
  m_CurrentState = kDeviceSelected;
}

// Leaves the controls as they are, but the recorded code makes ChangeScene ignore a repeat and
// treat any other step as a change. It needs no panel, so it records even without one.
void BasicWifiPairingSceneController::SetupStateAutoPlaying() { m_CurrentState = kAutoPlaying; }

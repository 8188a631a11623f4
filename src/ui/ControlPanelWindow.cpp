/*
 * Creates a control panel's buttons, label, volume slider and setup menu, and finds menu entries
 * again by name. The constructor makes the widgets with empty frames, sets their fixed properties
 * and then lets BuildSetupMenu fill the menu. Buttons, labels and menu entries get their outlet
 * string as object name, and MenuItem and Submenu search by that string, so renaming an outlet
 * breaks its lookups. The English titles are starting values that a later text pass can replace.
 */
#include "ui/ControlPanelWindow.h"

#include <QAction>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QObject>
#include <QPalette>
#include <QSlider>
#include <QWidgetAction>

#include <algorithm>

#include "ui/CustomShapeButton.h"

namespace panel_window {

CustomShapeButton* Button(QWidget* window, const char* outlet, QRect frame) {
  auto* button = new CustomShapeButton(window);
  button->setObjectName(QLatin1String(outlet));
  button->setGeometry(frame);
  // A click must not move keyboard focus to the button.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// The menu owns the action it creates here, which also makes the action a child that MenuItem can
// find.
QAction* Item(QMenu* menu, const char* outlet, const char* title) {
  QAction* action = menu->addAction(QLatin1String(title));
  action->setObjectName(QLatin1String(outlet));
  return action;
}

// A title row of |menu|: a plain-text label in red Arial 16 that shows the
// action's text, whoever sets it.
QAction* TitleItem(QMenu* menu, const char* outlet, const char* title) {
  // The menu has to be the parent: addAction below takes no ownership of an existing action, and
  // MenuItem searches only the menu's descendants.
  auto* action = new QWidgetAction(menu);
  action->setObjectName(QLatin1String(outlet));
  auto* label = new QLabel();  // owned by the action
  // The suffix keeps the label's name apart from the action's: "menuCurrentMode" gives
  // "menuCurrentModeTitle".
  label->setObjectName(QLatin1String(outlet) + QStringLiteral("Title"));
  label->setTextFormat(Qt::PlainText);
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(16);
  font.setWeight(QFont::Normal);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(Qt::red));
  label->setPalette(palette);
  label->setContentsMargins(8, 2, 8, 2);
  action->setDefaultWidget(label);
  action->setText(QLatin1String(title));
  // The first text is copied by hand because the connection below is made afterwards and sees only
  // later changes.
  label->setText(action->text());
  // The menu places the row only while its item shows and never hides it: a
  // hidden item would leave its row painted over the first item shown.
  QObject::connect(action, &QAction::changed, label, [action, label] {
    // The signal fires for changes other than the text too, so the label is touched only when the
    // text really differs.
    if (label->text() != action->text()) label->setText(action->text());
    if (!action->isVisible()) label->hide();
  });
  menu->addAction(action);
  return action;
}

// A submenu of |menu|; its item (the menuAction) carries the outlet name.
QMenu* Sub(QMenu* menu, const char* outlet, const char* title, QAction** item) {
  // The title given to the submenu is also the text of its item in the parent menu.
  auto* sub = new QMenu(QLatin1String(title), menu);
  // Menu and item get different names: "menuVGA" names the item and "menuVGASubmenu" the menu it
  // opens.
  sub->setObjectName(QString::fromLatin1(outlet) + QStringLiteral("Submenu"));
  *item = menu->addMenu(sub);
  (*item)->setObjectName(QLatin1String(outlet));
  return sub;
}

}  // namespace panel_window

// Every widget takes this window as parent, so Qt deletes them with it. The empty frames are
// filled in by the layout pass.
ControlPanelWindow::ControlPanelWindow(const QString& windowName, QSize size, QWidget* parent)
    : ShellWindowWidget<BorderlessWindow>(parent),
      m_imMute(panel_window::Button(this, "imMute", QRect())),
      m_imStop(panel_window::Button(this, "imStop", QRect())),
      m_imPlay(panel_window::Button(this, "imPlay", QRect())),
      m_imAnnotator(panel_window::Button(this, "imAnnotator", QRect())),
      m_imSetup(panel_window::Button(this, "imSetup", QRect())),
      m_imAbout(panel_window::Button(this, "imAbout", QRect())),
      m_imMin(panel_window::Button(this, "imMin", QRect())),
      m_imClose(panel_window::Button(this, "imClose", QRect())),
      m_imLogo(panel_window::Button(this, "imLogo", QRect())),
      m_lbLoginCode(new QLabel(this)),
      m_VolumeSlider(new QSlider(Qt::Horizontal, this)),
      m_mysetupMenu(new QMenu(QStringLiteral("Settings"), this)) {
  setObjectName(windowName);
  resize(size);
  m_imAnnotator->setToolTip(QStringLiteral("Annotator"));
  // The sound starts on: the mute button's tip is the one its looks show then,
  // which the text pass replaces with the language's.
  m_imMute->setToolTip(m_StateTips.Mute);
  m_lbLoginCode->setObjectName(QStringLiteral("lbLoginCode"));
  // Plain text shows any markup characters in the code literally.
  m_lbLoginCode->setTextFormat(Qt::PlainText);
  m_lbLoginCode->setAlignment(Qt::AlignCenter);
  m_VolumeSlider->setObjectName(QStringLiteral("VolumeSlider"));
  // Values set outside 0 to 100 are pulled to the nearer end by the slider.
  m_VolumeSlider->setRange(0, 100);
  m_VolumeSlider->setFocusPolicy(Qt::NoFocus);
  m_mysetupMenu->setObjectName(QStringLiteral("mysetupMenu"));
  BuildSetupMenu();
}

ControlPanelWindow::~ControlPanelWindow() = default;

// Makes a button like the constructor's own, but |window| may be another widget, which then owns
// it.
CustomShapeButton* ControlPanelWindow::NewButton(QWidget* window, const char* outlet) {
  using namespace panel_window;
  return Button(window, outlet, QRect());
}

QLabel* ControlPanelWindow::NewLabel(QWidget* window, const char* outlet, const QString& text) {
  auto* label = new QLabel(window);
  label->setObjectName(QLatin1String(outlet));
  // Set before the text, so that |text| is never read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// Rows appear in the order of these calls, and a submenu must exist before its items are added.
// Run it once per window: a second run would append every row again under the same names and leave
// the members pointing at the new set.
void ControlPanelWindow::BuildSetupMenu() {
  using namespace panel_window;
  QMenu* const top = m_mysetupMenu;
  m_menuCurrentMode = TitleItem(top, "menuCurrentMode", "Mirror Main");
  // Sub gives back two things: the menu to add rows to, and through the last argument the item
  // that stands for it in the parent.
  QMenu* display = Sub(top, "menuDisplayMode", "Display Mode", &m_menuDisplayMode);
  QMenu* mirror = Sub(display, "menuMirrorMode", "Mirror Mode", &m_menuMirrorMode);
  m_menuMirrorMain = Item(mirror, "menuMirrorMain", "Main Display");
  m_menuMirrorExtend = Item(mirror, "menuMirrorExtend", "Extend Display");
  // Added to |display|, so it sits beside the Mirror Mode submenu, not inside it.
  m_menuExtendMode = Item(display, "menuExtendMode", "Extend Mode");
  m_menuZoomIn = Item(top, "menuZoomIn", "Zoom In");
  m_menuMirrorSpecificArea = Item(top, "menuMirrorSpecificArea", "Specific Area");
  m_menuBackToMirror = Item(top, "menuBackToMirror", "Back to Mirror");
  QMenu* stream = Sub(top, "menuStreamMode", "Streaming Mode", &m_menuStreamMode);
  m_menuPresentationMode = Item(stream, "menuPresentationMode", "Presentation Mode");
  m_menuVideoMode = Item(stream, "menuVideoMode", "Video Mode");
  QMenu* hdmi = Sub(top, "menuHDMI", "HDMI Resolution", &m_menuHDMI);
  m_menuNTSC = Item(hdmi, "menuNTSC", "NTSC");
  m_menuPAL = Item(hdmi, "menuPAL", "PAL");
  m_menu480P = Item(hdmi, "menu480P", "480P");
  m_menu576P = Item(hdmi, "menu576P", "576P");
  m_menu720P_50HZ = Item(hdmi, "menu720P_50HZ", "720P 50Hz");
  m_menu720P_60HZ = Item(hdmi, "menu720P_60HZ", "720P 60Hz");
  m_menu1080I_50HZ = Item(hdmi, "menu1080I_50HZ", "1080I 50Hz");
  m_menu1080I_60HZ = Item(hdmi, "menu1080I_60HZ", "1080I 60Hz");
  m_menu1080P_50HZ = Item(hdmi, "menu1080P_50HZ", "1080P 50Hz");
  m_menu1080P_60HZ = Item(hdmi, "menu1080P_60HZ", "1080P 60Hz");
  QMenu* vga = Sub(top, "menuVGA", "VGA Resolution", &m_menuVGA);
  m_menu800X600 = Item(vga, "menu800X600", "800 X 600");
  m_menu1024X768 = Item(vga, "menu1024X768", "1024 X 768");
  m_menu1280X800 = Item(vga, "menu1280X800", "1280 X 800");
  m_menu1280X1024 = Item(vga, "menu1280X1024", "1280 X 1024");
  m_menu1366X768 = Item(vga, "menu1366X768", "1366 X 768");
  QMenu* ratio = Sub(top, "menuAspectRatio", "Aspect Ratio", &m_menuAspectRatio);
  m_menuAutoRatio = Item(ratio, "menuAutoRatio", "Auto");
  m_menuPanScan = Item(ratio, "menuPanScan", "Pan Scan 4:3");
  m_menuLetterBox = Item(ratio, "menuLetterBox", "Letter Box 4:3");
  m_menu16_10 = Item(ratio, "menu16_10", "16:10");
  m_menu16_9 = Item(ratio, "menu16_9", "16:9");
  m_menuEnableConfCtrl = Item(top, "menuEnableConfCtrl", "Enable Conference Mode");
  m_menuDisableConfCtrl = Item(top, "menuDisableConfCtrl", "Disable Conference Mode");
  QMenu* password = Sub(top, "menuPwdManagement", "Password Management", &m_menuPwdManagement);
  m_menuChangePwd = Item(password, "menuChangePwd", "Change Password");
  m_menuResetPwd = Item(password, "menuResetPwd", "Reset Password");
  m_menuWebSetup = Item(top, "menuWebSetup", "Web Page");
  m_menuNimbeo = Item(top, "menuNimbeo", "Nimbeo");
  m_menuAdvanceSettings = Item(top, "menuAdvanceSettings", "Settings");
  m_menuSoftwareUpdate = Item(top, "menuSoftwareUpdate", "Software Update");
  top->addSeparator();
  m_menuExit = Item(top, "menuExit", "Exit");
}

QAction* ControlPanelWindow::MenuItem(const QString& outlet) const {
  // Submenus' items are children of their submenus: search the whole tree.
  const QList<QAction*> actions = m_mysetupMenu->findChildren<QAction*>();
  // The match is exact and case-sensitive; the first hit wins, and an unknown name gives null.
  const auto found = std::find_if(actions.begin(), actions.end(),
                                  [&](const QAction* action) { return action->objectName() == outlet; });
  return found == actions.end() ? nullptr : *found;
}

QMenu* ControlPanelWindow::Submenu(const QString& outlet) const {
  // Takes the item's name, not the menu's: "menuHDMI" finds the submenu, while a plain entry such
  // as "menuNTSC" has no menu and gives null, as does an unknown name.
  const QAction* item = MenuItem(outlet);
  return item == nullptr ? nullptr : item->menu();
}

void ControlPanelWindow::changeTransparency(double value) {
  // The value is used as opacity: 1.0 is fully opaque and 0.0 invisible. Values outside are
  // clamped, so 1.4 becomes 1.0 and -0.2 becomes 0.0.
  setWindowOpacity(std::clamp(value, 0.0, 1.0));
}

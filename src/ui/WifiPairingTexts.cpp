/*
 * Supplies the pairing window with its texts, tooltips, layout and feature switches, using
 * built-in defaults beside what the skin files say. ResetLanguage and ResetToolTips each build a
 * table of rows and hand it to the global ResetLanguage; the first aims at fields of
 * WifiPairingTexts, from which ProgressText later picks, the second at the controls themselves.
 * InitLayout reads the positions file, applies one table row to each control and then sets the
 * state the window has before its first scene. ReadFeatureSet fills the two feature fields of the
 * same WifiPairingTexts.
 */
#include "ui/WifiPairingTexts.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

#include "app/GUIService.h"
#include "base/Logging.h"
#include "core/FunConfigReader.h"
#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingProgress.h"
#include "ui/WindowSkin.h"
#include "ui/WindowTexts.h"

// Maps the numeric state to a progress kind first, then to the text stored for it. A state without
// a text of its own gives an empty string, so the caller needs no check beforehand.
QString WifiPairingTexts::ProgressText(int state) const {
  switch (WifiPairingProgressOf(state)) {
    case WifiPairingProgress::kChangingAP: return changeAP;
    case WifiPairingProgress::kWaitingDevice: return waitDevice;
    case WifiPairingProgress::kAutoLogin: return autoLogin;
    case WifiPairingProgress::kChangingMode: return changeMode;
    case WifiPairingProgress::kReconnecting: return startReconnect;
    default: return QString();
  }
}

namespace qvui {

namespace {

const char kLayoutImages[] = "UI/Default/PairingWindow/";

QImage LayoutImage(const QString& file) {
  // An empty name ends here; otherwise only the folder path would be looked up and loaded as an
  // image.
  if (file.isEmpty()) return QImage();
  const QString path = GUIService::GetResourcesFilePath(QLatin1String(kLayoutImages) + file);
  return path.isEmpty() ? QImage() : QImage(path);
}

// Lets a layout row leave out an image: null becomes an empty name and so a null image.
QImage LayoutImage(const char* file) { return LayoutImage(file == nullptr ? QString() : QLatin1String(file)); }

// The disabled look of a normal image: "Refresh.png" -> "Refresh_D.png"; an image
// that is already a disabled look is its own.
QString DisabledLookOf(const char* normal) {
  QString file = QLatin1String(normal);
  if (!file.endsWith(QLatin1String(".png")) || file.endsWith(QLatin1String("_D.png"))) return file;
  // The 4 is the length of ".png": "Refresh.png" has 11 characters, so "_D" goes in at position 7.
  // "Button_D.png" has already returned above unchanged.
  file.insert(file.size() - 4, QLatin1String("_D"));
  return file;
}

// One control of the layout: its section, the "Visible" default and frame when
// the section lacks them, and its images (null: none). An image button's disabled
// look is its normal image's "_D".
struct LayoutRow {
  const char* section;
  QWidget* control;
  bool visible;
  QRect frame;
  const char* normal = nullptr;
  const char* pressed = nullptr;
  const char* hover = nullptr;
  // The action buttons: no pressed and no hover image, alpha test off only when
  // shown; the other image buttons have theirs set and the alpha test off in any
  // case.
  bool action = false;
};

void ApplyLayoutRow(const FunConfigReader& reader, const LayoutRow& row) {
  const std::string section = row.section;
  const bool visible = reader.boolValueForAttribute("Visible", section, row.visible);
  row.control->setVisible(visible);
  if (visible) {
    // Each of the four values falls back on its own. If the file gives the close button only a
    // Left of 300, its frame is 300, 14, 33, 33. A hidden control keeps the geometry it had.
    row.control->setGeometry(reader.IntValueForAttribute("Left", section, row.frame.left()),
                             reader.IntValueForAttribute("Top", section, row.frame.top()),
                             reader.IntValueForAttribute("Width", section, row.frame.width()),
                             reader.IntValueForAttribute("Height", section, row.frame.height()));
  }
  // Labels, text fields and lists are no CustomShapeButton, so the cast gives null and they are
  // done after visibility and frame.
  auto* button = dynamic_cast<CustomShapeButton*>(row.control);
  if (button == nullptr) return;
  if (visible && row.normal != nullptr) button->setImage(LayoutImage(row.normal));
  // Set for a hidden button as well, unlike the normal image above, so a button shown later
  // already has its disabled look.
  if (row.normal != nullptr) button->setDisabledImage(LayoutImage(DisabledLookOf(row.normal)));
  if (row.action) {
    // Null images take away whatever pressed and hover looks the button had before.
    button->setAlternateImage(QImage());
    button->setHoverimage(QImage());
    if (visible) button->setIsAlphaTest(false);
  } else {
    button->setAlternateImage(LayoutImage(row.pressed));
    button->setHoverimage(LayoutImage(row.hover));
    button->setIsAlphaTest(false);
  }
}

}  // namespace

void ResetLanguage(WifiPairingTexts* texts) {
  TextWindow table;
  table.section = QStringLiteral("DiscoveryForm");
  // The login error rows start the table and the window's own rows are appended to them, so this
  // assignment must stay ahead of the push_back calls.
  table.rows = LoginErrorTextRows(&texts->loginErrors);
  // Adds the two section names that TextRowOf takes no argument for, so that each row below states
  // in one call where its switch and its text are looked up.
  const auto row = [](const char* controlKey, const char* languageKey, const char* english, QString* field,
                      const char* featureSection, const char* languageSection) {
    TextRow text = TextRowOf(controlKey, languageKey, english, KeepText(field));
    text.featureSection = QLatin1String(featureSection);
    text.languageSection = QLatin1String(languageSection);
    return text;
  };
  // The question's first button and message are switched in the start-up window's
  // section of the feature set; their texts come from this window's section.
  table.rows.push_back(row("MESSAGEBOX_YES", "YES", "Yes", &texts->yes, "InitWindow", ""));
  table.rows.push_back(row("WARNING", "WARNING", "Warning", &texts->warning, "InitWindow", ""));
  table.rows.push_back(row("MESSAGEBOX_NO", "NO", "No", &texts->no, "", ""));
  table.rows.push_back(row("MESSAGEBOX_KEEP_WAITING", "TIMEOUT_KEEP_WAITING",
                           "Timeout for waiting device, keep waiting?", &texts->keepWaiting, "", ""));
  table.rows.push_back(row("MessageBox_IP_Adress_Format_Warning", "IP_ADRESS_FORMAT_WARNING",
                           "Please check IP format.", &texts->ipFormatWarning, "", ""));
  table.rows.push_back(row("MessageBox_IP_Adress_Finding_Warning", "IP_ADRESS_FINDING_WARNING",
                           "Device not found.", &texts->ipFindingWarning, "", ""));
  // The progress texts take their language keys as they stand.
  table.rows.push_back(row("", "CHANGE_AP", "AP Changing...", &texts->changeAP, "", "Startup"));
  // The five progress rows fill the fields that ProgressText returns; a new progress kind needs a
  // row here and a case there.
  table.rows.push_back(row("", "WAIT_DEVICE", "Waiting for device response...", &texts->waitDevice, "", "Startup"));
  table.rows.push_back(row("", "AUTO_LOGIN", "Auto login...", &texts->autoLogin, "", "Startup"));
  table.rows.push_back(row("", "CHANGE_MODE", "Changing mode.....", &texts->changeMode, "", "Startup"));
  table.rows.push_back(
      row("", "IDS_START_RECONNECT", "Start reconnect...", &texts->startReconnect, "", "WarningWindow"));
  ::ResetLanguage(table);
}

void ResetToolTips(WifiPairingPanel* panel) {
  if (panel == nullptr) return;
  TextWindow table;
  table.section = QStringLiteral("DiscoveryForm");
  // A row serves a single control, so the refresh tip is listed twice, once for each refresh
  // button.
  table.rows = {
      TextRowOf("TOOLTIP_CLOSE_WINDOW", "TIP_CLOSE_WINDOW", "Close", ToolTipTo(panel->imClose)),
      TextRowOf("TOOLTIP_MINIMIZE", "TIP_MINIMIZE", "Minimize", ToolTipTo(panel->imMin)),
      TextRowOf("TOOLTIP_REFRESH", "TIP_REFRESH", "Refresh", ToolTipTo(panel->imWifiRefresh)),
      TextRowOf("TOOLTIP_REFRESH", "TIP_REFRESH", "Refresh", ToolTipTo(panel->imDeviceRefresh)),
      TextRowOf("TOOLTIP_DELETE", "TIP_DELETE", "Delete", ToolTipTo(panel->imTrash)),
      TextRowOf("TOOLTIP_FIND_BY_IP", "TIP_FIND_BY_IP", "Find by IP", ToolTipTo(panel->imFindByIP)),
  };
  ::ResetLanguage(table);
}

void InitLayout(WifiPairingPanel* panel) {
  if (panel == nullptr) return;
  FunConfigReader reader;
  // Without a parsed positions file the function stops before touching the panel, so neither the
  // built-in frames nor the starting state at the end are applied.
  if (OpenSkinResource(QStringLiteral("UI/Default/Positions.dat"), &reader) != SkinFileState::kParsed) return;

  const std::string background = "PairingWindow_Background";
  panel->resize(reader.IntValueForAttribute("Width", background, 700),
                reader.IntValueForAttribute("Height", background, 425));
  const QImage image = LayoutImage("WifiPairing_2_bg_small.png");
  // A missing picture leaves the panel's present background in place.
  if (!image.isNull()) panel->setBackgroundImage(image);

  // The values are positional: section, control, default visibility, default frame, then normal,
  // pressed and hover image and the action flag. An action button therefore has to spell out two
  // nullptrs before its true. The find-by-IP button and the IP label and field are the only rows
  // hidden by default; they show when the file makes them visible. The controls must exist
  // already, as their pointers are used directly.
  const LayoutRow rows[] = {
      {"PairingWindow_CloseButton", panel->imClose, true, QRect(310, 14, 33, 33), "Exit.png", "Exit_P.png",
       "Exit_O.png"},
      {"PairingWindow_MinButton", panel->imMin, true, QRect(265, 14, 33, 33), "Minimize.png", "Minimize_P.png",
       "Minimize_O.png"},
      {"PairingWindow_WifiRefreshButton", panel->imWifiRefresh, true, QRect(229, 72, 18, 21), "Refresh.png",
       "Refresh_P.png", "Refresh_O.png"},
      {"PairingWindow_TrashButton", panel->imTrash, true, QRect(256, 72, 18, 21), "Trash_D.png", "Trash_P.png",
       "Trash_O.png"},
      {"PairingWindow_SelectButton", panel->imSelect, true, QRect(170, 358, 110, 43), "Button_D.png", nullptr,
       nullptr, true},
      {"PairingWindow_VersionNumberLabel", panel->lbVersionNum, true, QRect(49, 374, 100, 22)},
      {"PairingWindow_WifiPwdLabel", panel->lbWifiPwd, true, QRect(389, 80, 140, 25)},
      {"PairingWindow_WifiPwd", panel->imWifiPwd, true, QRect(391, 101, 225, 25)},
      {"PairingWindow_WifiOKButton", panel->imOK, true, QRect(512, 130, 110, 32), "Button_D.png", nullptr, nullptr,
       true},
      {"PairingWindow_DeviceLabel", panel->lbDeviceUnderAP, true, QRect(389, 174, 140, 25)},
      {"PairingWindow_DeviceList", panel->imDeviceScrollView, true, QRect(0, 320, 223, 105)},
      {"PairingWindow_LoginCodeLabel", panel->lbLoginCode, true, QRect(389, 317, 140, 25)},
      {"PairingWindow_LoginCode", panel->imLoginCode, true, QRect(391, 341, 225, 22)},
      {"PairingWindow_DeviceOKButton", panel->imDeviceOK, true, QRect(512, 363, 110, 32), "Button_D.png", nullptr,
       nullptr, true},
      {"PairingWindow_SaveButton", panel->cbDeviceSave, true, QRect(451, 369, 61, 18)},
      {"PairingWindow_DeviceAndAPList", panel->imWifiScrollView, true, QRect(0, 165, 221, 260)},
      {"PairingWindow_DeviceRefreshButton", panel->imDeviceRefresh, true, QRect(591, 169, 22, 26), "Refresh.png",
       "Refresh_P.png", "Refresh_O.png"},
      {"PairingWindow_FindByIPButton", panel->imFindByIP, false, QRect(207, 76, 14, 14), "SerchIP.png",
       "SerchIP_P.png", "SerchIP_O.png"},
      {"PairingWindow_InputIPLabel", panel->lbInputIP, false, QRect(408, 187, 140, 25)},
      {"PairingWindow_InputIP", panel->InputIP, false, QRect(391, 207, 232, 25)},
  };
  // Must run before the spinners are placed, since these copy their button's geometry and so
  // follow a position taken from the file.
  for (const LayoutRow& row : rows) ApplyLayoutRow(reader, row);

  panel->imSelect->setText(QStringLiteral("Select"));
  panel->imOK->setText(QStringLiteral("OK"));
  // An application version of "1.2" reads "V1.2".
  panel->lbVersionNum->setText(QStringLiteral("V") + QCoreApplication::applicationVersion());
  // The spinners stand where their buttons stand.
  panel->cpiWifiRefresh->setGeometry(panel->imWifiRefresh->geometry());
  panel->cpiDeviceRefresh->setGeometry(panel->imDeviceRefresh->geometry());

  // Before the first scene: only the first list's controls, the list itself not
  // yet usable.
  panel->imWifiRefresh->show();
  // From here on, show and hide override the visibility just read from the file: the password
  // field, for example, ends up hidden even if its section says visible. Controls without a show
  // or hide call below, such as the close, trash and find-by-IP buttons, keep the file's choice.
  panel->imWifiRefresh->setEnabled(true);
  panel->cpiWifiRefresh->hide();
  panel->imDeviceAndAPList->show();
  panel->imDeviceAndAPList->setEnabled(false);
  panel->imDeviceAndAPList->verticalScrollBar()->setEnabled(false);
  panel->imDeviceAndAPList->horizontalScrollBar()->setEnabled(false);
  panel->imDeviceRefresh->hide();
  panel->imDeviceRefresh->setEnabled(false);
  panel->cpiDeviceRefresh->hide();
  panel->imSelect->show();
  // The button is shown but cannot be pressed, in line with the disabled list from which a row
  // would be chosen.
  panel->imSelect->setEnabled(false);
  panel->imTrash->setEnabled(false);
  panel->lbWifiPwd->hide();
  panel->imWifiPwd->hide();
  // Hidden and disabled are separate states here: whoever shows the field later must also enable
  // it before it takes input. The same goes for the login code field, the save box and both OK
  // buttons.
  panel->imWifiPwd->setEnabled(false);
  panel->imOK->hide();
  panel->imOK->setEnabled(false);
  panel->lbDeviceUnderAP->hide();
  panel->imDeviceScrollView->hide();
  panel->imDeviceList2->setEnabled(false);
  panel->lbLoginCode->hide();
  panel->imLoginCode->hide();
  panel->imLoginCode->setEnabled(false);
  panel->cbDeviceSave->hide();
  panel->cbDeviceSave->setEnabled(false);
  panel->imDeviceOK->hide();
  panel->imDeviceOK->setEnabled(false);
}

void ReadFeatureSet(WifiPairingTexts* texts) {
  // Both fields are reset before the file is read, so a second call with an unreadable file leaves
  // no values from the first.
  texts->isAllowConnectedByIP = false;
  texts->SearchAPName.reset();
  const QString relative = QStringLiteral("UI/Default/FeatureSet.dat");
  // Logged before the file is opened, so the path is on record even when parsing fails.
  LOG(LS_INFO) << "path " << GUIService::GetResourcesFilePath(relative).toStdString();
  FunConfigReader reader;
  if (OpenSkinResource(relative, &reader) != SkinFileState::kParsed) return;
  texts->isAllowConnectedByIP = reader.boolValueForAttribute("FindServerByIP", "Functions", false);
  // An empty optional therefore means that the file was not parsed. A parsed file without this key
  // still gives a name, the fallback passed here.
  texts->SearchAPName = QString::fromStdString(reader.stringForAttribute("SearchAPName", "Functions", "Pellory3"));
}

}  // namespace qvui

/*
 * Dresses the two control panels from a skin file and builds the tables of their translated texts.
 * The layout functions open the skin, hand a table of rows to InitLayout, and then adjust what the
 * rows cannot express: fonts, button pictures, the preview picture and the conference menu titles.
 * The text functions build one common table for both panels and append each panel's own rows
 * before ResetLanguage takes it. Text rows write either to a control or into PanelTexts and the
 * window's StateTips, so those objects must outlive the table's use.
 */
#include "ui/ControlPanelTables.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QSlider>
#include <QTableView>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/GUIService.h"
#include "core/FunConfigReader.h"
#include "ui/AdminControlPanel.h"
#include "ui/BasicPanel.h"
#include "ui/CustomShapeButton.h"
#include "ui/WindowSkin.h"

namespace panel_dress {

// An empty name skips the lookup and an unresolved one skips the load; both give a null image,
// which callers pass on or test with isNull.
QImage Load(const QString& relative) {
  if (relative.isEmpty()) return QImage();
  const QString path = GUIService::GetResourcesFilePath(relative);
  return path.isEmpty() ? QImage() : QImage(path);
}

QString String(const FunConfigReader& reader, const char* attribute, const char* section, const QString& fallback) {
  // Asked first, because an attribute that is present but empty must give an empty text. The
  // fallback is for an absent attribute; reading alone could not tell the two apart.
  if (!reader.isAttributeExistInSection(attribute, section)) return fallback;
  return QString::fromStdString(reader.stringForAttribute(attribute, section, std::string()));
}

// An image button's looks; an empty name sets no image for that look.
struct Looks {
  // Borrowed from the panel and used without a test, so it must not be null.
  CustomShapeButton* button;
  QString normal;
  QString pressed;
  QString hover;
  // True turns the button's alpha test off. False does not turn it on; it leaves the button as it
  // was.
  bool alphaTestOff;
  // What it shows while the window code keeps it disabled.
  QString disabled = QString();
};

// All four pictures are set on each pass, so a look left empty here is also cleared if the button
// had one. The pressed look goes in as the alternate image, which ShowMuteLook later replaces on
// the mute button.
void ApplyLooks(const std::vector<Looks>& looks) {
  for (const Looks& look : looks) {
    look.button->setImage(Load(look.normal));
    look.button->setAlternateImage(Load(look.pressed));
    look.button->setHoverimage(Load(look.hover));
    look.button->setDisabledImage(Load(look.disabled));
    if (look.alphaTestOff) look.button->setIsAlphaTest(false);
  }
}

// Normal, pressed ("_P") and hover ("_O") looks of |base| (without ".png").
Looks Triple(CustomShapeButton* button, const QString& base, bool alphaTestOff = true) {
  // With base "UI/Default/Buttons/Min" the names are Min.png, Min_P.png and Min_O.png. The
  // suffixes are upper case, so pictures named otherwise, such as setup_p.png, have to be listed
  // by hand. The disabled look stays empty.
  return {button, base + QStringLiteral(".png"), base + QStringLiteral("_P.png"), base + QStringLiteral("_O.png"),
          alphaTestOff};
}

// The same with the disabled look ("_D"): the buttons the window code disables.
Looks Quadruple(CustomShapeButton* button, const QString& base) {
  // Builds on Triple with its default, so these buttons also have the alpha test turned off.
  Looks looks = Triple(button, base);
  looks.disabled = base + QStringLiteral("_D.png");
  return looks;
}

// Every row places its control whether or not it shows; "Visible" shows or hides.
constexpr unsigned kPlaced = kSkinGeometryWhenHidden | kSkinVisibleShows;
// The admin panel's labels: colours only when the section names them; the bold
// font is set apart (BoldFont).
constexpr unsigned kLabelStyleA = kPlaced | kSkinTextColour | kSkinTextColourOnlyWithRed | kSkinLabelBackground;

// "FontSize" gives the bold system font of that pixel size; 0 or less keeps the font.
void BoldFont(const FunConfigReader& reader, const char* section, QWidget* label, int fallback) {
  // The caller's fallback decides what a skin without "FontSize" does: 0 keeps the label's present
  // font, 50 gives bold text 50 pixels high.
  const int size = reader.IntValueForAttribute("FontSize", section, fallback);
  if (size <= 0) return;
  // Starts from the application's font, not the label's, so a family or style set on the label
  // earlier is lost once a size applies.
  QFont font = QApplication::font();
  font.setPixelSize(size);
  font.setBold(true);
  label->setFont(font);
}

// The layout pass runs only over a parsed skin: an absent file keeps the window
// definition, a malformed one was reported once here.
bool OpenSkin(const QString& skinFile, FunConfigReader* reader) {
  // Callers stop on false before they touch the panel, so a file that is absent or malformed
  // changes nothing, pictures and menu titles included.
  return OpenSkinResource(skinFile, reader) == SkinFileState::kParsed;
}

}  // namespace panel_dress

void InitBasicPanelLayout(BasicPanel* panel, const QString& skinFile) {
  using namespace panel_dress;
  // InitLayout is given the file's name, not this reader. The reader serves the values that no row
  // covers: the attendee list's top and the conference menu titles.
  FunConfigReader reader;
  if (!OpenSkin(skinFile, &reader)) return;

  SkinWindow table;
  table.backgroundSection = QStringLiteral("Background");
  table.size = QSize(350, 80);
  table.backgroundImage = QStringLiteral("UI/Default/Background.png");
  // The login code is the one row here that takes text styling from the skin; the others carry
  // kPlaced alone.
  const unsigned loginCode = kPlaced | kSkinTextColour | kSkinFontSize | kSkinLabelBackground | kSkinAlignment;
  // Some controls are given the same rectangle: Annotator and Conference both have 124, 21, 40 by
  // 39, and Close and Logo both have 295, 0, 19 by 15. When one of a pair is moved or shown, check
  // the other, or they will lie on top of each other.
  table.rows = {
      {"ConnectStatus", panel->imConnectStatus(), false, QRect(314, 100, 80, 80), kPlaced, 0, {}, {}, {}},
      {"Mute", panel->imMute(), true, QRect(217, 49, 19, 15), kPlaced, 0, {}, {}, {}},
      {"VolumeUp", panel->imVolumeUp(), false, QRect(178, 35, 32, 32), kPlaced, 0, {}, {}, {}},
      {"VolumeDown", panel->imVolumeDown(), false, QRect(213, 35, 32, 32), kPlaced, 0, {}, {}, {}},
      {"Stop", panel->imStop(), true, QRect(79, 21, 40, 39), kPlaced, 0, {}, {}, {}},
      {"Play", panel->imPlay(), true, QRect(13, 11, 58, 58), kPlaced, 0, {}, {}, {}},
      {"Annotator", panel->imAnnotator(), true, QRect(124, 21, 40, 39), kPlaced, 0, {}, {}, {}},
      {"Conference", panel->imConference(), false, QRect(124, 21, 40, 39), kPlaced, 0, {}, {}, {}},
      {"Setup", panel->imSetup(), true, QRect(169, 21, 40, 39), kPlaced, 0, {}, {}, {}},
      {"About", panel->imAbout(), true, QRect(255, 0, 19, 15), kPlaced, 0, {}, {}, {}},
      {"Min", panel->imMin(), true, QRect(275, 0, 19, 15), kPlaced, 0, {}, {}, {}},
      {"Close", panel->imClose(), true, QRect(295, 0, 19, 15), kPlaced, 0, {}, {}, {}},
      {"Logo", panel->imLogo(), false, QRect(295, 0, 19, 15), kPlaced, 0, {}, {}, {}},
      {"LoginCode", panel->lbLoginCode(), false, QRect(220, 20, 100, 30), loginCode, 26, {}, {}, {}},
      {"Drop", panel->AttendeeList(), false, QRect(120, 0, 125, 20), kPlaced, 0, {}, {}, {}},
      {"VolumeSlider", panel->VolumeSlider(), true, QRect(237, 49, 80, 20), kPlaced, 0, {}, {}, {}},
  };
  // Has to run before the lines below: they read the position and the visibility it leaves behind,
  // and the attendee list's move would otherwise be undone by its "Drop" row.
  InitLayout(panel, table, skinFile);

  // The attendee list sits on the login code's row.
  QComboBox* attendees = panel->AttendeeList();
  // Only the height changes. The x stays as the "Drop" row placed it, while the y is the "Top" of
  // the "LoginCode" section, or 0 when the skin does not give one.
  attendees->move(attendees->x(), reader.IntValueForAttribute("Top", "LoginCode", 0));
  // isHidden tells whether the button itself was hidden. isVisible would also be false while the
  // panel is not yet on screen, and would disable a button that is meant to show.
  panel->imConference()->setEnabled(!panel->imConference()->isHidden());

  const QString playback = QStringLiteral("UI/Default/Playback/");
  const QString buttons = QStringLiteral("UI/Default/Buttons/");
  // These are the starting looks, before any state is known: disconnected, not muted, and Stop
  // drawn with its disabled picture even as its normal one. The mute pictures match those
  // ShowMuteLook sets for the unmuted state. Setup is written out because its files end in "_p"
  // and "_o" in lower case, which Triple would not build.
  ApplyLooks({
      {panel->imConnectStatus(), QStringLiteral("UI/Default/Disconnect_logo.png"), {}, {}, false},
      {panel->imMute(), playback + QStringLiteral("Volume.png"), {}, playback + QStringLiteral("Volume_O.png"), true},
      // The volume steps keep the alpha test: only their drawn part reacts.
      Triple(panel->imVolumeUp(), playback + QStringLiteral("VolumeUp"), false),
      Triple(panel->imVolumeDown(), playback + QStringLiteral("VolumeDown"), false),
      {panel->imStop(), playback + QStringLiteral("Stop_D.png"), playback + QStringLiteral("Stop_P.png"),
       playback + QStringLiteral("Stop_O.png"), true, playback + QStringLiteral("Stop_D.png")},
      Quadruple(panel->imPlay(), playback + QStringLiteral("Play")),
      Quadruple(panel->imAnnotator(), buttons + QStringLiteral("annotator")),
      Quadruple(panel->imConference(), buttons + QStringLiteral("Conference")),
      {panel->imSetup(), buttons + QStringLiteral("setup.png"), buttons + QStringLiteral("setup_p.png"),
       buttons + QStringLiteral("setup_o.png"), true},
      Triple(panel->imAbout(), buttons + QStringLiteral("About")),
      Triple(panel->imMin(), buttons + QStringLiteral("Min")),
      Triple(panel->imClose(), buttons + QStringLiteral("Exit")),
      {panel->imLogo(), QStringLiteral("UI/Default/Company_logo.png"), {}, {}, false},
  });

  // The skin gives each title whole, unlike the admin panel, where both are built from one name.
  // PanelTextTable has rows for the same two items, so a language reset that runs later replaces
  // these titles.
  panel->menuEnableConfCtrl()->setText(
      String(reader, "EnableTitle", "MenuConferenceMode", QStringLiteral("Enable Conference Mode")));
  panel->menuDisableConfCtrl()->setText(
      String(reader, "DisableTitle", "MenuConferenceMode", QStringLiteral("Disable Conference Mode")));
}

AdminPanelLayout InitAdminPanelLayout(AdminControlPanel* panel, int adminPreviewRefreshScheme,
                                      const QString& skinFile) {
  using namespace panel_dress;
  // Returned with its initial values when the skin cannot be used, so the caller gets a complete
  // result in each case.
  AdminPanelLayout result;
  FunConfigReader reader;
  if (!OpenSkin(skinFile, &reader)) return result;

  // The sections carry the prefix "AdminPanel_", which keeps them apart from the basic panel's
  // sections of the same kind, such as "Mute" and "AdminPanel_Mute".
  SkinWindow table;
  table.backgroundSection = QStringLiteral("AdminPanel_Background");
  table.size = QSize(640, 480);
  table.backgroundImage = QStringLiteral("UI/Default/AdminPanel/Background.png");
  // The conference mode label, the user list label and the joiner count share the rectangle 31,
  // 56, 100 by 32, so the skin has to place them apart if more than one is to be readable. The
  // login code adds kSkinAlignment to the common label style.
  table.rows = {
      {"AdminPanel_Mute", panel->imMute(), true, QRect(515, 368, 24, 24), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_Stop", panel->imStop(), true, QRect(189, 368, 24, 24), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_Play", panel->imPlay(), true, QRect(165, 368, 24, 24), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_PreviewRefresh", panel->imRefresh(), false, QRect(213, 368, 24, 24), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_Annotator", panel->imAnnotator(), true, QRect(455, 416, 48, 48), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_Setup", panel->imSetup(), true, QRect(503, 416, 48, 48), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_About", panel->imAbout(), true, QRect(592, 0, 16, 16), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_Min", panel->imMin(), true, QRect(608, 0, 16, 16), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_Close", panel->imClose(), true, QRect(624, 0, 16, 16), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_Logo", panel->imLogo(), true, QRect(300, 15, 180, 50), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_ConferenceModeLabel", panel->lbConferenceModeLabel(), true, QRect(31, 56, 100, 32), kLabelStyleA,
       0, {}, {}, {}},
      {"AdminPanel_LoginCode", panel->lbLoginCode(), true, QRect(542, 424, 150, 60), kLabelStyleA | kSkinAlignment,
       0, {}, {}, {}},
      {"AdminPanel_UserListLabel", panel->lbUserList(), true, QRect(31, 56, 100, 32), kLabelStyleA, 0, {}, {}, {}},
      {"AdminPanel_AttendeeList", panel->AttendeeListView(), true, QRect(0, 115, 165, 335), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_JoinerCount", panel->lbJoinerCount(), true, QRect(31, 56, 100, 32), kLabelStyleA, 0, {}, {}, {}},
      {"AdminPanel_VolumeSlider", panel->VolumeSlider(), true, QRect(542, 375, 80, 21), kPlaced, 0, {}, {}, {}},
      {"AdminPanel_JoinerPreview", panel->imJoinerPreview(), true, QRect(165, 65, 475, 295), kPlaced, 0, {}, {}, {}},
  };
  // Goes before the rest because the refresh button's visibility is decided again below and the
  // preview picture is scaled to the size set here.
  InitLayout(panel, table, skinFile);

  // kLabelStyleA does not include kSkinFontSize, so label fonts are set here. Of the four, the
  // login code alone has a non-zero fallback and becomes bold at 50 pixels without a "FontSize";
  // the others keep their font.
  BoldFont(reader, "AdminPanel_ConferenceModeLabel", panel->lbConferenceModeLabel(), 0);
  BoldFont(reader, "AdminPanel_LoginCode", panel->lbLoginCode(), 50);
  BoldFont(reader, "AdminPanel_UserListLabel", panel->lbUserList(), 0);
  BoldFont(reader, "AdminPanel_JoinerCount", panel->lbJoinerCount(), 0);
  result.JoinerCountType = reader.boolValueForAttribute("Type", "AdminPanel_JoinerCount", false);

  // The refresh button serves only the refresh-on-demand scheme.
  panel->imRefresh()->setVisible(adminPreviewRefreshScheme == 1 &&
                                 reader.boolValueForAttribute("Visible", "AdminPanel_PreviewRefresh", false));
  // Disabled even when it shows, so it takes no click until other code enables it.
  panel->imRefresh()->setEnabled(false);

  // A missing picture leaves the preview label as it is, rather than giving it an empty pixmap.
  const QImage preview = Load(QStringLiteral("UI/Default/AdminPanel/ICON_T_3.png"));
  if (!preview.isNull()) {
    // Scaled once to the label's present size, with the proportions ignored so that it fills the
    // area. At the table's own size that is 475 by 295. A later resize of the label does not scale
    // it again here.
    panel->imJoinerPreview()->setPixmap(QPixmap::fromImage(
        preview.scaled(panel->imJoinerPreview()->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  }

  const QString playback = QStringLiteral("UI/Default/AdminPanel/Playback/");
  const QString buttons = QStringLiteral("UI/Default/AdminPanel/Buttons/");
  // The mute button's pressed look is the picture of the opposite state, Mute.png over Volume.png,
  // the same pair imMute_Click sets when it unmutes. The logo keeps its alpha test setting; the
  // buttons have theirs turned off.
  ApplyLooks({
      {panel->imMute(), playback + QStringLiteral("Volume.png"), playback + QStringLiteral("Mute.png"),
       playback + QStringLiteral("Volume_O.png"), true},
      {panel->imStop(), playback + QStringLiteral("Stop_D.png"), playback + QStringLiteral("Stop_P.png"),
       playback + QStringLiteral("Stop_O.png"), true, playback + QStringLiteral("Stop_D.png")},
      Quadruple(panel->imPlay(), playback + QStringLiteral("Play")),
      {panel->imRefresh(), buttons + QStringLiteral("refresh.png"), buttons + QStringLiteral("Refresh_P.png"),
       buttons + QStringLiteral("Refresh_O.png"), true},
      Quadruple(panel->imAnnotator(), buttons + QStringLiteral("annotator")),
      {panel->imSetup(), buttons + QStringLiteral("setup.png"), buttons + QStringLiteral("setup_p.png"),
       buttons + QStringLiteral("setup_o.png"), true},
      Triple(panel->imAbout(), buttons + QStringLiteral("About")),
      Triple(panel->imMin(), buttons + QStringLiteral("Min")),
      Triple(panel->imClose(), buttons + QStringLiteral("Exit")),
      {panel->imLogo(), QStringLiteral("UI/Default/AdminPanel/Company_logo.png"), {}, {}, false},
  });

  // The default already in |result| is passed as the fallback, so a skin without a "Title" keeps
  // it. The caller receives the name as well as the menu items.
  result.MenuConferenceModeHeader =
      String(reader, "Title", "MenuConferenceMode", result.MenuConferenceModeHeader);
  // Both titles come from the one name: a "Title" of "Lecture" gives "Enable Lecture" and "Disable
  // Lecture". The words around it are fixed English until a language reset writes the items anew.
  panel->menuEnableConfCtrl()->setText(QStringLiteral("Enable %1").arg(result.MenuConferenceModeHeader));
  panel->menuDisableConfCtrl()->setText(QStringLiteral("Disable %1").arg(result.MenuConferenceModeHeader));
  return result;
}

// Keyed by the error code itself, -1 to -8. PanelTextTable has a row for each of these codes with
// the same English text, so a change of wording or a new code belongs in both places.
std::map<int, QString> PanelTexts::DefaultPanelErrorTexts() {
  return {
      {-1, QStringLiteral("-Generic error")},
      {-2, QStringLiteral("-Argument error")},
      {-3, QStringLiteral("-Joiner not exist")},
      {-4, QStringLiteral("-Presenter not exist")},
      {-5, QStringLiteral("-Feature not support")},
      {-6, QStringLiteral("-Feature exist")},
      {-7, QStringLiteral("-Other task in progress")},
      {-8, QStringLiteral("-Occupied!\nPlease Wait....")},
  };
}

namespace panel_dress {

// A menu item's title that the panel also keeps.
std::function<void(const QString&)> TitleAndKeep(QAction* item, QString* target) {
  // Both pointers are captured bare: the menu item and the string must still exist when the text
  // is applied.
  return [item, target](const QString& text) {
    item->setText(text);
    *target = text;
  };
}

// A tool tip that a state look shows (play or pause, mute or unmute): kept in
// |kept|, and shown at once when the button shows that state now.
std::function<void(const QString&)> StateTip(CustomShapeButton* button, QString* kept) {
  // QPointer turns null when the button is destroyed, so a late call skips it. |kept| has no such
  // guard and must outlive the function.
  QPointer<CustomShapeButton> target(button);
  return [target, kept](const QString& text) {
    // The comparison must come before |kept| is overwritten, since the old text is how the shown
    // state is recognised. Suppose the button shows "Play" and the new texts are "Lire" and
    // "Pauser": the Play row matches and changes the tip, while the Pause row finds "Lire" instead
    // of "Pause" and only stores its text.
    if (target != nullptr && target->toolTip() == *kept) target->setToolTip(text);
    *kept = text;
  };
}

// The annotator's tool tip while it is enabled: a disabled annotator keeps the
// reason the window code gave it.
std::function<void(const QString&)> ToolTipWhileEnabled(CustomShapeButton* button) {
  QPointer<CustomShapeButton> target(button);
  return [target](const QString& text) {
    // Whether the button is enabled is asked when the text is applied, not when the table is
    // built, so the row follows the button's state of that moment.
    if (target != nullptr && target->isEnabled()) target->setToolTip(text);
  };
}

// The logo's tool tip: the product's name, as the discovery window writes it.
TextRow LogoTip(CustomShapeButton* logo) {
  // An ordinary row apart from its section: it names "DiscoveryForm" itself, where the other rows
  // here leave the section to the table.
  TextRow tip = TextRowOf("TOOLTIP_LOGO", "QV_PRODUCT_NAME", "QV presenter", ToolTipTo(logo));
  tip.languageSection = QStringLiteral("DiscoveryForm");
  return tip;
}

// Works through the base window, so it may name just the controls both panels have; what one panel
// alone has is appended by BasicPanelTexts or AdminPanelTexts. |section| is the part that differs
// between the two here.
TextWindow PanelTextTable(ControlPanelWindow* panel, PanelTexts* texts, const QString& section) {
  TextWindow table;
  table.section = section;
  // The settings entry is a menu and not an action, so its row needs a setter of its own that
  // calls setTitle.
  QMenu* const setupMenu = panel->mysetupMenu();
  const auto row = TextRowOf;
  // Indexing the map creates the entry if the code is absent, and the row keeps its address. The
  // entries must therefore not be removed while the table is in use.
  auto error = [texts](int code) { return KeepText(&texts->ErrorTexts[code]); };
  // The same texts that ShowMuteLook reads, so a tip stored here is what the next change of state
  // shows.
  ControlPanelWindow::StateTips& tips = panel->stateTips();
  // Each row ends with the English text and the function that receives the text. Play and pause
  // share one button, as do mute and unmute, hence StateTip: a plain ToolTipTo in both rows would
  // leave the last one showing whatever the state. The odd spellings, such as
  // "MENUITEM_ASPECT_RATI" and "SPECCIFIC_AREA", are names handed to TextRowOf and not shown text,
  // so changing them would change what is looked up.
  table.rows = {
      row("TOOLTIP_PLAY", "TIP_PLAY", "Play", StateTip(panel->imPlay(), &tips.Play)),
      row("TOOLTIP_PAUSE", "TIP_PAUSE", "Pause", StateTip(panel->imPlay(), &tips.Pause)),
      row("TOOLTIP_STOP", "TIP_STOP", "Stop", ToolTipTo(panel->imStop())),
      row("TOOLTIP_ANNOTATOR", "TIP_ANNOTATOR", "Annotator", ToolTipWhileEnabled(panel->imAnnotator())),
      row("TOOLTIP_SETUP", "TIP_SETUP", "Menu", ToolTipTo(panel->imSetup())),
      row("TOOLTIP_MUTE", "TIP_MUTE", "Mute", StateTip(panel->imMute(), &tips.Mute)),
      row("TOOLTIP_UNMUTE", "TIP_UNMUTE", "Unmute", StateTip(panel->imMute(), &tips.Unmute)),
      row("TOOLTIP_ABOUT", "TIP_ABOUT", "About", ToolTipTo(panel->imAbout())),
      row("TOOLTIP_MINIMIZE", "TIP_MINIMIZE", "Minimize", ToolTipTo(panel->imMin())),
      row("TOOLTIP_CLOSE", "TIP_CLOSE", "Exit", ToolTipTo(panel->imClose())),
      LogoTip(panel->imLogo()),

      row("MENUITEM_CURRENT_MODE", "MIRROR_MAIN", "Mirror Main", TextTo(panel->menuCurrentMode())),
      row("MENUITEM_PC2TV_MODE", "DISPLAY_MODE", "Display Mode", TextTo(panel->menuDisplayMode())),
      row("MENUITEM_MIRROR_MODE", "MIRROR_MODE", "Mirror Mode", TextTo(panel->menuMirrorMode())),
      row("MENUITEM_MIRROR_MAIN_DISPLAY", "MAIN_DISPLAY", "Main Display",
          TitleAndKeep(panel->menuMirrorMain(), &texts->MirrorMain)),
      row("MENUITEM_MIRROR_EXTEND_DISPLAY", "EXTEND_DISPLAY", "Extend Display",
          TitleAndKeep(panel->menuMirrorExtend(), &texts->MirrorExtend)),
      row("MENUITEM_EXTEND_MODE", "EXTEND_MODE", "Extend Mode",
          TitleAndKeep(panel->menuExtendMode(), &texts->ExtendMode)),
      row("MENUITEM_STREAMING_MODE", "STREAMING_MODE", "Streaming Mode", TextTo(panel->menuStreamMode())),
      row("MENUITEM_PRESENTATION_MODE", "PRESENTATION_MODE", "Presentation Mode",
          TextTo(panel->menuPresentationMode())),
      row("MENUITEM_VIDEO_MODE", "VIDEO_MODE", "Video Mode", TextTo(panel->menuVideoMode())),
      row("MENUITEM_ZOOM_IN", "ZOOM_IN", "Zoom In", TextTo(panel->menuZoomIn())),
      row("MENUITEM_MIRROR_SPECCIFIC_AREA", "SPECCIFIC_AREA", "Specific Area",
          TextTo(panel->menuMirrorSpecificArea())),
      row("MENUITEM_BACK_TO_MIRROR", "BACK_TO_MIRROR", "Back to Mirror", TextTo(panel->menuBackToMirror())),
      row("MENUITEM_WEB_PAGE", "WEB_PAGE", "Web Page", TextTo(panel->menuWebSetup())),
      row("MENUITEM_SETTING", "SETTING", "Settings", [setupMenu](const QString& text) { setupMenu->setTitle(text); }),
      row("MENUITEM_ENABLE_CONF_CONTROL", "ENABLE_CONFERENCE_MODE", "Enable Conference Mode",
          TextTo(panel->menuEnableConfCtrl())),
      row("MENUITEM_DISABLE_CONF_CONTROL", "DISABLE_CONFERENCE_MODE", "Disable Conference Mode",
          TextTo(panel->menuDisableConfCtrl())),
      row("MENUITEM_PASSWORD_MANAGEMENT", "PASSWORD_MANAGEMENT", "Password Management",
          TextTo(panel->menuPwdManagement())),
      row("MENUITEM_CHANGE_PASSWORD", "CHANGE_PASSWORD", "Change Password", TextTo(panel->menuChangePwd())),
      row("MENUITEM_RESET_PASSWORD", "RESET_PASSWORD", "Reset Password", TextTo(panel->menuResetPwd())),
      row("MENUITEM_SOFTWARE_UPDATE", "SOFTWARE_UPDATE", "Software Update", TextTo(panel->menuSoftwareUpdate())),
      row("MENUITEM_EXIT", "EXIT", "Exit", TextTo(panel->menuExit())),
      row("MENUITEM_SETTINGS", "SETTING", "Settings", TextTo(panel->menuAdvanceSettings())),
      row("MENUITEM_WEB_NIMBEO", "WEB_NIMBEO", "Nimbeo", TextTo(panel->menuNimbeo())),

      row("MENUITEM_HDMI_RESOLUTION", "HDMI_RESOLUTION", "HDMI Resolution", TextTo(panel->menuHDMI())),
      row("MENUITEM_HR_NTSC", "HDMI_NTSC", "NTSC", TextTo(panel->menuNTSC())),
      row("MENUITEM_HR_PAL", "HDMI_PAL", "PAL", TextTo(panel->menuPAL())),
      row("MENUITEM_HR_480P", "HDMI_480P", "480P", TextTo(panel->menu480P())),
      row("MENUITEM_HR_576P", "HDMI_576P", "576P", TextTo(panel->menu576P())),
      row("MENUITEM_HR_720P_50Hz", "HDMI_720P_50Hz", "720P 50Hz", TextTo(panel->menu720P_50HZ())),
      row("MENUITEM_HR_720P_60Hz", "HDMI_720P_60Hz", "720P 60Hz", TextTo(panel->menu720P_60HZ())),
      row("MENUITEM_HR_1080I_50Hz", "HDMI_1080I_50Hz", "1080I 50Hz", TextTo(panel->menu1080I_50HZ())),
      row("MENUITEM_HR_1080I_60Hz", "HDMI_1080I_60Hz", "1080I 60Hz", TextTo(panel->menu1080I_60HZ())),
      row("MENUITEM_HR_1080P_50Hz", "HDMI_1080P_50Hz", "1080P 50Hz", TextTo(panel->menu1080P_50HZ())),
      row("MENUITEM_HR_1080P_60Hz", "HDMI_1080P_60Hz", "1080P 60Hz", TextTo(panel->menu1080P_60HZ())),
      row("MENUITEM_VGA_RESOLUTION", "VGA_RESOLUTION", "VGA Resolution", TextTo(panel->menuVGA())),
      row("MENUITEM_VR_800_X_600", "VGA_800_X_600", "800 X 600", TextTo(panel->menu800X600())),
      row("MENUITEM_VR_1024_X_768", "VGA_1024_X_768", "1024 X 768", TextTo(panel->menu1024X768())),
      row("MENUITEM_VR_1280_X_800", "VGA_1280_X_800", "1280 X 800", TextTo(panel->menu1280X800())),
      row("MENUITEM_VR_1280_X_1024", "VGA_1280_X_1024", "1280 X 1024", TextTo(panel->menu1280X1024())),
      row("MENUITEM_VR_1366_X_768", "VGA_1366_X_768", "1366 X 768", TextTo(panel->menu1366X768())),
      row("MENUITEM_ASPECT_RATI", "ASPECT_RATIO", "Aspect Ratio", TextTo(panel->menuAspectRatio())),
      row("MENUITEM_ASPECT_RATIO_AUTO", "ASPECT_RATIO_AUTO", "Auto", TextTo(panel->menuAutoRatio())),
      row("MENUITEM_ASPECT_RATIO_PAN_SCAN_4:3", "ASPECT_RATIO_PAN_SCAN_4_3", "Pan Scan 4:3",
          TextTo(panel->menuPanScan())),
      row("MENUITEM_ASPECT_RATIO_LETTER_BOX_4:3", "ASPECT_RATIO_LETTER_BOX_4_3", "Letter Box 4:3",
          TextTo(panel->menuLetterBox())),
      row("MENUITEM_ASPECT_RATIO_16:10", "ASPECT_RATIO_16_10", "16:10", TextTo(panel->menu16_10())),
      row("MENUITEM_ASPECT_RATIO_16:9", "ASPECT_RATIO_16_9", "16:9", TextTo(panel->menu16_9())),

      row("MESSAGEBOX_EXIT_WARNING", "EXIT_WARNING", "Do you really want to exit?", KeepText(&texts->ExitWarning)),
      row("MESSAGEBOX_YES", "YES", "Yes", KeepText(&texts->Yes)),
      row("MESSAGEBOX_NO", "NO", "No", KeepText(&texts->No)),
      row("WARNING", "WARNING", "Warning", KeepText(&texts->Warning)),
      row("MESSAGEBOX_KOVCERROR_ARGUMENT_ERROR_WARNING", "KOVCERROR_ARGUMENT_ERROR_WARNING", "-Argument error",
          error(-2)),
      row("MESSAGEBOX_KOVCERROR_FEATURE_EXIT_WARNING", "KOVCERROR_FEATURE_EXIT_WARNING", "-Feature exist", error(-6)),
      row("MESSAGEBOX_KOVCERROR_FEATURE_NOT_SUPPORT_WARNING", "KOVCERROR_FEATURE_NOT_SUPPORT_WARNING",
          "-Feature not support", error(-5)),
      row("MESSAGEBOX_KOVCERROR_GENERIC_ERROR_WARNING", "KOVCERROR_GENERIC_ERROR_WARNING", "-Generic error",
          error(-1)),
      row("MESSAGEBOX_KOVCERROR_JOINER_NOT_EXIST_WARNING", "KOVCERROR_JOINER_NOT_EXIST_WARNING", "-Joiner not exist",
          error(-3)),
      row("MESSAGEBOX_KOVCERROR_OTHER_TASK_IN_PROGRESS_WARNING", "KOVCERROR_OTHER_TASK_IN_PROGRESS_WARNING",
          "-Other task in progress", error(-7)),
      row("MESSAGEBOX_KOVCERROR_PRESENTER_EXIST_WARNING", "KOVCERROR_PRESENTER_EXIST_WARNING",
          "-Occupied!\nPlease Wait....", error(-8)),
      row("MESSAGEBOX_KOVCERROR_PRESENTER_NOT_EXIST_WARNING", "KOVCERROR_PRESENTER_NOT_EXIST_WARNING",
          "-Presenter not exist", error(-4)),
      row("ERROR_CODE", "ERROR_CODE", "Error Code :", KeepText(&texts->ErrorCode)),
      row("ERROR", "ERROR", "Error", KeepText(&texts->Error)),
      row("MESSAGEBOX_RECEIVER_NOT_STARTED_WARNING", "RECEIVER_NOT_STARTED_WARNING",
          "The receiver did not start the presentation.", KeepText(&texts->ReceiverNotStarted)),
      row("MESSAGEBOX_RECEIVER_NOT_PAUSED_WARNING", "RECEIVER_NOT_PAUSED_WARNING",
          "The receiver did not pause the presentation; the screen is still being shown.",
          KeepText(&texts->ReceiverNotPaused)),
      row("MESSAGEBOX_RECEIVER_NOT_RESUMED_WARNING", "RECEIVER_NOT_RESUMED_WARNING",
          "The receiver did not resume the presentation; it is still paused.", KeepText(&texts->ReceiverNotResumed)),
      row("MESSAGEBOX_RECEIVER_NOT_RESUMED_ENDED_WARNING", "RECEIVER_NOT_RESUMED_ENDED_WARNING",
          "The receiver did not resume the presentation; the presentation has been stopped.",
          KeepText(&texts->ReceiverNotResumedEnded)),
      row("MESSAGEBOX_RECEIVER_NOT_STOPPED_WARNING", "RECEIVER_NOT_STOPPED_WARNING",
          "The receiver did not stop the presentation; the presentation has been stopped here.",
          KeepText(&texts->ReceiverNotStopped)),
      row("MESSAGEBOX_CHANGE_ADMIN_PASSWORD_WARNING", "CHANGE_ADMIN_PASSWORD_WARNING",
          "Do you like to change the Admin password?", KeepText(&texts->ChangeAdminPasswordWarning)),
      row("MESSAGEBOX_RESET_ADMIN_PASSWORD_WARNING", "RESET_ADMIN_PASSWORD_WARNING",
          "Do you want to reset admin password?", KeepText(&texts->ResetAdminPasswordWarning)),
      row("MESSAGEBOX_USB_BACK_CHANNEL_WARNING", "USB_BACK_CHANNEL_WARNING",
          "USB back channel control is not available in extend mode", KeepText(&texts->UsbBackChannelWarning)),
      row("TOOLTIP_ANNOTATOR_NOT_INSTALLED", "ANNOTATOR_NOT_INSTALLED", "Annotator not installed: no program at",
          KeepText(&texts->AnnotatorNotInstalled)),
      row("MESSAGEBOX_NO_WEB_BROWSER_WARNING", "NO_WEB_BROWSER_WARNING",
          "No web browser could be opened. Open this address in a browser by hand:",
          KeepText(&texts->NoWebBrowserWarning)),
  };
  return table;
}

}  // namespace panel_dress

TextWindow BasicPanelTexts(BasicPanel* panel, PanelTexts* texts) {
  using namespace panel_dress;
  TextWindow table = PanelTextTable(panel, texts, QStringLiteral("PanelForm"));
  const auto row = TextRowOf;
  // From here on the rows need BasicPanel itself: the volume steps, the conference button and the
  // connection mark are taken from it, not from the common window.
  table.rows.push_back(row("TOOLTIP_VOLUME_UP", "TIP_VOLUME_UP", "Volume Up", ToolTipTo(panel->imVolumeUp())));
  table.rows.push_back(
      row("TOOLTIP_VOLUME_DOWN", "TIP_VOLUME_DOWN", "Volume Down", ToolTipTo(panel->imVolumeDown())));
  table.rows.push_back(row("TOOLTIP_CONFERENCE", "TIP_CONFERENCE", "Conference", ToolTipTo(panel->imConference())));
  table.rows.push_back(
      row("TOOLTIP_CONNECT_STATUS", "TIP_CONNECT_STATUS", "Connection", ToolTipTo(panel->imConnectStatus())));
  return table;
}

TextWindow AdminPanelTexts(AdminControlPanel* panel, PanelTexts* texts) {
  using namespace panel_dress;
  // The common rows are built first and read from this panel's own section, so the same item can
  // be worded differently in the two panels.
  TextWindow table = PanelTextTable(panel, texts, QStringLiteral("AdminControlPanel"));
  const auto row = TextRowOf;
  table.rows.push_back(row("LABEL_USERLIST", "USERLIST", "User List", TextTo(panel->lbUserList())));
  table.rows.push_back(row("TOOLTIP_REFRESH", "TIP_REFRESH", "Refresh", ToolTipTo(panel->imRefresh())));
  // The plural and singular words are kept in |texts| and not written to the joiner count label,
  // which needs a number beside them.
  table.rows.push_back(row("LABEL_JOINERCOUNTS", "JOINERS", "Joiners", KeepText(&texts->JoinerCounts)));
  table.rows.push_back(row("LABEL_JOINERCOUNT", "JOINER", "Joiner", KeepText(&texts->JoinerCount)));
  // Kept for a question asked later; no control shows it now.
  table.rows.push_back(row("MESSAGEBOX_DISABLE_CONFERENCE_MODE_WARNING", "DISABLE_CONFERENCE_MODE_WARNING",
                           "Do you really want to disable conference mode?",
                           KeepText(&texts->DisableConferenceModeWarning)));
  return table;
}

void ResetBasicPanelLanguage(BasicPanel* panel, PanelTexts* texts, const QString& featureSetFile) {
  // The table is built anew on each call, so it can be repeated for another language. |texts| must
  // be the same object each time: StateTip recognises the tip on show by the text that the
  // previous call kept.
  ResetLanguage(BasicPanelTexts(panel, texts), featureSetFile);
}

void ResetAdminPanelLanguage(AdminControlPanel* panel, PanelTexts* texts, const QString& featureSetFile) {
  // Follows the same rule as the basic panel: one |texts| for the panel's whole life, with panel
  // and texts both alive during the call.
  ResetLanguage(AdminPanelTexts(panel, texts), featureSetFile);
}

/*
 * Checks the passes that dress the pairing window from files: the layout from the skin, the
 * switches from the feature set, and the texts and tool tips from the language file. The tests
 * write small files, run one pass on a panel or a text structure, and compare the result with the
 * values given or with the defaults. Three states are kept apart throughout: a missing file, a
 * file that cannot be parsed, and a file that lacks a section or key. The order matters, since a
 * pass reads its files when it is called; Errors() tells whether the pass raised an alert.
 */
#include "ui/WifiPairingTexts.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <QString>
#include <QTableView>

#include <optional>
#include <string>
#include <vector>

#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/QtTestApp.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingRig.h"

namespace wifipairing_passes_test {

using wifipairingtest::ImageName;

class WifiPairingLayoutTest : public wifipairingtest::WifiPairingRig {};

TEST_F(WifiPairingLayoutTest, TheWindowsSizeComesFromTheBackgroundSectionOrTheDefinition) {
  struct Case {
    const char* what;
    const char* skin;  // null: no skin file
    QSize size;
    const char* background;
  };
  // A missing skin file and a missing section differ: without the file the panel keeps its
  // definition size and gets no background, while a skin without the section gives the default 700
  // by 425 and the image.
  const std::vector<Case> cases = {
      {"no skin file", nullptr, WifiPairingPanel::kDefinitionSize, ""},
      {"no background section", "<PairingWindow_CloseButton/>", QSize(700, 425), "WifiPairing_2_bg_small.png"},
      {"a background section", "<PairingWindow_Background Width=\"640\" Height=\"400\"/>", QSize(640, 400),
       "WifiPairing_2_bg_small.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new panel for each case, so a size or image set by the case before cannot pass for the
    // result of this one.
    WifiPairingPanel panel;
    // Removed first, because the case without a skin writes nothing and would otherwise read a
    // file left from elsewhere.
    RemoveFile("UI/Default/Positions.dat");
    if (c.skin != nullptr) WriteSkin(c.skin);
    qvui::InitLayout(&panel);
    EXPECT_EQ(panel.size(), c.size);
    EXPECT_EQ(ImageName(panel.backgroundImage()), c.background);
  }
  // Covers the case without a skin file too: its absence is a normal state and raises no alert.
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(WifiPairingLayoutTest, AnUnparsableSkinAlertsAndKeepsTheDefinition) {
  // Written as raw text because the document has to break off in the middle of a tag.
  WriteRaw("UI/Default/Positions.dat", "<qvfunconfig><PairingWindow_Background");
  // A mark: a successful pass would title this button "Select", so the text surviving shows that
  // the pass stopped before it touched the controls.
  panel_->imSelect->setText("as defined");
  qvui::InitLayout(panel_.get());
  EXPECT_EQ(Errors(), 1u);
  EXPECT_EQ(panel_->size(), WifiPairingPanel::kDefinitionSize);
  EXPECT_EQ(panel_->imSelect->text(), "as defined");
  EXPECT_TRUE(panel_->imSelect->image().isNull());
}

TEST_F(WifiPairingLayoutTest, TheFindByIPButtonAndTheAddressShowOnlyWhenTheSkinSaysSo) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown);
    WifiPairingPanel panel;
    // The empty string still writes a skin, just without sections. These two controls are hidden
    // by default, so it is the absent Visible attribute that is tested here, not an absent file.
    WriteSkin(shown ? "<PairingWindow_FindByIPButton Visible=\"true\"/>"
                      "<PairingWindow_InputIP Visible=\"true\"/>"
                    : "");
    qvui::InitLayout(&panel);
    // isHidden() is used because the panel itself is not shown; isVisible() would be false for its
    // children whatever the pass did.
    EXPECT_EQ(!panel.imFindByIP->isHidden(), shown);
    EXPECT_EQ(!panel.InputIP->isHidden(), shown);
    // The label stays hidden in both cases, even when the field it belongs to is shown.
    EXPECT_TRUE(panel.lbInputIP->isHidden());
    // Its looks come whether shown or not; the normal image only when shown.
    EXPECT_EQ(ImageName(panel.imFindByIP->image()), shown ? "SerchIP.png" : "");
    EXPECT_EQ(ImageName(panel.imFindByIP->alternateImage()), "SerchIP_P.png");
    EXPECT_EQ(ImageName(panel.imFindByIP->hoverimage()), "SerchIP_O.png");
    EXPECT_FALSE(panel.imFindByIP->isAlphaTest());
    if (shown) {
      // The sections give nothing but Visible, so these frames are the defaults.
      EXPECT_EQ(panel.imFindByIP->geometry(), QRect(207, 76, 14, 14));
      EXPECT_EQ(panel.InputIP->geometry(), QRect(391, 207, 232, 25));
    }
  }
}

TEST_F(WifiPairingLayoutTest, ControlsTakeTheirSectionsFramesAndImages) {
  // The sections cover the different cases: complete ones, hidden controls, one with just a Left
  // value, and controls such as the refresh buttons that have no section at all.
  WriteSkin(
      "<PairingWindow_Background Width=\"700\" Height=\"425\"/>"
      "<PairingWindow_CloseButton Left=\"300\" Top=\"10\" Width=\"30\" Height=\"31\"/>"
      "<PairingWindow_MinButton Visible=\"false\" Left=\"1\"/>"
      "<PairingWindow_TrashButton Left=\"250\"/>"
      "<PairingWindow_WifiOKButton Visible=\"false\"/>"
      "<PairingWindow_DeviceAndAPList Left=\"30\" Top=\"100\" Width=\"296\" Height=\"245\"/>");
  // Set before the pass, which copies it into the version label with a V in front. The value
  // belongs to the whole application, not to this panel.
  QCoreApplication::setApplicationVersion("9.8.7");
  qvui::InitLayout(panel_.get());
  WifiPairingPanel& p = *panel_;

  EXPECT_EQ(p.imClose->geometry(), QRect(300, 10, 30, 31));
  EXPECT_EQ(ImageName(p.imClose->image()), "Exit.png");
  EXPECT_EQ(ImageName(p.imClose->alternateImage()), "Exit_P.png");
  EXPECT_EQ(ImageName(p.imClose->hoverimage()), "Exit_O.png");
  EXPECT_FALSE(p.imClose->isAlphaTest());
  // Hidden: at its old frame, without its normal image, with its other looks.
  EXPECT_TRUE(p.imMin->isHidden());
  // The section's Left of 1 is not applied: for a hidden control the frame is left alone, so 265
  // stays.
  EXPECT_EQ(p.imMin->geometry(), QRect(265, 14, 33, 33));
  EXPECT_TRUE(p.imMin->image().isNull());
  EXPECT_EQ(ImageName(p.imMin->hoverimage()), "Minimize_O.png");
  // Defaults where the section gives none.
  EXPECT_EQ(p.imTrash->geometry(), QRect(250, 72, 18, 21));
  // Only Left came from the section, which gives 250 with the default 72, 18 and 21 for the rest.
  // The normal image is the one with the _D ending, as on the action buttons.
  EXPECT_EQ(ImageName(p.imTrash->image()), "Trash_D.png");
  EXPECT_EQ(ImageName(p.imTrash->alternateImage()), "Trash_P.png");
  EXPECT_EQ(p.imWifiRefresh->geometry(), QRect(229, 72, 18, 21));
  // The spinner has to cover the same place as the button it accompanies.
  EXPECT_EQ(p.cpiWifiRefresh->geometry(), p.imWifiRefresh->geometry());
  // The section is named after the list, but its frame goes to the scroll view that holds the
  // list.
  EXPECT_EQ(p.imWifiScrollView->geometry(), QRect(30, 100, 296, 245));
  EXPECT_EQ(p.imWifiPwd->geometry(), QRect(391, 101, 225, 25));
  EXPECT_EQ(p.imDeviceRefresh->geometry(), QRect(591, 169, 22, 26));

  // The action buttons: the disabled image only, titled in white bold 14.
  EXPECT_EQ(p.imSelect->geometry(), QRect(170, 358, 110, 43));
  EXPECT_EQ(ImageName(p.imSelect->image()), "Button_D.png");
  EXPECT_TRUE(p.imSelect->alternateImage().isNull());
  EXPECT_TRUE(p.imSelect->hoverimage().isNull());
  EXPECT_FALSE(p.imSelect->isAlphaTest());
  EXPECT_EQ(p.imSelect->text(), "Select");
  EXPECT_EQ(p.imSelect->TextColor(), QColor(Qt::white));
  EXPECT_TRUE(p.imSelect->font().bold());
  EXPECT_EQ(p.imSelect->font().pixelSize(), 14);
  // The title is set although the section hides the button; just the image and the alpha test are
  // held back.
  EXPECT_EQ(p.imOK->text(), "OK");
  EXPECT_TRUE(p.imOK->image().isNull()) << "hidden: no normal image";
  EXPECT_TRUE(p.imOK->isAlphaTest()) << "hidden: the alpha test stays";
  EXPECT_EQ(ImageName(p.imDeviceOK->image()), "Button_D.png");
  EXPECT_TRUE(p.imDeviceOK->text().isEmpty()) << "its title comes from the scenes";

  EXPECT_EQ(p.lbVersionNum->text(), "V9.8.7");
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(WifiPairingLayoutTest, BeforeTheFirstSceneOnlyTheFirstListShowsAndNothingCanBeChosen) {
  // A skin without sections, so what is checked below is the state the pass itself gives.
  WriteSkin("");
  qvui::InitLayout(panel_.get());
  WifiPairingPanel& p = *panel_;
  EXPECT_FALSE(p.imWifiRefresh->isHidden());
  EXPECT_TRUE(p.imWifiRefresh->isEnabled());
  EXPECT_TRUE(p.cpiWifiRefresh->isHidden());
  EXPECT_FALSE(p.imDeviceAndAPList->isHidden());
  EXPECT_FALSE(p.imDeviceAndAPList->isEnabled());
  // The scroll bars are checked apart from the list, so that nothing in it can be moved before a
  // scene turns it on.
  EXPECT_FALSE(p.imDeviceAndAPList->verticalScrollBar()->isEnabled());
  EXPECT_FALSE(p.imDeviceAndAPList->horizontalScrollBar()->isEnabled());
  EXPECT_FALSE(p.imSelect->isHidden());
  EXPECT_FALSE(p.imSelect->isEnabled());
  EXPECT_FALSE(p.imTrash->isEnabled());
  EXPECT_TRUE(p.imDeviceRefresh->isHidden());
  EXPECT_TRUE(p.cpiDeviceRefresh->isHidden());
  // These belong to later steps. They are hidden by the pass, so a scene has to show what it
  // needs.
  for (QWidget* hidden : {static_cast<QWidget*>(p.lbWifiPwd), static_cast<QWidget*>(p.imWifiPwd),
                          static_cast<QWidget*>(p.imOK), static_cast<QWidget*>(p.lbDeviceUnderAP),
                          p.imDeviceScrollView, static_cast<QWidget*>(p.lbLoginCode),
                          static_cast<QWidget*>(p.imLoginCode), static_cast<QWidget*>(p.cbDeviceSave),
                          static_cast<QWidget*>(p.imDeviceOK)}) {
    SCOPED_TRACE(hidden->objectName().toStdString());
    EXPECT_TRUE(hidden->isHidden());
  }
  // Hidden and disabled are separate states in Qt. A scene that shows one of these controls also
  // has to enable it before it can be used.
  for (QWidget* off : {static_cast<QWidget*>(p.imWifiPwd), static_cast<QWidget*>(p.imOK),
                       static_cast<QWidget*>(p.imDeviceList2), static_cast<QWidget*>(p.imLoginCode),
                       static_cast<QWidget*>(p.cbDeviceSave), static_cast<QWidget*>(p.imDeviceOK)}) {
    SCOPED_TRACE(off->objectName().toStdString());
    EXPECT_FALSE(off->isEnabled());
  }
}

// Uses the plain application fixture, as these checks read the panel as constructed and need no
// skin or language files.
class WifiPairingPanelTest : public uitest::QtTestApp {};

TEST_F(WifiPairingPanelTest, SecureFieldsHideWhatIsTypedAndEveryOutletIsNamed) {
  WifiPairingPanel panel;
  EXPECT_EQ(panel.imWifiPwd->echoMode(), QLineEdit::Password);
  EXPECT_EQ(panel.imLoginCode->echoMode(), QLineEdit::Password);
  EXPECT_EQ(panel.InputIP->echoMode(), QLineEdit::Normal);
  for (const char* outlet :
       {"imClose", "imMin", "imWifiRefresh", "cpiWifiRefresh", "imTrash", "imSelect", "imFindByIP",
        "imDeviceAndAPList", "imWifiScrollView", "imWifiPwd", "lbWifiPwd", "imOK", "imDeviceList2",
        "imDeviceScrollView", "lbDeviceUnderAP", "imDeviceRefresh", "cpiDeviceRefresh", "imLoginCode",
        "lbLoginCode", "imDeviceOK", "cbDeviceSave", "InputIP", "lbInputIP", "lbVersionNum"}) {
    // findChild() searches the whole tree by object name, so this fails if a control was created
    // without its name, even when the member pointer is set.
    EXPECT_NE(panel.findChild<QWidget*>(QLatin1String(outlet)), nullptr) << outlet;
  }
  // The lists live in their scroll views.
  EXPECT_EQ(panel.imDeviceAndAPList->parentWidget(), panel.imWifiScrollView);
  EXPECT_EQ(panel.imDeviceList2->parentWidget(), panel.imDeviceScrollView);
}

class WifiPairingFeatureSetTest : public wifipairingtest::WifiPairingRig {};

TEST_F(WifiPairingFeatureSetTest, SwitchesComeFromFunctionsWithTheirDefaults) {
  struct Case {
    const char* what;
    const char* file;  // null: none; else the whole file's text
    bool byIP;
    // An optional, because having no name and having an empty name are different results: the
    // first comes from a file that is missing or unreadable, the second from SearchAPName being
    // given as empty.
    std::optional<QString> searchName;
    size_t errors;
  };
  // The default search name applies when the file can be read but has no Functions section.
  // Without a readable file there is no name at all, and just the unparsable one counts as an
  // error.
  const std::vector<Case> cases = {
      {"no file", nullptr, false, std::nullopt, 0},
      {"unparsable", "<qvfunconfig><Functions", false, std::nullopt, 1},
      {"no section", "<qvfunconfig><DiscoveryForm/></qvfunconfig>", false, QString("Pellory3"), 0},
      {"both set", "<qvfunconfig><Functions FindServerByIP=\"1\" SearchAPName=\"Lab AP\"/></qvfunconfig>", true,
       QString("Lab AP"), 0},
      {"empty name", "<qvfunconfig><Functions FindServerByIP=\"0\" SearchAPName=\"\"/></qvfunconfig>", false,
       QString(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveFile("UI/Default/FeatureSet.dat");
    if (c.file != nullptr) WriteRaw("UI/Default/FeatureSet.dat", c.file);
    // Values of an earlier pass do not survive.
    WifiPairingTexts texts;
    // Both fields start with values that no case expects, so a pass that leaves a field alone is
    // noticed.
    texts.isAllowConnectedByIP = true;
    texts.SearchAPName = QString("earlier");
    // The count runs on over the cases, so each one is measured by its difference; after the
    // unparsable file the total no longer starts at 0.
    const size_t before = Errors();
    qvui::ReadFeatureSet(&texts);
    EXPECT_EQ(texts.isAllowConnectedByIP, c.byIP);
    EXPECT_EQ(texts.SearchAPName, c.searchName);
    EXPECT_EQ(Errors() - before, c.errors);
  }
}

// Every text of the window: the English default, and the text a language file
// gives through the window's keys and sections.
struct TextCase {
  const char* what;
  // A pointer to the member, so one table can name the field to read and serve the checks of both
  // the defaults and the translations.
  QString WifiPairingTexts::*field;
  const char* english;
  const char* translated;
};

// The title lies inside a nested structure, which a pointer to a direct member of WifiPairingTexts
// cannot name, so it is read by its own function.
QString LoginTitle(const WifiPairingTexts& t) { return t.loginErrors.title; }

class WifiPairingTextsTest : public wifipairingtest::WifiPairingRig {
 protected:
  void SetUp() override {
    WifiPairingRig::SetUp();
    // Ties the language name English to the code "en", which the next line makes the default; the
    // tests can then supply their texts in Language/English.dat.
    WritePacked("Language/Lang.dat", "<Language English=\"en\"/>");
    SetLanguageDefault("en");
  }
};

const std::vector<TextCase> kTexts = {
    {"yes", &WifiPairingTexts::yes, "Yes", "Jawohl"},
    {"no", &WifiPairingTexts::no, "No", "Nein"},
    {"warning", &WifiPairingTexts::warning, "Warning", "Achtung"},
    {"keep waiting", &WifiPairingTexts::keepWaiting, "Timeout for waiting device, keep waiting?", "Weiter?"},
    {"format", &WifiPairingTexts::ipFormatWarning, "Please check IP format.", "Format!"},
    {"finding", &WifiPairingTexts::ipFindingWarning, "Device not found.", "Nicht da."},
    {"change AP", &WifiPairingTexts::changeAP, "AP Changing...", "AP wechselt"},
    {"wait device", &WifiPairingTexts::waitDevice, "Waiting for device response...", "Warte"},
    {"auto login", &WifiPairingTexts::autoLogin, "Auto login...", "Anmelden"},
    {"change mode", &WifiPairingTexts::changeMode, "Changing mode.....", "Modus"},
    {"reconnect", &WifiPairingTexts::startReconnect, "Start reconnect...", "Neu verbinden"},
};

TEST_F(WifiPairingTextsTest, EnglishDefaultsWhenTheLanguageFileLacksTheKeys) {
  // The feature set has to exist even though it changes no key: without that file the texts would
  // stay empty and not take their English defaults.
  WritePacked("UI/Default/FeatureSet.dat", "<DiscoveryForm/>");
  WifiPairingTexts texts;
  qvui::ResetLanguage(&texts);
  for (const TextCase& c : kTexts) EXPECT_EQ(texts.*c.field, c.english) << c.what;
  EXPECT_EQ(LoginTitle(texts), "Connection Error");
  EXPECT_EQ(texts.loginErrors.defaultWarning, "System error!");
  EXPECT_EQ(texts.loginErrors.peerUnreachable, "WiFi signal is unstable, Try moving closer please.");
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(WifiPairingTextsTest, KeysAndSectionsOfTheWindow) {
  // The feature set renames the question's first button in the start-up window's
  // section; its text still comes from the discovery section of the language.
  WritePacked("UI/Default/FeatureSet.dat",
              "<InitWindow MESSAGEBOX_YES=\"SURE\"/>"
              "<DiscoveryForm MESSAGEBOX_KEEP_WAITING=\"GO_ON\"/>");
  // The texts marked "wrong" are decoys in places that must not be read. SURE replaces YES but is
  // looked up in DiscoveryForm, giving "Jawohl", and its twin in InitWindow is passed over. GO_ON
  // likewise replaces TIMEOUT_KEEP_WAITING, CHANGE_AP counts in Startup, and IDS_START_RECONNECT
  // counts in WarningWindow.
  WritePacked("Language/English.dat",
              "<DiscoveryForm SURE=\"Jawohl\" YES=\"wrong\" NO=\"Nein\" WARNING=\"Achtung\" GO_ON=\"Weiter?\""
              " TIMEOUT_KEEP_WAITING=\"wrong\" IP_ADRESS_FORMAT_WARNING=\"Format!\""
              " IP_ADRESS_FINDING_WARNING=\"Nicht da.\" CHANGE_AP=\"wrong\"/>"
              "<InitWindow SURE=\"wrong\" WARNING=\"wrong\"/>"
              "<Startup CHANGE_AP=\"AP wechselt\" WAIT_DEVICE=\"Warte\" AUTO_LOGIN=\"Anmelden\""
              " CHANGE_MODE=\"Modus\" IDS_START_RECONNECT=\"wrong\"/>"
              "<WarningWindow IDS_START_RECONNECT=\"Neu verbinden\"/>");
  WifiPairingTexts texts;
  qvui::ResetLanguage(&texts);
  for (const TextCase& c : kTexts) EXPECT_EQ(texts.*c.field, c.translated) << c.what;
  // Progress texts are numbered 1 to 5, from the change of access point to the reconnect. The
  // neighbours 0 and 6 give an empty text.
  EXPECT_EQ(texts.ProgressText(1), "AP wechselt");
  EXPECT_EQ(texts.ProgressText(5), "Neu verbinden");
  EXPECT_TRUE(texts.ProgressText(0).isEmpty());
  EXPECT_TRUE(texts.ProgressText(6).isEmpty());
}

TEST_F(WifiPairingTextsTest, WithoutTheFeatureSetFileTheTextsStayEmpty) {
  // The language file does hold texts, so the empty results come from the absent feature set and
  // not from a lack of translations.
  WritePacked("Language/English.dat", "<DiscoveryForm YES=\"Yes\"/><Startup CHANGE_AP=\"AP\"/>");
  WifiPairingTexts texts;
  qvui::ResetLanguage(&texts);
  for (const TextCase& c : kTexts) EXPECT_TRUE((texts.*c.field).isEmpty()) << c.what;
  EXPECT_TRUE(LoginTitle(texts).isEmpty());
  // The missing feature set is passed over quietly; the caller can tell it just by the empty
  // texts.
  EXPECT_EQ(Errors(), 0u);
}

// Every image button without a title takes its tool tip from the discovery
// section of the language file (English defaults where it lacks them).
TEST_F(WifiPairingTextsTest, ImageButtonsTakeTheirToolTips) {
  WritePacked("UI/Default/FeatureSet.dat", "<DiscoveryForm/>");
  // One key is given and the others are left out, so a single pass shows both a text from the file
  // and the English defaults beside it.
  WritePacked("Language/English.dat", "<DiscoveryForm TIP_DELETE=\"Forget\"/>");
  WifiPairingPanel panel;
  qvui::ResetToolTips(&panel);
  EXPECT_EQ(panel.imTrash->toolTip(), "Forget");
  EXPECT_EQ(panel.imClose->toolTip(), "Close");
  EXPECT_EQ(panel.imMin->toolTip(), "Minimize");
  EXPECT_EQ(panel.imWifiRefresh->toolTip(), "Refresh");
  EXPECT_EQ(panel.imDeviceRefresh->toolTip(), "Refresh");
  EXPECT_EQ(panel.imFindByIP->toolTip(), "Find by IP");
  EXPECT_EQ(Errors(), 0u);
}

}  // namespace wifipairing_passes_test

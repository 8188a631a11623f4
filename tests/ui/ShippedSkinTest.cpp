// The skin, feature set, texts and images the build ships (resources/, packed and
// drawn into the build's resources folder), checked against each other: every
// control of the discovery, preparation and login-code windows and of the two
// control panels lies inside its window and apart from the others, every image the
// windows name is there in the size of its frame and in all its looks, every text
// key of the windows has an English text, and German has every key English has.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QXmlStreamAttribute>
#include <QXmlStreamReader>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/FunConfigReader.h"

namespace shipped_skin_test {

// The folder is a macro that has to expand to a string literal, since the "/" is joined to it at
// compile time. Relative paths therefore start without a slash, as in "UI/Default/Positions.dat".
std::string Shipped(const std::string& relative) {
  return std::string(QV_TEST_BUILD_RESOURCE_DIR "/") + relative;
}

// A packed resource file, parsed; a failure recorded when it is not.
FunConfigReader Open(const std::string& relative) {
  // Fatal gtest assertions need a function returning void, so a failure here is only recorded and
  // the reader is still handed back. The test then goes on, and its lookups have to notice the
  // missing values by their own fallbacks.
  FunConfigReader reader;
  EXPECT_TRUE(reader.initWithContentsOfFile(Shipped(relative))) << relative;
  EXPECT_TRUE(reader.ParseConfig()) << relative;
  return reader;
}

// The fallbacks are chosen to fail the callers' checks. A section with no Left but a Width of 90
// would span -1000 to -911, outside a window that starts at 0, and a section with no Width or
// Height gives an empty rectangle.
QRect Frame(const FunConfigReader& skin, const std::string& section) {
  return QRect(skin.IntValueForAttribute("Left", section, -1000), skin.IntValueForAttribute("Top", section, -1000),
               skin.IntValueForAttribute("Width", section, 0), skin.IntValueForAttribute("Height", section, 0));
}

// A window's own Left and Top play no part, because controls are placed relative to its top left
// corner. An unknown background comes back as 0 by 0.
QSize WindowSize(const FunConfigReader& skin, const std::string& background) {
  return QSize(skin.IntValueForAttribute("Width", background, 0), skin.IntValueForAttribute("Height", background, 0));
}

// One window to check: the background section gives its size, and the listed sections are compared
// with each other within this entry only. Two entries may therefore name the same background and
// repeat a section, as the discovery and preparation windows do.
struct WindowSkin {
  const char* background;
  std::vector<const char*> sections;  // each shown, with a frame of its own
};

// The table is built on the first call and shared by reference afterwards. Sections that share a
// place must not stand in one list: "Conference" is left out of the "Background" entry because its
// frame equals that of "Annotator" and would count as an overlap.
const std::vector<WindowSkin>& Windows() {
  static const std::vector<WindowSkin> windows = {
      {"DiscoveryPanel_Background",
       {"Company", "ProductName", "Discovery_About", "Discovery_Min", "Discovery_Close",
        "Discovery_lbSelectServer", "Discovery_SelectServer", "Discovery_Refresh", "Discovery_lbLoginCode",
        "Discovery_LoginCode", "Discovery_enableIPButton", "Discovery_lbcbxEnable", "Discovery_lbConnectByIP",
        "Discovery_lbIPFirstNumber", "Discovery_lbIPFirstDot", "Discovery_lbIPSecondNumber",
        "Discovery_lbIPSecondDot", "Discovery_lbIPThirdNumber", "Discovery_lbIPThirdDot",
        "Discovery_lbIPFourthNumber", "Discovery_Version", "Discovery_VersionNumber", "Discovery_Login",
        "Discovery_Exit"}},
      // The preparation window shares the background, the logo and the product
      // name; its busy indicator sits left of the message, its cancel button below.
      {"DiscoveryPanel_Background", {"Company", "ProductName", "Message"}},
      // The close button's frame comes from the pairing window's section.
      {"LoginCodeWindow_Background",
       {"PairingWindow_CloseButton", "LoginCodeWindow_LoginCodeLabel", "LoginCodeWindow_LoginCode",
        "LoginCodeWindow_OKButton"}},
      {"Background",
       {"Mute", "Stop", "Play", "Annotator", "Setup", "About", "Min", "Close", "LoginCode", "VolumeSlider"}},
      // The refresh button's section shows; the panel hides it by its switch.
      {"AdminPanel_Background",
       {"AdminPanel_Mute", "AdminPanel_Stop", "AdminPanel_Play", "AdminPanel_PreviewRefresh",
        "AdminPanel_Annotator", "AdminPanel_Setup", "AdminPanel_About", "AdminPanel_Min", "AdminPanel_Close",
        "AdminPanel_Logo", "AdminPanel_ConferenceModeLabel", "AdminPanel_LoginCode", "AdminPanel_UserListLabel",
        "AdminPanel_AttendeeList", "AdminPanel_JoinerCount", "AdminPanel_VolumeSlider",
        "AdminPanel_JoinerPreview"}},
  };
  return windows;
}

// Frames and visibility come from the skin file alone; no window is created. A new control is
// covered once its section is added to the table above.
TEST(ShippedSkinTest, EveryControlIsShownInsideItsWindowAndApartFromTheOthers) {
  const FunConfigReader skin = Open("UI/Default/Positions.dat");
  for (const WindowSkin& window : Windows()) {
    SCOPED_TRACE(window.background);
    const QSize size = WindowSize(skin, window.background);
    // A window without a size would make each of its controls fail, so the test ends here with one
    // clear message. The windows after it in the table are then not checked.
    ASSERT_TRUE(size.width() > 0 && size.height() > 0);
    // Frames may touch the window's edge. In a window 356 wide, a control with Left 266 and Width
    // 90 ends at pixel 355, the last one inside.
    const QRect inside(QPoint(0, 0), size);
    for (size_t i = 0; i < window.sections.size(); ++i) {
      const char* section = window.sections[i];
      // The fallback is false, so a section that is missing or has no Visible switch fails just
      // like a hidden one.
      EXPECT_TRUE(skin.boolValueForAttribute("Visible", section, false)) << section;
      const QRect frame = Frame(skin, section);
      // A null rectangle intersects nothing in Qt, so a section without a size would slip through
      // the overlap check below if its emptiness were not tested.
      EXPECT_FALSE(frame.isEmpty()) << section;
      EXPECT_TRUE(inside.contains(frame)) << section;
      // Comparing only with earlier sections takes each pair once and never a section with itself;
      // the four sections of the login-code window give six pairs. Frames that merely touch are
      // apart: Left 10 with Width 20 ends at pixel 29, so a neighbour may start at 30.
      for (size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(frame.intersects(Frame(skin, window.sections[j])))
            << section << " covers " << window.sections[j];
      }
    }
  }
  // The discovery and preparation windows are one height; the login-code
  // dialog's close button shows.
  EXPECT_EQ(WindowSize(skin, "DiscoveryPanel_Background").height(), 210);
  // The dialog's close button uses two sections. The loop has checked the frame and the switch of
  // PairingWindow_CloseButton, but not this section's own switch.
  EXPECT_TRUE(skin.boolValueForAttribute("Visible", "LoginCodeWindow_CloseButton", false));
}

// The path includes ".png" here. QImage reports a file that is missing or cannot be decoded as a
// null image rather than by an error, so callers test isNull before they trust a size.
QImage Drawn(const std::string& relative) { return QImage(QString::fromStdString(Shipped(relative))); }

// Ties the drawn art to the skin: if a frame is resized in Positions.dat, its image has to be
// drawn anew in the same size. Two images may fill one section, as the two discovery backgrounds
// do, and then both must match it.
TEST(ShippedSkinTest, EveryImageTheWindowsNameIsThereInItsFramesSizeAndLooks) {
  const FunConfigReader skin = Open("UI/Default/Positions.dat");
  struct Image {
    std::string base;     // without ".png"
    const char* section;  // the frame it fills
    bool button;          // with "_O", "_P" and "_D" beside it
  };
  const std::string buttons = "UI/Default/Connection Window/Buttons/";
  const std::vector<Image> images = {
      {"UI/Default/Connection Window/Connect-Window", "DiscoveryPanel_Background", false},
      {"UI/Default/DiscoveryPanel_Background", "DiscoveryPanel_Background", false},
      {"UI/Default/Company_logo_name", "Company", false},
      {buttons + "About", "Discovery_About", true},
      {buttons + "Min", "Discovery_Min", true},
      {buttons + "Exit", "Discovery_Close", true},
      {buttons + "Connect", "Discovery_Login", true},
      {buttons + "Exit_Button", "Discovery_Exit", true},
      {"UI/Default/LoginCodeWindow/LoginCodeWindow_bg", "LoginCodeWindow_Background", false},
      {"UI/Default/LoginCodeWindow/Exit", "PairingWindow_CloseButton", true},
      {"UI/Default/LoginCodeWindow/Button", "LoginCodeWindow_OKButton", true},
  };
  for (const Image& image : images) {
    // Only the size is kept, so the -1000 fallback for a section without a position, such as a
    // background, does no harm here.
    const QSize size = Frame(skin, image.section).size();
    // The empty look stands for the base image itself. A button "About" is thus looked for as
    // About.png, About_O.png, About_P.png and About_D.png, while a background has just the one
    // file.
    std::vector<std::string> looks = {""};
    if (image.button) looks.insert(looks.end(), {"_O", "_P", "_D"});
    for (const std::string& look : looks) {
      const std::string file = image.base + look + ".png";
      const QImage drawn = Drawn(file);
      // A missing file ends the test at once with its name, so the images listed after it are not
      // looked at in that run. A wrong size is only recorded and the loop goes on.
      ASSERT_FALSE(drawn.isNull()) << file;
      EXPECT_EQ(drawn.size(), size) << file;
    }
  }
}

// The basic panel's hidden controls still lie inside it (a scene may show them);
// the attendee list takes the login code's Top and lies beside it.
TEST(ShippedSkinTest, ThePanelsHiddenControlsLieInsideAndTheAttendeeListBesideTheLoginCode) {
  const FunConfigReader skin = Open("UI/Default/Positions.dat");
  const QRect inside(QPoint(0, 0), WindowSize(skin, "Background"));
  // Pins the size of the basic panel. The pixel comparison of the two panel backgrounds further
  // down relies on these numbers as well.
  ASSERT_EQ(inside.size(), QSize(350, 80));
  for (const char* section : {"ConnectStatus", "Conference", "Logo", "VolumeUp", "VolumeDown"}) {
    // The fallback is true, the opposite of the first test, so that a missing Visible switch fails
    // instead of passing for a hidden control.
    EXPECT_FALSE(skin.boolValueForAttribute("Visible", section, true)) << section;
    EXPECT_TRUE(inside.contains(Frame(skin, section))) << section;
  }
  const QRect loginCode = Frame(skin, "LoginCode");
  // This frame is put together from two sections: Left, Width and Height are those of "Drop", and
  // Top is that of "LoginCode". Moving the login code down moves the list too and can push it out
  // of the panel.
  const QRect drop(skin.IntValueForAttribute("Left", "Drop", -1000), loginCode.top(),
                   skin.IntValueForAttribute("Width", "Drop", 0), skin.IntValueForAttribute("Height", "Drop", 0));
  EXPECT_TRUE(inside.contains(drop));
  EXPECT_FALSE(drop.intersects(loginCode));
  // The conference button takes the annotator's place.
  EXPECT_EQ(Frame(skin, "Conference"), Frame(skin, "Annotator"));
}

// Every image the panels and their scenes name, in every look they use, in the
// size of its frame.
TEST(ShippedSkinTest, EveryImageThePanelsNameIsThereInItsFramesSize) {
  const FunConfigReader skin = Open("UI/Default/Positions.dat");
  // The looks are spelled out per image because they differ in number and in case: setup has "_o"
  // and "_p" where the others have capitals. On a case-sensitive file system the two spellings are
  // different files.
  struct Image {
    std::string base;                 // without ".png"
    const char* section;              // the frame it fills
    std::vector<std::string> looks;   // besides the base
  };
  const std::string playback = "UI/Default/Playback/";
  const std::string buttons = "UI/Default/Buttons/";
  const std::string admin = "UI/Default/AdminPanel/";
  const std::vector<Image> images = {
      {"UI/Default/Background", "Background", {}},
      {"UI/Default/Background_Play", "Background", {}},
      {"UI/Default/Disconnect_logo", "ConnectStatus", {}},
      {"UI/Default/Connecting_logo", "ConnectStatus", {}},
      {"UI/Default/Company_logo", "Logo", {}},
      {playback + "Volume", "Mute", {"_O"}},
      {playback + "Mute", "Mute", {"_O"}},
      {playback + "VolumeUp", "VolumeUp", {"_O", "_P"}},
      {playback + "VolumeDown", "VolumeDown", {"_O", "_P"}},
      {playback + "Play", "Play", {"_O", "_P", "_D"}},
      {playback + "Pause", "Play", {"_O", "_P", "_D"}},
      {playback + "Stop", "Stop", {"_O", "_P", "_D"}},
      {buttons + "annotator", "Annotator", {"_O", "_P", "_D"}},
      {buttons + "Conference", "Conference", {"_O", "_P", "_D"}},
      {buttons + "setup", "Setup", {"_o", "_p"}},
      {buttons + "About", "About", {"_O", "_P"}},
      {buttons + "Min", "Min", {"_O", "_P"}},
      {buttons + "Exit", "Close", {"_O", "_P"}},
      {admin + "Background", "AdminPanel_Background", {}},
      {admin + "Background_Play", "AdminPanel_Background", {}},
      {admin + "Company_logo", "AdminPanel_Logo", {}},
      {admin + "ICON_T_3", "AdminPanel_JoinerPreview", {}},
      {admin + "Playback/Volume", "AdminPanel_Mute", {"_O"}},
      {admin + "Playback/Mute", "AdminPanel_Mute", {"_O"}},
      {admin + "Playback/Play", "AdminPanel_Play", {"_O", "_P", "_D"}},
      {admin + "Playback/Pause", "AdminPanel_Play", {"_O", "_P", "_D"}},
      {admin + "Playback/Stop", "AdminPanel_Stop", {"_O", "_P", "_D"}},
      {admin + "Buttons/refresh", "AdminPanel_PreviewRefresh", {}},
      {admin + "Buttons/Refresh", "AdminPanel_PreviewRefresh", {"_O", "_P"}},
      {admin + "Buttons/annotator", "AdminPanel_Annotator", {"_O", "_P", "_D"}},
      {admin + "Buttons/setup", "AdminPanel_Setup", {"_o", "_p"}},
      {admin + "Buttons/About", "AdminPanel_About", {"_O", "_P"}},
      {admin + "Buttons/Min", "AdminPanel_Min", {"_O", "_P"}},
      {admin + "Buttons/Exit", "AdminPanel_Close", {"_O", "_P"}},
  };
  for (const Image& image : images) {
    const QSize size = Frame(skin, image.section).size();
    // The base is tested for each entry, whatever looks it lists. The admin panel's
    // "Buttons/refresh" and "Buttons/Refresh" entries therefore need both refresh.png and
    // Refresh.png, besides Refresh_O.png and Refresh_P.png.
    std::vector<std::string> looks = {""};
    looks.insert(looks.end(), image.looks.begin(), image.looks.end());
    for (const std::string& look : looks) {
      const std::string file = image.base + look + ".png";
      const QImage drawn = Drawn(file);
      ASSERT_FALSE(drawn.isNull()) << file;
      EXPECT_EQ(drawn.size(), size) << file;
    }
  }
  // The greyed stop differs from the live one (beside its symbol), the playing
  // background from the idle.
  EXPECT_NE(Drawn(playback + "Stop_D.png").pixel(20, 3), Drawn(playback + "Stop.png").pixel(20, 3));
  // The point is the middle of the 350 by 80 panel, 350 / 2 across and 80 / 2 down.
  EXPECT_NE(Drawn("UI/Default/Background_Play.png").pixel(175, 40), Drawn("UI/Default/Background.png").pixel(175, 40));
  // No skin section is consulted for the menu mark, so it only has to load here; its size and
  // shape are checked in SkinArtTest.
  EXPECT_FALSE(Drawn("UI/Default/Menu/Mark.png").isNull());
}

// Follows the two steps a text takes: the feature set maps a control's key to a language key, and
// the language file holds the text for that key in the section of the same name.
TEST(ShippedSkinTest, EveryTextKeyOfTheWindowsHasAnEnglishTextAndTheProductIsNamedOnce) {
  const FunConfigReader features = Open("UI/Default/FeatureSet.dat");
  const FunConfigReader english = Open("Language/English.dat");
  const FunConfigReader german = Open("Language/German.dat");
  // Each fallback is the wrong answer, false for the switch that must be on and true for the one
  // that must be off, so a missing switch fails in both cases.
  EXPECT_TRUE(features.boolValueForAttribute("FindServerByIP", "Functions", false));
  EXPECT_FALSE(features.boolValueForAttribute("WiFiPairing", "Functions", true));
  for (const char* section : {"DiscoveryForm", "AboutForm", "PanelForm", "AdminControlPanel"}) {
    const auto keys = features.stringForSection(section);
    // The section is an optional that is dereferenced below, which is undefined when it is empty,
    // hence the fatal check.
    ASSERT_TRUE(keys.has_value()) << section;
    // An empty section would let the loop below pass without testing a single text; the lower
    // bound rules that out.
    EXPECT_GE(keys->size(), 5u) << section;
    for (const auto& [controlKey, languageKey] : *keys) {
      EXPECT_FALSE(english.stringForAttribute(languageKey, section, "").empty())
          << section << ": " << controlKey << " -> " << languageKey;
    }
  }
  // The login error texts the alerts show.
  EXPECT_EQ(english.stringForAttribute("KQVSERRORMESSAGE_WARNING_TITLE", "DiscoveryForm", ""), "Connection Error");
  EXPECT_EQ(english.stringForAttribute("KQVSERRORMESSAGE_AUTHENTICATIONFAILED_WARNING", "DiscoveryForm", ""),
            "Login Fail! Please check login code again.");
  // The product name goes through a key of its own.
  const std::string productKey = features.stringForAttribute("LABEL_PRODUCT_NAME", "DiscoveryForm", "");
  // The key itself is free as long as it is not PRODUCT_NAME. The next two checks follow it to the
  // text, which must be the same in both languages.
  EXPECT_NE(productKey, "PRODUCT_NAME");
  EXPECT_EQ(english.stringForAttribute(productKey, "DiscoveryForm", ""), "QV presenter");
  EXPECT_EQ(german.stringForAttribute(productKey, "DiscoveryForm", ""), "QV presenter");
  EXPECT_EQ(german.stringForAttribute("KQVSERRORMESSAGE_WARNING_TITLE", "DiscoveryForm", ""), "Verbindungsfehler");
  // Texts looked up by their language key alone: each language has its own.
  struct KeyOnly {
    const char* section;
    const char* key;
    const char* english;
  };
  // The type is written out for each element so that the braces form an initializer list the loop
  // can deduce. The struct's fields are filled in the order section, key, English text, and
  // swapping the first two would still compile.
  for (const KeyOnly& text : {KeyOnly{"WarningWindow", "IDS_START_RECONNECT", "Start reconnect..."},
                              KeyOnly{"DiscoveryForm", "KQVSERRORMESSAGE_LOGIN_REFUSED_WARNING",
                                      "The receiver refused the login."},
                              KeyOnly{"PanelForm", "RECEIVER_NOT_STARTED_WARNING",
                                      "The receiver did not start the presentation."},
                              KeyOnly{"AdminControlPanel", "RECEIVER_NOT_STARTED_WARNING",
                                      "The receiver did not start the presentation."},
                              KeyOnly{"PanelForm", "RECEIVER_NOT_PAUSED_WARNING",
                                      "The receiver did not pause the presentation; the screen is still being shown."},
                              KeyOnly{"AdminControlPanel", "RECEIVER_NOT_RESUMED_WARNING",
                                      "The receiver did not resume the presentation; it is still paused."},
                              KeyOnly{"PanelForm", "RECEIVER_NOT_RESUMED_ENDED_WARNING",
                                      "The receiver did not resume the presentation; the presentation has been "
                                      "stopped."},
                              KeyOnly{"AdminControlPanel", "RECEIVER_NOT_STOPPED_WARNING",
                                      "The receiver did not stop the presentation; the presentation has been "
                                      "stopped here."},
                              KeyOnly{"PanelForm", "ANNOTATOR_NOT_INSTALLED", "Annotator not installed: no program at"},
                              KeyOnly{"AdminControlPanel", "ANNOTATOR_NOT_INSTALLED",
                                      "Annotator not installed: no program at"},
                              KeyOnly{"PanelForm", "NO_WEB_BROWSER_WARNING",
                                      "No web browser could be opened. Open this address in a browser by hand:"},
                              KeyOnly{"AdminControlPanel", "NO_WEB_BROWSER_WARNING",
                                      "No web browser could be opened. Open this address in a browser by hand:"}}) {
    EXPECT_EQ(english.stringForAttribute(text.key, text.section, ""), text.english) << text.key;
    const std::string translated = german.stringForAttribute(text.key, text.section, "");
    // Both checks are needed: an empty text also differs from the English one, and an English text
    // copied into the German file is not empty.
    EXPECT_FALSE(translated.empty()) << text.key;
    EXPECT_NE(translated, text.english) << text.key;
  }
}

// The sections and keys of a language file, from its XML text.
std::map<std::string, std::set<std::string>> LanguageKeys(const FunConfigReader& language) {
  // Sections and keys are kept in sorted containers, which the set difference in the test below
  // depends on.
  std::map<std::string, std::set<std::string>> keys;
  const std::optional<std::string> xml = language.XMLContent();
  // The function returns a value and cannot use a fatal assertion, so it records the failure and
  // gives back an empty map, which then fails the caller's minimum number of sections.
  EXPECT_TRUE(xml.has_value());
  if (!xml) return keys;
  QXmlStreamReader reader(QByteArray::fromStdString(*xml));
  // Sections are the elements directly under the root, and keys are their attributes. For a root
  // holding one empty PanelForm element the depth goes 1, 2, 1, 0, since the reader reports an
  // empty element as a start and an end; PanelForm is recorded at 2.
  int depth = 0;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      // The count is raised before this test, so skipped elements still balance their end tags.
      if (depth != 2) continue;
      // Indexing creates the entry even when the element has no attributes, so an empty section
      // still takes part in the comparison. A section that occurs twice has its keys merged.
      std::set<std::string>& section = keys[reader.name().toString().toStdString()];
      for (const QXmlStreamAttribute& attribute : reader.attributes()) {
        section.insert(attribute.name().toString().toStdString());
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  // Malformed XML also makes atEnd true, so the loop ends normally and the error has to be asked
  // for afterwards; otherwise a file cut short would look like one with fewer keys.
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  return keys;
}

// German has a text for every key English has, and no key English lacks; the
// address label says what the windows' own default says.
TEST(ShippedSkinTest, GermanAndEnglishHaveTheSameKeys) {
  const std::map<std::string, std::set<std::string>> english = LanguageKeys(Open("Language/English.dat"));
  const std::map<std::string, std::set<std::string>> german = LanguageKeys(Open("Language/German.dat"));
  // With empty or barely filled maps the loops below would have little or nothing to compare and
  // could pass; nine sections is the least accepted.
  ASSERT_GE(english.size(), 9u);
  for (const auto& [section, keys] : english) {
    // Fatal because at() throws for a section that is absent.
    ASSERT_EQ(german.count(section), 1u) << section;
    std::vector<std::string> missing;
    // Leaves the English keys that German lacks: with A, B and C in English and A and C in German,
    // the result is B. The message can then name a key instead of printing two long sets.
    std::set_difference(keys.begin(), keys.end(), german.at(section).begin(), german.at(section).end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << section << " lacks " << missing.size() << " keys, the first "
                                 << (missing.empty() ? "" : missing.front());
  }
  // The opposite direction: a section or a key that exists only in German fails here.
  for (const auto& [section, keys] : german) {
    ASSERT_EQ(english.count(section), 1u) << section;
    EXPECT_EQ(keys, english.at(section)) << section;
  }
  // The maps above hold key names without their texts, so the file is opened again to read a
  // value.
  const FunConfigReader englishTexts = Open("Language/English.dat");
  EXPECT_EQ(englishTexts.stringForAttribute("CONNECT_BY_IP", "DiscoveryForm", ""), "Connect by IP Address:");
}

// The image buttons' tool tips: every key the windows ask for has an English and
// a German text in the window's section.
TEST(ShippedSkinTest, EveryToolTipHasAnEnglishAndAGermanText) {
  const FunConfigReader english = Open("Language/English.dat");
  const FunConfigReader german = Open("Language/German.dat");
  // Tips that both control panels use. The list is copied into each panel's entry below, so a key
  // added to one entry does not appear in the other.
  const std::vector<const char*> panels = {"TIP_PLAY", "TIP_PAUSE", "TIP_STOP", "TIP_ANNOTATOR", "TIP_SETUP",
                                           "TIP_MUTE", "TIP_UNMUTE", "TIP_ABOUT", "TIP_MINIMIZE", "TIP_CLOSE"};
  std::map<std::string, std::vector<const char*>> keys = {
      {"DiscoveryForm",
       {"TIP_ABOUT", "TIP_MINIMIZE", "TIP_CLOSE", "TIP_CLOSE_WINDOW", "TIP_REFRESH", "TIP_DELETE", "TIP_FIND_BY_IP"}},
      {"PanelForm", panels},
      {"AdminControlPanel", panels},
  };
  // These four are asked of the basic panel only, which brings its list to 14 keys; the admin
  // panel gets the refresh tip instead and ends with 11.
  for (const char* key : {"TIP_VOLUME_UP", "TIP_VOLUME_DOWN", "TIP_CONFERENCE", "TIP_CONNECT_STATUS"}) {
    keys["PanelForm"].push_back(key);
  }
  keys["AdminControlPanel"].push_back("TIP_REFRESH");
  for (const auto& [section, names] : keys) {
    for (const char* key : names) {
      EXPECT_FALSE(english.stringForAttribute(key, section, "").empty()) << section << ": " << key;
      EXPECT_FALSE(german.stringForAttribute(key, section, "").empty()) << section << ": " << key;
    }
  }
  // The loop shows only that texts exist. These two fix the wording of one tip in each language.
  EXPECT_EQ(english.stringForAttribute("TIP_SETUP", "PanelForm", ""), "Menu");
  EXPECT_EQ(german.stringForAttribute("TIP_STOP", "PanelForm", ""), "Stopp");
}

}  // namespace shipped_skin_test

// The control panels' windows, layout, texts and switches: the window definitions
// alone, a fixture skin that exercises every rule of the layout pass, the skin the
// build ships, the feature-set switches and their two posts, the text passes in
// English and German, and the panels as the screen shows them: the basic panel
// idle, running and idle again, the admin panel idle.
#include "ui/ControlPanelTables.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSlider>
#include <QString>
#include <QTableView>
#include <QVariantMap>
#include <QWindow>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/NotificationTranslatorApple.h"
#include "core/NotificationManager.h"
#include "core/RunLoopWaitUntil.h"
#include "platform/InputInjector.h"
#include "platform/ResourceFolder.h"
#include "support/app/FakeShellAlerts.h"
#include "support/ui/ScreenProbe.h"
#include "ui/AdminControlPanel.h"
#include "ui/BasicPanel.h"
#include "ui/BasicSceneController.h"
#include "ui/CustomShapeButton.h"
#include "ui/PanelSceneController.h"
#include "ui/PanelSwitches.h"
#include "ui/SkinTestRig.h"
#include "ui/SymbolGrid.h"
#include "ui/XcbTestApp.h"

namespace control_panel_dress_test {

using apptest::FakeShellAlerts;
using uitest::kWaitSeconds;

// QImage leaves its pixels uninitialised, so the fill is what gives every pixel a defined value.
// With one flat colour, a test can read pixel (0, 0) and know which file the image came from.
QImage Plain(QColor colour, QSize size = QSize(8, 8)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// Holds one basic and one admin panel, neither of them laid out: each test calls the layout or
// text pass itself, after it has written the files that pass should read. The fixtures below
// extend this SetUp and call it first, so they can rely on both panels being there.
class ControlPanelTablesTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    basic_ = std::make_unique<BasicPanel>();
    admin_ = std::make_unique<AdminControlPanel>();
  }
  void TearDown() override {
    // The panels are destroyed before the rig's own teardown, so no widget of this fixture is
    // still alive while the rig cleans up.
    basic_.reset();
    admin_.reset();
    SkinTestRig::TearDown();
  }

  std::unique_ptr<BasicPanel> basic_;
  std::unique_ptr<AdminControlPanel> admin_;
};

// Every control and menu item carries its outlet name, and submenu items hide
// their submenus.
TEST_F(ControlPanelTablesTest, ControlsAndMenuItemsAreFoundByOutletName) {
  // The casts give both elements the same type, which the braced list needs because the two
  // pointers have different classes.
  for (ControlPanelWindow* panel : {static_cast<ControlPanelWindow*>(basic_.get()),
                                    static_cast<ControlPanelWindow*>(admin_.get())}) {
    for (const char* outlet : {"imMute", "imStop", "imPlay", "imAnnotator", "imSetup", "imAbout", "imMin",
                               "imClose", "imLogo", "lbLoginCode", "VolumeSlider", "AttendeeList"}) {
      EXPECT_NE(panel->findChild<QWidget*>(QLatin1String(outlet)), nullptr) << outlet;
    }
    // Each item can be reached by an accessor and by its outlet name; the table pairs the two so
    // that the loop below can check they lead to the same QAction.
    const std::vector<std::pair<const char*, QAction*>> items = {
        {"menuCurrentMode", panel->menuCurrentMode()}, {"menuMirrorMain", panel->menuMirrorMain()},
        {"menuExtendMode", panel->menuExtendMode()},   {"menuHDMI", panel->menuHDMI()},
        {"menu1080P_60HZ", panel->menu1080P_60HZ()},   {"menuVGA", panel->menuVGA()},
        {"menu1366X768", panel->menu1366X768()},       {"menu16_9", panel->menu16_9()},
        {"menuResetPwd", panel->menuResetPwd()},       {"menuNimbeo", panel->menuNimbeo()},
        {"menuSoftwareUpdate", panel->menuSoftwareUpdate()}, {"menuExit", panel->menuExit()},
    };
    for (const auto& [outlet, item] : items) {
      // The test has to stop at a null accessor: if the lookup by name returned null as well, the
      // comparison that follows would find two nulls equal and pass.
      ASSERT_NE(item, nullptr) << outlet;
      EXPECT_EQ(panel->MenuItem(QLatin1String(outlet)), item) << outlet;
    }
    // An unknown name gives null, so a caller can test the result instead of having to know the
    // names beforehand.
    EXPECT_EQ(panel->MenuItem(QStringLiteral("menuNoSuchItem")), nullptr);
    for (const char* outlet : {"menuDisplayMode", "menuMirrorMode", "menuStreamMode", "menuHDMI", "menuVGA",
                               "menuAspectRatio", "menuPwdManagement"}) {
      QMenu* sub = panel->Submenu(QLatin1String(outlet));
      ASSERT_NE(sub, nullptr) << outlet;
      // A QMenu is represented in its parent menu by its menuAction, so the item found by name and
      // the submenu found by the same name must meet in that one action.
      EXPECT_EQ(sub->menuAction(), panel->MenuItem(QLatin1String(outlet))) << outlet;
    }
    // menuExit is a plain item. Asking for its submenu gives null even though MenuItem knows the
    // name.
    EXPECT_EQ(panel->Submenu(QStringLiteral("menuExit")), nullptr);
    EXPECT_EQ(panel->mysetupMenu()->objectName(), "mysetupMenu");
  }
  EXPECT_NE(basic_->findChild<QWidget*>("imConference"), nullptr);
  EXPECT_NE(basic_->findChild<QLabel*>("lbPresenterName"), nullptr);
  EXPECT_NE(admin_->findChild<QWidget*>("imRefresh"), nullptr);
  EXPECT_NE(admin_->findChild<QLabel*>("lbJoinerCount"), nullptr);
  // The two accessors of the admin panel must return one and the same widget, not two lists that
  // could drift apart.
  EXPECT_EQ(admin_->AttendeeListView(), admin_->AttendeeList());
}

// The value is used directly as opacity, so 0.5 gives 0.5, while 1.7 and -2.0 end at the nearest
// bound, 1.0 and 0.0. The tolerance is needed because a Qt widget keeps its opacity in steps of
// 1/255: 0.5 comes back as 127/255, about 0.498.
TEST_F(ControlPanelTablesTest, TransparencyIsTheWindowsOpacityWithinItsRange) {
  for (const auto& [value, expected] : std::vector<std::pair<double, double>>{{0.5, 0.5}, {1.7, 1.0}, {-2.0, 0.0}}) {
    basic_->changeTransparency(value);
    EXPECT_NEAR(basic_->windowOpacity(), expected, 0.01) << value;
  }
}

// No skin file: the window definitions' frames (the skin's defaults), no images,
// no alert.
TEST_F(ControlPanelTablesTest, WithoutASkinFileThePanelsKeepTheirWindowDefinitions) {
  InitBasicPanelLayout(basic_.get());
  const AdminPanelLayout admin = InitAdminPanelLayout(admin_.get(), 1);
  EXPECT_EQ(Errors(), 0u);
  EXPECT_EQ(basic_->size(), QSize(350, 80));
  EXPECT_EQ(admin_->size(), QSize(640, 480));
  EXPECT_EQ(basic_->imPlay()->geometry(), QRect(13, 11, 58, 58));
  EXPECT_EQ(basic_->AttendeeList()->geometry(), QRect(120, 0, 125, 20));
  EXPECT_EQ(admin_->imRefresh()->geometry(), QRect(213, 368, 24, 24));
  // These checks use isHidden, not isVisible: the panel itself is not shown here, and isVisible is
  // false for every child of a window that is not shown. isHidden reports the control's own state.
  EXPECT_TRUE(basic_->imConnectStatus()->isHidden());
  EXPECT_TRUE(basic_->lbLoginCode()->isHidden());
  EXPECT_FALSE(basic_->imPlay()->isHidden());
  // Scheme 1 was passed in above, the one that can show this button, yet it stays hidden because
  // no skin section makes it visible.
  EXPECT_TRUE(admin_->imRefresh()->isHidden());
  EXPECT_TRUE(basic_->imPlay()->image().isNull());
  EXPECT_TRUE(basic_->backgroundImage().isNull());
  EXPECT_EQ(admin.MenuConferenceModeHeader, "Conference Mode");
  EXPECT_FALSE(admin.JoinerCountType);
  EXPECT_EQ(admin_->lbLoginCode()->text(), "1234");
}

TEST_F(ControlPanelTablesTest, AMalformedSkinIsReportedOnceAndChangesNothing) {
  // The Play tag is never closed, so the file exists but cannot be parsed. The root element is
  // written out in this text, while the texts given to WritePacked leave it out.
  WriteRaw("UI/Default/Positions.dat", "<qvfunconfig><Play Left=\"1\"</qvfunconfig>");
  InitBasicPanelLayout(basic_.get());
  EXPECT_EQ(Errors(), 1u);
  // The broken tag asks for Left 1. The x of 13 shows that nothing from the unparsed file reached
  // the button.
  EXPECT_EQ(basic_->imPlay()->geometry(), QRect(13, 11, 58, 58));
}

// A fixture skin with images for every look.
class FixtureSkinTest : public ControlPanelTablesTest {
 protected:
  // Adds drawings but no Positions.dat; each test writes its own before it calls the layout. The
  // images are in place first because the layout loads them while it runs.
  void SetUp() override {
    ControlPanelTablesTest::SetUp();
    // Every file has a colour of its own, some only one step apart, as the three setup looks with
    // blue 9, 10 and 11. A wrong file in a look therefore shows up as a wrong colour.
    const std::vector<std::pair<std::string, QColor>> art = {
        {"UI/Default/Background.png", QColor(10, 20, 30)},
        {"UI/Default/AdminPanel/Background.png", QColor(11, 21, 31)},
        {"UI/Default/Playback/Play.png", QColor(0, 200, 0)},
        {"UI/Default/Playback/Play_P.png", QColor(0, 100, 0)},
        {"UI/Default/Playback/Play_O.png", QColor(0, 250, 0)},
        {"UI/Default/Playback/Stop_D.png", QColor(90, 90, 90)},
        {"UI/Default/Playback/Volume.png", QColor(1, 2, 3)},
        {"UI/Default/Playback/Volume_O.png", QColor(4, 5, 6)},
        {"UI/Default/Buttons/setup.png", QColor(7, 8, 9)},
        {"UI/Default/Buttons/setup_p.png", QColor(7, 8, 10)},
        {"UI/Default/Buttons/setup_o.png", QColor(7, 8, 11)},
        {"UI/Default/AdminPanel/Playback/Volume.png", QColor(12, 13, 14)},
        {"UI/Default/AdminPanel/Playback/Mute.png", QColor(15, 16, 17)},
        {"UI/Default/AdminPanel/Buttons/refresh.png", QColor(18, 19, 20)},
        {"UI/Default/AdminPanel/ICON_T_3.png", QColor(21, 22, 23)},
    };
    for (const auto& [path, colour] : art) WriteImage(path, Plain(colour));
  }
};

TEST_F(FixtureSkinTest, HiddenControlsAreStillPlacedAndDressed) {
  // The sections differ on purpose: Play is hidden but has a full frame, Setup is visible without
  // a frame, and mute has no section at all, so one layout call covers a given, a partial and a
  // missing section.
  WritePacked("UI/Default/Positions.dat",
              "<Background Width=\"360\" Height=\"90\"/>"
              "<Play Visible=\"false\" Left=\"5\" Top=\"6\" Width=\"50\" Height=\"51\"/>"
              "<Stop Visible=\"true\" Left=\"60\" Top=\"7\" Width=\"30\" Height=\"31\"/>"
              "<Setup Visible=\"true\"/>"
              "<Conference Visible=\"true\" Left=\"120\" Top=\"20\" Width=\"40\" Height=\"39\"/>"
              "<ConnectStatus Visible=\"true\" Left=\"270\" Top=\"0\" Width=\"80\" Height=\"80\"/>");
  InitBasicPanelLayout(basic_.get());
  ASSERT_EQ(Errors(), 0u);
  // The window takes its size from the Background section, 360 by 90, in place of the default 350
  // by 80.
  EXPECT_EQ(basic_->size(), QSize(360, 90));
  EXPECT_EQ(basic_->backgroundImage().pixelColor(0, 0), QColor(10, 20, 30));

  CustomShapeButton* play = basic_->imPlay();
  EXPECT_TRUE(play->isHidden());
  EXPECT_EQ(play->geometry(), QRect(5, 6, 50, 51));
  // The three looks come from three files: the plain name is the normal image, the one ending in
  // _P the pressed look and the one ending in _O the hover look. They are loaded even though the
  // button is hidden, so it is ready if it is shown later.
  EXPECT_EQ(play->image().pixelColor(0, 0), QColor(0, 200, 0));
  EXPECT_EQ(play->alternateImage().pixelColor(0, 0), QColor(0, 100, 0));
  EXPECT_EQ(play->hoverimage().pixelColor(0, 0), QColor(0, 250, 0));
  EXPECT_FALSE(play->isAlphaTest());

  EXPECT_FALSE(basic_->imStop()->isHidden());
  EXPECT_EQ(basic_->imStop()->geometry(), QRect(60, 7, 30, 31));
  // The stop button starts with the drawing ending in _D, its idle look, since nothing is running
  // right after the layout.
  EXPECT_EQ(basic_->imStop()->image().pixelColor(0, 0), QColor(90, 90, 90));
  // A section without a frame takes the defaults; lower-case looks.
  EXPECT_EQ(basic_->imSetup()->geometry(), QRect(169, 21, 40, 39));
  EXPECT_EQ(basic_->imSetup()->alternateImage().pixelColor(0, 0), QColor(7, 8, 10));
  EXPECT_EQ(basic_->imSetup()->hoverimage().pixelColor(0, 0), QColor(7, 8, 11));
  // The mute button has no pressed look.
  EXPECT_EQ(basic_->imMute()->image().pixelColor(0, 0), QColor(1, 2, 3));
  EXPECT_TRUE(basic_->imMute()->alternateImage().isNull());
  EXPECT_EQ(basic_->imMute()->hoverimage().pixelColor(0, 0), QColor(4, 5, 6));
  // Shown conference button is enabled; the connection logo keeps its alpha test.
  EXPECT_FALSE(basic_->imConference()->isHidden());
  EXPECT_TRUE(basic_->imConference()->isEnabled());
  // The connection logo is hidden by default, so it is the Visible attribute of its section that
  // shows it here.
  EXPECT_FALSE(basic_->imConnectStatus()->isHidden());
  EXPECT_TRUE(basic_->imConnectStatus()->isAlphaTest());
}

TEST_F(FixtureSkinTest, AHiddenConferenceButtonIsDisabled) {
  // The button is enabled beforehand so that the disabled state checked below must come from the
  // layout and cannot be a leftover of the starting state.
  basic_->imConference()->setEnabled(true);
  WritePacked("UI/Default/Positions.dat", "<Conference Visible=\"false\"/>");
  InitBasicPanelLayout(basic_.get());
  EXPECT_TRUE(basic_->imConference()->isHidden());
  EXPECT_FALSE(basic_->imConference()->isEnabled());
}

// The attendee list's Top is the login code's, whatever its own section says.
TEST_F(FixtureSkinTest, TheAttendeeListTakesItsTopFromTheLoginCode) {
  struct Case {
    const char* skin;
    QRect frame;
  };
  // In the second case the list takes left 7, width 90 and height 22 from its own section, but 33
  // from LoginCode instead of its own 50. In the third there is no LoginCode section, so the top
  // is that section's default 0 and the 50 is again ignored.
  const Case cases[] = {
      {"<LoginCode Top=\"33\"/>", QRect(120, 33, 125, 20)},
      {"<LoginCode Top=\"33\"/><Drop Left=\"7\" Top=\"50\" Width=\"90\" Height=\"22\"/>", QRect(7, 33, 90, 22)},
      {"<Drop Top=\"50\"/>", QRect(120, 0, 125, 20)},
      {"<Other/>", QRect(120, 0, 125, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skin);
    // A fresh panel for each case keeps the frame set by one skin from being mistaken for the
    // result of the next.
    BasicPanel panel;
    // This frame differs from each expected one, so a layout that left the list alone would fail,
    // also in the case whose skin has no section for it.
    panel.AttendeeList()->setGeometry(1, 2, 3, 4);
    WritePacked("UI/Default/Positions.dat", c.skin);
    InitBasicPanelLayout(&panel);
    EXPECT_EQ(panel.AttendeeList()->geometry(), c.frame);
  }
}

TEST_F(FixtureSkinTest, TheLoginCodeLabelAlwaysTakesColourAndSystemFontSize) {
  // Only the green channel is given. The missing ones count as 255, which makes the expected
  // colour (255, 10, 255). There is no font size either, so the 26 pixels below are the default.
  WritePacked("UI/Default/Positions.dat",
              "<LoginCode Visible=\"true\" TextColor_Green=\"10\" TextAlignment=\"Left\"/>");
  InitBasicPanelLayout(basic_.get());
  QLabel* code = basic_->lbLoginCode();
  EXPECT_FALSE(code->isHidden());
  EXPECT_EQ(code->palette().color(QPalette::WindowText), QColor(255, 10, 255, 255));
  EXPECT_EQ(code->font().pixelSize(), 26);
  EXPECT_FALSE(code->font().bold());
  // Alignment is a set of flags that can hold a vertical part too, so the left flag is masked out
  // instead of comparing the whole value.
  EXPECT_TRUE(code->alignment() & Qt::AlignLeft);
}

TEST_F(FixtureSkinTest, AdminLabelsTakeABoldFontOnlyForANonZeroSize) {
  // The two labels split the rules between them: the first has a size of 0 and a red channel, so
  // its colour changes and its font does not; the second has a size of 18 and no colour, so its
  // font changes and its colour does not.
  WritePacked("UI/Default/Positions.dat",
              "<AdminPanel_UserListLabel FontSize=\"0\" TextColor_Red=\"5\"/>"
              "<AdminPanel_ConferenceModeLabel FontSize=\"18\"/>"
              "<AdminPanel_JoinerCount Type=\"true\"/>");
  // The font and colour are copied before the layout runs, because afterwards there would be no
  // untouched value left to compare with.
  const QFont before = admin_->lbUserList()->font();
  const QColor colourBefore = admin_->lbConferenceModeLabel()->palette().color(QPalette::WindowText);
  const AdminPanelLayout layout = InitAdminPanelLayout(admin_.get(), 0);
  EXPECT_EQ(admin_->lbUserList()->font(), before);
  EXPECT_EQ(admin_->lbUserList()->palette().color(QPalette::WindowText), QColor(5, 255, 255, 255));
  EXPECT_EQ(admin_->lbConferenceModeLabel()->font().pixelSize(), 18);
  EXPECT_TRUE(admin_->lbConferenceModeLabel()->font().bold());
  // Colour only with "TextColor_Red".
  EXPECT_EQ(admin_->lbConferenceModeLabel()->palette().color(QPalette::WindowText), colourBefore);
  // The login code's default size.
  EXPECT_EQ(admin_->lbLoginCode()->font().pixelSize(), 50);
  EXPECT_TRUE(admin_->lbLoginCode()->font().bold());
  // The joiner count's Type is not a property of a widget. It reaches the caller through the
  // returned AdminPanelLayout, as the conference mode header does.
  EXPECT_TRUE(layout.JoinerCountType);
  // The mute button's pressed look is the mute image; the preview fills its frame.
  EXPECT_EQ(admin_->imMute()->alternateImage().pixelColor(0, 0), QColor(15, 16, 17));
  ASSERT_FALSE(admin_->imJoinerPreview()->pixmap().isNull());
  // The drawing is 8 by 8, so a pixmap of 475 by 295 means it was stretched to the frame without
  // keeping its proportions.
  EXPECT_EQ(admin_->imJoinerPreview()->pixmap().size(), QSize(475, 295));
  EXPECT_EQ(admin_->backgroundImage().pixelColor(0, 0), QColor(11, 21, 31));
}

// The refresh button serves only the refresh-on-demand scheme, and starts disabled.
TEST_F(FixtureSkinTest, TheRefreshButtonShowsOnlyForSchemeOneAndAVisibleSection) {
  struct Case {
    int scheme;
    const char* visible;
    bool shown;
  };
  // Both conditions must hold: scheme 1 with a hidden section stays hidden, and a visible section
  // does not help with scheme 0 or 2.
  const Case cases[] = {{0, "true", false}, {1, "true", true}, {1, "false", false}, {2, "true", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scheme << " " << c.visible);
    AdminControlPanel panel;
    // Enabled first, so that the check for a disabled button proves the layout switched it off in
    // each of the cases.
    panel.imRefresh()->setEnabled(true);
    WritePacked("UI/Default/Positions.dat", std::string("<AdminPanel_PreviewRefresh Visible=\"") + c.visible +
                                                "\" Left=\"1\" Top=\"2\" Width=\"24\" Height=\"24\"/>");
    InitAdminPanelLayout(&panel, c.scheme);
    EXPECT_EQ(!panel.imRefresh()->isHidden(), c.shown);
    EXPECT_FALSE(panel.imRefresh()->isEnabled());
    // Frame and image are checked in every case, because the scheme decides whether the button is
    // shown, not whether it is placed and given its drawing.
    EXPECT_EQ(panel.imRefresh()->geometry(), QRect(1, 2, 24, 24));
    EXPECT_EQ(panel.imRefresh()->image().pixelColor(0, 0), QColor(18, 19, 20));
  }
}

// The conference items take the skin's titles, then the text pass replaces them.
TEST_F(FixtureSkinTest, ConferenceTitlesComeFromTheSkinUntilTheTextPass) {
  // The three titles are used differently: the basic panel takes EnableTitle and DisableTitle for
  // its items, while Title becomes the header the admin layout returns.
  WritePacked("UI/Default/Positions.dat",
              "<MenuConferenceMode EnableTitle=\"Start meeting\" DisableTitle=\"End meeting\" Title=\"Meeting\"/>");
  InitBasicPanelLayout(basic_.get());
  const AdminPanelLayout admin = InitAdminPanelLayout(admin_.get(), 0);
  EXPECT_EQ(basic_->menuEnableConfCtrl()->text(), "Start meeting");
  EXPECT_EQ(basic_->menuDisableConfCtrl()->text(), "End meeting");
  EXPECT_EQ(admin.MenuConferenceModeHeader, "Meeting");
  // The admin panel's items do not take EnableTitle or DisableTitle. They read as "Enable" or
  // "Disable" followed by Title, here "Meeting".
  EXPECT_EQ(admin_->menuEnableConfCtrl()->text(), "Enable Meeting");
  EXPECT_EQ(admin_->menuDisableConfCtrl()->text(), "Disable Meeting");

  // Both sections are present but name no keys, so the text passes fall back to their built-in
  // English texts, which then overwrite the titles set from the skin.
  WritePacked("UI/Default/FeatureSet.dat", "<PanelForm/><AdminControlPanel/>");
  PanelTexts basicTexts;
  PanelTexts adminTexts;
  ResetBasicPanelLanguage(basic_.get(), &basicTexts);
  ResetAdminPanelLanguage(admin_.get(), &adminTexts);
  EXPECT_EQ(basic_->menuEnableConfCtrl()->text(), "Enable Conference Mode");
  EXPECT_EQ(admin_->menuDisableConfCtrl()->text(), "Disable Conference Mode");
}

// The switches: the file's values, extend mode only with a virtual display, the
// refresh scheme only for the admin panel; the two posts follow a read file.
class PanelSwitchesTest : public ControlPanelTablesTest {
 protected:
  void SetUp() override {
    ControlPanelTablesTest::SetUp();
    for (const char* name : {"QV_Desktop_Auto_Adjust", "QV_Desktop_Config_Cursor_Blending"}) {
      // The observer captures this and the name by value; the name points to a string literal, so
      // it stays valid for as long as the observer exists. The returned handle is kept together
      // with its name because removal needs both.
      handles_.emplace_back(name, translator_.AddNotification(name, [this, name](const QVariantMap& data) {
        posts_.emplace_back(QString::fromLatin1(name), data.value("VALUE"));
      }));
    }
  }
  void TearDown() override {
    // The observers write to posts_ through the captured this, so they are removed while the
    // fixture is still whole.
    for (const auto& [name, handle] : handles_) translator_.RemoveNotification(name, handle);
    ControlPanelTablesTest::TearDown();
  }

  // Must be declared before translator_, which is given its address: members are built in order of
  // declaration and destroyed in reverse, so the manager is there for the translator's whole life.
  NotificationManager manager_;
  NotificationTranslatorApple translator_{&manager_};
  std::vector<std::pair<QString, void*>> handles_;
  // The posts in the order they arrive, name and value. The tests rely on that order when they
  // compare by index.
  std::vector<std::pair<QString, QVariant>> posts_;
};

// Everything is on in this file, so a switch that still comes back off was forced off by the
// reading code and not by the file.
constexpr char kAllOn[] =
    "<Functions ExtendMode=\"1\" ZoomIn=\"1\" Resolution=\"1\" WebPage=\"1\" StreamModeSwitch=\"1\""
    " AspectRatio=\"1\" DisplayFPS=\"1\" Advance=\"1\" ConferenceControl=\"1\" AdminPreviewRefreshScheme=\"1\""
    " MirrorExtend=\"1\" SoftwareUpdate=\"1\" Nimbeo=\"1\"/>";

TEST_F(PanelSwitchesTest, EverySwitchIsReadAndExtendModeNeedsAVirtualDisplay) {
  WritePacked("UI/Default/FeatureSet.dat", kAllOn);
  struct Case {
    bool admin;
    bool virtualDisplay;
  };
  // All four combinations run against the same file. For the basic panel without a virtual
  // display, extend mode comes back false and the refresh scheme 0, although the file says 1 for
  // both.
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.admin << c.virtualDisplay);
    // Starts as kAbsent so that kRead in the check below must have been written by the call.
    PanelSwitchesSource source = PanelSwitchesSource::kAbsent;
    const PanelSwitches s = ReadPanelSwitches(c.admin, c.virtualDisplay, {}, &source);
    EXPECT_EQ(source, PanelSwitchesSource::kRead);
    EXPECT_EQ(s.isAllowExtendMode, c.virtualDisplay);
    EXPECT_EQ(s.AdminPreviewRefreshScheme, c.admin ? 1 : 0);
    for (bool flag : {s.isAllowZoomIn, s.isAllowSetResolution, s.isWebPageSetup, s.isAllowStreamModeSwitch,
                      s.isAllowAspectRatio, s.isAllowDisplayFPS, s.isAllowAdvanceSettings, s.isAllowConfCtrl,
                      s.isAllowMirrorExtend, s.isAllowMenuCheckUpdate, s.isAllowNimbeo}) {
      EXPECT_TRUE(flag);
    }
  }
  // A parsed file without a switch clears it.
  WritePacked("UI/Default/FeatureSet.dat", "<Functions ZoomIn=\"1\"/>");
  // These values play the part of the switches in force before the read. The file does not mention
  // either of them, so if the read merged instead of replacing, Nimbeo would stay true and the
  // scheme would stay 1.
  PanelSwitches on;
  on.isAllowNimbeo = true;
  on.AdminPreviewRefreshScheme = 1;
  const PanelSwitches s = ReadPanelSwitches(true, true, on);
  EXPECT_TRUE(s.isAllowZoomIn);
  EXPECT_FALSE(s.isAllowNimbeo);
  EXPECT_EQ(s.AdminPreviewRefreshScheme, 0);
}

TEST_F(PanelSwitchesTest, TheConfigurationIsPostedAfterAReadFileEvenAMalformedOne) {
  AppSetting* setting = AppSetting::defaultSetting();
  // Both values are set explicitly because defaultSetting hands out an object that other code can
  // reach too, so its present state is not something to rely on.
  setting->setAutoAdj(true);
  setting->setRemoteCursorEnable(true);
  PanelSwitches current;
  current.isAllowZoomIn = true;
  // Auto adjust is posted as it is set, but cursor blending is the opposite of the remote cursor
  // setting: the cursor enabled above gives a posted false. The order of the two posts is part of
  // the expectation.
  const std::vector<std::pair<QString, QVariant>> expected = {
      {"QV_Desktop_Auto_Adjust", QVariant(true)}, {"QV_Desktop_Config_Cursor_Blending", QVariant(false)}};

  // Absent: nothing read, nothing posted.
  EXPECT_EQ(ReadPanelFeatureSet(false, true, current, *setting, &translator_), current);
  EXPECT_TRUE(posts_.empty());

  // The Functions tag is not closed, so its ZoomIn of 0 must not take effect and the current
  // switches come back unchanged. The error is reported, yet the two posts still go out, because a
  // file was found.
  WriteRaw("UI/Default/FeatureSet.dat", "<qvfunconfig><Functions ZoomIn=\"0\"</qvfunconfig>");
  EXPECT_EQ(ReadPanelFeatureSet(false, true, current, *setting, &translator_), current);
  EXPECT_EQ(Errors(), 1u);
  // Stops the test here if the count is wrong, since the lines below index into posts_.
  ASSERT_EQ(posts_.size(), 2u);
  EXPECT_EQ(posts_[0].first, expected[0].first);
  EXPECT_EQ(posts_[0].second.toBool(), true);
  EXPECT_EQ(posts_[1].first, expected[1].first);
  EXPECT_EQ(posts_[1].second.toBool(), false);

  // posts_ keeps growing over the test, so the earlier pair is dropped before the next read is
  // counted.
  posts_.clear();
  // Both settings are turned round, which makes the expected posts false and then true. Posts with
  // fixed values, or values kept from the first read, would fail here.
  setting->setAutoAdj(false);
  setting->setRemoteCursorEnable(false);
  WritePacked("UI/Default/FeatureSet.dat", "<Functions ZoomIn=\"0\"/>");
  // The same ZoomIn of 0 as in the malformed file, this time in one that parses, so now it does
  // clear the switch.
  EXPECT_FALSE(ReadPanelFeatureSet(false, true, current, *setting, &translator_).isAllowZoomIn);
  ASSERT_EQ(posts_.size(), 2u);
  EXPECT_EQ(posts_[0].second.toBool(), false);
  EXPECT_EQ(posts_[1].second.toBool(), true);
}

// The text passes: defaults without texts, the language file's texts through the
// feature-set keys, and the kept alert texts.
class PanelTextsTest : public ControlPanelTablesTest {
 protected:
  void SetUp() override {
    ControlPanelTablesTest::SetUp();
    // Links language names to codes. The name is also the name of the text file, so the code "de"
    // leads through German to Language/German.dat.
    WritePacked("Language/Lang.dat", "<Language English=\"en\" German=\"de\"/>");
    // Texts are found in two steps: the feature set gives the key, and the language file gives the
    // text for that key. For the basic panel MENUITEM_EXIT leads to EXIT and on to "Leave"; for
    // the admin panel the same entry leads to QUIT and "Quit now".
    WritePacked("UI/Default/FeatureSet.dat",
                "<PanelForm MENUITEM_EXIT=\"EXIT\" WARNING=\"WARNING\" MENUITEM_SETTING=\"SETTING\"/>"
                "<AdminControlPanel MENUITEM_EXIT=\"QUIT\" LABEL_USERLIST=\"USERLIST\"/>");
    WritePacked("Language/English.dat",
                "<PanelForm EXIT=\"Leave\" WARNING=\"Careful\" SETTING=\"Setup\"/>"
                "<AdminControlPanel QUIT=\"Quit now\" USERLIST=\"People\"/>");
    // The line break is written as a character reference because an XML parser turns a literal
    // line break inside an attribute into a space.
    WritePacked("Language/German.dat",
                "<PanelForm EXIT=\"Beenden\" KOVCERROR_PRESENTER_EXIST_WARNING=\"-Belegt!&#10;Bitte warten....\"/>"
                "<AdminControlPanel USERLIST=\"Teilnehmer\"/>");
  }
};

TEST_F(PanelTextsTest, EnglishTextsGoToMenusLabelsAndKeptTexts) {
  // The language has to be set before the passes run, since they are not told it as an argument.
  SetLanguageDefault("en");
  PanelTexts basic;
  PanelTexts admin;
  ResetBasicPanelLanguage(basic_.get(), &basic);
  ResetAdminPanelLanguage(admin_.get(), &admin);
  EXPECT_EQ(basic_->menuExit()->text(), "Leave");
  EXPECT_EQ(basic_->mysetupMenu()->title(), "Setup");
  EXPECT_EQ(basic.Warning, "Careful");
  EXPECT_EQ(admin_->menuExit()->text(), "Quit now");
  EXPECT_EQ(admin_->lbUserList()->text(), "People");
  // The admin section has no WARNING entry. The basic panel's "Careful" is not borrowed; each
  // panel looks in its own section and then takes the default.
  EXPECT_EQ(admin.Warning, "Warning");
  // Defaults where neither file has a text.
  EXPECT_EQ(basic_->menuHDMI()->text(), "HDMI Resolution");
  EXPECT_EQ(basic_->menuPanScan()->text(), "Pan Scan 4:3");
  // Error texts are kept by error code, so whoever reports an error can look the text up by the
  // number. Code -8 belongs to the key KOVCERROR_PRESENTER_EXIST_WARNING, as the German test
  // shows.
  EXPECT_EQ(basic.ErrorTexts.at(-8), "-Occupied!\nPlease Wait....");
  EXPECT_EQ(basic.ErrorTexts.at(-3), "-Joiner not exist");
  EXPECT_EQ(basic.ExtendMode, "Extend Mode");
  EXPECT_EQ(admin.JoinerCounts, "Joiners");
  EXPECT_EQ(admin.DisableConferenceModeWarning, "Do you really want to disable conference mode?");
  // A text missing from the language file is an ordinary case answered with a default, so it is
  // not reported as an error.
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(PanelTextsTest, GermanTextsAndTheKeptMenuTitles) {
  SetLanguageDefault("de");
  // Replaces the German file of the fixture with one that also has EXTEND_MODE. The feature set
  // has no entry for that key or for the error text, so both are looked up directly by their own
  // names.
  WritePacked("Language/German.dat",
              "<PanelForm EXIT=\"Beenden\" EXTEND_MODE=\"Erweitert\""
              " KOVCERROR_PRESENTER_EXIST_WARNING=\"-Belegt!&#10;Bitte warten....\"/>"
              "<AdminControlPanel USERLIST=\"Teilnehmer\"/>");
  PanelTexts basic;
  PanelTexts admin;
  ResetBasicPanelLanguage(basic_.get(), &basic);
  ResetAdminPanelLanguage(admin_.get(), &admin);
  EXPECT_EQ(basic_->menuExit()->text(), "Beenden");
  EXPECT_EQ(basic_->menuExtendMode()->text(), "Erweitert");
  // One text serves two places: the menu item shows it now, and the kept copy remains available in
  // PanelTexts after the pass.
  EXPECT_EQ(basic.ExtendMode, "Erweitert");
  EXPECT_EQ(basic.ErrorTexts.at(-8), "-Belegt!\nBitte warten....");
  EXPECT_EQ(admin_->lbUserList()->text(), "Teilnehmer");
  // German lacks the rest: English defaults.
  EXPECT_EQ(basic.Yes, "Yes");
  // The German file has this error text in the basic panel's section only, so the admin panel
  // keeps the English default.
  EXPECT_EQ(admin.ErrorTexts.at(-8), "-Occupied!\nPlease Wait....");
}

// The skin and texts the build ships.
class ShippedPanelTest : public ControlPanelTablesTest {
 protected:
  void SetUp() override {
    ControlPanelTablesTest::SetUp();
    // Done after the base SetUp so that the build's folder is the one in force when the tests run.
    // From here on the layout, text and switch reads take the shipped files.
    SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  }
};

TEST_F(ShippedPanelTest, BothPanelsAreLaidOutAndDressedFromTheShippedSkin) {
  InitBasicPanelLayout(basic_.get());
  const AdminPanelLayout admin = InitAdminPanelLayout(admin_.get(), 0);
  EXPECT_EQ(Errors(), 0u);
  EXPECT_EQ(basic_->size(), QSize(350, 80));
  EXPECT_EQ(admin_->size(), QSize(640, 480));
  EXPECT_FALSE(basic_->backgroundImage().isNull());
  EXPECT_FALSE(admin_->backgroundImage().isNull());
  for (ControlPanelWindow* panel : {static_cast<ControlPanelWindow*>(basic_.get()),
                                    static_cast<ControlPanelWindow*>(admin_.get())}) {
    // The panel's own area in its own coordinates, the same system as the geometry of its direct
    // children, so contains() tells whether a button sticks out of the window.
    const QRect inside(QPoint(0, 0), panel->size());
    for (CustomShapeButton* button : {panel->imPlay(), panel->imStop(), panel->imMute(), panel->imAnnotator(),
                                      panel->imSetup(), panel->imAbout(), panel->imMin(), panel->imClose()}) {
      SCOPED_TRACE(button->objectName().toStdString());
      EXPECT_FALSE(button->isHidden());
      EXPECT_TRUE(inside.contains(button->geometry()));
      ASSERT_FALSE(button->image().isNull());
      // The drawings have exactly the size of their frames, so nothing is scaled. The screen tests
      // below build on this when they compare a pixel of a file with the same spot on a button.
      EXPECT_EQ(button->image().size(), button->size());
      EXPECT_FALSE(button->hoverimage().isNull());
    }
    EXPECT_FALSE(panel->lbLoginCode()->isHidden());
  }
  // The playback looks the scenes switch to are there too.
  EXPECT_EQ(basic_->imStop()->image().pixelColor(20, 3).red(), basic_->imStop()->image().pixelColor(20, 3).green())
      << "the idle stop button is greyed";
  EXPECT_TRUE(basic_->imConnectStatus()->isHidden());
  EXPECT_TRUE(admin_->imRefresh()->isHidden());
  // The shipped skin follows the rule that the attendee list takes its top from the login code.
  EXPECT_EQ(basic_->AttendeeList()->y(), basic_->lbLoginCode()->y());
  EXPECT_EQ(admin.MenuConferenceModeHeader, "Conference Mode");
  EXPECT_EQ(admin_->imJoinerPreview()->pixmap().size(), admin_->imJoinerPreview()->size());

  // A second admin panel is laid out with scheme 1, because admin_ was laid out with scheme 0 and
  // its refresh button is therefore hidden.
  AdminControlPanel onDemand;
  InitAdminPanelLayout(&onDemand, 1);
  EXPECT_FALSE(onDemand.imRefresh()->isHidden());
  EXPECT_FALSE(onDemand.imRefresh()->image().isNull());
}

TEST_F(ShippedPanelTest, TheShippedTextsAndSwitches) {
  // The same two panels go through both languages, so the German pass also has to replace texts
  // the English pass has already set.
  for (const auto& [language, exit] : std::vector<std::pair<QString, QString>>{{"en", "Exit"}, {"de", "Beenden"}}) {
    SetLanguageDefault(language);
    PanelTexts texts;
    ResetBasicPanelLanguage(basic_.get(), &texts);
    EXPECT_EQ(basic_->menuExit()->text(), exit);
    PanelTexts adminTexts;
    ResetAdminPanelLanguage(admin_.get(), &adminTexts);
    EXPECT_EQ(admin_->menuExit()->text(), exit);
    EXPECT_FALSE(adminTexts.JoinerCounts.isEmpty());
  }
  EXPECT_EQ(Errors(), 0u);
  const PanelSwitches without = ReadPanelSwitches(false, false);
  // This call and the next differ only in the virtual display. The shipped file therefore allows
  // extend mode, and it is the missing display that turns it off here.
  EXPECT_FALSE(without.isAllowExtendMode);
  EXPECT_TRUE(ReadPanelSwitches(false, true).isAllowExtendMode);
  EXPECT_TRUE(without.isAllowConfCtrl);
  // Even for the admin panel the shipped scheme is 0, so with the shipped switches the refresh
  // button stays hidden.
  EXPECT_EQ(ReadPanelSwitches(true, true).AdminPreviewRefreshScheme, 0);
}

// The panels as the screen shows them, dressed from the shipped skin.
class PanelScreenTest : public uitest::XcbTestAppOn<ShippedPanelTest> {
 protected:
  void SetUp() override {
    uitest::XcbTestAppOn<ShippedPanelTest>::SetUp();
    // A skip raised in the base SetUp ends only that function and control comes back here, so this
    // check is needed to keep the rest from running without a usable screen.
    if (IsSkipped()) return;
    injector_ = OpenInputInjector(display().c_str());
    ASSERT_TRUE(injector_ != nullptr && injector_->IsAvailable());
    // Away from the centred windows: no hover look.
    ASSERT_EQ(injector_->MovePointer(0, 0, InputInjector::kMoved), InputOutcome::kDone);
  }

  static QRgb Drawn(const char* relative, QPoint at) {
    // The expected colour is read from the shipped drawing itself, so the tests follow the art
    // when it is redrawn and hold no colour values of their own.
    const QImage art(QStringLiteral(QV_TEST_BUILD_RESOURCE_DIR "/") + QLatin1String(relative));
    EXPECT_FALSE(art.isNull()) << relative;
    // ASSERT cannot be used in a function that returns a value, so a missing file is recorded as a
    // failure and 0 is returned instead of reading from a null image.
    return art.isNull() ? 0 : art.pixel(at);
  }

  // Waits until |region| of |window| (window coordinates) shows mostly |colour|.
  static bool Shows(QWidget* window, const QRect& region, QRgb colour) {
    // The probe reads the real screen, so the region is moved from window to screen coordinates
    // first.
    const QRect global(window->mapToGlobal(region.topLeft()), region.size());
    // Painting reaches the screen some time after the call that caused it, so the region is probed
    // again until it matches or the time runs out. More than nine tenths must have the colour,
    // which leaves room for a few stray pixels.
    return RunLoopWaitUntil(
        false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(global), colour, 8) > 0.9; }, kWaitSeconds);
  }

  static void ShowAndWait(QWidget* window) {
    window->show();
    // A widget gets its window handle when its native window is created, hence the null check, and
    // isExposed tells that the window is showing. A failure here returns from this helper alone;
    // the calling test goes on and fails in its own checks.
    ASSERT_TRUE(RunLoopWaitUntil(
        false, [&] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); },
        kWaitSeconds));
  }

  std::unique_ptr<InputInjector> injector_;
};

// The dressed basic panel as its scene controllers see it, without a panel
// controller: the shipped switches, no presenter (this client's own feature).
class DressedScenePanel final : public ScenePanel {
 public:
  // The panel is borrowed and must outlive this object. The switches are read once, here, so the
  // resource folder has to be set before one is built. The two false arguments mean the basic
  // panel without a virtual display, so extend mode is off.
  explicit DressedScenePanel(BasicPanel* panel) : panel_(panel), switches_(ReadPanelSwitches(false, false)) {}

  BorderlessWindow* SceneWindow() const override { return panel_; }
  QMenu* SceneMenu() const override { return panel_->mysetupMenu(); }
  const PanelSwitches& SceneSwitches() const override { return switches_; }
  OVCJoiner* ScenePresenter() const override { return nullptr; }
  AppSetting* SceneSetting() const override { return AppSetting::defaultSetting(); }
  void OrderOutPreparationWindows() override {}

 private:
  BasicPanel* const panel_;
  const PanelSwitches switches_;
};

// Every image button of both panels takes its tool tip from the shipped language
// file; play's and mute's follow their looks, a disabled annotator keeps its own.
TEST_F(ShippedPanelTest, EveryImageButtonHasItsToolTipInEachLanguage) {
  // The tables below fill these fields by position and all of them are strings, so a field moved
  // or added here without the same change there would compile and shift the expected tips.
  struct Tips {
    QString language;
    QString stop, setup, about, minimise, close, logo, volumeUp, conference, refresh, play, pause, mute, unmute;
  };
  const std::vector<Tips> languages = {
      {"en", "Stop", "Menu", "About", "Minimize", "Exit", "QV presenter", "Volume Up", "Conference", "Refresh", "Play",
       "Pause", "Mute", "Unmute"},
      {"de", "Stopp", "Menü", "Info", "Minimieren", "Beenden", "QV presenter", "Lauter", "Konferenz",
       "Aktualisieren", "Wiedergabe", "Pause", "Ton aus", "Ton ein"},
  };
  for (const Tips& t : languages) {
    SCOPED_TRACE(t.language.toStdString());
    SetLanguageDefault(t.language);
    // New panels for each language, so that a tip left from the previous one cannot pass for a
    // fresh translation.
    BasicPanel basic;
    AdminControlPanel admin;
    // Mute's look before the text pass shows the English default; the pass puts
    // the language's text in its place.
    basic.imMute()->setToolTip(basic.stateTips().Mute);
    PanelTexts texts;
    ResetBasicPanelLanguage(&basic, &texts);
    PanelTexts adminTexts;
    ResetAdminPanelLanguage(&admin, &adminTexts);
    EXPECT_EQ(basic.imMute()->toolTip(), t.mute);
    for (ControlPanelWindow* panel : {static_cast<ControlPanelWindow*>(&basic), static_cast<ControlPanelWindow*>(&admin)}) {
      SCOPED_TRACE(panel->objectName().toStdString());
      EXPECT_EQ(panel->imStop()->toolTip(), t.stop);
      EXPECT_EQ(panel->imSetup()->toolTip(), t.setup);
      EXPECT_EQ(panel->imAbout()->toolTip(), t.about);
      EXPECT_EQ(panel->imMin()->toolTip(), t.minimise);
      EXPECT_EQ(panel->imClose()->toolTip(), t.close);
      EXPECT_EQ(panel->imLogo()->toolTip(), t.logo);
      EXPECT_FALSE(panel->imAnnotator()->toolTip().isEmpty());
      EXPECT_EQ(panel->stateTips().Play, t.play);
      EXPECT_EQ(panel->stateTips().Pause, t.pause);
      EXPECT_EQ(panel->stateTips().Mute, t.mute);
      EXPECT_EQ(panel->stateTips().Unmute, t.unmute);
    }
    EXPECT_EQ(basic.imVolumeUp()->toolTip(), t.volumeUp);
    EXPECT_FALSE(basic.imVolumeDown()->toolTip().isEmpty());
    EXPECT_FALSE(basic.imConnectStatus()->toolTip().isEmpty());
    EXPECT_EQ(basic.imConference()->toolTip(), t.conference);
    EXPECT_EQ(admin.imRefresh()->toolTip(), t.refresh);

    // The looks of the scenes show the kept texts.
    DressedScenePanel scenePanel(&basic);
    // The controller sets the play tip from the texts kept in the panel, so it is brought in after
    // the text pass has filled them.
    BasicSceneController scenes(&scenePanel);
    scenes.Engage();
    // Scene 5 is the state with nothing running, so the button offers to play; scene 2 is the
    // running one, where the same button offers to pause.
    scenes.ChangeScene(5);
    EXPECT_EQ(basic.imPlay()->toolTip(), t.play);
    scenes.ChangeScene(2);
    EXPECT_EQ(basic.imPlay()->toolTip(), t.pause);
  }
  // A disabled annotator keeps the reason its window gave it.
  BasicPanel basic;
  // Disabled and given its tip before the pass, since the pass has to find the button in this
  // state to leave the tip alone.
  basic.imAnnotator()->setEnabled(false);
  basic.imAnnotator()->setToolTip(QStringLiteral("why"));
  PanelTexts texts;
  ResetBasicPanelLanguage(&basic, &texts);
  EXPECT_EQ(basic.imAnnotator()->toolTip(), "why");
  EXPECT_EQ(Errors(), 0u);
}

// A look of the basic panel on the screen: the scenes the panel's scene
// controller applies after the layout (none: the layout's own look), then the
// drawn files the background, the play button and the stop button must show.
struct BasicLookCase {
  // Becomes the last part of the test's name, so it may contain only letters and digits and must
  // be different for each case.
  const char* label;
  // Applied in this order, each on top of the one before. An empty list leaves the look as it is
  // after the layout and Engage.
  std::vector<int> scenes;
  const char* background;
  const char* play;
  const char* stop;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second copy of the
// Test base, which PanelScreenTest already has.
class BasicPanelScreenTest : public PanelScreenTest, public ::testing::WithParamInterface<BasicLookCase> {};

TEST_P(BasicPanelScreenTest, ShowsTheBackgroundPlayAndStopOfItsScene) {
  const BasicLookCase& c = GetParam();
  InitBasicPanelLayout(basic_.get());
  DressedScenePanel scenePanel(basic_.get());
  BasicSceneController scenes(&scenePanel);
  // The controller is engaged after the layout and before the first scene change, the order every
  // test here keeps. The scenes then replace looks that the layout has set.
  scenes.Engage();
  for (int scene : c.scenes) scenes.ChangeScene(scene);
  ShowAndWait(basic_.get());
  // The strip covers x 328 to 341 and y 22 to 45, close to the right edge of the 350 wide panel,
  // where the background is uncovered. It is compared with the pixel in the middle of the drawing,
  // so the background must have one colour at both places.
  EXPECT_TRUE(Shows(basic_.get(), QRect(328, 22, 14, 24), Drawn(c.background, QPoint(175, 40)))) << "background";
  // Strips along the buttons' tops, above their symbols.
  const QRect play = basic_->imPlay()->geometry();
  // The strip covers x 14 to 43 and y 2 to 5 of the button, and the pixel taken from the file,
  // (29, 3), lies within it.
  EXPECT_TRUE(Shows(basic_.get(), QRect(play.topLeft() + QPoint(14, 2), QSize(30, 4)), Drawn(c.play, QPoint(29, 3))))
      << "play";
  const QRect stop = basic_->imStop()->geometry();
  // The same comparison on the smaller button: x 12 to 27 and y 2 to 5, with (20, 3) as the pixel
  // from the file.
  EXPECT_TRUE(Shows(basic_.get(), QRect(stop.topLeft() + QPoint(12, 2), QSize(16, 4)), Drawn(c.stop, QPoint(20, 3))))
      << "stop";
}

// Running must change all three drawings compared with Idle, and RunningThenNone must end with
// exactly those of Idle. The function at the end turns each label into the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Scenes, BasicPanelScreenTest,
    ::testing::Values(
        BasicLookCase{"Idle", {}, "UI/Default/Background.png", "UI/Default/Playback/Play.png",
                      "UI/Default/Playback/Stop_D.png"},
        BasicLookCase{"Running", {2}, "UI/Default/Background_Play.png", "UI/Default/Playback/Pause.png",
                      "UI/Default/Playback/Stop.png"},
        // Back to none: the idle look returns, not the playing one.
        BasicLookCase{"RunningThenNone", {2, 5}, "UI/Default/Background.png", "UI/Default/Playback/Play.png",
                      "UI/Default/Playback/Stop_D.png"}),
    [](const ::testing::TestParamInfo<BasicLookCase>& info) { return std::string(info.param.label); });

// The symbols of a panel's image files, by the names the screen test expects.
std::map<std::string, uitest::SymbolGrid> PanelSymbols(const std::string& folder) {
  // The paths are appended directly to the folder, which therefore has to end in a slash. The same
  // list serves both panels, as each has a full set under its own folder.
  const std::vector<std::pair<const char*, const char*>> files = {
      {"play", "Playback/Play.png"},   {"pause", "Playback/Pause.png"},  {"stop", "Playback/Stop.png"},
      {"speaker", "Playback/Volume.png"}, {"muted", "Playback/Mute.png"}, {"pen", "Buttons/annotator.png"},
      {"gear", "Buttons/setup.png"},   {"info", "Buttons/About.png"},    {"minimise", "Buttons/Min.png"},
      {"close", "Buttons/Exit.png"},
  };
  std::map<std::string, uitest::SymbolGrid> symbols;
  for (const auto& [name, file] : files) {
    const QImage art(QString::fromStdString(std::string(QV_TEST_BUILD_RESOURCE_DIR "/") + folder + file));
    EXPECT_FALSE(art.isNull()) << folder << file;
    // The conversion removes the alpha channel, since what is read back from the screen has no
    // transparency left either.
    symbols[name] = uitest::SymbolGridOf(art.convertToFormat(QImage::Format_RGB32));
  }
  return symbols;
}

// Waits until the screen shows, on each button of |expected|, the symbol named
// there (the nearest of |symbols|); the symbols the screen showed last in |shown|.
bool ShowsSymbols(const std::vector<std::pair<CustomShapeButton*, std::string>>& expected,
                  const std::map<std::string, uitest::SymbolGrid>& symbols, std::vector<std::string>* shown) {
  return RunLoopWaitUntil(
      false,
      [&] {
        // Cleared on every attempt, so the list holds one round of readings. After a time-out it
        // still has the last round, which the tests use to say which button was wrong.
        shown->clear();
        for (const auto& [button, symbol] : expected) {
          const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
          shown->push_back(uitest::NearestSymbol(uitest::SymbolGridOf(uitest::ScreenProbe(global)), symbols));
        }
        // The readings were added in the order of the expected list, so equal positions belong to
        // the same button. One mismatch is enough to keep waiting.
        for (size_t i = 0; i < expected.size(); ++i) {
          if ((*shown)[i] != expected[i].second) return false;
        }
        return true;
      },
      kWaitSeconds);
}

// Each image button of the basic panel shows the symbol of its use where the
// button is: play (pause while running), stop, the speaker, the annotator's pen,
// the menu's gear, about's "i", the minimise bar and the close cross.
TEST_F(PanelScreenTest, EachButtonOfTheBasicPanelShowsItsSymbolWhereItIs) {
  InitBasicPanelLayout(basic_.get());
  DressedScenePanel scenePanel(basic_.get());
  BasicSceneController scenes(&scenePanel);
  scenes.Engage();
  scenes.ChangeScene(5);
  ShowAndWait(basic_.get());
  const std::map<std::string, uitest::SymbolGrid> symbols = PanelSymbols("UI/Default/");
  // The known symbols hold no greyed drawing, so the idle stop button, which shows Stop_D.png, has
  // to come out nearest to the one from Stop.png.
  std::vector<std::pair<CustomShapeButton*, std::string>> expected = {
      {basic_->imPlay(), "play"},  {basic_->imStop(), "stop"},    {basic_->imMute(), "speaker"},
      {basic_->imAnnotator(), "pen"}, {basic_->imSetup(), "gear"}, {basic_->imAbout(), "info"},
      {basic_->imMin(), "minimise"}, {basic_->imClose(), "close"},
  };
  std::vector<std::string> shown;
  EXPECT_TRUE(ShowsSymbols(expected, symbols, &shown));
  // Repeats the comparison button by button, because the single result above would not tell which
  // of them failed.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(shown[i], expected[i].second) << expected[i].first->objectName().toStdString();
  }
  // The window is already on the screen here, so this also covers that a scene change repaints a
  // visible panel.
  scenes.ChangeScene(2);
  expected = {{basic_->imPlay(), "pause"}, {basic_->imStop(), "stop"}};
  EXPECT_TRUE(ShowsSymbols(expected, symbols, &shown));
  // The play button is the first entry of the expected list, so the first reading is its symbol.
  EXPECT_EQ(shown.front(), "pause") << "running";
}

TEST_F(PanelScreenTest, EachButtonOfTheAdminPanelShowsItsSymbolWhereItIs) {
  // No scene controller takes part here, so what the screen shows is the look given by the layout
  // alone.
  InitAdminPanelLayout(admin_.get(), 0);
  ShowAndWait(admin_.get());
  const std::vector<std::pair<CustomShapeButton*, std::string>> expected = {
      {admin_->imPlay(), "play"},  {admin_->imStop(), "stop"},    {admin_->imMute(), "speaker"},
      {admin_->imAnnotator(), "pen"}, {admin_->imSetup(), "gear"}, {admin_->imAbout(), "info"},
      {admin_->imMin(), "minimise"}, {admin_->imClose(), "close"},
  };
  std::vector<std::string> shown;
  // The admin panel has drawings of its own, so its buttons are compared with the symbols from its
  // folder and not with those of the basic panel.
  EXPECT_TRUE(ShowsSymbols(expected, PanelSymbols("UI/Default/AdminPanel/"), &shown));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(shown[i], expected[i].second) << expected[i].first->objectName().toStdString();
  }
}

TEST_F(PanelScreenTest, TheIdleAdminPanelShowsItsBackgroundAndPreview) {
  InitAdminPanelLayout(admin_.get(), 0);
  ShowAndWait(admin_.get());
  // The strip starts at x 250 and lies within the 640 by 480 window. The expected colour comes
  // from the middle of the drawing, a different spot, so the background must have the same colour
  // in both.
  EXPECT_TRUE(Shows(admin_.get(), QRect(250, 370, 200, 30),
                    Drawn("UI/Default/AdminPanel/Background.png", QPoint(320, 240))))
      << "background";
  const QRect preview = admin_->imJoinerPreview()->geometry();
  // A square of 100 by 100 around the middle of the preview keeps clear of its edges. In a frame
  // of 475 by 295 it covers x 187 to 286 and y 97 to 196, so the pixel (200, 100) taken from the
  // drawing lies inside it.
  EXPECT_TRUE(Shows(admin_.get(), QRect(preview.center() - QPoint(50, 50), QSize(100, 100)),
                    Drawn("UI/Default/AdminPanel/ICON_T_3.png", QPoint(200, 100))))
      << "preview";
}

}  // namespace control_panel_dress_test

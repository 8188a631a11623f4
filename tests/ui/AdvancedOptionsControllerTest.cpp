// The settings window: rows stacked by the feature-set switches, the USB box rule,
// Apply into the settings (languages with their shown names), the alert, extend mode
// and the settings' events reaching an open window; read back on X.
#include "ui/AdvancedOptionsController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppSetting.h"
#include "core/RunLoopWaitUntil.h"
#include "platform/InputInjector.h"
#include "platform/ResourceFolder.h"
#include "support/app/FakeShellAlerts.h"
#include "support/ui/ScreenProbe.h"
#include "ui/SkinTestRig.h"
#include "ui/XcbTestApp.h"

namespace {

using apptest::FakeShellAlerts;

// The second element lists the languages in order and the first gives each one's code. The names
// under L1 to L3 are also the names of the files SetUp writes, so a language added here needs a
// file there too.
const char kLanguages[] =
    "<Language English=\"en\" Chinese_Simplified=\"zh-Hans\" Chinese_Traditional=\"zh-Hant\"/>"
    "<List Count=\"3\" L1=\"English\" L2=\"Chinese_Simplified\" L3=\"Chinese_Traditional\"/>";

// The default feature set of Open: all six switches are on, so a test that names no switches gets
// every row.
const char kAllSwitches[] =
    "<Functions AutoAdj=\"1\" AutoSave=\"1\" USBBackChannel=\"1\" RemoteCursor=\"1\" MultiLanguage=\"1\""
    " AutoPlay=\"1\"/>";

// Puts a small resource folder, the settings and one controller at a test's disposal. Tests store
// their values through setting_ first and then call Open, so that the form is filled from them; a
// value stored after Open reaches the form only through the settings' events.
class AdvancedOptionsFixture : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    uitest::SkinTestRig::SetUp();
    WritePacked("Language/Lang.dat", kLanguages);
    // These files hold no texts for the settings window or its alert, so a test that writes none
    // of its own sees the built-in English ones.
    for (const char* name : {"English", "Chinese_Simplified", "Chinese_Traditional"}) {
      WritePacked(std::string("Language/") + name + ".dat", "<Startup YES=\"Yes\"/>");
    }
    setting_ = AppSetting::defaultSetting();
  }
  // The controller goes before the rig does, so it can take its handlers off the settings while
  // the rig is still up.
  void TearDown() override {
    controller_.reset();
    uitest::SkinTestRig::TearDown();
  }

  // Creates the controller and has it build its window without showing it; a test that needs the
  // window visible calls showWindow itself. A second call in the same test replaces the
  // controller, so references and widget pointers from the first call are dead afterwards.
  AdvancedOptionsController& Open(const std::string& functions = kAllSwitches) {
    // The switches are written before the controller exists, so it finds them when it builds the
    // form. An empty string writes nothing, but it does not remove a file written earlier in the
    // same test.
    if (!functions.empty()) WritePacked("UI/Default/FeatureSet.dat", functions);
    controller_ = std::make_unique<AdvancedOptionsController>();
    controller_->SettingsWindow();
    return *controller_;
  }

  // Copies out the alerts shown as sheets, in the order they were recorded. An empty result means
  // that no sheet was shown.
  std::vector<FakeShellAlerts::Shown> Sheets() {
    std::vector<FakeShellAlerts::Shown> sheets;
    for (const auto& shown : alerts().Alerts()) {
      if (shown.kind == FakeShellAlerts::Shown::kSheet) sheets.push_back(shown);
    }
    return sheets;
  }

  // Borrowed from AppSetting and never deleted here.
  AppSetting* setting_ = nullptr;
  std::unique_ptr<AdvancedOptionsController> controller_;
};

using AdvancedOptionsControllerTest = AdvancedOptionsFixture;

// The top of a row whose bottom is |y| points above the page's bottom.
int TopOf(int y, int height) { return AdvancedOptionsController::kPageHeight - (y + height); }

// One feature set and the layout expected from it. The six entries of rows follow the order of the
// controls table in the test, so both must change together.
struct LayoutCase {
  const char* name;
  std::string functions;  // empty: no feature-set file
  // Per control (auto adjust, auto save, USB, remote cursor, language, auto play):
  // the row's y, or none when hidden.
  std::optional<int> rows[6];
};

class AdvancedOptionsLayoutTest : public AdvancedOptionsFixture,
                                  public ::testing::WithParamInterface<LayoutCase> {};

// The expected y counts upwards from the page's bottom while Qt counts downwards from its top, so
// TopOf converts it. A box 18 high at y 213 has its top at kPageHeight - 231.
TEST_P(AdvancedOptionsLayoutTest, VisibleRowsStackFrom213) {
  const LayoutCase& c = GetParam();
  AdvancedOptionsController& controller = Open(c.functions);
  struct Control {
    QWidget* widget;
    QRect size;  // x, width, height
  };
  // The outer index is the row's index in LayoutCase::rows. The language row holds two controls of
  // different heights on the same y, so their tops differ: at y 93 the label's is kPageHeight -
  // 115 and the list's kPageHeight - 119. The zero in each QRect is only a filler, since y comes
  // from the case.
  const std::vector<std::vector<Control>> controls = {
      {{controller.cbAutoAdjustResolution(), QRect(34, 0, 450, 18)}},
      {{controller.cbAutoSave(), QRect(34, 0, 450, 18)}},
      {{controller.cbUSBBackChannel(), QRect(34, 0, 450, 18)}},
      {{controller.cbRemoteCursor(), QRect(34, 0, 450, 18)}},
      {{controller.lbLanguage(), QRect(34, 0, 100, 22)}, {controller.cbbLanguage(), QRect(111, 0, 168, 26)}},
      {{controller.cbAutoPlay(), QRect(34, 0, 168, 26)}},
  };
  for (size_t i = 0; i < controls.size(); ++i) {
    for (const Control& control : controls[i]) {
      const std::string name = control.widget->objectName().toStdString();
      // The window is not shown in this test, so isVisible would be false for every control.
      // isHidden tells whether the control itself was hidden. The check is an ASSERT because the
      // next lines depend on its outcome.
      ASSERT_EQ(!control.widget->isHidden(), c.rows[i].has_value()) << name;
      // A hidden control's position means nothing, so it is not compared.
      if (!c.rows[i].has_value()) continue;
      EXPECT_EQ(control.widget->geometry(),
                QRect(control.size.x(), TopOf(*c.rows[i], control.size.height()), control.size.width(),
                      control.size.height()))
          << name;
    }
  }
}

// A hidden row takes no space: with only language and auto play on, they land on 213 and 183, the
// first two places. An empty Functions element still shows auto save, whereas having no file at
// all hides every row, so the two cases are kept apart.
INSTANTIATE_TEST_SUITE_P(
    Switches, AdvancedOptionsLayoutTest,
    ::testing::Values(
        LayoutCase{"OnlyAutoSave", "<Functions AutoSave=\"1\"/>", {{}, 213, {}, {}, {}, {}}},
        LayoutCase{"AutoSaveByDefault", "<Functions/>", {{}, 213, {}, {}, {}, {}}},
        LayoutCase{"AutoAdjustHidden", "<Functions AutoSave=\"1\" USBBackChannel=\"1\"/>", {{}, 213, 183, {}, {}, {}}},
        LayoutCase{"All", kAllSwitches, {213, 183, 153, 123, 93, 63}},
        LayoutCase{"LanguageFirst", "<Functions AutoSave=\"0\" MultiLanguage=\"1\" AutoPlay=\"1\"/>",
                   {{}, {}, {}, {}, 213, 183}},
        LayoutCase{"NoFile", "", {{}, {}, {}, {}, {}, {}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The values are mixed on purpose, so that a box wired to another's setting is likely to show the
// wrong state.
TEST_F(AdvancedOptionsControllerTest, FormShowsTheSettingsAndTheLanguageList) {
  setting_->setAutoAdj(true);
  setting_->setAutoSave(false);
  // With the back channel off, the remote cursor box opens disabled but keeps its stored tick.
  // Only switching the USB box off by hand clears that tick, as the next test shows.
  setting_->setUSBBackChannelEnable(false);
  setting_->setRemoteCursorEnable(true);
  setting_->setAutoPlay(true);
  // Being ticked and being enabled come from two separate settings, so the auto play box is
  // expected to be ticked and disabled at once.
  setting_->setAutoPlayEnable(false);
  setting_->setLanCode(QStringLiteral("zh-Hant"));
  AdvancedOptionsController& controller = Open();
  EXPECT_TRUE(controller.cbAutoAdjustResolution()->isChecked());
  EXPECT_TRUE(controller.cbAutoAdjustResolution()->isEnabled());
  EXPECT_FALSE(controller.cbAutoSave()->isChecked());
  EXPECT_FALSE(controller.cbUSBBackChannel()->isChecked());
  EXPECT_TRUE(controller.cbRemoteCursor()->isChecked());
  EXPECT_FALSE(controller.cbRemoteCursor()->isEnabled());
  EXPECT_TRUE(controller.cbAutoPlay()->isChecked());
  EXPECT_FALSE(controller.cbAutoPlay()->isEnabled());
  QStringList names;
  // The list shows its own form of the names: Chinese_Simplified from the language file appears as
  // Chinese(Simplified).
  for (int i = 0; i < controller.cbbLanguage()->count(); ++i) names << controller.cbbLanguage()->itemText(i);
  EXPECT_EQ(names, (QStringList{QStringLiteral("English"), QStringLiteral("Chinese(Simplified)"),
                                QStringLiteral("Chinese(Traditional)")}));
  EXPECT_EQ(controller.cbbLanguage()->currentText(), QStringLiteral("Chinese(Traditional)"));
  EXPECT_EQ(controller.SettingsTabView()->count(), 1);
  EXPECT_EQ(controller.SettingsTabView()->tabText(0), QStringLiteral("Basic"));
  EXPECT_EQ(controller.SettingsWindow()->windowTitle(), QStringLiteral("Settings"));
}

// Three clicks take the USB box off, on and off again. The stored values are read after the first
// click and after Apply, to separate what the form shows from what is saved.
TEST_F(AdvancedOptionsControllerTest, UsbBoxOffSwitchesRemoteCursorOffAndApplyStoresIt) {
  setting_->setUSBBackChannelEnable(true);
  setting_->setRemoteCursorEnable(true);
  AdvancedOptionsController& controller = Open();
  ASSERT_TRUE(controller.cbRemoteCursor()->isEnabled());
  controller.cbUSBBackChannel()->click();
  EXPECT_FALSE(controller.cbRemoteCursor()->isChecked());
  EXPECT_FALSE(controller.cbRemoteCursor()->isEnabled());
  EXPECT_TRUE(setting_->RemoteCursorEnable()) << "nothing is stored before Apply";
  // Switching USB on again only enables the remote cursor box. The tick lost at the first click
  // does not come back.
  controller.cbUSBBackChannel()->click();
  EXPECT_TRUE(controller.cbRemoteCursor()->isEnabled());
  EXPECT_FALSE(controller.cbRemoteCursor()->isChecked());
  // USB must be off when Apply is pressed, so that both settings change from the true they were
  // given at the start.
  controller.cbUSBBackChannel()->click();
  controller.btnBasicApply()->click();
  EXPECT_FALSE(setting_->USBBackChannelEnable());
  EXPECT_FALSE(setting_->RemoteCursorEnable());
}

// Apply writes on and off boxes, hidden and disabled ones too, and leaves a mixed
// box's setting as it was.
TEST_F(AdvancedOptionsControllerTest, ApplyWritesEveryBoxAndLeavesMixedOnes) {
  // The box state set before Apply, the value stored beforehand and the value expected afterwards.
  struct Case {
    Qt::CheckState state;
    bool before;
    bool after;
  };
  // The mixed state runs with both stored values. With one alone, an Apply that always wrote that
  // value would pass unnoticed. The on and off cases start from the opposite value, so the setting
  // has to change.
  for (const Case& c : {Case{Qt::Checked, false, true}, Case{Qt::Unchecked, true, false},
                        Case{Qt::PartiallyChecked, true, true}, Case{Qt::PartiallyChecked, false, false}}) {
    setting_->setAutoAdj(c.before);
    setting_->setAutoSave(c.before);
    setting_->setUSBBackChannelEnable(c.before);
    setting_->setRemoteCursorEnable(c.before);
    setting_->setAutoPlay(c.before);
    setting_->setAutoPlayEnable(false);
    // Only auto save has a visible row here; the other four boxes are hidden, yet Apply has to
    // write them as well.
    AdvancedOptionsController& controller = Open("<Functions AutoSave=\"1\"/>");
    // The USB box comes before the remote cursor box because switching USB off can untick the
    // latter. In this order the remote cursor box gets its own state last.
    for (QCheckBox* box : {controller.cbAutoAdjustResolution(), controller.cbAutoSave(), controller.cbUSBBackChannel(),
                           controller.cbRemoteCursor(), controller.cbAutoPlay()}) {
      box->setTristate(c.state == Qt::PartiallyChecked);
      box->setCheckState(c.state);
    }
    controller.btnBasicApply()->click();
    // The number printed on failure is Qt's check state: 0 is off, 1 is mixed and 2 is on.
    EXPECT_EQ(setting_->AutoAdj(), c.after) << static_cast<int>(c.state);
    EXPECT_EQ(setting_->AutoSave(), c.after) << static_cast<int>(c.state);
    EXPECT_EQ(setting_->USBBackChannelEnable(), c.after) << static_cast<int>(c.state);
    EXPECT_EQ(setting_->RemoteCursorEnable(), c.after) << static_cast<int>(c.state);
    EXPECT_EQ(setting_->AutoPlay(), c.after) << static_cast<int>(c.state);
  }
}

TEST_F(AdvancedOptionsControllerTest, ApplyStoresTheChosenLanguagesCode) {
  struct Case {
    const char* shown;
    const char* code;
  };
  // Every language in the list is chosen once, and each round opens a new controller.
  for (const Case& c : {Case{"Chinese(Simplified)", "zh-Hans"}, Case{"Chinese(Traditional)", "zh-Hant"},
                        Case{"English", "en"}}) {
    // The code de is not in this test's list, so a correct value after Apply can only come from
    // the choice made in the form.
    setting_->setLanCode(QStringLiteral("de"));
    AdvancedOptionsController& controller = Open();
    // The search uses the shown name, not the name in the language file, and gives -1 when there
    // is no such entry. The ASSERT keeps that from being set as the index.
    const int index = controller.cbbLanguage()->findText(QString::fromLatin1(c.shown));
    ASSERT_GE(index, 0) << c.shown;
    controller.cbbLanguage()->setCurrentIndex(index);
    controller.btnBasicApply()->click();
    EXPECT_EQ(setting_->LanCode(), QString::fromLatin1(c.code)) << c.shown;
  }
}

// The alert's texts come from the language file and are shown as they stand (a "%"
// in them is no format); the sheet has no parent window and the window closes.
TEST_F(AdvancedOptionsControllerTest, ApplyShowsTheAlertVerbatimAndCloses) {
  // Replaces the file SetUp wrote, and does so before Open creates the controller that uses its
  // texts.
  WritePacked("Language/English.dat",
              "<AdvancedOptions ADVANCED_SETTINGS_WARNING=\"100% at next %@ connection.\" YES=\"Sure\"/>");
  AdvancedOptionsController& controller = Open();
  // Open leaves the window unshown, so it is shown here first; otherwise the last check, that
  // Apply closed it, would hold without any closing.
  controller.showWindow();
  ASSERT_TRUE(controller.SettingsWindow()->isVisible());
  controller.btnBasicApply()->click();
  const std::vector<FakeShellAlerts::Shown> sheets = Sheets();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].owner, nullptr);
  EXPECT_EQ(sheets[0].alert.messageText, QStringLiteral("Warning"));
  EXPECT_EQ(sheets[0].alert.informativeText, QStringLiteral("100% at next %@ connection."));
  EXPECT_EQ(sheets[0].alert.buttons, QStringList{QStringLiteral("Sure")});
  EXPECT_FALSE(controller.SettingsWindow()->isVisible());
}

// The language files from SetUp carry no warning text, so both the warning and the button's title
// have to come from the defaults.
TEST_F(AdvancedOptionsControllerTest, ApplyAlertHasTheEnglishDefaults) {
  AdvancedOptionsController& controller = Open();
  controller.btnBasicApply()->click();
  const std::vector<FakeShellAlerts::Shown> sheets = Sheets();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].alert.informativeText, QStringLiteral("Will take effect at next connection."));
  EXPECT_EQ(sheets[0].alert.buttons, QStringList{QStringLiteral("Yes")});
}

// In extend mode both boxes are disabled, yet Apply writes back the stored auto
// adjust rather than whatever the box started with.
TEST_F(AdvancedOptionsControllerTest, ExtendModeKeepsAutoAdjust) {
  // Both values are tried because one of them would match a box that was never filled from the
  // settings.
  for (const bool autoAdj : {true, false}) {
    setting_->setMirrorMode(1);
    setting_->setAutoAdj(autoAdj);
    // The back channel starts off, and the last check makes sure that Apply does not turn it on
    // through the disabled box.
    setting_->setUSBBackChannelEnable(false);
    AdvancedOptionsController& controller = Open();
    EXPECT_FALSE(controller.cbAutoAdjustResolution()->isEnabled());
    EXPECT_FALSE(controller.cbUSBBackChannel()->isEnabled());
    EXPECT_EQ(controller.cbAutoAdjustResolution()->isChecked(), autoAdj);
    controller.btnBasicApply()->click();
    EXPECT_EQ(setting_->AutoAdj(), autoAdj);
    EXPECT_FALSE(setting_->USBBackChannelEnable());
  }
}

// Each change is made through the settings while the window is open, and the box is read straight
// after it without waiting, so the events must arrive within the setter call. Both settings go on
// and off again, to cover either direction.
TEST_F(AdvancedOptionsControllerTest, SettingsEventsReachAnOpenWindow) {
  setting_->setAutoPlayEnable(false);
  setting_->setAutoPlay(false);
  AdvancedOptionsController& controller = Open();
  controller.showWindow();
  QCheckBox* box = controller.cbAutoPlay();
  ASSERT_FALSE(box->isEnabled());
  setting_->setAutoPlayEnable(true);
  EXPECT_TRUE(box->isEnabled());
  setting_->setAutoPlay(true);
  EXPECT_TRUE(box->isChecked());
  setting_->setAutoPlay(false);
  EXPECT_FALSE(box->isChecked());
  setting_->setAutoPlayEnable(false);
  EXPECT_FALSE(box->isEnabled());
  // A controller that goes leaves no handler behind.
  controller_.reset();
  // A count of zero covers every listener, so this also relies on nothing else in the test
  // subscribing to these events.
  EXPECT_EQ(setting_->AutoPlayChanged().HandlerCount(), 0u);
  EXPECT_EQ(setting_->AutoPlayEnableChanged().HandlerCount(), 0u);
  // Raises the event once more after the box is gone; a handler left behind would run here on a
  // destroyed controller.
  setting_->setAutoPlay(true);
}

// The shipped resources: every switch is on, so all six rows stack from 213 down
// to 63; the language list offers English and German, the current language is
// selected, and the texts are the shipped ones.
TEST_F(AdvancedOptionsControllerTest, ShippedResourcesListTheLanguagesAndTexts) {
  // From here on files are looked up in the built resources instead of the rig's own folder.
  SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  setting_->setLanCode(QStringLiteral("de"));
  SetLanguageDefault(QStringLiteral("en"));
  // Created directly rather than through Open, which would write a feature set of its own while
  // the shipped switches are what this test is about.
  controller_ = std::make_unique<AdvancedOptionsController>();
  AdvancedOptionsController& controller = *controller_;
  controller.SettingsWindow();
  EXPECT_TRUE(controller.isAllowAutoAdjust);
  EXPECT_TRUE(controller.isAllowAutoSave);
  EXPECT_TRUE(controller.isAllowUSBBackChannel);
  EXPECT_TRUE(controller.isAllowRemoteCursor);
  EXPECT_TRUE(controller.isAllowMultiLanguage);
  EXPECT_TRUE(controller.isAllowAutoPlay);
  // The language row appears as two entries with the same y, one for the label and one for the
  // list.
  struct Row {
    QWidget* control;
    int y;
    const char* text;  // null: not a box
  };
  for (const Row& row : {Row{controller.cbAutoAdjustResolution(), 213, "Enable Auto Adjust Resolution"},
                         Row{controller.cbAutoSave(), 183, "Enable Auto Save"},
                         Row{controller.cbUSBBackChannel(), 153, "USB Keyboard/Mouse Back Control"},
                         Row{controller.cbRemoteCursor(), 123, "Enable Remote Cursor(Disable Computer Mouse Moving)"},
                         Row{controller.lbLanguage(), 93, nullptr}, Row{controller.cbbLanguage(), 93, nullptr},
                         Row{controller.cbAutoPlay(), 63, "Auto Play"}}) {
    const std::string name = row.control->objectName().toStdString();
    EXPECT_FALSE(row.control->isHidden()) << name;
    EXPECT_EQ(row.control->y(), TopOf(row.y, row.control->height())) << name;
    if (row.text != nullptr) {
      // The cast holds because only the check boxes in the table have a text; the label and the
      // list carry null and are skipped.
      EXPECT_EQ(static_cast<QCheckBox*>(row.control)->text(), QString::fromLatin1(row.text)) << name;
    }
  }
  EXPECT_EQ(controller.lbLanguage()->text(), QStringLiteral("Language"));
  QStringList names;
  for (int i = 0; i < controller.cbbLanguage()->count(); ++i) names << controller.cbbLanguage()->itemText(i);
  EXPECT_EQ(names, (QStringList{QStringLiteral("English"), QStringLiteral("German")}));
  EXPECT_EQ(controller.cbbLanguage()->currentText(), QStringLiteral("German"));
  EXPECT_EQ(controller.SettingsTabView()->tabText(0), QStringLiteral("Basic"));
  // Entry 0 is English while the stored code is de, so Apply has a real change to write.
  controller.cbbLanguage()->setCurrentIndex(0);
  controller.btnBasicApply()->click();
  EXPECT_EQ(setting_->LanCode(), QStringLiteral("en"));
  ASSERT_EQ(Sheets().size(), 1u);
  EXPECT_EQ(Sheets()[0].alert.informativeText, QStringLiteral("Will take effect at next connection."));
  EXPECT_EQ(Errors(), 0u);
  // Hands the rig its own folder back before teardown.
  SetResourceFolder(root_);
}

using AdvancedOptionsXTest = uitest::XcbTestAppOn<AdvancedOptionsFixture>;

// On X the shown window holds the boxes where the rows put them: the screen under
// each visible box shows the window's own picture of that place, which is not the
// empty page of an unused row.
TEST_F(AdvancedOptionsXTest, ReadBackShowsTheStackedRows) {
  // Only two rows are shown, auto save at 213 and auto play at 183. Their heights are 18 and 26,
  // so their tops lie at kPageHeight - 231 and kPageHeight - 209, which gives the difference of 22
  // checked at the end.
  AdvancedOptionsController& controller = Open("<Functions AutoSave=\"1\" AutoPlay=\"1\"/>");
  // Stored after Open, so the tick in the picture and in the last check has reached the box
  // through the settings' event.
  setting_->setAutoPlay(true);
  controller.showWindow();
  QWidget* window = controller.SettingsWindow();
  // The window handle exists only once Qt has created the native window, so it is tested for null
  // before isExposed is asked.
  ASSERT_TRUE(RunLoopWaitUntil(
      false, [&] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); },
      uitest::kWaitSeconds));
  // Place 123 is the fourth row down, which stays empty when only two rows are shown. The point is
  // in page coordinates and is mapped to the window below.
  const QPoint unusedRow(34, TopOf(123, 18));
  for (QCheckBox* box : {controller.cbAutoSave(), controller.cbAutoPlay()}) {
    const QRect local(box->mapTo(window, QPoint(0, 0)), box->size());
    // Taken at the box's own size, so that the later comparison is about content and not
    // dimensions. All pictures are converted to RGB32 so that they compare in one format.
    const QImage empty =
        window->grab(QRect(controller.BasicTabViewItem()->mapTo(window, unusedRow), box->size()))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    // Declared outside the wait so that the check after it sees the last picture the wait
    // compared.
    QImage drawn;
    QImage shown;
    // Paints land asynchronously: wait until the screen holds the window's picture.
    const bool same = RunLoopWaitUntil(
        false,
        [&] {
          // Both pictures are taken anew on each try, because the window's own drawing may still
          // change while the wait runs.
          drawn = window->grab(local).toImage().convertToFormat(QImage::Format_RGB32);
          shown = uitest::ScreenProbe(QRect(window->mapToGlobal(local.topLeft()), local.size()))
                      .convertToFormat(QImage::Format_RGB32);
          return shown == drawn;
        },
        uitest::kWaitSeconds);
    EXPECT_TRUE(same) << box->objectName().toStdString();
    // Equality alone would also hold if window and screen were both blank at that place, so the
    // box must differ from an empty row as well.
    EXPECT_NE(shown, empty) << box->objectName().toStdString();
  }
  // The auto-play box follows auto save directly: its row 30 points lower.
  EXPECT_EQ(controller.cbAutoPlay()->y() - controller.cbAutoSave()->y(), 30 + 18 - 26);
  EXPECT_TRUE(controller.cbAutoPlay()->isChecked());
}

// On X, Escape pressed as a user presses it closes the shown window, the screen
// no longer shows it, and the box changed meanwhile is not applied.
TEST_F(AdvancedOptionsXTest, EscapeClosesTheWindowWithoutApplying) {
  std::unique_ptr<InputInjector> injector = OpenInputInjector(display().c_str());
  ASSERT_TRUE(injector != nullptr && injector->IsAvailable());
  // The stored value is on and the box is clicked off below, so an Escape that applied the form
  // would show up as off.
  setting_->setAutoSave(true);
  AdvancedOptionsController& controller = Open("<Functions AutoSave=\"1\"/>");
  controller.showWindow();
  QWidget* window = controller.SettingsWindow();
  window->activateWindow();
  // An injected key goes to whichever window holds the keyboard, so being exposed is not enough:
  // the window must be active before Escape is sent.
  ASSERT_TRUE(RunLoopWaitUntil(
      false,
      [&] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed() && window->isActiveWindow(); },
      uitest::kWaitSeconds));
  // Noted while the window is open, because the same area of the screen is looked at again after
  // it has closed.
  const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
  ASSERT_TRUE(uitest::ScreenShowsWidget(window, uitest::kWaitSeconds));
  controller.cbAutoSave()->click();
  ASSERT_FALSE(controller.cbAutoSave()->isChecked());
  const QImage open = uitest::ScreenProbe(frame);

  constexpr int32_t kEscapeKey = 53;  // the macOS virtual key code of Escape
  // A full press is two events, key down and then key up, and each must be reported as done.
  ASSERT_EQ(injector->Key(kEscapeKey, true, 0), InputOutcome::kDone);
  ASSERT_EQ(injector->Key(kEscapeKey, false, 0), InputOutcome::kDone);
  // The key travels through the X server and back to Qt's event loop, so closing is waited for and
  // not expected at once.
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return !window->isVisible(); }, uitest::kWaitSeconds));
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return uitest::ScreenProbe(frame) != open; }, uitest::kWaitSeconds))
      << "the screen still shows the window";
  EXPECT_TRUE(setting_->AutoSave()) << "closing applies nothing";
  // The sheet belongs to Apply; closing with Escape must not bring it up.
  EXPECT_TRUE(Sheets().empty());
}

}  // namespace

#include "ui/LoginCodeWindowController.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QVariant>
#include <QVariantList>

#include <string>
#include <vector>

#include "ui/CustomShapeButton.h"
#include "ui/LoginCodeWindow.h"
#include "ui/SkinTestRig.h"

namespace {

using CodeShown = apptest::FakeShellAlerts::Shown;

// One FlowStatusChanged raise: old, new, and what the controller answered while
// the handler ran.
struct Change {
  int old;
  int now;
  int statusInHandler;
  QString codeInHandler;
  bool operator==(const Change&) const = default;
};

class LoginCodeWindowControllerTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    controller_ = std::make_unique<LoginCodeWindowController>();
    recording_ = controller_->FlowStatusChanged().AddHandler(this, "test", [this](const QVariant& argument) {
      const QVariantList list = argument.toList();
      ASSERT_EQ(list.size(), 3);
      EXPECT_EQ(list[0].value<LoginCodeWindowController*>(), controller_.get());
      changes_.push_back(
          {list[1].toInt(), list[2].toInt(), controller_->FlowStatus(), controller_->LoginCode()});
    });
  }
  void TearDown() override {
    recording_.Reset();
    controller_.reset();
    SkinTestRig::TearDown();
  }

  std::unique_ptr<LoginCodeWindowController> controller_;
  std::vector<Change> changes_;
  OVCEvent::Subscription recording_;
};

// Every answer is a pulse: two OKs raise 0->2, 2->0, 0->2, 2->0; the handler
// for 2 runs before the status goes back and reads the code; the field keeps it.
TEST_F(LoginCodeWindowControllerTest, TwoOksPulseTwiceAndKeepTheCode) {
  controller_->showWindow();
  controller_->setLoginCode("1234");
  controller_->ButtonOk()->click();
  controller_->btnOK_Click();  // the owner's own confirmation
  const std::vector<Change> expected = {
      {0, 2, 2, "1234"}, {2, 0, 0, "1234"}, {0, 2, 2, "1234"}, {2, 0, 0, "1234"}};
  EXPECT_EQ(changes_, expected);
  EXPECT_EQ(controller_->FlowStatus(), 0);
  EXPECT_EQ(controller_->LoginCode(), QString("1234"));
  EXPECT_TRUE(controller_->window()->isVisible()) << "the owner orders it out";
}

// Close empties the field and closes the window, then pulses 1.
TEST_F(LoginCodeWindowControllerTest, CloseEmptiesTheCodeAndPulsesOne) {
  controller_->showWindow();
  controller_->setLoginCode("5678");
  controller_->ButtonExit()->click();
  const std::vector<Change> expected = {{0, 1, 1, ""}, {1, 0, 0, ""}};
  EXPECT_EQ(changes_, expected);
  EXPECT_EQ(controller_->LoginCode(), QString());
  ASSERT_NE(controller_->window(), nullptr) << "closed, not released";
  EXPECT_FALSE(controller_->window()->isVisible());
}

// The owner closes the dialog from its handler of a click's 2 or 1: the window
// goes at once, and the pulse still ends at 0 (ASan watches the button).
TEST_F(LoginCodeWindowControllerTest, HandlerMayCloseTheDialogDuringAClick) {
  for (const bool ok : {true, false}) {
    OVCEvent::Subscription closing = controller_->FlowStatusChanged().AddHandler(this, "closer", [this](const QVariant& argument) {
      if (argument.toList()[2].toInt() != 0) controller_->close();
    });
    controller_->showWindow();
    QPointer<CustomShapeButton> button = ok ? controller_->ButtonOk() : controller_->ButtonExit();
    changes_.clear();
    button->click();
    ASSERT_EQ(changes_.size(), 2u) << ok;
    EXPECT_EQ(changes_[1].now, 0) << ok;
    EXPECT_EQ(controller_->window(), nullptr) << ok;
      EXPECT_TRUE(button.isNull()) << ok;
    closing.Reset();
  }
}

// Only a real change raises the event.
TEST_F(LoginCodeWindowControllerTest, TheSameStatusRaisesNothing) {
  controller_->setFlowStatus(0);
  EXPECT_TRUE(changes_.empty());
  controller_->setFlowStatus(1);
  controller_->setFlowStatus(1);
  controller_->setFlowStatus(2);
  const std::vector<Change> expected = {{0, 1, 1, ""}, {1, 2, 2, ""}};
  EXPECT_EQ(changes_, expected);
  EXPECT_EQ(controller_->window(), nullptr) << "no window needed";
}

// The code is a password field; the owner can fill and confirm it before the
// dialog was ever shown.
TEST_F(LoginCodeWindowControllerTest, TheCodeIsAPasswordField) {
  EXPECT_EQ(controller_->LoginCode(), QString());
  controller_->setLoginCode("ZRGandor5273");
  ASSERT_NE(controller_->window(), nullptr);
  EXPECT_FALSE(controller_->window()->isVisible());
  EXPECT_EQ(controller_->imLoginCode()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(controller_->imLoginCode()->displayText().contains("ZRG"), false);
  controller_->btnOK_Click();
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_EQ(changes_[0].codeInHandler, QString("ZRGandor5273"));
}

// The close button takes "Visible" from its own section and its geometry from
// the pairing window's; without that section it sits at the one default.
TEST_F(LoginCodeWindowControllerTest, CloseButtonSplitSections) {
  struct Case {
    const char* what;
    std::string skin;
    bool hidden;
    QRect frame;
  };
  const std::vector<Case> cases = {
      {"own geometry only: the default",
       "<LoginCodeWindow_CloseButton Left=\"1\" Top=\"2\" Width=\"3\" Height=\"4\"/>", false,
       QRect(310, 14, 33, 33)},
      {"no section at all: the default", "", false, QRect(310, 14, 33, 33)},
      {"pairing window's geometry",
       "<LoginCodeWindow_CloseButton Left=\"1\"/>"
       "<PairingWindow_CloseButton Left=\"300\" Top=\"8\" Width=\"40\" Height=\"41\"/>",
       false, QRect(300, 8, 40, 41)},
      {"hidden by its own section: the definition's frame",
       "<LoginCodeWindow_CloseButton Visible=\"false\"/>"
       "<PairingWindow_CloseButton Visible=\"true\" Left=\"5\"/>",
       true, QRect(310, 14, 33, 33)},
  };
  for (const Case& c : cases) {
    WritePacked("UI/Default/Positions.dat", "<LoginCodeWindow_Background/>" + c.skin);
    LoginCodeWindowController controller;
    controller.showWindow();
    EXPECT_EQ(controller.ButtonExit()->isHidden(), c.hidden) << c.what;
    EXPECT_EQ(controller.ButtonExit()->geometry(), c.frame) << c.what;
  }
  EXPECT_EQ(Errors(), 0u);
}

// The close button's tool tip comes from the discovery section of the language
// file, after the layout pass.
TEST_F(LoginCodeWindowControllerTest, TheCloseButtonTakesItsToolTip) {
  WritePacked("UI/Default/Positions.dat", "<LoginCodeWindow_Background/>");
  WritePacked("Language/Lang.dat", "<Language English=\"en\"/>");
  SetLanguageDefault("en");
  WritePacked("UI/Default/FeatureSet.dat", "<DiscoveryForm/>");
  {
    LoginCodeWindowController controller;
    controller.showWindow();
    EXPECT_EQ(controller.ButtonExit()->toolTip(), "Close");
  }
  WritePacked("Language/English.dat", "<DiscoveryForm TIP_CLOSE_WINDOW=\"Shut\"/>");
  LoginCodeWindowController controller;
  controller.showWindow();
  EXPECT_EQ(controller.ButtonExit()->toolTip(), "Shut");
  EXPECT_EQ(Errors(), 0u);
}

// The rest of the layout table: sizes, images, the caption's colour with the
// alpha of "LoginCode", the OK title in any case.
TEST_F(LoginCodeWindowControllerTest, LayoutTable) {
  WritePacked("UI/Default/Positions.dat",
              "<LoginCodeWindow_Background Width=\"400\" Height=\"200\"/>"
              "<LoginCodeWindow_LoginCodeLabel Left=\"20\" Top=\"60\" Width=\"100\" Height=\"24\" "
              "TextColor_Green=\"128\" TextColor_Alpha=\"7\"/>"
              "<LoginCode TextColor_Alpha=\"200\"/>"
              "<LoginCodeWindow_LoginCode Left=\"130\" Top=\"58\" Width=\"180\" Height=\"28\"/>"
              "<LoginCodeWindow_OKButton Visible=\"false\" Left=\"1\"/>");
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(QColor(20, 40, 60));
  for (const char* name : {"LoginCodeWindow_bg", "Exit", "Exit_O", "Exit_P", "Button", "Button_O", "Button_P"}) {
    WriteImage(std::string("UI/Default/LoginCodeWindow/") + name + ".png", image);
  }
  controller_->showWindow();
  LoginCodeWindow* dialog = controller_->PanelWindow();
  EXPECT_EQ(dialog->size(), QSize(400, 200));
  EXPECT_FALSE(dialog->backgroundImage().isNull());

  EXPECT_EQ(controller_->lbLoginCode()->geometry(), QRect(20, 60, 100, 24));
  EXPECT_EQ(controller_->lbLoginCode()->palette().color(QPalette::WindowText), QColor(255, 128, 255, 200));
  EXPECT_EQ(controller_->imLoginCode()->geometry(), QRect(130, 58, 180, 28));

  CustomShapeButton* exit = controller_->ButtonExit();
  EXPECT_FALSE(exit->image().isNull());
  EXPECT_FALSE(exit->hoverimage().isNull());
  EXPECT_FALSE(exit->alternateImage().isNull());
  EXPECT_FALSE(exit->isAlphaTest());

  // Hidden OK: no normal image, no new frame; its other looks and title come.
  CustomShapeButton* ok = controller_->ButtonOk();
  EXPECT_TRUE(ok->isHidden());
  EXPECT_NE(ok->geometry().left(), 1);
  EXPECT_TRUE(ok->image().isNull());
  EXPECT_FALSE(ok->alternateImage().isNull());
  EXPECT_FALSE(ok->hoverimage().isNull());
  EXPECT_FALSE(ok->isAlphaTest());
  EXPECT_EQ(ok->text(), QString("Play"));
  EXPECT_EQ(ok->TextColor(), QColor(Qt::white));
  EXPECT_TRUE(ok->font().bold());
  EXPECT_EQ(ok->font().pixelSize(), 14);
}

// The alert shows the texts of this controller's own text pass: none before it
// (but code 12's), the language file's after it, and 0 shows nothing.
TEST_F(LoginCodeWindowControllerTest, ErrorAlertUsesItsOwnTextPass) {
  WritePacked("UI/Default/FeatureSet.dat", "<DiscoveryForm/>");
  WritePacked("Language/English.dat",
              "<DiscoveryForm KQVSERRORMESSAGE_WARNING_TITLE=\"Connection Error\" "
              "KQVSERRORMESSAGE_AUTHENTICATIONFAILED_WARNING=\"Login Fail! Please check login code again.\"/>");
  controller_->ShowQVSErrorMessage(4);
  controller_->ShowQVSErrorMessage(12);
  controller_->ShowQVSErrorMessage(0);
  controller_->ResetLanguage();
  controller_->ShowQVSErrorMessage(4);
  controller_->ShowQVSErrorMessage(9);
  controller_->ShowQVSErrorMessage(0);

  const std::vector<CodeShown> shown = alerts().Alerts();
  ASSERT_EQ(shown.size(), 4u);
  for (const CodeShown& alert : shown) EXPECT_EQ(alert.kind, CodeShown::kModal);
  EXPECT_EQ(shown[0].alert.messageText, QString());
  EXPECT_EQ(shown[0].alert.informativeText, QString());
  EXPECT_EQ(shown[1].alert.messageText, QString("Version Incompatible"));
  EXPECT_EQ(shown[2].alert.messageText, QString("Connection Error"));
  EXPECT_EQ(shown[2].alert.informativeText, QString("Login Fail! Please check login code again."));
  EXPECT_EQ(shown[3].alert.messageText, QString("Connection Error"));
  EXPECT_EQ(shown[3].alert.informativeText, QString("System error!")) << "the English default";
  EXPECT_EQ(controller_->window(), nullptr) << "neither pass nor alert needs the window";
}

}  // namespace

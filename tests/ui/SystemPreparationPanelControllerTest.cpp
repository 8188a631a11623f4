#include "ui/SystemPreparationPanelController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QVariant>
#include <QVariantList>

#include <vector>

#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/SkinTestRig.h"
#include "ui/SystemPreparationPanel.h"

namespace {

using PrepShown = apptest::FakeShellAlerts::Shown;

QImage PrepImage(const QSize& size, QColor colour) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

QColor PrepColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

class SystemPreparationPanelControllerTest : public uitest::SkinTestRig {
 protected:
  void TearDown() override {
    controller_.reset();
    SkinTestRig::TearDown();
  }
  // The shell's view of the controller (its events' sender).
  ::SystemPreparationPanelController* Shell() { return controller_.get(); }

  std::unique_ptr<qvui::SystemPreparationPanelController> controller_ =
      std::make_unique<qvui::SystemPreparationPanelController>();
};

// Cancel sets isCancel once: a second press raises nothing; the handler gets
// [controller, false, true].
TEST_F(SystemPreparationPanelControllerTest, TwoCancelsRaiseOneEvent) {
  std::vector<QVariantList> events;
  int token = 0;
  OVCEvent::Subscription watching = controller_->isCancelChanged().AddHandler(&token, "test", [&](const QVariant& argument) {
    events.push_back(argument.toList());
  });
  EXPECT_FALSE(controller_->isCancel());

  controller_->showWindow();
  QAbstractButton* cancel = controller_->imCancel();
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  cancel->click();

  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 3);
  EXPECT_EQ(events[0][0].value<::SystemPreparationPanelController*>(), Shell());
  EXPECT_EQ(events[0][1], QVariant(false));
  EXPECT_EQ(events[0][2], QVariant(true));
  EXPECT_TRUE(controller_->isCancel());

  // Back to false is a change again; the same value is not.
  controller_->setIsCancel(false);
  controller_->setIsCancel(false);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1][1], QVariant(true));
  EXPECT_EQ(events[1][2], QVariant(false));
  watching.Reset();
}

// A handler that closes the panel from inside the cancel button's click: the
// window goes at once, the click ends cleanly (ASan watches the button).
TEST_F(SystemPreparationPanelControllerTest, HandlerMayCloseThePanelDuringTheClick) {
  int token = 0;
  int raised = 0;
  OVCEvent::Subscription watching = controller_->isCancelChanged().AddHandler(&token, "test", [&](const QVariant&) {
    ++raised;
    controller_->close();
  });
  controller_->showWindow();
  QPointer<QAbstractButton> cancel = controller_->imCancel();
  cancel->click();
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(controller_->window(), nullptr);
  EXPECT_TRUE(cancel.isNull()) << "the window went";
  watching.Reset();
}

// The shell's road: the window comes with the first need, the message is the
// field's text, and close drops the window.
TEST_F(SystemPreparationPanelControllerTest, MessageIsTheFieldsTextAndCloseDropsTheWindow) {
  EXPECT_EQ(controller_->window(), nullptr);
  EXPECT_EQ(controller_->message(), QString());

  controller_->setMessage("Initial System...");
  ASSERT_NE(controller_->window(), nullptr) << "setMessage makes the window";
  EXPECT_FALSE(controller_->window()->isVisible());
  EXPECT_EQ(controller_->messageField()->text(), QString("Initial System..."));
  EXPECT_EQ(controller_->message(), QString("Initial System..."));
  EXPECT_EQ(controller_->messageField()->textFormat(), Qt::PlainText);

  controller_->showWindow();
  EXPECT_TRUE(controller_->window()->isVisible());
  controller_->setMessage("<b>Room</b>");
  EXPECT_EQ(controller_->message(), QString("<b>Room</b>"));

  controller_->close();
  EXPECT_EQ(controller_->window(), nullptr);
  EXPECT_EQ(controller_->message(), QString());
  controller_->close();  // twice is harmless
}

// The pairing window's re-dress: 356 x 178 with the message at x 95, 100 from the
// top (10 from the bottom), 210 x 68, white; the image becomes the background.
TEST_F(SystemPreparationPanelControllerTest, ReSetWindowPlacesTheMessageFromTheTop) {
  WritePacked("UI/Default/Positions.dat",
              "<DiscoveryPanel_Background Width=\"350\" Height=\"210\"/>"
              "<Message Visible=\"true\" Left=\"20\" Top=\"30\" Width=\"40\" Height=\"50\"/>");
  QLabel* field = controller_->messageField();
  // A skin colour first, so that white is the re-dress's doing.
  QPalette palette = field->palette();
  palette.setColor(QPalette::WindowText, QColor(1, 2, 3));
  field->setPalette(palette);
  ASSERT_EQ(field->geometry(), QRect(20, 30, 40, 50));

  const QImage background = PrepImage(QSize(356, 178), QColor(0, 0, 80));
  controller_->reSetWindow(background, 356, 178, 210, 68, 95, 100);

  SystemPreparationPanel* panel = controller_->PanelWindow();
  EXPECT_EQ(panel->size(), QSize(356, 178));
  EXPECT_EQ(field->geometry(), QRect(95, 100, 210, 68));
  EXPECT_EQ(panel->height() - field->geometry().bottom() - 1, 10) << "10 from the bottom";
  EXPECT_EQ(PrepColour(field), QColor(Qt::white));
  EXPECT_EQ(panel->backgroundImage().pixel(0, 0), qRgb(0, 0, 80));

  // A null image keeps the background.
  controller_->reSetWindow(QImage(), 300, 120, 100, 20, 5, 6);
  EXPECT_EQ(panel->backgroundImage().pixel(0, 0), qRgb(0, 0, 80));
  EXPECT_EQ(panel->size(), QSize(300, 120));
  EXPECT_EQ(field->geometry(), QRect(5, 6, 100, 20));
}

// What the panel draws after the re-dress: the background, and white text only
// inside the message's frame.
TEST_F(SystemPreparationPanelControllerTest, ReDressedPanelDrawsWhiteTextInTheMessageFrameOnly) {
#if defined(QV_TSAN_BUILD)
  GTEST_SKIP() << "Qt draws images on its own pool threads, which the thread sanitizer cannot see into";
#endif
  WritePacked("UI/Default/Positions.dat", "<Message Visible=\"true\"/>");
  controller_->reSetWindow(PrepImage(QSize(356, 178), QColor(0, 0, 80)), 356, 178, 210, 68, 95, 100);
  controller_->setHiddenWidget();
  controller_->setMessage("MMMM MMMM MMMM");

  const QImage drawn = controller_->PanelWindow()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(drawn.size(), QSize(356, 178));
  const QRect frame(95, 100, 210, 68);
  int whiteInside = 0;
  int otherOutside = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QRgb pixel = drawn.pixel(x, y);
      if (frame.contains(x, y)) {
        if (qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200) ++whiteInside;
      } else if (pixel != qRgb(0, 0, 80)) {
        ++otherOutside;
      }
    }
  }
  EXPECT_GT(whiteInside, 20);
  EXPECT_EQ(otherOutside, 0) << "nothing else is drawn: logo, name, spinner and cancel are hidden";
}

// The message box dress: only the background and the message remain; the busy
// indicator keeps turning while hidden.
TEST_F(SystemPreparationPanelControllerTest, SetHiddenWidgetLeavesBackgroundAndMessage) {
  WritePacked("UI/Default/Positions.dat",
              "<DiscoveryPanel_Background Height=\"210\"/>"
              "<Company Visible=\"true\"/><ProductName Visible=\"true\"/><Message Visible=\"true\"/>");
  WriteImage("UI/Default/DiscoveryPanel_Background.png", PrepImage(QSize(350, 210), QColor(9, 9, 9)));
  controller_->showWindow();
  SystemPreparationPanel* panel = controller_->PanelWindow();
  for (QWidget* shown : {static_cast<QWidget*>(controller_->imCompanyLogo()),
                         static_cast<QWidget*>(controller_->lbProductName()), static_cast<QWidget*>(controller_->m_BusyIndicator()),
                         static_cast<QWidget*>(controller_->imCancel()),
                         static_cast<QWidget*>(controller_->messageField())}) {
    EXPECT_TRUE(shown->isVisible()) << shown->objectName().toStdString();
  }
  ASSERT_TRUE(panel->BusyIndicatorAnimating()) << "it turns from the load";

  controller_->setHiddenWidget();
  for (QWidget* hidden : {static_cast<QWidget*>(controller_->imCompanyLogo()),
                          static_cast<QWidget*>(controller_->lbProductName()), static_cast<QWidget*>(controller_->m_BusyIndicator()),
                          static_cast<QWidget*>(controller_->imCancel())}) {
    EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
  }
  EXPECT_TRUE(controller_->messageField()->isVisible());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->backgroundImage().pixel(0, 0), qRgb(9, 9, 9));
  EXPECT_TRUE(panel->BusyIndicatorAnimating());
}

// The layout pass over fixture skins: everything placed whatever "Visible" says;
// "Visible" (false by default) hides or shows; titles and font from the skin.
// The logo's tool tip names the product as the discovery window's texts do.
TEST_F(SystemPreparationPanelControllerTest, TheLogoNamesTheProductInItsToolTip) {
  WritePacked("UI/Default/FeatureSet.dat", "<DiscoveryForm/>");
  WritePacked("Language/Lang.dat", "<Language English=\"en\"/>");
  SetLanguageDefault("en");
  WritePacked("Language/English.dat", "<DiscoveryForm QV_PRODUCT_NAME=\"Presenter\"/>");
  controller_->showWindow();
  EXPECT_EQ(controller_->PanelWindow()->imCompanyLogo()->toolTip(), "Presenter");
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(SystemPreparationPanelControllerTest, LayoutTable) {
  WritePacked("UI/Default/Positions.dat",
              "<DiscoveryPanel_Background Width=\"360\" Height=\"210\" BackgroundColor=\"TRUE\" "
              "Color_Red=\"10\"/>"
              "<Company Visible=\"true\" Left=\"1\" Top=\"2\" Width=\"3\" Height=\"4\"/>"
              "<ProductName Visible=\"1\" Title=\"QV presenter\" FontSize=\"20\" Top=\"9\"/>"
              "<Message Visible=\"true\" Title=\"Please wait...\" Top=\"120\"/>");
  WriteImage("UI/Default/Company_logo_name.png", PrepImage(QSize(113, 30), QColor(1, 1, 1)));
  controller_->showWindow();
  SystemPreparationPanel* panel = controller_->PanelWindow();
  EXPECT_EQ(Errors(), 0u);
  EXPECT_EQ(panel->size(), QSize(360, 210));
  EXPECT_EQ(panel->backgroundColor(), QColor(10, 240, 240, 255));
  EXPECT_TRUE(panel->backgroundImage().isNull()) << "no image file: no image";

  EXPECT_TRUE(panel->imCompanyLogo()->isVisible());
  EXPECT_EQ(panel->imCompanyLogo()->geometry(), QRect(1, 2, 3, 4));
  EXPECT_FALSE(panel->imCompanyLogo()->image().isNull());
  EXPECT_EQ(panel->lbProductName()->geometry(), QRect(135, 9, 194, 25));
  EXPECT_EQ(panel->lbProductName()->text(), QString("QV presenter"));
  EXPECT_EQ(panel->lbProductName()->font().pixelSize(), 20);
  EXPECT_EQ(controller_->message(), QString("Please wait..."));
  EXPECT_EQ(controller_->messageField()->geometry(), QRect(95, 120, 210, 68));
  EXPECT_EQ(PrepColour(controller_->messageField()), QColor(Qt::white));

  // A "BackgroundColor" that is not true gives no colour.
  controller_ = std::make_unique<qvui::SystemPreparationPanelController>();
  WritePacked("UI/Default/Positions.dat", "<DiscoveryPanel_Background BackgroundColor=\"no\"/>");
  EXPECT_FALSE(controller_->PanelWindow()->backgroundColor().isValid());
  EXPECT_EQ(controller_->PanelWindow()->size(), QSize(350, 150));
}

// A skin without "Message" leaves the field hidden, though placed and filled with
// its default; texts set later are not seen.
TEST_F(SystemPreparationPanelControllerTest, SkinWithoutMessageKeepsItHidden) {
  WritePacked("UI/Default/Positions.dat", "<DiscoveryPanel_Background Height=\"210\"/>");
  controller_->showWindow();
  QLabel* field = controller_->messageField();
  EXPECT_TRUE(field->isHidden());
  EXPECT_EQ(field->geometry(), QRect(95, 100, 210, 68));
  EXPECT_EQ(field->text(), QString("AP Changing..."));
  EXPECT_TRUE(controller_->imCompanyLogo()->isHidden());
  EXPECT_TRUE(controller_->lbProductName()->isHidden());
  EXPECT_EQ(controller_->lbProductName()->text(), QString("Orvacast"));
  EXPECT_EQ(controller_->lbProductName()->font().pixelSize(), 14);

  controller_->setMessage("Searching...");
  EXPECT_EQ(controller_->message(), QString("Searching..."));
  EXPECT_TRUE(field->isHidden());
}

// Without a skin file the window definition stays, the message shown.
TEST_F(SystemPreparationPanelControllerTest, NoSkinKeepsTheWindowDefinition) {
  controller_->showWindow();
  EXPECT_EQ(Errors(), 0u);
  EXPECT_TRUE(controller_->messageField()->isVisible());
  EXPECT_TRUE(controller_->imCancel()->isVisible());
  EXPECT_TRUE(controller_->PanelWindow()->BusyIndicatorAnimating());
}

// The panel's alert: fixed English texts for 1-7, the title alone for every
// other code, nothing for 0; never a language lookup.
TEST_F(SystemPreparationPanelControllerTest, ErrorAlertVariantTable) {
  // A language file that would change texts if it were read.
  WritePacked("Language/English.dat",
              "<DiscoveryForm KQVSERRORMESSAGE_WARNING_TITLE=\"Other title\" "
              "KQVSERRORMESSAGE_AUTHENTICATIONFAILED_WARNING=\"Other text\"/>");
  struct Case {
    int code;
    const char* text;  // null: no alert
  };
  const std::vector<Case> cases = {
      {0, nullptr},
      {1, "Error: FeatureNotSupport"},
      {2, "Error: Unable to connect to Server"},
      {3, "Connection already occupied"},
      {4, "Error: AuthenticationFailed"},
      {5, "Error: Command_HandlerNotFound"},
      {6, "Error: Command_ParseError"},
      {7, "Error: OtherError"},
      {8, ""},
      {11, ""},
      {12, ""},
      {-1, ""},
  };
  for (const Case& c : cases) {
    const size_t before = alerts().Alerts().size();
    controller_->ShowQVSErrorMessage(c.code);
    const std::vector<PrepShown> shown = alerts().Alerts();
    if (c.text == nullptr) {
      EXPECT_EQ(shown.size(), before) << c.code;
      continue;
    }
    ASSERT_EQ(shown.size(), before + 1) << c.code;
    EXPECT_EQ(shown.back().kind, PrepShown::kModal) << c.code;
    EXPECT_EQ(shown.back().alert.messageText, QString("Connection Error")) << c.code;
    EXPECT_EQ(shown.back().alert.informativeText, QString(c.text)) << c.code;
  }
  EXPECT_EQ(controller_->window(), nullptr) << "the alert needs no window";
}

}  // namespace

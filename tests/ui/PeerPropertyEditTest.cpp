/*
 * Opens the property sheet in two ways and inspects it while it is open. The fixture's Edit()
 * calls the controller directly and checks labels, values and the returned map; the X tests click
 * the about button of a real discovery window and compare screen pixels. Opening the sheet does
 * not return until it is closed, so each test first queues a zero timer, whose callback runs
 * inside that call, does the checks and closes the sheet. A flag set in the callback shows
 * afterwards that the checks really ran.
 */
#include "ui/PeerPropertyEditController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>

#include "app/AppSetting.h"
#include "core/RunLoopWaitUntil.h"
#include "support/app/ScriptedReceiverFacade.h"
#include "support/ui/ScreenProbe.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/SkinTestRig.h"
#include "ui/XcbTestApp.h"

namespace {

// Reads one row as a pair of label text and field text, so that a single comparison covers both.
// The two object names must exist in the sheet, as the lookups are used unchecked.
QStringList Row(QDialog* sheet, const char* title, const char* value) {
  return {sheet->findChild<QLabel*>(title)->text(), sheet->findChild<QLineEdit*>(value)->text()};
}

class PeerPropertyEditTest : public uitest::SkinTestRig {
 protected:
  // Opens the sheet with |fields| over |owner|; |whileOpen| runs once it is shown
  // and must close it.
  QVariantMap Edit(PeerPropertyEditController* about, const QVariantMap& fields, QWidget* owner,
                   const std::function<void(QDialog*)>& whileOpen) {
    bool ran = false;
    // Queued before edit(), since edit() returns only once the sheet is closed. The references
    // captured here stay valid because the callback runs before this method returns.
    QTimer::singleShot(0, [&] {
      ran = true;
      QDialog* sheet = about->Sheet();
      ASSERT_NE(sheet, nullptr);
      EXPECT_TRUE(sheet->isVisible());
      whileOpen(sheet);
    });
    const QVariantMap result = about->edit(fields, owner);
    EXPECT_TRUE(ran);
    return result;
  }
};

// The rows show the given values and the application's version under the
// "AboutForm" texts; OK gathers the four rows, Cancel answers what was given; a
// second opening shows the same sheet with fresh values.
TEST_F(PeerPropertyEditTest, RowsTextsAndFreshValuesWhenReopened) {
  QCoreApplication::setApplicationVersion(QStringLiteral("4.5.6"));
  // The name row's label key is mapped to RECEIVER, which only the German file defines. The row
  // therefore reads "Empfänger :" in German and the default "Adapter name :" in English.
  WritePacked("UI/Default/FeatureSet.dat", "<AboutForm LABEL_SSID=\"RECEIVER\"/>");
  WritePacked("Language/Lang.dat", "<Language English=\"en\" German=\"de\"/>");
  // The two hex escapes are the UTF-8 bytes of "ä"; the "n" after them is no hex digit and so ends
  // the second escape.
  WritePacked("Language/German.dat",
              "<AboutForm RECEIVER=\"Empf\xC3\xA4nger :\" IPADDR=\"IP-Adresse :\" OK=\"Gut\"/>");
  SetLanguageDefault(QStringLiteral("de"));
  QWidget owner;
  owner.show();
  PeerPropertyEditController about;
  EXPECT_EQ(about.Sheet(), nullptr);

  const QVariantMap first{{"Name", "Room <b>A</b>"}, {"IP", "10.0.0.1"}, {"RadioBand", "5 GHz"}};
  // Kept beyond the first opening so that the second can prove it got the same dialog.
  QDialog* firstSheet = nullptr;
  const QVariantMap gathered = Edit(&about, first, &owner, [&](QDialog* sheet) {
    firstSheet = sheet;
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &owner);
    EXPECT_EQ(Row(sheet, "showInfoForm_Name", "editForm_Name"),
              QStringList({QString::fromUtf8("Empf\xC3\xA4nger :"), "Room <b>A</b>"}));
    EXPECT_EQ(Row(sheet, "showInfoForm_IP", "editForm_IP"), QStringList({"IP-Adresse :", "10.0.0.1"}));
    // The German file has no text for this row, so its label stays at the English default, as does
    // the version's.
    EXPECT_EQ(Row(sheet, "showInfoForm_RadioBand", "editForm_RadioBand"),
              QStringList({"Radio Band :", "5 GHz"}));
    EXPECT_EQ(Row(sheet, "showInfoForm_Version", "editForm_Version"), QStringList({"Version :", "4.5.6"}));
    // Plain text keeps markup in a label from being interpreted.
    EXPECT_EQ(sheet->findChild<QLabel*>("showInfoForm_Name")->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->findChild<QPushButton*>("buttonOK")->text(), "Gut");
    sheet->findChild<QPushButton*>("buttonOK")->click();
  });
  EXPECT_FALSE(about.wasCancelled());
  // Three fields went in and four come out: OK adds the version row, which the caller did not
  // supply.
  EXPECT_EQ(gathered, QVariantMap({{"Name", "Room <b>A</b>"},
                                   {"IP", "10.0.0.1"},
                                   {"RadioBand", "5 GHz"},
                                   {"Version", "4.5.6"}}));
  ASSERT_NE(about.Sheet(), nullptr);
  EXPECT_FALSE(about.Sheet()->isVisible());

  // Again, without a radio band, in English now, and cancelled.
  SetLanguageDefault(QStringLiteral("en"));
  const QVariantMap second{{"Name", "Room B"}, {"IP", "10.0.0.2"}};
  const QVariantMap answered = Edit(&about, second, &owner, [&](QDialog* sheet) {
    EXPECT_EQ(sheet, firstSheet) << "the same sheet, reused";
    EXPECT_EQ(Row(sheet, "showInfoForm_Name", "editForm_Name"), QStringList({"Adapter name :", "Room B"}));
    EXPECT_EQ(Row(sheet, "showInfoForm_IP", "editForm_IP"), QStringList({"IP Address :", "10.0.0.2"}));
    // The field is empty because this opening was given no radio band; "5 GHz" from the first one
    // must not linger in the reused sheet.
    EXPECT_EQ(Row(sheet, "showInfoForm_RadioBand", "editForm_RadioBand"), QStringList({"Radio Band :", ""}));
    about.cancel();
  });
  EXPECT_TRUE(about.wasCancelled());
  // Cancel returns the two given fields only, with neither a version nor an empty radio band
  // added.
  EXPECT_EQ(answered, second);
}

// On X: the about button of the discovery window opens the sheet over it, modal to
// that window, and the screen shows the sheet at the window's centre.
class AboutSheetXTest : public uitest::XcbTestAppOn<PeerPropertyEditTest> {};

TEST_F(AboutSheetXTest, SheetCoversTheDiscoveryWindowsCentre) {
  const QColor background(200, 30, 30);
  // The skin's colour must equal the QColor above, since the pixel checks compare it exactly.
  WritePacked("UI/Default/Positions.dat",
              "<DiscoveryPanel_Background Width=\"350\" Height=\"210\" BackgroundColor=\"true\" "
              "Color_Red=\"200\" Color_Green=\"30\" Color_Blue=\"30\"/>"
              "<Discovery_About Visible=\"true\"/>");
  auto facade = std::make_shared<apptest::ScriptedReceiverFacade>();
  facade->SetCurrentLogin("Room A", "10.0.0.1");
  qvui::DiscoveryPanelController discovery(facade, AppSetting::defaultSetting());
  discovery.showWindow();
  QWidget* window = discovery.Panel();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return window->windowHandle()->isExposed(); },
                               uitest::kWaitSeconds));
  // Taken in screen coordinates before the sheet opens, so the same point serves before, during
  // and after it.
  const QPoint centre = window->mapToGlobal(window->rect().center());
  // Window 0 stands for the whole screen, so the pixel is whatever lies on top there, not what one
  // widget would draw.
  auto screenAt = [](const QPoint& point) {
    return QGuiApplication::primaryScreen()->grabWindow(0, point.x(), point.y(), 1, 1).toImage().pixelColor(0, 0);
  };
  // This is the baseline: without it, a later change of the pixel could come from a window that
  // was not yet drawn.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return screenAt(centre) == background; }, uitest::kWaitSeconds))
      << "the window shows its colour first";

  bool shown = false;
  // Queued before the click, because click() comes back only after the sheet has been closed.
  QTimer::singleShot(0, [&] {
    PeerPropertyEditController* about = discovery.myEditController();
    ASSERT_NE(about, nullptr);
    QDialog* sheet = about->Sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QGuiApplication::modalWindow(), sheet->windowHandle());
    EXPECT_TRUE(sheet->frameGeometry().contains(centre));
    EXPECT_EQ(sheet->findChild<QLineEdit*>("editForm_Name")->text(), "Room A");
    // What the sheet draws at the window's centre is what the screen shows there.
    shown = RunLoopWaitUntil(
        false,
        [&] {
          if (!sheet->windowHandle()->isExposed()) return false;
          const QImage drawn = sheet->grab().toImage();
          const QPoint inside = sheet->mapFromGlobal(centre);
          // The grabbed image is in device pixels: at a ratio of 2, the point (100, 50) in the
          // sheet is pixel (200, 100) of the image.
          const QColor expected = drawn.pixelColor(inside * drawn.devicePixelRatio());
          // The sheet's own pixel must differ from the window's colour; otherwise the comparison
          // would also hold with the sheet not on the screen.
          return expected != background && screenAt(centre) == expected;
        },
        uitest::kWaitSeconds);
    // Closing comes after the wait, as it takes the sheet off the screen and lets click() return.
    about->done();
  });
  discovery.Panel()->findChild<QAbstractButton*>("imAbout")->click();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return screenAt(centre) == background; }, uitest::kWaitSeconds))
      << "the sheet is gone once closed";
}

// On X, before any login: the receiver rows read "not connected" and the rows are
// shown as text to read, on the sheet's own background rather than in edit boxes.
TEST_F(AboutSheetXTest, WithoutAReceiverTheRowsSayNotConnectedAndAreNoEditBoxes) {
  QCoreApplication::setApplicationVersion(QStringLiteral("4.5.6"));
  WritePacked("UI/Default/Positions.dat", "<Discovery_About Visible=\"true\"/>");
  auto facade = std::make_shared<apptest::ScriptedReceiverFacade>();
  qvui::DiscoveryPanelController discovery(facade, AppSetting::defaultSetting());
  discovery.showWindow();
  QWidget* window = discovery.Panel();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return window->windowHandle()->isExposed(); },
                               uitest::kWaitSeconds));
  bool checked = false;
  QTimer::singleShot(0, [&] {
    PeerPropertyEditController* about = discovery.myEditController();
    ASSERT_NE(about, nullptr);
    QDialog* sheet = about->Sheet();
    ASSERT_NE(sheet, nullptr);
    // "not connected" is a placeholder and the text itself stays empty, so the message cannot be
    // taken for a value of the field.
    for (const char* name : {"editForm_Name", "editForm_IP", "editForm_RadioBand"}) {
      auto* field = sheet->findChild<QLineEdit*>(name);
      EXPECT_TRUE(field->isReadOnly()) << name;
      EXPECT_TRUE(field->text().isEmpty()) << name;
      EXPECT_EQ(field->placeholderText(), QStringLiteral("not connected")) << name;
    }
    auto* version = sheet->findChild<QLineEdit*>("editForm_Version");
    EXPECT_EQ(version->text(), QStringLiteral("4.5.6"));
    // The screen at the right end of the name row (past its text) shows the
    // sheet's background, not an edit box's; its left part shows the text.
    auto* name = sheet->findChild<QLineEdit*>("editForm_Name");
    const QColor background = sheet->palette().color(QPalette::Window);
    // The strip stops 10 pixels short of the field's right edge: in a field 200 wide it covers x
    // from 160 to 189.
    const QRect end(name->mapToGlobal(QPoint(name->width() - 40, 0)), QSize(30, name->height()));
    const QRect start(name->mapToGlobal(QPoint(0, 0)), QSize(60, name->height()));
    // Declared outside the wait so that the failure message can report the last images probed.
    QImage endShown;
    QImage startShown;
    const bool read = RunLoopWaitUntil(
        false,
        [&] {
          if (!sheet->windowHandle()->isExposed()) return false;
          endShown = uitest::ScreenProbe(end);
          startShown = uitest::ScreenProbe(start);
          // The right strip has to be background throughout, while over 2% of the left one has to
          // differ. In a row 20 pixels high the left strip has 1200 pixels, so more than 24 must
          // belong to the text.
          return uitest::ShareOfColour(endShown, background.rgb(), 2) == 1.0 &&
                 uitest::ShareOfColour(startShown, background.rgb(), 2) < 0.98;
        },
        uitest::kWaitSeconds);
    EXPECT_TRUE(read) << "background share at the row's end " << uitest::ShareOfColour(endShown, background.rgb(), 2)
                      << ", at its start " << uitest::ShareOfColour(startShown, background.rgb(), 2);
    // A failed ASSERT returns from the callback alone, so the flag is set only after those above
    // have held.
    checked = true;
    about->done();
  });
  window->findChild<QAbstractButton*>("imAbout")->click();
  EXPECT_TRUE(checked);
}

}  // namespace

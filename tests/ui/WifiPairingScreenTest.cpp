// The Wi-Fi pairing window as the test's X server shows it, laid out, dressed and
// arranged from the shipped resources.
#include <gtest/gtest.h>

#include <QImage>
#include <QLatin1String>
#include <QLineEdit>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "core/RunLoopWaitUntil.h"
#include "platform/InputInjector.h"
#include "platform/ResourceFolder.h"
#include "support/ui/ScreenProbe.h"
#include "ui/BasicWifiPairingSceneController.h"
#include "ui/CustomShapeButton.h"
#include "ui/SkinTestRig.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingRig.h"
#include "ui/WifiPairingTexts.h"
#include "ui/XcbTestApp.h"

namespace wifipairing_screen_test {

class ShippedWifiPairingRig : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  }
};

// Offscreen: the shipped skin, switches and texts of the window.
using WifiPairingShippedTest = ShippedWifiPairingRig;

TEST_F(WifiPairingShippedTest, TheShippedSkinPlacesEveryControlInsideTheWindowWithItsImages) {
  WifiPairingPanel panel;
  qvui::InitLayout(&panel);
  EXPECT_EQ(panel.size(), QSize(700, 425));
  EXPECT_FALSE(panel.backgroundImage().isNull());
  const QRect inside(QPoint(0, 0), panel.size());
  for (QWidget* control : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_TRUE(inside.contains(control->geometry()));
    if (auto* button = dynamic_cast<CustomShapeButton*>(control)) {
      EXPECT_FALSE(button->image().isNull());
    }
  }
  EXPECT_FALSE(panel.imFindByIP->isHidden());
  EXPECT_EQ(panel.imFindByIP->geometry(), QRect(207, 76, 14, 14));
  // The wide arrangement's controls lie right of the narrow one.
  for (QWidget* wide : {static_cast<QWidget*>(panel.imWifiPwd), panel.imDeviceScrollView,
                        static_cast<QWidget*>(panel.imLoginCode), static_cast<QWidget*>(panel.imDeviceOK),
                        static_cast<QWidget*>(panel.InputIP)}) {
    EXPECT_GE(wide->x(), 356) << wide->objectName().toStdString();
  }
  for (const char* title : {"Title_Saved.png", "Title_AP.png", "Refresh_D.png", "SerchIP_D.png", "Button.png"}) {
    EXPECT_FALSE(QImage(QStringLiteral(QV_TEST_BUILD_RESOURCE_DIR "/UI/Default/PairingWindow/") +
                        QLatin1String(title))
                     .isNull())
        << title;
  }
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(WifiPairingShippedTest, TheShippedSwitchesAndTexts) {
  WifiPairingTexts texts;
  qvui::ReadFeatureSet(&texts);
  EXPECT_TRUE(texts.isAllowConnectedByIP);
  EXPECT_EQ(texts.SearchAPName, QString("Pellory3"));
  struct Case {
    const char* language;
    const char* yes;
    const char* no;
    const char* changeAP;
    const char* startReconnect;
  };
  for (const Case& c : {Case{"en", "Yes", "No", "AP Changing...", "Start reconnect..."},
                        Case{"de", "Ja", "Nein", "AP wird gewechselt...", "Verbindung wird neu aufgebaut..."}}) {
    SCOPED_TRACE(c.language);
    SetLanguageDefault(c.language);
    WifiPairingTexts language;
    qvui::ResetLanguage(&language);
    EXPECT_EQ(language.yes, QString::fromUtf8(c.yes));
    EXPECT_EQ(language.no, QString::fromUtf8(c.no));
    EXPECT_EQ(language.changeAP, QString::fromUtf8(c.changeAP));
    EXPECT_FALSE(language.keepWaiting.isEmpty());
    EXPECT_EQ(language.loginErrors.title.isEmpty(), false);
    EXPECT_EQ(language.startReconnect, QString::fromUtf8(c.startReconnect));
    ResetAll();
  }
  EXPECT_EQ(Errors(), 0u);
}

class WifiPairingScreenTest : public uitest::XcbTestAppOn<ShippedWifiPairingRig> {
 protected:
  void SetUp() override {
    uitest::XcbTestAppOn<ShippedWifiPairingRig>::SetUp();
    if (IsSkipped()) return;
    injector_ = OpenInputInjector(display().c_str());
    ASSERT_TRUE(injector_ != nullptr && injector_->IsAvailable());
    // Away from the centred window: no hover look.
    ASSERT_EQ(injector_->MovePointer(0, 0, InputInjector::kMoved), InputOutcome::kDone);
    panel_ = std::make_unique<WifiPairingPanel>();
    host_.panel = panel_.get();
  }
  void TearDown() override {
    panel_.reset();
    injector_.reset();
    uitest::XcbTestAppOn<ShippedWifiPairingRig>::TearDown();
  }

  // A pixel of a drawn image of the window.
  static QRgb Drawn(const char* file, QPoint at) {
    const QImage art(QStringLiteral(QV_TEST_BUILD_RESOURCE_DIR "/UI/Default/PairingWindow/") + QLatin1String(file));
    EXPECT_FALSE(art.isNull()) << file;
    return art.isNull() ? 0 : art.pixel(at);
  }

  // Waits until |region| (window coordinates) shows mostly |colour|.
  bool Shows(const QRect& region, QRgb colour) {
    const QRect global(panel_->mapToGlobal(region.topLeft()), region.size());
    return RunLoopWaitUntil(
        false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(global), colour, 8) > 0.9; },
        uitest::kWaitSeconds);
  }

  void ShowAndWait() {
    panel_->show();
    ASSERT_TRUE(RunLoopWaitUntil(
        false, [&] { return panel_->windowHandle() != nullptr && panel_->windowHandle()->isExposed(); },
        uitest::kWaitSeconds));
  }

  std::unique_ptr<InputInjector> injector_;
  std::unique_ptr<WifiPairingPanel> panel_;
  wifipairingtest::FakeSceneHost host_;
};

TEST_F(WifiPairingScreenTest, StandbyIsNarrowAndASecuredAccessPointWidensTheWindow) {
  qvui::InitLayout(panel_.get());
  EXPECT_EQ(Errors(), 0u);
  host_.type = 2;
  host_.pwd = 1;
  BasicWifiPairingSceneController scenes(&host_);
  scenes.Engage();
  scenes.ChangeScene(1);
  ShowAndWait();

  const QRgb narrow = Drawn("WifiPairing_2_bg_small.png", QPoint(178, 212));
  const QRgb wide = Drawn("WifiPairing_2_bg.png", QPoint(350, 212));
  // The close button along its top, above its cross.
  const QRgb exit = Drawn("Exit.png", QPoint(16, 3));
  ASSERT_NE(narrow, wide);
  const QRect besideTheList(8, 150, 16, 40);
  const QRect rightHalf(640, 240, 30, 40);
  EXPECT_TRUE(Shows(besideTheList, narrow)) << "narrow background";
  EXPECT_TRUE(Shows(QRect(80, 200, 60, 60), narrow)) << "through the empty list";
  // The disabled Select button, left of its centred title.
  EXPECT_TRUE(Shows(QRect(184, 372, 12, 14), Drawn("Button_D.png", QPoint(20, 20)))) << "Select";
  EXPECT_TRUE(Shows(QRect(320, 16, 12, 3), exit)) << "close at (310, 14)";

  scenes.ChangeScene(2);
  scenes.ChangeScene(3);
  ASSERT_EQ(scenes.CurrentState(), 3);
  panel_->update();
  EXPECT_TRUE(Shows(rightHalf, wide)) << "wide background";
  EXPECT_TRUE(Shows(besideTheList, wide)) << "the wide background under the first list's side too";
  EXPECT_TRUE(Shows(QRect(663, 16, 12, 3), exit)) << "close at (653, 14)";
  EXPECT_EQ(panel_->imWifiPwd->geometry().topLeft(), QPoint(391, 101));
  // The password field's white inside.
  EXPECT_TRUE(Shows(QRect(420, 106, 40, 14), qRgb(255, 255, 255))) << "password field at (391, 101)";
}

}  // namespace wifipairing_screen_test

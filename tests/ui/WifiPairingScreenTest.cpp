// The Wi-Fi pairing window as the test's X server shows it, laid out, dressed and
// arranged from the shipped resources; and its list after the roads that lead back
// to it.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QImage>
#include <QLatin1String>
#include <QLineEdit>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/ShellParts.h"
#include "core/RunLoopWaitUntil.h"
#include "pairing/PairingCipher.h"
#include "platform/InputInjector.h"
#include "platform/ResourceFolder.h"
#include "support/app/FakeShellHost.h"
#include "support/app/ScriptedReceiverFacade.h"
#include "support/platform/FakeWifiBackend.h"
#include "support/ui/ScreenProbe.h"
#include "ui/BasicWifiPairingSceneController.h"
#include "ui/CustomShapeButton.h"
#include "ui/LoginCodeWindowController.h"
#include "ui/SkinTestRig.h"
#include "ui/SystemPreparationPanelController.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingPanelController.h"
#include "ui/WifiPairingRig.h"
#include "ui/WifiPairingTexts.h"
#include "ui/WifiRoadsRig.h"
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

// ---- The list after the roads back to it

// The window over a scripted facade (no access points, no saved pairings): its
// list holds the receivers the scan reports under their title.
class WifiPairingListScreenTest : public uitest::XcbTestAppOn<ShippedWifiPairingRig> {
 protected:
  using Controller = qvui::WifiPairingPanelController;

  void SetUp() override {
    uitest::XcbTestAppOn<ShippedWifiPairingRig>::SetUp();
    if (IsSkipped()) return;
    if (!PairingCipherAvailable()) GTEST_SKIP() << "no DES on this machine";
    apptest::ScriptedReceiverFacade::Answers answers;
    answers.probeDomain = false;  // no sweep: its stop would wait for a report
    answers.probe = false;        // a typed address finds nothing
    facade_->SetAnswers(answers);
    qvui::WifiPairingPanelOptions options = uitest::RoadsWindowOptions(facade_, shell_, backend_);
    options.windowsChangedBoundSeconds = 2;
    options.probeStopBoundSeconds = 2;
    window_ = std::make_unique<Controller>(QStringLiteral("WifiPairingPanel"), std::move(options));
    window_->showWindow();
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return Exposed(); }, uitest::kWaitSeconds));
  }
  void TearDown() override {
    window_.reset();
    uitest::XcbTestAppOn<ShippedWifiPairingRig>::TearDown();
  }

  bool Exposed() const {
    WifiPairingPanel* panel = window_->Panel();
    return panel != nullptr && panel->isVisible() && panel->windowHandle() != nullptr &&
           panel->windowHandle()->isExposed();
  }

  // The scan reports |name| from a thread of its own; returns once it is listed.
  void Report(const char* name, const char* address) {
    ReportOnAThread(name, address);
    const QString listed = QString::fromLatin1(name);
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return window_->searchAPAndDeviceRow(listed, 1) >= 0; },
                                 uitest::kWaitSeconds))
        << name;
  }

  // The scan reports |name| from a thread of its own; returns once it reported
  // (the window takes it on the GUI thread: Drain).
  void ReportOnAThread(const char* name, const char* address) {
    BelongingsRecordApple record;
    record.setM_Name(QString::fromLatin1(name));
    record.setM_Address(QString::fromLatin1(address));
    record.setM_CommWay(1);
    record.setM_DiscoveringState(1);
    std::thread reporter([&] { facade_->ReportFound(&record); });
    reporter.join();
  }

  // Everything posted to the GUI thread before now has run (the window's posted
  // scan reports among it).
  static void Drain() {
    auto done = std::make_shared<bool>(false);
    ASSERT_TRUE(GuiThread::Post([done] { *done = true; }));
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return *done; }, uitest::kWaitSeconds));
  }

  // The first list's row that reads |name|; -1 when none.
  int ShownRow(const char* name) const {
    const QAbstractItemModel* model = window_->Panel()->imDeviceAndAPList->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, 0).data().toString().trimmed() == QLatin1String(name)) return row;
    }
    return -1;
  }

  // A click of the left button at |point| (screen coordinates) through the X server.
  static void Click(InputInjector* clicks, const QPoint& point) {
    ASSERT_EQ(clicks->MovePointer(point.x(), point.y(), InputInjector::kMoved), InputOutcome::kDone);
    ASSERT_EQ(clicks->Button(InputInjector::kLeftButton, true, point.x(), point.y(), 1), InputOutcome::kDone);
    ASSERT_EQ(clicks->Button(InputInjector::kLeftButton, false, point.x(), point.y(), 1), InputOutcome::kDone);
  }

  // The names the first list shows now, as its rows read, joined by "|".
  std::string Listed() const {
    QStringList names;
    const QAbstractItemModel* model = window_->Panel()->imDeviceAndAPList->model();
    for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString().trimmed();
    return names.join(QLatin1Char('|')).toStdString();
  }

  void Choose(const char* name) {
    const int64_t row = window_->searchAPAndDeviceRow(QString::fromLatin1(name), 1);
    ASSERT_GE(row, 0) << name;
    window_->Selection().selectDeviceAndAPRow(static_cast<int>(row));
    window_->OnDeviceAndAPSelected();
  }

  // Row |row| of the first list as the X screen shows it.
  QImage RowOnScreen(int row) const {
    QTableView* list = window_->Panel()->imDeviceAndAPList;
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    return uitest::ScreenProbe(QRect(list->viewport()->mapToGlobal(rect.topLeft()), rect.size()));
  }
  // The list's own colour: a strip of its viewport below every row.
  QRgb ListBackground() const {
    QTableView* list = window_->Panel()->imDeviceAndAPList;
    const QPoint below(4, list->viewport()->height() - 6);
    return uitest::ScreenProbe(QRect(list->viewport()->mapToGlobal(below), QSize(1, 1))).pixel(0, 0);
  }
  // Waits until row |row| is drawn (its strip is not the bare list) and, as
  // |chosen| says, in the selection's colour or not.
  bool RowDrawn(int row, bool chosen) const {
    const QPalette palette = window_->Panel()->imDeviceAndAPList->palette();
    const QRgb active = palette.color(QPalette::Active, QPalette::Highlight).rgb();
    const QRgb inactive = palette.color(QPalette::Inactive, QPalette::Highlight).rgb();
    return RunLoopWaitUntil(
        false,
        [&] {
          const QImage strip = RowOnScreen(row);
          const double bare = uitest::ShareOfColour(strip, ListBackground(), 8);
          const double highlighted =
              std::max(uitest::ShareOfColour(strip, active, 8), uitest::ShareOfColour(strip, inactive, 8));
          // A row of text leaves some 4 % of its strip bare; an empty strip is all bare.
          return bare < 0.99 && (chosen ? highlighted > 0.5 : highlighted < 0.05);
        },
        uitest::kWaitSeconds);
  }
  // Waits until the Select button shows the look of |enabled| (left of its title).
  bool SelectLooks(bool enabled) {
    const QImage art(QStringLiteral(QV_TEST_BUILD_RESOURCE_DIR "/UI/Default/PairingWindow/") +
                     QLatin1String(enabled ? "Button.png" : "Button_D.png"));
    if (art.isNull()) return false;
    const QRect region(window_->Panel()->mapToGlobal(QPoint(184, 372)), QSize(12, 14));
    return RunLoopWaitUntil(
        false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(region), art.pixel(20, 20), 8) > 0.9; },
        uitest::kWaitSeconds);
  }

  std::shared_ptr<apptest::ScriptedReceiverFacade> facade_ = std::make_shared<apptest::ScriptedReceiverFacade>();
  apptest::FakeShellHost shell_;
  std::shared_ptr<qvtest::FakeWifiBackend> backend_ = std::make_shared<qvtest::FakeWifiBackend>();
  std::unique_ptr<Controller> window_;
};

// A road that leaves the list and comes back to it, the row chosen before it, and
// the alerts it shows on the way.
struct BackToListCase {
  const char* name;
  const char* chosen;  // "" none
  std::function<void(qvui::WifiPairingPanelController&)> road;
  size_t alerts;
};

// Failures name the case.
void PrintTo(const BackToListCase& c, std::ostream* os) { *os << c.name; }

class BackToListTest : public WifiPairingListScreenTest, public ::testing::WithParamInterface<BackToListCase> {};

// The roads back: the list shows the receivers found (and those reported after),
// the chosen row stays chosen when listed, and Select is enabled exactly when a
// shown row is chosen.
TEST_P(BackToListTest, TheListShowsTheReceiversFoundAndSelectFollowsTheShownChoice) {
  const BackToListCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Report("QRX-One", "127.0.0.41"));
  ASSERT_NO_FATAL_FAILURE(Report("QRX-Two", "127.0.0.42"));
  const bool chosen = std::string(c.chosen) != "";
  if (chosen) {
    ASSERT_NO_FATAL_FAILURE(Choose(c.chosen));
  }
  ASSERT_NO_FATAL_FAILURE(c.road(*window_));
  EXPECT_EQ(alerts().Count(apptest::FakeShellAlerts::Shown::kModal), c.alerts);

  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return Exposed(); }, uitest::kWaitSeconds));
  EXPECT_EQ(window_->currentSceneState(), Controller::kSceneState_Step1);
  EXPECT_EQ(Listed(), "Device/AP Around You|QRX-One|QRX-Two");
  EXPECT_TRUE(RowDrawn(1, false)) << "QRX-One";
  EXPECT_TRUE(RowDrawn(2, chosen)) << "QRX-Two";
  EXPECT_TRUE(SelectLooks(chosen));
  EXPECT_EQ(window_->Panel()->imSelect->isEnabled(), chosen);
  // The scan runs again: a receiver reported now is listed too.
  ASSERT_NO_FATAL_FAILURE(Report("QRX-Three", "127.0.0.43"));
  EXPECT_EQ(Listed(), "Device/AP Around You|QRX-One|QRX-Three|QRX-Two");
  EXPECT_TRUE(RowDrawn(2, false)) << "QRX-Three";
  EXPECT_EQ(Errors(), 0u);
}

// The login-code window closed with its close button, without a code.
void CloseTheCodeWindow(qvui::WifiPairingPanelController& window) {
  window.imSelect_Click();
  ASSERT_NE(window.LoginCodeWindow(), nullptr);
  ASSERT_TRUE(window.LoginCodeWindow()->window() != nullptr && window.LoginCodeWindow()->window()->isVisible());
  window.LoginCodeWindow()->imClose_Click();
}

// "Find by IP" with an address where no receiver answers ("Device not found."):
// the address form's list shows the receivers found (none chosen, Select
// disabled); then the window's close button leads back to the list.
void FailFindByIPAndClose(qvui::WifiPairingPanelController& window) {
  window.imFindByIP_Click();
  window.Panel()->InputIP->setText(QStringLiteral("127.0.0.99"));
  window.imDeviceOK();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !window.AddressProbing(); }, uitest::kWaitSeconds));
  EXPECT_EQ(window.currentSceneState(), qvui::WifiPairingPanelController::kSceneState_Step3);
  EXPECT_FALSE(window.Panel()->imSelect->isEnabled());
  const QAbstractItemModel* model = window.Panel()->imDeviceAndAPList->model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->index(0, 0).data().toString(), "QRX-One");
  EXPECT_EQ(model->index(1, 0).data().toString(), "QRX-Two");
  window.imClose_Click();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, BackToListTest,
    ::testing::Values(BackToListCase{"CodeWindowClosed", "QRX-Two", CloseTheCodeWindow, 0},
                      BackToListCase{"FailedFindByIPClosed", "", FailFindByIPAndClose, 1},
                      BackToListCase{"FailedFindByIPClosedWithAChoice", "QRX-Two", FailFindByIPAndClose, 1}),
    [](const ::testing::TestParamInfo<BackToListCase>& info) { return std::string(info.param.name); });


// "Find by IP" to an address where no receiver answers ("Device not found."): the
// address form lists the receivers found here and follows the scan again, so a
// receiver reported after the failure, on the scan's thread, is listed beside the
// one reported before.
TEST_F(WifiPairingListScreenTest, AFailedAddressFormListsTheReceiversFoundBeforeAndAfterTheFailure) {
  ASSERT_NO_FATAL_FAILURE(Report("QRX-One", "127.0.0.41"));
  window_->imFindByIP_Click();
  window_->Panel()->InputIP->setText(QStringLiteral("127.0.0.99"));
  window_->imDeviceOK();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !window_->AddressProbing(); }, uitest::kWaitSeconds));
  EXPECT_EQ(alerts().Count(apptest::FakeShellAlerts::Shown::kModal), 1u);
  ASSERT_EQ(window_->currentSceneState(), Controller::kSceneState_Step3);
  EXPECT_EQ(Listed(), "QRX-One");

  ASSERT_NO_FATAL_FAILURE(ReportOnAThread("QRX-Two", "127.0.0.42"));
  ASSERT_NO_FATAL_FAILURE(Drain());
  EXPECT_EQ(Listed(), "QRX-One|QRX-Two");
  EXPECT_TRUE(RowDrawn(0, false)) << "QRX-One";
  EXPECT_TRUE(RowDrawn(1, false)) << "QRX-Two";
  EXPECT_EQ(Errors(), 0u);
}

// "Find by IP" to a receiver that answers the probe and refuses the login. As the
// attempt ends the shell hides the "Auto login..." box and brings the window back
// (its showWindow, as the application delegate does at connect status 1, which
// presses the Wi-Fi refresh); then the road's answer: the window is back at its
// list. A receiver clicked there is chosen, Select shows its enabled look, and a
// click on it leads on: that receiver asks for its code.
TEST_F(WifiPairingListScreenTest, ARefusedFindByIPLoginLeadsBackToTheListWhereAChosenRowCanBeSelected) {
  apptest::ScriptedReceiverFacade::Answers answers;
  answers.probeDomain = false;
  answers.probe = true;
  answers.login = 4;
  answers.duringLogin = [this] {
    // On the GUI thread, inside the road's login step. Left up, the box would lie
    // over the list and take the click.
    if (std::shared_ptr<::SystemPreparationPanelController> box = window_->m_SystemPreparationController()) {
      if (ShellWindow* shown = box->window()) shown->orderOut();
    }
    window_->showWindow();
  };
  facade_->SetAnswers(answers);
  std::unique_ptr<InputInjector> clicks = OpenInputInjector(display().c_str());
  ASSERT_TRUE(clicks != nullptr && clicks->IsAvailable());
  ASSERT_NO_FATAL_FAILURE(Report("QRX-One", "127.0.0.41"));
  ASSERT_NO_FATAL_FAILURE(Report("QRX-Two", "127.0.0.42"));

  window_->imFindByIP_Click();
  window_->Panel()->InputIP->setText(QStringLiteral("127.0.0.10"));
  window_->imDeviceOK();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !window_->AddressProbing() && !window_->LoggingIn(); },
                               uitest::kWaitSeconds));
  ASSERT_EQ(facade_->Logins().size(), 1u);
  ASSERT_EQ(alerts().Count(apptest::FakeShellAlerts::Shown::kModal), 1u);
  EXPECT_EQ(alerts().Alerts().back().alert.informativeText, "Login Fail! Please check login code again.");
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return Exposed(); }, uitest::kWaitSeconds));
  EXPECT_EQ(window_->currentSceneState(), Controller::kSceneState_Step1);
  EXPECT_EQ(Listed(), "Device/AP Around You|QRX-One|QRX-Two");
  // The window the user clicks in is the one in front, with the keyboard: the
  // box's activation, asked for while it was still unmapped, may land late.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return window_->Panel()->isActiveWindow(); }, uitest::kWaitSeconds));

  // The user clicks QRX-Two on the screen, then Select.
  const int row = ShownRow("QRX-Two");
  ASSERT_GE(row, 0) << Listed();
  QTableView* list = window_->Panel()->imDeviceAndAPList;
  const QPoint onRow = list->viewport()->mapToGlobal(list->visualRect(list->model()->index(row, 0)).center());
  ASSERT_NO_FATAL_FAILURE(Click(clicks.get(), onRow));
  EXPECT_TRUE(RowDrawn(row, true)) << "QRX-Two";
  EXPECT_TRUE(SelectLooks(true));
  ASSERT_TRUE(window_->Panel()->imSelect->isEnabled());
  CustomShapeButton* select = window_->Panel()->imSelect;
  ASSERT_NO_FATAL_FAILURE(Click(clicks.get(), select->mapToGlobal(select->rect().center())));
  ASSERT_NE(window_->LoginCodeWindow(), nullptr);
  EXPECT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        return window_->LoginCodeWindow()->window() != nullptr && window_->LoginCodeWindow()->window()->isVisible();
      },
      uitest::kWaitSeconds))
      << "Select did not lead on";
  EXPECT_EQ(window_->APAndDeviceName(), QStringLiteral("QRX-Two"));
  EXPECT_EQ(window_->currentSceneState(), Controller::kSceneState_Step3);
  EXPECT_EQ(Errors(), 0u);
}

}  // namespace wifipairing_screen_test

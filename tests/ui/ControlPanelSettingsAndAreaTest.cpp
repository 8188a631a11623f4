// The control panels' settings item and area items: one settings window per panel,
// shown again (refilled from the settings once it was closed); the area items
// start area mirroring, show and mark the menu items and open the selection window
// over the shared screen, whose posts take the capture's display height; a panel
// that goes leaves the selection window working and takes its settings window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QMouseEvent>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCScreenMirror.h"
#include "core/NotificationManager.h"
#include "platform/DisplayTypes.h"
#include "support/platform/FakeDisplayServices.h"
#include "support/platform/X11TestClient.h"
#include "support/platform/XvfbServer.h"
#include "ui/AdminControlPanelController.h"
#include "ui/AdvancedOptionsController.h"
#include "ui/AreaSelectView.h"
#include "ui/BasicPanelController.h"
#include "ui/ConferenceWindowsRig.h"
#include "ui/ControlPanelWindow.h"
#include "ui/MenuMark.h"
#include "ui/XcbTestApp.h"

namespace panel_windows_test {
namespace {

using Posts = std::vector<std::string>;

// The five area posts: the four values, then the change.
Posts AreaPosts(int left, int top, int width, int height) {
  return {"QV_Desktop_MirrorArea_Left=" + std::to_string(left), "QV_Desktop_MirrorArea_Top=" + std::to_string(top),
          "QV_Desktop_MirrorArea_Width=" + std::to_string(width),
          "QV_Desktop_MirrorArea_Height=" + std::to_string(height), "QV_Desktop_MirrorArea_Change=true"};
}

void Send(QWidget* widget, QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons) {
  const QPointF local = widget->mapFromGlobal(QPointF(global));
  QMouseEvent event(type, local, local, QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

// A selection drawn from |from| to |to| (offsets in the window) with one drag.
void Draw(QWidget* view, const QPoint& from, const QPoint& to) {
  const QPoint origin = view->geometry().topLeft();
  Send(view, QEvent::MouseButtonPress, origin + from, Qt::LeftButton);
  Send(view, QEvent::MouseMove, origin + to, Qt::LeftButton);
  Send(view, QEvent::MouseButtonRelease, origin + to, Qt::NoButton);
}

void DoubleClick(QWidget* view, const QPoint& at) {
  const QPoint global = view->geometry().topLeft() + at;
  Send(view, QEvent::MouseButtonPress, global, Qt::LeftButton);
  Send(view, QEvent::MouseButtonRelease, global, Qt::NoButton);
  Send(view, QEvent::MouseButtonPress, global, Qt::LeftButton);
  Send(view, QEvent::MouseButtonDblClick, global, Qt::LeftButton);
}

// The shown top-level windows of a kind (AreaSelectView has no meta-object).
template <class Window>
std::vector<Window*> Shown() {
  std::vector<Window*> found;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = dynamic_cast<Window*>(widget);
    if (window != nullptr && window->isVisible()) found.push_back(window);
  }
  return found;
}

std::vector<QWidget*> ShownSettingsWindows() {
  std::vector<QWidget*> found;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("SettingsWindow") && widget->isVisible()) found.push_back(widget);
  }
  return found;
}

class PanelWindowsTest : public conference_windows_test::ConferenceWindowsRig {
 protected:
  void SetUp() override {
    ConferenceWindowsRig::SetUp();
    if (IsSkipped()) return;
    OVCScreenMirror::Seams seams;
    seams.displays = &displays_;
    seams.postKey = [this](const QString& key, const QVariant& value) {
      keys_.push_back(key.toStdString() + "=" + value.toString().toStdString());
    };
    seams.restartPending = [] { return false; };
    mirror_ = std::make_shared<OVCScreenMirror>(seams);
    for (const char* name : AreaSelectView::kPostNames) {
      const std::string key = name;
      handles_.emplace_back(QString::fromLatin1(name),
                            translator_.AddNotification(QString::fromLatin1(name), [this, key](const QVariantMap& data) {
                              posts_.push_back(key + "=" + data.value(QStringLiteral("VALUE")).toString().toStdString());
                            }));
    }
  }
  void ReleaseWindows() override {
    panel_.reset();
    // Selection windows belong to themselves: the ones still open go here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (dynamic_cast<AreaSelectView*>(widget) != nullptr) delete widget;
    }
    for (const auto& [name, handle] : handles_) translator_.RemoveNotification(name, handle);
    handles_.clear();
  }

  qvui::ControlPanelSeams PanelSeams() {
    qvui::ControlPanelSeams seams;
    seams.server = server_;
    seams.setting = setting_;
    seams.translator = &translator_;
    seams.openUrl = [](const QUrl&) { return true; };
    seams.dravelinMode = [] { return QStringLiteral("Normal"); };
    seams.role = [] { return QStringLiteral("None"); };
    seams.dongle = []() -> std::shared_ptr<KRDongleController> { return nullptr; };
    seams.terminateWifiUtility = [] {};
    seams.selfTester = []() -> std::shared_ptr<SelfTestWinController> { return nullptr; };
    seams.orderOutPreparationWindows = [] {};
    seams.quit = [](int) {};
    seams.adminWindows = Seams();
    return seams;
  }
  // The panel of the kind asked for with the screen mirror attached and its window
  // made (not shown: the items are triggered as the menu would).
  qvui::ControlPanelCore& Panel(bool admin, bool attach = true) {
    if (admin) {
      auto panel = std::make_unique<qvui::AdminControlPanelController>(PanelSeams());
      if (attach) panel->ControlFeature(mirror_);
      EXPECT_NE(panel->PanelWindow(), nullptr);
      panel_ = std::move(panel);
    } else {
      auto panel = std::make_unique<qvui::BasicPanelController>(PanelSeams());
      if (attach) panel->ControlFeature(mirror_);
      EXPECT_NE(panel->PanelWindow(), nullptr);
      panel_ = std::move(panel);
    }
    return *panel_;
  }
  // The capture's main display: the primary screen's size with |extra| points more
  // height, so a post shows which height it took.
  void MainDisplayTallerBy(int extra) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    qvtest::FakeDisplayServices::Display main;
    main.id = 1;
    main.bounds = DisplayRect{0, 0, screen.width(), screen.height() + extra};
    displays_.SetDisplays({main});
  }
  size_t KeyCount(const std::string& key) const {
    size_t count = 0;
    for (const std::string& posted : keys_) count += posted == key ? 1 : 0;
    return count;
  }

  NotificationManager manager_;
  NotificationTranslatorApple translator_{&manager_};
  qvtest::FakeDisplayServices displays_;
  std::shared_ptr<OVCScreenMirror> mirror_;
  std::vector<std::pair<QString, void*>> handles_;
  Posts posts_;
  std::vector<std::string> keys_;
  std::unique_ptr<qvui::ControlPanelCore> panel_;
};

class SettingsItemTest : public PanelWindowsTest, public ::testing::WithParamInterface<bool> {};

// One window however often the item is chosen; a window closed without Apply shows
// the stored settings again, not the boxes as they were left; one shown again
// after extend mode enables the USB box it had disabled.
TEST_P(SettingsItemTest, ShowsOneWindowAndShowsItAgain) {
  WritePacked("UI/Default/FeatureSet.dat",
              "<Functions Advance=\"1\" AutoAdj=\"1\" AutoSave=\"1\" USBBackChannel=\"1\" RemoteCursor=\"1\"/>");
  setting_->setAutoSave(true);
  qvui::ControlPanelCore& panel = Panel(GetParam());
  QAction* item = panel.Window()->menuAdvanceSettings();
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(panel.m_AdvancedOptionsController(), nullptr);

  item->trigger();
  AdvancedOptionsController* controller = panel.m_AdvancedOptionsController();
  ASSERT_NE(controller, nullptr);
  QWidget* window = controller->SettingsWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(ShownSettingsWindows(), std::vector<QWidget*>{window});
  EXPECT_TRUE(controller->cbAutoSave()->isChecked());

  // Chosen again while open: the same window, the user's unapplied change kept.
  controller->cbAutoSave()->click();
  item->trigger();
  EXPECT_EQ(panel.m_AdvancedOptionsController(), controller);
  EXPECT_EQ(ShownSettingsWindows(), std::vector<QWidget*>{window});
  EXPECT_FALSE(controller->cbAutoSave()->isChecked());

  // Closed without Apply: nothing stored, and the next showing is the settings'.
  window->close();
  ASSERT_FALSE(window->isVisible());
  EXPECT_TRUE(setting_->AutoSave());
  item->trigger();
  EXPECT_EQ(panel.m_AdvancedOptionsController(), controller);
  EXPECT_EQ(ShownSettingsWindows(), std::vector<QWidget*>{window});
  EXPECT_TRUE(controller->cbAutoSave()->isChecked());

  // Extend mode disables the USB box; back in mirror mode it is enabled again.
  controller->close();
  setting_->setMirrorMode(1);
  item->trigger();
  EXPECT_FALSE(controller->cbUSBBackChannel()->isEnabled());
  EXPECT_FALSE(controller->cbAutoAdjustResolution()->isEnabled());
  controller->close();
  setting_->setMirrorMode(0);
  item->trigger();
  EXPECT_TRUE(controller->cbUSBBackChannel()->isEnabled());
  EXPECT_TRUE(controller->cbAutoAdjustResolution()->isEnabled());

  // Apply closes the window; the item shows it again.
  controller->btnBasicApply()->click();
  EXPECT_FALSE(window->isVisible());
  item->trigger();
  EXPECT_EQ(ShownSettingsWindows(), std::vector<QWidget*>{window});
  EXPECT_EQ(Sheets().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Panels, SettingsItemTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Admin" : "Basic");
                         });

struct AreaCase {
  const char* label;
  bool admin;
  bool specificArea;  // the "Specific Area" item, else "Zoom In"
  bool streamModeSwitch;
};

class AreaItemTest : public PanelWindowsTest, public ::testing::WithParamInterface<AreaCase> {};

// The item starts area mirroring once, shows "Back to Mirror", marks both area
// items, hides the stream-mode menu (with its switch) and opens one selection
// window over the primary screen's available area; a drag there posts the area
// with the top taken from the capture's display; a double click inside closes it.
TEST_P(AreaItemTest, StartsAreaMirroringAndOpensTheSelectionWindow) {
  const AreaCase& c = GetParam();
  WritePacked("UI/Default/FeatureSet.dat", std::string("<Functions ZoomIn=\"1\" StreamModeSwitch=\"") +
                                               (c.streamModeSwitch ? "1" : "0") + "\"/>");
  MainDisplayTallerBy(40);
  qvui::ControlPanelCore& panel = Panel(c.admin);
  ControlPanelWindow* window = panel.Window();
  // As the running scene shows them.
  window->menuZoomIn()->setVisible(true);
  window->menuMirrorSpecificArea()->setVisible(true);
  window->menuStreamMode()->setVisible(true);
  window->menuBackToMirror()->setVisible(false);
  ASSERT_FALSE(HasMenuMark(window->menuZoomIn()));
  ASSERT_FALSE(HasMenuMark(window->menuMirrorSpecificArea()));
  QAction* item = c.specificArea ? window->menuMirrorSpecificArea() : window->menuZoomIn();
  QAction* other = c.specificArea ? window->menuZoomIn() : window->menuMirrorSpecificArea();

  item->trigger();
  EXPECT_TRUE(mirror_->isMirrorArea());
  EXPECT_EQ(KeyCount("QV_Desktop_MirrorArea=true"), 1u);
  EXPECT_TRUE(window->menuBackToMirror()->isVisible());
  EXPECT_TRUE(HasMenuMark(window->menuZoomIn()));
  EXPECT_TRUE(HasMenuMark(window->menuMirrorSpecificArea()));
  EXPECT_EQ(window->menuStreamMode()->isVisible(), !c.streamModeSwitch);
  AreaSelectView* view = panel.AreaSelectWindow();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Shown<AreaSelectView>(), std::vector<AreaSelectView*>{view});
  QScreen* screen = QGuiApplication::primaryScreen();
  EXPECT_EQ(view->geometry(), screen->availableGeometry());

  // While the area is mirrored the other item changes nothing.
  other->trigger();
  EXPECT_EQ(KeyCount("QV_Desktop_MirrorArea=true"), 1u);
  EXPECT_EQ(panel.AreaSelectWindow(), view);
  EXPECT_EQ(Shown<AreaSelectView>(), std::vector<AreaSelectView*>{view});

  // 100..300 from the available area's top: the top edge lies 100 below the
  // screen's top; the capture's display is 40 taller than the screen.
  const int below = screen->availableGeometry().y() - screen->geometry().y();
  Draw(view, QPoint(100, 100), QPoint(300, 300));
  EXPECT_EQ(posts_, AreaPosts(100, 140 + below, 200, 200));
  posts_.clear();
  DoubleClick(view, QPoint(200, 200));
  EXPECT_EQ(posts_.size(), 10u) << "the release and the finishing double click post";
  EXPECT_TRUE(Shown<AreaSelectView>().empty());
  EXPECT_TRUE(mirror_->isMirrorArea()) << "closing the window keeps the area mirrored";
}

INSTANTIATE_TEST_SUITE_P(Table, AreaItemTest,
                         ::testing::Values(AreaCase{"BasicZoomIn", false, false, true},
                                           AreaCase{"BasicSpecificArea", false, true, false},
                                           AreaCase{"AdminZoomIn", true, false, false},
                                           AreaCase{"AdminSpecificArea", true, true, true}),
                         [](const ::testing::TestParamInfo<AreaCase>& info) { return std::string(info.param.label); });

// Back to the mirror leaves the selection window open; a new start replaces it, so
// one window answers the mouse. Without a screen mirror nothing starts.
TEST_F(PanelWindowsTest, NewAreaStartReplacesTheOpenWindow) {
  qvui::ControlPanelCore& bare = Panel(false, false);
  bare.setMirrorArea();
  EXPECT_EQ(bare.AreaSelectWindow(), nullptr);
  EXPECT_TRUE(Shown<AreaSelectView>().empty());
  EXPECT_TRUE(keys_.empty());

  MainDisplayTallerBy(0);
  qvui::ControlPanelCore& panel = Panel(false);
  panel.setMirrorArea();
  AreaSelectView* first = panel.AreaSelectWindow();
  ASSERT_NE(first, nullptr);
  mirror_->StopMirrorArea();
  ASSERT_TRUE(first->isVisible());
  panel.setMirrorArea();
  AreaSelectView* second = panel.AreaSelectWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(Shown<AreaSelectView>(), std::vector<AreaSelectView*>{second});
  EXPECT_EQ(KeyCount("QV_Desktop_MirrorArea=true"), 2u);
}

// The panel going away takes its settings window (and its handlers) with it; the
// selection window stays open and keeps posting until it closes itself.
TEST_F(PanelWindowsTest, PanelGoingAwayLeavesTheSelectionWindowWorking) {
  WritePacked("UI/Default/FeatureSet.dat", "<Functions Advance=\"1\" AutoPlay=\"1\"/>");
  MainDisplayTallerBy(0);
  qvui::ControlPanelCore& panel = Panel(false);
  panel.menuAdvanceSettings();
  QPointer<QWidget> settings = panel.m_AdvancedOptionsController()->SettingsWindow();
  ASSERT_TRUE(!settings.isNull() && settings->isVisible());
  ASSERT_GT(setting_->AutoPlayChanged().HandlerCount(), 0u);
  panel.setMirrorArea();
  QPointer<AreaSelectView> view = panel.AreaSelectWindow();
  ASSERT_FALSE(view.isNull());

  panel_.reset();
  EXPECT_TRUE(settings.isNull());
  EXPECT_EQ(setting_->AutoPlayChanged().HandlerCount(), 0u);
  EXPECT_EQ(setting_->AutoPlayEnableChanged().HandlerCount(), 0u);
  setting_->setAutoPlay(!setting_->AutoPlay());
  ASSERT_FALSE(view.isNull());
  EXPECT_TRUE(view->isVisible());
  const int below = QGuiApplication::primaryScreen()->availableGeometry().y() -
                    QGuiApplication::primaryScreen()->geometry().y();
  Draw(view, QPoint(50, 60), QPoint(150, 160));
  EXPECT_EQ(posts_, AreaPosts(50, 60 + below, 100, 100));
  DoubleClick(view, QPoint(100, 100));
  EXPECT_TRUE(Shown<AreaSelectView>().empty());
  EXPECT_TRUE(mirror_->isMirrorArea());
}

// On X with two monitors, mirroring the second display opens the selection window
// over the second screen, and its posts take the second display's height.
class AreaSecondScreenTest : public uitest::XcbTestAppOn<PanelWindowsTest> {
 protected:
  void SetUp() override {
    if (qvtest::XvfbServer* server = qvtest::XvfbServer::Shared()) {
      client_ = std::make_unique<qvtest::X11TestClient>(server->display());
      if (client_->ok()) client_->AddMonitors();
    }
    uitest::XcbTestAppOn<PanelWindowsTest>::SetUp();
  }
  void TearDown() override {
    uitest::XcbTestAppOn<PanelWindowsTest>::TearDown();
    if (client_ != nullptr && client_->ok()) client_->Reset();
    client_.reset();
  }
  std::unique_ptr<qvtest::X11TestClient> client_;
};

TEST_F(AreaSecondScreenTest, SecondDisplayGetsTheWindow) {
  ASSERT_TRUE(client_ != nullptr && client_->ok());
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  QScreen* second = screens[0] == QGuiApplication::primaryScreen() ? screens[1] : screens[0];
  const DisplayRect b = qvtest::X11TestClient::kMonitorB;
  ASSERT_EQ(second->geometry(), QRect(b.x, b.y, b.width, b.height));
  qvtest::FakeDisplayServices::Display main;
  main.id = 1;
  main.bounds = qvtest::X11TestClient::kMonitorA;
  qvtest::FakeDisplayServices::Display other;
  other.id = 2;
  other.bounds = DisplayRect{b.x, b.y, b.width, b.height + 60};
  displays_.SetDisplays({main, other});
  qvui::ControlPanelCore& panel = Panel(false);
  setting_->setMirrorDisplay(1);
  panel.Window()->menuMirrorSpecificArea()->trigger();
  AreaSelectView* view = panel.AreaSelectWindow();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->geometry(), second->availableGeometry());
  const int below = second->availableGeometry().y() - second->geometry().y();
  Draw(view, QPoint(100, 100), QPoint(300, 300));
  EXPECT_EQ(posts_, AreaPosts(100, 160 + below, 200, 200));
}

}  // namespace
}  // namespace panel_windows_test

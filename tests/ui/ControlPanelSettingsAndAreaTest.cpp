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
#include <QKeyEvent>
#include <QLabel>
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
#include <QWidgetAction>
#include <QWindow>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCScreenMirror.h"
#include "core/NotificationManager.h"
#include "core/RunLoopWaitUntil.h"
#include "platform/DisplayTypes.h"
#include "platform/InputInjector.h"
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
    shell_.dravelinMode = [] { return QStringLiteral("Normal"); };
    shell_.roleOf = [] { return QStringLiteral("None"); };
    shell_.quit = [](int) {};
    seams.shell = &shell_;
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

// Display modes, by the menu items of either panel: the settings change, the
// screen mirror follows, and the settings' events keep the marks and the title.
class DisplayModeTest : public PanelWindowsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The marked items among the display-mode items, and the title row's text.
  std::string Marks(const ControlPanelWindow& w) const {
    std::string marked;
    const std::pair<const char*, QAction*> items[] = {{"mirror", w.menuMirrorMode()},
                                                      {"main", w.menuMirrorMain()},
                                                      {"second", w.menuMirrorExtend()},
                                                      {"extend", w.menuExtendMode()}};
    for (const auto& [name, item] : items) {
      if (HasMenuMark(item)) marked += std::string(marked.empty() ? "" : " ") + name;
    }
    return marked + " / " + w.menuCurrentMode()->text().toStdString();
  }
};

TEST_P(DisplayModeTest, ItemsStoreTheModeAndMarkIt) {
  qvui::ControlPanelCore& panel = Panel(GetParam());
  const ControlPanelWindow& w = *panel.Window();
  EXPECT_EQ(Marks(w), "mirror main / Main Display") << "the stored mode at start";

  w.menuMirrorExtend()->trigger();
  EXPECT_EQ(setting_->MirrorMode(), 0);
  EXPECT_EQ(setting_->MirrorDisplay(), 1);
  EXPECT_EQ(mirror_->CurrentDisplayID(), 1);
  EXPECT_EQ(Marks(w), "mirror second / Extend Display");

  w.menuMirrorMain()->trigger();
  EXPECT_EQ(setting_->MirrorDisplay(), 0);
  EXPECT_EQ(mirror_->CurrentDisplayID(), 0);
  EXPECT_EQ(Marks(w), "mirror main / Main Display");

  // Extend mode: the warning first (one button), then, whatever the answer, extend
  // mode with both back channels off. Without a virtual display the screen mirror
  // keeps mirroring.
  setting_->setUSBBackChannelEnable(true);
  setting_->setRemoteCursorEnable(true);
  w.menuExtendMode()->trigger();
  ASSERT_EQ(Modals().size(), 1u);
  EXPECT_EQ(Modals()[0].alert.messageText, QStringLiteral("Warning"));
  EXPECT_EQ(Modals()[0].alert.informativeText,
            QStringLiteral("USB back channel control is not available in extend mode"));
  EXPECT_EQ(Modals()[0].alert.buttons, QStringList{QStringLiteral("Yes")});
  EXPECT_EQ(setting_->MirrorMode(), 1);
  EXPECT_FALSE(setting_->USBBackChannelEnable());
  EXPECT_FALSE(setting_->RemoteCursorEnable());
  EXPECT_EQ(mirror_->CurrentMode(), 0);
  EXPECT_EQ(Marks(w), "extend / Extend Mode");

  // The title row is a red Arial 16 plain-text label showing the title.
  auto* title = qobject_cast<QWidgetAction*>(w.menuCurrentMode());
  ASSERT_NE(title, nullptr);
  auto* label = qobject_cast<QLabel*>(title->defaultWidget());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Extend Mode"));
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(label->font().family(), QStringLiteral("Arial"));
  EXPECT_EQ(label->font().pixelSize(), 16);
}

// Stream mode: each item acts once (a repeat changes nothing), the marks follow the
// setting, Zoom In is hidden in video mode and shown again (with its switch) in
// presentation mode. Nothing runs, so the receiver is not told.
TEST_P(DisplayModeTest, StreamModeItems) {
  WritePacked("UI/Default/FeatureSet.dat", "<Functions ZoomIn=\"1\"/>");
  qvui::ControlPanelCore& panel = Panel(GetParam());
  const ControlPanelWindow& w = *panel.Window();
  w.menuZoomIn()->setVisible(true);
  EXPECT_TRUE(HasMenuMark(w.menuPresentationMode()));
  EXPECT_FALSE(HasMenuMark(w.menuVideoMode()));
  const size_t handled = setting_->StreamingModeChanged().HandlerCount();
  ASSERT_GT(handled, 0u);

  w.menuVideoMode()->trigger();
  EXPECT_EQ(setting_->StreamingMode(), 1);
  EXPECT_TRUE(HasMenuMark(w.menuVideoMode()));
  EXPECT_FALSE(HasMenuMark(w.menuPresentationMode()));
  EXPECT_FALSE(w.menuZoomIn()->isVisible());
  w.menuZoomIn()->setVisible(true);
  w.menuVideoMode()->trigger();
  EXPECT_TRUE(w.menuZoomIn()->isVisible()) << "a repeated choice does nothing";

  w.menuPresentationMode()->trigger();
  EXPECT_EQ(setting_->StreamingMode(), 0);
  EXPECT_TRUE(HasMenuMark(w.menuPresentationMode()));
  EXPECT_FALSE(HasMenuMark(w.menuVideoMode()));
  EXPECT_TRUE(w.menuZoomIn()->isVisible());
  EXPECT_TRUE(Issued("QV_PBC_CMD_Set_StreamMode").empty());

  // A value out of range marks nothing.
  setting_->setStreamingMode(7);
  EXPECT_TRUE(HasMenuMark(w.menuPresentationMode()));
  EXPECT_FALSE(HasMenuMark(w.menuVideoMode()));
}

// Back to Mirror ends area mirroring and hides itself, keeping the area marks;
// Escape on the panel ends it too, clears the marks and shows the stream-mode menu
// again (with its switch); the selection window stays either way. Outside area
// mirroring both do nothing.
TEST_P(DisplayModeTest, BackToMirrorAndEscape) {
  WritePacked("UI/Default/FeatureSet.dat", "<Functions ZoomIn=\"1\" StreamModeSwitch=\"1\"/>");
  MainDisplayTallerBy(0);
  qvui::ControlPanelCore& panel = Panel(GetParam());
  const ControlPanelWindow& w = *panel.Window();
  panel.BackToMirror();
  panel.EscZoomIn();
  EXPECT_TRUE(keys_.empty());

  w.menuZoomIn()->trigger();
  ASSERT_TRUE(mirror_->isMirrorArea());
  w.menuBackToMirror()->trigger();
  EXPECT_FALSE(mirror_->isMirrorArea());
  EXPECT_EQ(KeyCount("QV_Desktop_MirrorArea=false"), 1u);
  EXPECT_FALSE(w.menuBackToMirror()->isVisible());
  EXPECT_TRUE(HasMenuMark(w.menuZoomIn()));
  EXPECT_FALSE(w.menuStreamMode()->isVisible());
  EXPECT_EQ(Shown<AreaSelectView>().size(), 1u);

  w.menuMirrorSpecificArea()->trigger();
  ASSERT_TRUE(mirror_->isMirrorArea());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(panel.Window(), &escape);
  EXPECT_FALSE(mirror_->isMirrorArea());
  EXPECT_EQ(KeyCount("QV_Desktop_MirrorArea=false"), 2u);
  EXPECT_FALSE(HasMenuMark(w.menuZoomIn()));
  EXPECT_FALSE(HasMenuMark(w.menuMirrorSpecificArea()));
  EXPECT_TRUE(w.menuStreamMode()->isVisible());
  EXPECT_TRUE(w.menuBackToMirror()->isVisible());
  EXPECT_EQ(Shown<AreaSelectView>().size(), 1u);
}

// Escape in the selection window closes it without posting. Before any area was
// drawn there is nothing to mirror: area mirroring ends as the panel's Escape ends
// it. A drawn area stays mirrored as it was last posted.
struct AreaEscapeCase {
  const char* label;
  bool admin;
  bool drawn;
};

class AreaEscapeTest : public PanelWindowsTest, public ::testing::WithParamInterface<AreaEscapeCase> {};

TEST_P(AreaEscapeTest, EscapeClosesTheWindowAndEndsAnAreaNotDrawn) {
  const AreaEscapeCase& c = GetParam();
  WritePacked("UI/Default/FeatureSet.dat", "<Functions ZoomIn=\"1\" StreamModeSwitch=\"1\"/>");
  MainDisplayTallerBy(0);
  qvui::ControlPanelCore& panel = Panel(c.admin);
  const ControlPanelWindow& w = *panel.Window();
  w.menuZoomIn()->trigger();
  QPointer<AreaSelectView> view = panel.AreaSelectWindow();
  ASSERT_FALSE(view.isNull());
  // The window takes the keyboard as it opens: a typed Escape goes to it.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return QApplication::focusWidget() == view.data(); },
                               uitest::kWaitSeconds));
  if (c.drawn) Draw(view, QPoint(100, 100), QPoint(300, 300));
  posts_.clear();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(QApplication::focusWidget(), &escape);
  EXPECT_TRUE(Shown<AreaSelectView>().empty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view.isNull()) << "the closed window stays";
  EXPECT_EQ(panel.AreaSelectWindow(), nullptr);
  EXPECT_TRUE(posts_.empty()) << "Escape posts no area";
  EXPECT_EQ(mirror_->isMirrorArea(), c.drawn);
  EXPECT_EQ(KeyCount("QV_Desktop_MirrorArea=false"), c.drawn ? 0u : 1u);
  EXPECT_EQ(HasMenuMark(w.menuZoomIn()), c.drawn);
  EXPECT_EQ(HasMenuMark(w.menuMirrorSpecificArea()), c.drawn);
  EXPECT_EQ(w.menuStreamMode()->isVisible(), !c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Table, AreaEscapeTest,
                         ::testing::Values(AreaEscapeCase{"BasicNotDrawn", false, false},
                                           AreaEscapeCase{"BasicDrawn", false, true},
                                           AreaEscapeCase{"AdminNotDrawn", true, false},
                                           AreaEscapeCase{"AdminDrawn", true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The panel gone, Escape in a window it left open before any area was drawn only
// closes the window.
TEST_F(PanelWindowsTest, EscapeAfterThePanelWentOnlyCloses) {
  MainDisplayTallerBy(0);
  qvui::ControlPanelCore& panel = Panel(false);
  panel.setMirrorArea();
  QPointer<AreaSelectView> view = panel.AreaSelectWindow();
  ASSERT_FALSE(view.isNull());
  panel_.reset();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(view.data(), &escape);
  EXPECT_TRUE(Shown<AreaSelectView>().empty());
  EXPECT_TRUE(mirror_->isMirrorArea());
  EXPECT_EQ(KeyCount("QV_Desktop_MirrorArea=false"), 0u);
}

// One screen: in mirror mode the second display falls back to the main one (the
// admin panel also hides its item); in extend mode the stored display stays.
TEST_P(DisplayModeTest, OneScreenFallsBackToTheMainDisplay) {
  ASSERT_EQ(QGuiApplication::screens().size(), 1);
  qvui::ControlPanelCore& panel = Panel(GetParam());
  panel.Window()->menuMirrorExtend()->setVisible(true);
  setting_->setMirrorDisplay(1);
  setting_->setMirrorMode(1);
  panel.CheckMonitors();
  EXPECT_EQ(setting_->MirrorDisplay(), 1);
  EXPECT_EQ(panel.Window()->menuMirrorExtend()->isVisible(), !GetParam());
  setting_->setMirrorMode(0);
  panel.CheckMonitors();
  EXPECT_EQ(setting_->MirrorDisplay(), 0);
  EXPECT_EQ(mirror_->CurrentMode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Panels, DisplayModeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Admin" : "Basic");
                         });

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

// On the screen: the selection window over everything takes the keyboard, and
// Escape typed on the keyboard closes it.
using AreaOnScreenTest = uitest::XcbTestAppOn<PanelWindowsTest>;

TEST_F(AreaOnScreenTest, TypedEscapeClosesTheSelectionWindow) {
  std::unique_ptr<InputInjector> keyboard = OpenInputInjector(display().c_str());
  ASSERT_TRUE(keyboard != nullptr && keyboard->IsAvailable());
  MainDisplayTallerBy(0);
  qvui::ControlPanelCore& panel = Panel(false);
  panel.Window()->menuZoomIn()->trigger();
  QPointer<AreaSelectView> view = panel.AreaSelectWindow();
  ASSERT_FALSE(view.isNull());
  ASSERT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        return !view.isNull() && view->windowHandle() != nullptr && view->windowHandle()->isExposed() &&
               QGuiApplication::focusWindow() == view->windowHandle();
      },
      uitest::kWaitSeconds))
      << "the selection window did not take the keyboard";
  constexpr int32_t kEscapeKey = 53;  // the Escape key's virtual key code
  ASSERT_EQ(keyboard->Key(kEscapeKey, true, 0), InputOutcome::kDone);
  ASSERT_EQ(keyboard->Key(kEscapeKey, false, 0), InputOutcome::kDone);
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return Shown<AreaSelectView>().empty(); }, uitest::kWaitSeconds));
  EXPECT_FALSE(mirror_->isMirrorArea());
}

// With two screens the second display stays chosen, and the admin panel shows its
// item.
TEST_F(AreaSecondScreenTest, TwoScreensKeepTheSecondDisplay) {
  ASSERT_TRUE(client_ != nullptr && client_->ok());
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  for (const bool admin : {false, true}) {
    SCOPED_TRACE(admin ? "admin" : "basic");
    qvui::ControlPanelCore& panel = Panel(admin);
    panel.Window()->menuMirrorExtend()->setVisible(false);
    setting_->setMirrorMode(0);
    setting_->setMirrorDisplay(1);
    panel.CheckMonitors();
    EXPECT_EQ(setting_->MirrorDisplay(), 1);
    if (admin) {
      EXPECT_TRUE(panel.Window()->menuMirrorExtend()->isVisible());
    }
  }
}

}  // namespace
}  // namespace panel_windows_test

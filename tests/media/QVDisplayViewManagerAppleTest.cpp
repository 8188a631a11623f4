// The window layer's side of the display-view pool: the controller as callbacks,
// views by decimal id, and a renderer placed into a view taken from the pool.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Map.h"
#include "media/MacDisplayView.h"
#include "media/MacVFRConfiguration.h"
#include "media/QVDisplayViewControllerAppleWrapper.h"
#include "media/QVDisplayViewManagerApple.h"
#include "media/RenderHostView.h"
#include "media/VideoFrameRenderMac.h"
#include "player/QVDisplayViewManager.h"
#include "support/kit/LogCapture.h"

namespace {

// The window-side controller: records the calls and answers as told.
struct WindowController {
  // The lambdas capture this, so the WindowController has to exist whenever one of them runs. Each
  // call leaves a text entry in calls, such as "acquire:2", which lets a test check both which
  // calls arrived and their order.
  QVDisplayViewControllerCallbacks Callbacks() {
    QVDisplayViewControllerCallbacks callbacks;
    callbacks.ChangeDisplayMode = [this](int32_t mode) {
      calls.push_back("mode:" + std::to_string(mode));
      return allow;
    };
    callbacks.ChangeAppearance = [this](int32_t mode, Map& settings) {
      calls.push_back("appearance:" + std::to_string(mode));
      // Written through the reference, so the caller's map would show the key if the wrapper
      // passed its own argument on.
      settings["Changed"] = QVObj(true);
      return allow;
    };
    callbacks.AcquireDisplayView = [this](int32_t id) {
      calls.push_back("acquire:" + std::to_string(id));
      return allow;
    };
    callbacks.ReleaseDisplayView = [this](int32_t id) {
      calls.push_back("release:" + std::to_string(id));
      // Release answers true whatever allow says: a window that refuses new views still takes back
      // those it gave.
      return true;
    };
    return callbacks;
  }

  // Read when a callback runs, not when Callbacks() builds it, so a test can switch to refusal
  // after the controller is installed.
  bool allow = true;
  std::vector<std::string> calls;
};

class DisplayViewManagerAppleTest : public ::testing::Test {
 protected:
  DisplayViewManagerAppleTest() { pool_.Reset(); }

  std::map<std::string, void*> Views(int count) {
    std::map<std::string, void*> views;
    // Views(3) maps "0", "1" and "2" to the first three hosts. The count must not exceed 5, the
    // length of hosts_.
    for (int i = 0; i < count; ++i) views[std::to_string(i)] = &hosts_[i];
    return views;
  }

  // The view maps hold bare pointers into this array. The fixture owns it, so the hosts outlive
  // the adapters and renderers local to a test.
  RenderHostView hosts_[5] = {
      RenderHostView{QVSRect{0, 0, 640, 480}}, RenderHostView{QVSRect{0, 0, 640, 480}},
      RenderHostView{QVSRect{0, 0, 640, 480}}, RenderHostView{QVSRect{0, 0, 640, 480}},
      RenderHostView{QVSRect{0, 0, 640, 480}}};
  QVDisplayViewManager pool_;
  WindowController window_;
};

TEST_F(DisplayViewManagerAppleTest, WithoutControllerNoModeAndNoView) {
  QVDisplayViewManagerApple apple(&pool_);
  EXPECT_EQ(apple.GetManager(), &pool_);
  EXPECT_TRUE(apple.SetDisplayViews(Views(3)));
  EXPECT_EQ(apple.GetDisplayMode(), -1);
  EXPECT_FALSE(apple.SetDisplayMode(2));
  // Ids 0 to 2 have a view and -1 and 16 have none, yet all are refused alike, since no controller
  // is set.
  for (int32_t id : {-1, 0, 1, 2, 16}) EXPECT_EQ(pool_.AcquireDisplayView(id), nullptr);
  EXPECT_EQ(apple.GetDisplayViewControllerAppleWrapper(), nullptr);
}

TEST_F(DisplayViewManagerAppleTest, WindowControllerDecidesModesAndViews) {
  QVDisplayViewManagerApple apple(&pool_);
  ASSERT_TRUE(apple.SetDisplayViewController(window_.Callbacks()));
  EXPECT_EQ(pool_.GetController(), apple.GetDisplayViewControllerAppleWrapper());

  std::map<std::string, void*> views = Views(4);
  views["x"] = &hosts_[4];   // not a decimal id
  views["-1"] = &hosts_[4];  // negative
  ASSERT_TRUE(apple.SetDisplayViews(views));
  ASSERT_TRUE(apple.SetDisplayMode(2));
  EXPECT_EQ(apple.GetDisplayMode(), 2);
  EXPECT_TRUE(apple.SetDisplayMode(2));  // the current mode: not asked again

  for (int32_t id : {0, 1, 2}) EXPECT_EQ(pool_.AcquireDisplayView(id), &hosts_[id]);
  // View 3 is registered, but mode 2 gives out ids 0 to 2 only.
  EXPECT_EQ(pool_.AcquireDisplayView(3), nullptr);  // not in mode 2
  EXPECT_EQ(pool_.AcquireDisplayView(0), nullptr);  // in use
  pool_.ReleaseDisplayView(0);
  // The list is exact: the repeated mode 2, the request for id 3 and the second request for id 0
  // were settled without asking the window.
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"mode:2", "acquire:0", "acquire:1",
                                                     "acquire:2", "release:0"}));

  // View 0 is free again and belongs to mode 2, so the window's answer is the one thing left that
  // can refuse it.
  window_.allow = false;
  EXPECT_EQ(pool_.AcquireDisplayView(0), nullptr);  // the window refuses
  pool_.ReleaseDisplayView(1);
  pool_.ReleaseDisplayView(2);
  // All views are back by now, so this refusal can't be put down to a view in use. The mode stays
  // at 2.
  EXPECT_FALSE(apple.SetDisplayMode(3));
  EXPECT_EQ(apple.GetDisplayMode(), 2);
}

TEST_F(DisplayViewManagerAppleTest, RefusedControllerKeepsTheFormerOne) {
  QVDisplayViewManagerApple apple(&pool_);
  ASSERT_TRUE(apple.SetDisplayViewController(window_.Callbacks()));
  QVDisplayViewControllerAppleWrapper* first = apple.GetDisplayViewControllerAppleWrapper();
  apple.SetDisplayViews(Views(2));
  ASSERT_TRUE(apple.SetDisplayMode(1));
  // Holding this view is what makes the pool refuse the other controller below.
  ASSERT_NE(pool_.AcquireDisplayView(1), nullptr);

  WindowController other;
  EXPECT_FALSE(apple.SetDisplayViewController(other.Callbacks()));
  EXPECT_EQ(apple.GetDisplayViewControllerAppleWrapper(), first);
  EXPECT_EQ(pool_.GetController(), first);
  pool_.ReleaseDisplayView(1);  // still reaches the first window controller
  EXPECT_EQ(window_.calls.back(), "release:1");

  // The same kind of call that failed above succeeds once view 1 is back.
  ASSERT_TRUE(apple.SetDisplayViewController(other.Callbacks()));
  EXPECT_NE(apple.GetDisplayViewControllerAppleWrapper(), nullptr);
  EXPECT_EQ(pool_.GetController(), apple.GetDisplayViewControllerAppleWrapper());
  EXPECT_TRUE(apple.SetDisplayMode(4));
  // The new window sees just the mode change: neither the refused attempt nor the swap called it.
  EXPECT_EQ(other.calls, std::vector<std::string>{"mode:4"});
}

TEST_F(DisplayViewManagerAppleTest, WrapperForwardsAppearanceWithACopy) {
  QVDisplayViewControllerAppleWrapper wrapper(window_.Callbacks());
  Map settings;
  settings["Layout"] = QVObj(int32_t{2});
  EXPECT_TRUE(wrapper.ChangeAppearance(3, settings));
  // The callback added "Changed" to the map it was given, and the caller's map doesn't have it.
  EXPECT_EQ(settings.count("Changed"), 0u);
  EXPECT_EQ(window_.calls, std::vector<std::string>{"appearance:3"});

  // With no callbacks set, all four calls answer false, even release, which window_ always answers
  // with true.
  QVDisplayViewControllerAppleWrapper empty(QVDisplayViewControllerCallbacks{});
  EXPECT_FALSE(empty.ChangeDisplayMode(1));
  EXPECT_FALSE(empty.ChangeAppearance(1, settings));
  EXPECT_FALSE(empty.AcquireDisplayView(0));
  EXPECT_FALSE(empty.ReleaseDisplayView(0));
}

TEST_F(DisplayViewManagerAppleTest, EndingAdapterTakesItsControllerBack) {
  {
    QVDisplayViewManagerApple apple(&pool_);
    ASSERT_TRUE(apple.SetDisplayViewController(window_.Callbacks()));
  }
  // No view was out when the adapter ended, so the pool let go of the controller.
  EXPECT_EQ(pool_.GetController(), nullptr);

  // While a feature holds a view, the pool keeps the controller for its release.
  qvtest::LogCapture log(talk_base::LS_WARNING, true);
  {
    QVDisplayViewManagerApple apple(&pool_);
    ASSERT_TRUE(apple.SetDisplayViewController(window_.Callbacks()));
    apple.SetDisplayViews(Views(2));
    ASSERT_TRUE(apple.SetDisplayMode(1));
    ASSERT_NE(pool_.AcquireDisplayView(0), nullptr);
  }
  // The adapter is gone, but the controller must stay usable: the release below still goes through
  // it to window_.
  ASSERT_NE(pool_.GetController(), nullptr);
  EXPECT_TRUE(log.Contains("Display-view controller kept"));
  pool_.ReleaseDisplayView(0);
  EXPECT_EQ(window_.calls.back(), "release:0");
  // Accepted now that the view is back. It also drops the callbacks into window_, which the
  // fixture destroys before pool_.
  EXPECT_TRUE(pool_.SetController(nullptr));
}

TEST_F(DisplayViewManagerAppleTest, RendererIsPlacedIntoTheViewTakenFromThePool) {
  QVDisplayViewManagerApple apple(&pool_);
  ASSERT_TRUE(apple.SetDisplayViewController(window_.Callbacks()));
  apple.SetDisplayViews(Views(3));
  ASSERT_TRUE(apple.SetDisplayMode(2));
  // Views stored a RenderHostView pointer as void*, so the cast must name that same type.
  auto* host = static_cast<RenderHostView*>(pool_.AcquireDisplayView(2));
  ASSERT_EQ(host, &hosts_[2]);

  // The config points to the manager and the renderer to the config. Declared in this order, they
  // are destroyed in reverse, users first.
  NotificationManager manager;
  MacVFRConfiguration config(&manager);
  VideoFrameRenderMac render(&config);
  ASSERT_TRUE(render.Init(host->Bounds()));
  MacDisplayView* view = render.GetRenderView(host);
  // The host has exactly one subview, the view the renderer returned, and it fills the 640 by 480
  // bounds given to Init.
  EXPECT_EQ(host->Subviews(), std::vector<MacDisplayView*>{view});
  EXPECT_EQ(view->Frame(), host->Bounds());
  // The renderer stops before its host view goes back, so the pool doesn't get a view that is
  // still being drawn into.
  render.Stop();
  pool_.ReleaseDisplayView(2);
}

}  // namespace

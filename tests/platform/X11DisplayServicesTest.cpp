// The X11 display services against the test's Xvfb: the display list and bounds,
// modes, mode switches with their reports, and monitors that cannot switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/DisplayServices.h"
#include "support/kit/KitTime.h"
#include "support/platform/XvfbFixture.h"

namespace {

using qvtest::kLongWaitMs;
using qvtest::X11TestClient;

// Reports of one DisplayServices, in arrival order.
class ReportLog {
 public:
  // Registration waits for the constructor's body because token_ is declared before mutex_,
  // changed_ and reports_: in the initialiser list, a report arriving at once would use members
  // not yet built.
  explicit ReportLog(DisplayServices& services) : services_(services) {
    token_ = services_.AddReconfigurationCallback([this](uint32_t id, uint32_t flags) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.emplace_back(id, flags);
      changed_.notify_all();
    });
  }
  // The callback holds this object's address, so it has to be removed before the members go; the
  // services must outlive the log.
  ~ReportLog() { services_.RemoveReconfigurationCallback(token_); }
  uint64_t token() const { return token_; }

  // Waits until |id| was reported with |flags|; false at the deadline.
  bool WaitFor(uint32_t id, uint32_t flags) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before the first sleep, so a report that came in before this call
    // counts too. It searches the whole log: a second identical report cannot be told from the
    // first here.
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] {
      return std::find(reports_.begin(), reports_.end(), std::make_pair(id, flags)) !=
             reports_.end();
    });
  }
  // Returns a copy taken under the lock, in arrival order, so a test can compare it while further
  // reports come in.
  std::vector<uint32_t> FlagsOf(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> flags;
    for (const auto& r : reports_) {
      if (r.first == id) flags.push_back(r.second);
    }
    return flags;
  }

 private:
  DisplayServices& services_;
  uint64_t token_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<uint32_t, uint32_t>> reports_;
};

class X11DisplayServicesTest : public qvtest::XvfbFixture {
 protected:
  // The first mode of that size wins, whatever its other fields. A missing size is a non-fatal
  // failure: the test goes on with an empty mode.
  DisplayMode ModeOfSize(uint32_t id, int32_t width, int32_t height) {
    for (const DisplayMode& m : displays().Modes(id)) {
      if (m.width == width && m.height == height) return m;
    }
    ADD_FAILURE() << "no mode " << width << "x" << height;
    return {};
  }
};

TEST_F(X11DisplayServicesTest, ThePlainServerIsOneDisplayTheSizeOfTheRoot) {
  const uint32_t screen = client().OutputMonitorId();
  EXPECT_EQ(displays().OnlineDisplays(16), std::vector<uint32_t>{screen});
  EXPECT_EQ(displays().MainDisplay(), screen);
  DisplayRect bounds;
  ASSERT_TRUE(displays().Bounds(screen, &bounds));
  EXPECT_EQ(bounds, (DisplayRect{0, 0, 3840, 2160}));
  EXPECT_EQ(displays().ScaleFactor(screen), 1.0);
  // An id that no monitor has is refused.
  EXPECT_FALSE(displays().Bounds(screen + 1000, &bounds));
}

TEST_F(X11DisplayServicesTest, MonitorsAreListedMainFirstWithTheirBounds) {
  // MON-B is defined first, so the server lists it first; the primary comes first.
  client().SetMonitor("MON-B", X11TestClient::kMonitorB, false, false);
  client().SetMonitor("MON-A", X11TestClient::kMonitorA, true, true);
  const uint32_t a = client().MonitorId("MON-A");
  const uint32_t b = client().MonitorId("MON-B");
  EXPECT_EQ(displays().OnlineDisplays(16), (std::vector<uint32_t>{a, b}));
  // The argument caps the list; with room for one, the main display is the one kept.
  EXPECT_EQ(displays().OnlineDisplays(1), std::vector<uint32_t>{a});
  EXPECT_EQ(displays().MainDisplay(), a);
  DisplayRect bounds;
  ASSERT_TRUE(displays().Bounds(b, &bounds));
  EXPECT_EQ(bounds, X11TestClient::kMonitorB);
  ASSERT_TRUE(displays().Bounds(a, &bounds));
  EXPECT_EQ(bounds, X11TestClient::kMonitorA);
}

TEST_F(X11DisplayServicesTest, ModesAreTheOutputsAllThirtyTwoBit) {
  client().AddModes();
  const uint32_t screen = client().OutputMonitorId();
  std::vector<std::pair<int32_t, int32_t>> sizes;
  for (const DisplayMode& m : displays().Modes(screen)) {
    EXPECT_EQ(m.bitsPerPixel, 32);
    EXPECT_NE(m.mode, 0u);
    sizes.emplace_back(m.width, m.height);
  }
  // Sorted because the order in which the modes are listed is not part of what is checked.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::pair<int32_t, int32_t>>{
                       {800, 600}, {1280, 720}, {1920, 1080}, {3840, 2160}}));
  DisplayMode current;
  ASSERT_TRUE(displays().CurrentMode(screen, &current));
  EXPECT_EQ(current, ModeOfSize(screen, 3840, 2160));
}

TEST_F(X11DisplayServicesTest, SetModeShrinksAndGrowsTheScreenAndReportsEachSwitch) {
  client().AddModes();
  const uint32_t screen = client().OutputMonitorId();
  ReportLog log(displays());
  ASSERT_NE(log.token(), 0u);

  ASSERT_TRUE(displays().SetMode(screen, ModeOfSize(screen, 1280, 720).mode));
  DisplayMode current;
  ASSERT_TRUE(displays().CurrentMode(screen, &current));
  EXPECT_EQ(current.width, 1280);
  DisplayRect bounds;
  ASSERT_TRUE(displays().Bounds(screen, &bounds));
  EXPECT_EQ(bounds, (DisplayRect{0, 0, 1280, 720}));
  // The screen was shrunk to the CRTC after the switch.
  EXPECT_EQ(client().RootSize(), (DisplayRect{0, 0, 1280, 720}));
  // Reports may arrive after SetMode has returned, so the closing one is awaited before the list
  // is compared. One switch gives exactly two: the beginning, then the mode set together with the
  // changed desktop shape.
  ASSERT_TRUE(log.WaitFor(screen, kDisplaySetModeFlag | kDisplayDesktopShapeChangedFlag));
  EXPECT_EQ(log.FlagsOf(screen), (std::vector<uint32_t>{
                                     kDisplayBeginConfigurationFlag,
                                     kDisplaySetModeFlag | kDisplayDesktopShapeChangedFlag}));

  // Back up: the screen grows before the larger mode is set.
  ASSERT_TRUE(displays().SetMode(screen, ModeOfSize(screen, 3840, 2160).mode));
  ASSERT_TRUE(displays().Bounds(screen, &bounds));
  EXPECT_EQ(bounds, (DisplayRect{0, 0, 3840, 2160}));
  // Two reports per switch make four after the second. WaitFor would not do here: the first
  // switch's closing report is still in the log and would satisfy it at once.
  EXPECT_TRUE(qvtest::WaitUntil([&] { return log.FlagsOf(screen).size() == 4; }));
}

TEST_F(X11DisplayServicesTest, MonitorsThatAreNotOneCrtcCannotSetModes) {
  client().AddModes();
  // The mode is one the output really has, looked up before the monitors are added, so the
  // refusals below come from the monitors and not from an unknown mode.
  const DisplayMode small = ModeOfSize(client().OutputMonitorId(), 800, 600);
  client().AddMonitors();
  const uint32_t a = client().MonitorId("MON-A");
  const uint32_t b = client().MonitorId("MON-B");
  // MON-A shows the output but covers only part of its CRTC; MON-B has no output.
  EXPECT_FALSE(displays().SetMode(a, small.mode));
  EXPECT_FALSE(displays().SetMode(b, small.mode));
  EXPECT_TRUE(displays().Modes(b).empty());
  DisplayMode current;
  EXPECT_FALSE(displays().CurrentMode(b, &current));
  // Nothing changed.
  DisplayRect bounds;
  // MON-A still has its old bounds, so the refused calls did not switch the CRTC halfway.
  ASSERT_TRUE(displays().Bounds(a, &bounds));
  EXPECT_EQ(bounds, X11TestClient::kMonitorA);
}

TEST_F(X11DisplayServicesTest, AModeOfAnotherOutputOrNoneIsRefused) {
  const uint32_t screen = client().OutputMonitorId();
  // First an online display with a mode id its output does not list, then a display id that is not
  // online.
  EXPECT_FALSE(displays().SetMode(screen, 0x7FFFFF));
  EXPECT_FALSE(displays().SetMode(screen + 1000, 1));
}

TEST_F(X11DisplayServicesTest, MonitorsDefinedMeanwhileAreReportedAtTheNextEvent) {
  client().AddModes();
  const uint32_t screen = client().OutputMonitorId();
  ReportLog log(displays());
  client().SetMonitor("MON-B", X11TestClient::kMonitorB, false, false);
  const uint32_t b = client().MonitorId("MON-B");
  // The switch is what brings the event: the definition of MON-B is picked up along with it.
  ASSERT_TRUE(displays().SetMode(screen, ModeOfSize(screen, 1920, 1080).mode));
  // The addition must be seen before the monitor is deleted again; otherwise both changes could
  // fall between two looks at the monitor list and cancel out.
  ASSERT_TRUE(log.WaitFor(b, kDisplayAddFlag));
  client().DeleteMonitor("MON-B");
  ASSERT_TRUE(displays().SetMode(screen, ModeOfSize(screen, 3840, 2160).mode));
  ASSERT_TRUE(log.WaitFor(b, kDisplayRemoveFlag));
  // Exactly one addition and one removal: the two mode switches of the other display leave no
  // entries under this id.
  EXPECT_EQ(log.FlagsOf(b), (std::vector<uint32_t>{kDisplayAddFlag, kDisplayRemoveFlag}));
}

}  // namespace

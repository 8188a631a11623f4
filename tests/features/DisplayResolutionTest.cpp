// The resolution adjustment: the preset table and the mode searches on a fake
// display list, the bounded wait for a display that never reports, what is
// restored after several changes; then on the test's Xvfb a preset change, the
// upper-bound check and the restore at process exit.
#include "features/DisplayResolution.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/kit/KitTime.h"
#include "support/platform/FakeDisplayServices.h"
#include "support/platform/LogCounter.h"
#include "support/platform/XvfbFixture.h"

// Checks how a display mode is chosen, changed, recorded and put back. The cases on
// FakeDisplayServices give a display a list of modes, call DisplayResolution and compare the mode
// ids it asked for, in order. The fixture's cases follow the same paths on a real server. A
// restore at process exit can be seen only from outside, so the last test starts this binary again
// as a child, passing it the display and a result file through an environment built from environ.
extern char** environ;

namespace {

using qvtest::FakeDisplayServices;

// An arbitrary id; kMain + 1 serves as a second display, or as one that does not exist.
constexpr uint32_t kMain = 5;

// The depth defaults to 32 because the mode searches accept only 32-bit modes.
DisplayMode Mode(uint32_t id, int32_t w, int32_t h, int32_t bits = 32) { return {id, w, h, bits}; }

// One display at |current| (a mode id of |modes|).
FakeDisplayServices::Display OneDisplay(uint32_t id, std::vector<DisplayMode> modes,
                                        uint32_t current, double scale = 1.0) {
  FakeDisplayServices::Display d;
  d.id = id;
  d.modes = std::move(modes);
  d.current = current;
  d.scale = scale;
  // The bounds follow from the mode whose id is |current|, whatever the scale. If no mode has that
  // id, they keep their default.
  for (const DisplayMode& m : d.modes) {
    if (m.mode == current) d.bounds = {0, 0, m.width, m.height};
  }
  return d;
}

// A 3840x2160 display with the usual smaller modes.
std::vector<DisplayMode> UsualModes() {
  // The ids run from the widest mode to the narrowest, and tests name modes by them: 4 is 800x600,
  // for example.
  return {Mode(1, 3840, 2160), Mode(2, 1920, 1080), Mode(3, 1280, 720), Mode(4, 800, 600)};
}

// A preset index and the size the preset must hold after it is selected.
struct PresetRow {
  int32_t index;
  int32_t width;
  int32_t height;
};

class PresetTableTest : public ::testing::TestWithParam<PresetRow> {};

TEST_P(PresetTableTest, IndexGivesItsPreset) {
  const PresetRow row = GetParam();
  FakeDisplayServices fake;
  fake.SetDisplays({OneDisplay(kMain, UsualModes(), 1)});
  DisplayResolution resolution(&fake);
  // Starts from a size that none of the table's indexes gives, so a preset left alone can be told
  // from one that was written.
  DisplayPreset preset{640, 480, true};
  resolution.SelectPreset(row.index, kMain, &preset);
  EXPECT_EQ(preset.width, row.width);
  EXPECT_EQ(preset.height, row.height);
  EXPECT_TRUE(preset.set);
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, PresetTableTest,
    ::testing::Values(PresetRow{1, 720, 480}, PresetRow{3, 720, 480}, PresetRow{2, 720, 576},
                      PresetRow{4, 720, 576}, PresetRow{5, 1280, 720}, PresetRow{6, 1280, 720},
                      PresetRow{7, 1920, 1080}, PresetRow{10, 1920, 1080},
                      PresetRow{11, 800, 600}, PresetRow{12, 1024, 768},
                      PresetRow{13, 1280, 800}, PresetRow{14, 1280, 1024},
                      PresetRow{15, 1344, 756},
                      // Outside the table: the earlier preset stays.
                      PresetRow{0, 640, 480}, PresetRow{16, 640, 480}, PresetRow{-1, 640, 480}));

TEST(DisplayResolutionTest, SelectPresetSaysWhetherTheDisplayIsAtThePreset) {
  FakeDisplayServices fake;
  fake.SetDisplays({OneDisplay(kMain, UsualModes(), 4)});
  DisplayResolution resolution(&fake);
  DisplayPreset preset;
  // The display is in mode 4, which is 800x600 and so equal to preset 11. Preset 12 is 1024x768
  // and differs.
  EXPECT_TRUE(resolution.SelectPreset(11, kMain, &preset));
  EXPECT_FALSE(resolution.SelectPreset(12, kMain, &preset));
  // An unknown display is not at the preset, even though the same index matched on kMain.
  EXPECT_FALSE(resolution.SelectPreset(11, kMain + 1, &preset));
  // No preset at all: never "the same".
  DisplayPreset none;
  EXPECT_FALSE(resolution.SelectPreset(99, kMain, &none));
  EXPECT_FALSE(none.set);
}

TEST(DisplayResolutionTest, MatchDisplayModeWantsExactly32Bit) {
  FakeDisplayServices fake;
  fake.SetDisplays({OneDisplay(
      kMain, {Mode(1, 2880, 1800), Mode(2, 1440, 900, 16), Mode(3, 1440, 900), Mode(4, 1280, 800)},
      1)});
  DisplayResolution resolution(&fake);
  // Two modes are 1440x900 and the 16-bit one comes first in the list, so a search by size alone
  // would stop at mode 2.
  ASSERT_TRUE(resolution.MatchDisplayMode(kMain, 1440, 900));
  EXPECT_EQ(resolution.ChosenMode()->Mode, 3u);
  EXPECT_EQ(resolution.ChosenMode()->Pixels, kDisplayMode32BitEncoding);
  // The size must match exactly; one row more finds nothing.
  EXPECT_FALSE(resolution.MatchDisplayMode(kMain, 1440, 901));
  // A failed search keeps the mode chosen before, so the return value has to be checked before
  // ChosenMode() is used.
  EXPECT_EQ(resolution.ChosenMode()->Mode, 3u);
}

TEST(DisplayResolutionTest, FindDisplayModeWithinWalksTheWidestFirst) {
  struct Row {
    const char* what;
    std::vector<DisplayMode> modes;
    int32_t maxW;
    int32_t maxH;
    uint32_t chosen;  // 0: none
  };
  // Width and height must both fit. In the third row 2560 is too wide, 1920x1200 too high and mode
  // 3 has 16 bits, which leaves 1680x1050. The ids start at 1, so 0 is free to mean none.
  const std::vector<Row> rows = {
      {"exact fit", UsualModes(), 1920, 1080, 2},
      {"the preset", UsualModes(), 800, 600, 4},
      {"a 16-bit mode and a too-high one are passed over",
       {Mode(1, 2560, 1600), Mode(2, 1920, 1200), Mode(3, 1920, 1080, 16), Mode(4, 1680, 1050),
        Mode(5, 1280, 800)},
       1920, 1080, 4},
      {"order of the list does not matter", {Mode(9, 800, 600), Mode(8, 1280, 720)}, 1920, 1080,
       8},
      {"nothing narrow enough", {Mode(1, 3840, 2160)}, 1920, 1080, 0},
      {"nothing low enough", {Mode(1, 1920, 1200), Mode(2, 1600, 1200)}, 1920, 1080, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeDisplayServices fake;
    // The first mode is made the current one, so a row's list must not be empty.
    fake.SetDisplays({OneDisplay(kMain, row.modes, row.modes.front().mode)});
    DisplayResolution resolution(&fake);
    EXPECT_EQ(resolution.FindDisplayModeWithin(kMain, row.maxW, row.maxH), row.chosen != 0);
    if (row.chosen != 0) {
      EXPECT_EQ(resolution.ChosenMode()->Mode, row.chosen);
    }
  }
}

TEST(DisplayResolutionTest, ChangingToTheCurrentSizeDoesNothing) {
  FakeDisplayServices fake;
  fake.SetDisplays({OneDisplay(kMain, UsualModes(), 2)});
  DisplayResolution resolution(&fake);
  // Mode 2 is the current size. The call succeeds without setting a mode, without recording an
  // original to restore and without leaving a callback registered.
  EXPECT_TRUE(resolution.ChangeDisplayMode(kMain, DTMac_DisplayMode::From(Mode(2, 1920, 1080))));
  EXPECT_TRUE(fake.SetModeCalls().empty());
  EXPECT_TRUE(resolution.RecordedDisplays().empty());
  EXPECT_EQ(fake.CallbackCount(), 0u);
}

TEST(DisplayResolutionTest, ADisplayThatNeverReportsEndsTheWaitAtItsBound) {
  FakeDisplayServices fake;
  fake.SetDisplays({OneDisplay(kMain, UsualModes(), 1)});
  // The fake still accepts mode changes but no longer reports them, so the wait can end only by
  // its time limit.
  fake.SetReports(false);
  DisplayResolution resolution(&fake);
  resolution.SetChangeWaitMs(150);
  qvtest::LogCounter no_report("reported no change");
  qvtest::Stopwatch watch;
  // Running out of time is logged but is not a failure: the mode was set, and only the report is
  // lacking.
  EXPECT_TRUE(resolution.ChangeDisplayMode(kMain, DTMac_DisplayMode::From(Mode(4, 800, 600))));
  EXPECT_GE(watch.ElapsedMs(), 150);
  EXPECT_LT(watch.ElapsedMs(), qvtest::kLongWaitMs);
  EXPECT_EQ(no_report.count(), 1);
  // The callback is taken off after a timeout too, not only after a report.
  EXPECT_EQ(fake.CallbackCount(), 0u);
  // A display that reports ends the wait at once.
  fake.SetReports(true);
  // The limit is raised so far that an elapsed time below it can only mean the report ended the
  // wait.
  resolution.SetChangeWaitMs(qvtest::kLongWaitMs);
  watch.Restart();
  EXPECT_TRUE(resolution.ChangeDisplayMode(kMain, DTMac_DisplayMode::From(Mode(3, 1280, 720))));
  EXPECT_LT(watch.ElapsedMs(), qvtest::kLongWaitMs);
}

TEST(DisplayResolutionTest, AdjustToPresetChangesToTheWidestModeWithinThePreset) {
  FakeDisplayServices fake;
  fake.SetDisplays({OneDisplay(kMain, UsualModes(), 1)});
  DisplayResolution resolution(&fake);
  DisplayPreset preset;
  // Preset 11 is 800x600, which is mode 4 of the list.
  ASSERT_TRUE(resolution.AdjustToPreset(kMain, 11, &preset));
  // Tells whether the latest adjustment found the display already at the preset: false after this
  // one, true after the repeat.
  EXPECT_FALSE(resolution.ResolutionUnchanged());
  EXPECT_EQ(fake.SetModeCalls(), (std::vector<std::pair<uint32_t, uint32_t>>{{kMain, 4}}));
  // Already there: nothing more to do, and nothing to restore on its account.
  qvtest::LogCounter same("Same resolution");
  ASSERT_TRUE(resolution.AdjustToPreset(kMain, 11, &preset));
  EXPECT_TRUE(resolution.ResolutionUnchanged());
  EXPECT_EQ(same.count(), 1);
  EXPECT_EQ(fake.SetModeCalls().size(), 1u);
}

TEST(DisplayResolutionTest, AnIndexOutsideTheTableUsesTheEarlierPresetOrNone) {
  FakeDisplayServices fake;
  fake.SetDisplays({OneDisplay(kMain, UsualModes(), 1)});
  DisplayResolution resolution(&fake);
  DisplayPreset preset;
  qvtest::LogCounter none("no such preset");
  // Having no preset to apply counts as success, with a log line and no mode change.
  ASSERT_TRUE(resolution.AdjustToPreset(kMain, 0, &preset));
  EXPECT_FALSE(preset.set);
  EXPECT_EQ(none.count(), 1);
  EXPECT_TRUE(fake.SetModeCalls().empty());
  // With a preset chosen before, an index outside the table keeps it.
  preset = {1280, 720, true};
  // Index 16 gives no preset, so the 1280x720 already held is applied, which is mode 3.
  ASSERT_TRUE(resolution.AdjustToPreset(kMain, 16, &preset));
  EXPECT_EQ(fake.SetModeCalls(), (std::vector<std::pair<uint32_t, uint32_t>>{{kMain, 3}}));
}

TEST(DisplayResolutionTest, RestorePutsBackTheFirstOriginalOfEachDisplayOnce) {
  FakeDisplayServices fake;
  fake.SetDisplays({OneDisplay(kMain, UsualModes(), 1), OneDisplay(kMain + 1, UsualModes(), 2)});
  DisplayResolution resolution(&fake);
  DisplayPreset preset;
  // The first display goes from mode 1 to 3 and then to 4. Only mode 1 is recorded for it, since
  // the second change finds the display already in the record.
  ASSERT_TRUE(resolution.AdjustToPreset(kMain, 5, &preset));   // 1280x720
  ASSERT_TRUE(resolution.AdjustToPreset(kMain, 11, &preset));  // then 800x600
  ASSERT_TRUE(resolution.AdjustToPreset(kMain + 1, 11, &preset));
  EXPECT_EQ(resolution.RecordedDisplays(), (std::vector<uint32_t>{kMain, kMain + 1}));
  EXPECT_TRUE(resolution.RestoreDisplayModes());
  const auto calls = fake.SetModeCalls();
  // Three changes and two restores. The count is asserted first because the entries are then read
  // by index.
  ASSERT_EQ(calls.size(), 5u);
  // The first original of each display, not the mode the first change made.
  EXPECT_EQ(calls[3], std::make_pair(kMain, 1u));
  EXPECT_EQ(calls[4], std::make_pair(kMain + 1, 2u));
  EXPECT_TRUE(resolution.RecordedDisplays().empty());
  // A restore empties the record, so a second one has nothing to do, says so with false and sets
  // no mode.
  EXPECT_FALSE(resolution.RestoreDisplayModes());
  EXPECT_EQ(fake.SetModeCalls().size(), 5u);
}

TEST(DisplayResolutionTest, TheUpperBoundCheckLeavesSmallDisplaysAlone) {
  FakeDisplayServices fake;
  fake.SetDisplays({OneDisplay(kMain, UsualModes(), 2)});
  DisplayResolution resolution(&fake);
  // Mode 2 is 1920x1080, exactly the bound, and counts as within it. Nothing is changed or
  // recorded, so the restore below returns false.
  EXPECT_TRUE(resolution.CheckUpperBoundRes());
  EXPECT_TRUE(fake.SetModeCalls().empty());
  EXPECT_FALSE(resolution.RestoreDisplayModes());
}

TEST(DisplayResolutionTest, TheUpperBoundCheckLooksForOnePixelPerPointFirst) {
  // 2880x1800 pixels at 1440x900 points.
  std::vector<DisplayMode> modes = {Mode(1, 2880, 1800), Mode(2, 1920, 1080), Mode(3, 1440, 900),
                                    Mode(4, 1280, 800)};
  FakeDisplayServices fake;
  // At scale 2.0 the 2880x1800 pixels are 1440x900 points. Mode 3 has just that size and is taken,
  // although mode 2 is wider and within the bound.
  fake.SetDisplays({OneDisplay(kMain, modes, 1, 2.0)});
  DisplayResolution resolution(&fake);
  EXPECT_TRUE(resolution.CheckDisplayUpperBound(kMain));
  EXPECT_EQ(fake.SetModeCalls(), (std::vector<std::pair<uint32_t, uint32_t>>{{kMain, 3}}));
  // Without such a mode: the widest 32-bit mode within 1920x1080.
  modes.erase(modes.begin() + 2);
  // A fresh fake starts with an empty list of calls and with the display in mode 1 again.
  FakeDisplayServices other;
  other.SetDisplays({OneDisplay(kMain, modes, 1, 2.0)});
  DisplayResolution second(&other);
  EXPECT_TRUE(second.CheckDisplayUpperBound(kMain));
  EXPECT_EQ(other.SetModeCalls(), (std::vector<std::pair<uint32_t, uint32_t>>{{kMain, 2}}));
  EXPECT_TRUE(second.RestoreDisplayModes());
  EXPECT_EQ(other.SetModeCalls().back(), std::make_pair(kMain, 1u));
}

class DisplayResolutionXvfbTest : public qvtest::XvfbFixture {
 protected:
  void SetUp() override {
    qvtest::XvfbFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before client() is used.
    if (IsSkipped() || HasFatalFailure()) return;
    client().AddModes();
    // Read once and used by the tests for every query and change of this display.
    screen_ = client().OutputMonitorId();
  }
  DisplayMode Current() {
    DisplayMode mode;
    EXPECT_TRUE(displays().CurrentMode(screen_, &mode));
    return mode;
  }

  uint32_t screen_ = 0;
};

TEST_F(DisplayResolutionXvfbTest, IndexElevenGivesEightHundredBySixHundredUntilTheRestore) {
  DisplayResolution resolution(&displays());
  DisplayPreset preset;
  qvtest::LogCounter no_report("reported no change");
  ASSERT_TRUE(resolution.AdjustToPreset(screen_, 11, &preset));
  EXPECT_EQ(Current().width, 800);
  EXPECT_EQ(Current().height, 600);
  // The wait ended on the display's report, not at its bound.
  EXPECT_EQ(no_report.count(), 0);
  EXPECT_TRUE(resolution.RestoreDisplayModes());
  EXPECT_EQ(Current().width, 3840);
  EXPECT_EQ(Current().height, 2160);
  // The root window has to return to its full size along with the output's mode.
  EXPECT_EQ(client().RootSize(), (DisplayRect{0, 0, 3840, 2160}));
}

TEST_F(DisplayResolutionXvfbTest, TheUpperBoundCheckTakesTheWidestModeWithinAndIsRestored) {
  DisplayResolution resolution(&displays());
  ASSERT_TRUE(resolution.CheckDisplayUpperBound(screen_));
  EXPECT_EQ(Current().width, 1920);
  EXPECT_EQ(Current().height, 1080);
  // A second check finds the display within the bound; the original stays recorded.
  ASSERT_TRUE(resolution.CheckDisplayUpperBound(screen_));
  DisplayPreset preset;
  // A preset change on top of the bounded mode. The one restore below undoes both and returns to
  // 3840x2160, not to the 1920x1080 in between.
  ASSERT_TRUE(resolution.AdjustToPreset(screen_, 11, &preset));
  EXPECT_EQ(Current().width, 800);
  EXPECT_TRUE(resolution.RestoreDisplayModes());
  EXPECT_EQ(Current().width, 3840);
  EXPECT_EQ(Current().height, 2160);
}

// The child half of the next test (disabled: only that test runs it, in a process
// of its own): it adjusts the display named by QV_TEST_EXIT_CHILD_DISPLAY through
// the process-wide instance, notes the mode it reached in QV_TEST_EXIT_CHILD_NOTE
// and returns, leaving the restore to the process's exit.
TEST(DisplayResolutionExitChild, DISABLED_AdjustsAndLeavesTheRestoreToTheExit) {
  const char* display = std::getenv("QV_TEST_EXIT_CHILD_DISPLAY");
  const char* note = std::getenv("QV_TEST_EXIT_CHILD_NOTE");
  // Without both variables the test skips, so running the disabled tests by hand changes no
  // display.
  if (display == nullptr || note == nullptr) GTEST_SKIP() << "run by TheProcessRestoresAtExit";
  // Set before the process-wide instance and platform are first asked for, because they take their
  // display from this variable.
  setenv("DISPLAY", display, 1);
  DisplayResolution* resolution = DisplayResolution::Instance();
  DisplayServices* displays = DefaultDisplayPlatform()->Displays();
  DisplayPreset preset;
  ASSERT_TRUE(resolution->AdjustToPreset(displays->MainDisplay(), 11, &preset));
  DisplayMode mode;
  ASSERT_TRUE(displays->CurrentMode(displays->MainDisplay(), &mode));
  std::FILE* file = std::fopen(note, "w");
  ASSERT_NE(file, nullptr);
  // The parent compares this text as it stands, for example "800x600".
  std::fprintf(file, "%dx%d", mode.width, mode.height);
  std::fclose(file);
}

TEST_F(DisplayResolutionXvfbTest, TheProcessRestoresAtExit) {
  char note[] = "/tmp/qv-exit-restore-XXXXXX";
  // Creates the file and writes its unique name into |note|. The descriptor is closed at once,
  // since the child opens the file by its path.
  const int note_fd = mkstemp(note);
  ASSERT_GE(note_fd, 0);
  close(note_fd);
  // Resolves to this same test binary, so the child has the disabled test built in.
  const std::string self = "/proc/self/exe";
  std::vector<std::string> args = {self, "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=DisplayResolutionExitChild.*"};
  std::vector<std::string> env = {"QV_TEST_EXIT_CHILD_DISPLAY=" + name(),
                                  std::string("QV_TEST_EXIT_CHILD_NOTE=") + note};
  for (char** e = environ; *e != nullptr; ++e) {
    // DISPLAY is dropped as well; the child sets it from the variable passed above.
    const std::string entry = *e;
    // The child runs the one test whatever shard this process is.
    if (entry.rfind("GTEST_", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0) continue;
    env.push_back(entry);
  }
  // The pointers lead into the strings of |args| and |env|, so both vectors must be complete by
  // now and stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  // Polls without blocking, so a child that hangs fails the test after 60 seconds instead of
  // stalling it.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                                60000));
  // The exit status has a meaning only after a normal exit, so a child ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Filled with at most 31 bytes; the comparison takes exactly the |n| bytes read. A child that
  // skipped would also exit with 0, and the note's text is what shows that it changed the display.
  char reached[32] = {};
  std::FILE* file = std::fopen(note, "r");
  ASSERT_NE(file, nullptr);
  const size_t n = std::fread(reached, 1, sizeof(reached) - 1, file);
  std::fclose(file);
  unlink(note);
  // The child had the display at 800x600; its exit put it back.
  EXPECT_EQ(std::string(reached, n), "800x600");
  // Asked through the parent's own connection once the child is gone, so it shows what the exit
  // left behind.
  EXPECT_EQ(Current().width, 3840);
  EXPECT_EQ(Current().height, 2160);
}

}  // namespace

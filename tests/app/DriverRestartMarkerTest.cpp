// The driver restart mark: where it lives with and without a runtime folder, what
// counts as present (only this user's regular file, of this boot), and that making
// it replaces a planted link without writing through it.
#include "app/DriverRestartMarker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace marker_test {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so a missing target fails the comparison
// with "keep" instead of throwing.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test a folder tree of its own with a state folder and a stand-alone boot id file, so
// neither the user's real mark nor the machine's real boot id is touched.
class MarkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    // A parameterized test's name contains a slash, as in
    // "AnythingButOurOwnMarkIsAbsentAndIsReplaced/symlink", so the root can be nested two deep;
    // create_directories below makes both levels.
    root_ = fs::path(home != nullptr ? home : "/tmp") /
            ("marker-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an aborted run may have left, since a stale mark would change what Exists
    // answers.
    fs::remove_all(root_);
    fs::create_directories(root_ / "state");
    // The temporary stream closes at the end of the statement, so the id is on disk before a
    // marker reads it. Rewriting this file is how a test plays a restart.
    std::ofstream(root_ / "boot_id") << "11111111-2222-3333-4444-555555555555\n";
    paths_.stateDir = (root_ / "state").string();
    paths_.bootIdPath = (root_ / "boot_id").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  DriverRestartMarker::Paths paths_;
};

// One thing found at the marker's path before Create runs. Each plant must also write "keep" to
// root/target, because the shared test body reads that file at the end, whether or not a link
// points to it.
struct PlantCase {
  const char* label;
  bool runtime;  // with a runtime folder
  std::function<void(const fs::path& marker, const fs::path& root)> plant;
};

class MarkerPlantTest : public MarkerTest, public ::testing::WithParamInterface<PlantCase> {};

// Runs one plant through the same steps: the planted thing doesn't count as a mark, Create
// replaces it, and what stands there afterwards is a private regular file of this user.
TEST_P(MarkerPlantTest, AnythingButOurOwnMarkIsAbsentAndIsReplaced) {
  if (GetParam().runtime) {
    fs::create_directories(root_ / "run");
    paths_.runtimeDir = (root_ / "run").string();
  }
  DriverRestartMarker marker(paths_);
  const fs::path path = marker.Path();
  fs::create_directories(path.parent_path());
  // The plant needs the folder to exist, and a folder that others may write is refused, so its
  // mode is set outright to owner-only instead of being left to the umask.
  fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  GetParam().plant(path, root_);
  EXPECT_FALSE(marker.Exists());

  ASSERT_TRUE(marker.Create());
  EXPECT_TRUE(marker.Exists());
  struct stat info {};
  // lstat looks at the path itself. With stat, a surviving link would pass as a regular file,
  // since its target is one.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::getuid());
  // A link's target is never written.
  EXPECT_EQ(ReadAll(root_ / "target"), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Table, MarkerPlantTest,
    ::testing::Values(
        PlantCase{"nothing", true, [](const fs::path&, const fs::path& root) {
                    std::ofstream(root / "target") << "keep";
                  }},
        PlantCase{"symlink", true,
                  [](const fs::path& marker, const fs::path& root) {
                    std::ofstream(root / "target") << "keep";
                    fs::create_symlink(root / "target", marker);
                  }},
        PlantCase{"symlink_state", false,
                  [](const fs::path& marker, const fs::path& root) {
                    std::ofstream(root / "target") << "keep";
                    fs::create_symlink(root / "target", marker);
                  }},
        PlantCase{"directory", true,
                  [](const fs::path& marker, const fs::path& root) {
                    std::ofstream(root / "target") << "keep";
                    fs::create_directory(marker);
                  }},
        PlantCase{"earlier_boot", false,
                  [](const fs::path& marker, const fs::path& root) {
                    std::ofstream(root / "target") << "keep";
                    // A regular file of this user, but its id starts with 99999999 while SetUp
                    // wrote 11111111, so it counts as a mark from before a restart.
                    std::ofstream(marker) << "99999999-2222-3333-4444-555555555555\n";
                  }}),
    [](const auto& info) { return std::string(info.param.label); });

// With a runtime folder set, the mark goes there even though the state folder is set too. Create
// makes the missing "qvpresenter" folder itself, with mode 0700.
TEST_F(MarkerTest, TheRuntimeFolderIsPreferredAndMadePrivate) {
  paths_.runtimeDir = (root_ / "run").string();
  fs::create_directories(root_ / "run");
  DriverRestartMarker marker(paths_);
  EXPECT_EQ(marker.Path(), (root_ / "run" / "qvpresenter" / "VVDD").string());
  EXPECT_FALSE(marker.Exists());
  ASSERT_TRUE(marker.Create());
  struct stat info {};
  ASSERT_EQ(::lstat((root_ / "run" / "qvpresenter").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(marker.Create()) << "present already";

  // Without a runtime folder the state folder's mark is tied to the boot.
  paths_.runtimeDir.clear();
  DriverRestartMarker state(paths_);
  EXPECT_EQ(state.Path(), (root_ / "state" / "qvpresenter" / "VVDD").string());
  ASSERT_TRUE(state.Create());
  EXPECT_TRUE(state.Exists());
  // The same marker object answered true just before, so Exists must read the boot id on each
  // call; an id kept from construction would hide the restart.
  std::ofstream(root_ / "boot_id") << "aaaaaaaa-2222-3333-4444-555555555555\n";
  EXPECT_FALSE(state.Exists()) << "the machine restarted";
}

// The folder exists beforehand with mode 0777. Create fails there and doesn't succeed by turning
// to the state folder, which is set as well.
TEST_F(MarkerTest, AFolderOthersMayWriteIsRefused) {
  paths_.runtimeDir = (root_ / "run").string();
  fs::create_directories(root_ / "run" / "qvpresenter");
  fs::permissions(root_ / "run" / "qvpresenter", fs::perms::all, fs::perm_options::replace);
  DriverRestartMarker marker(paths_);
  EXPECT_FALSE(marker.Create());
  EXPECT_FALSE(marker.Exists());
}

}  // namespace
}  // namespace marker_test

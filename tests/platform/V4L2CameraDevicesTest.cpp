// The V4L2 cameras of a folder, where the test machine has no camera: an empty
// folder lists none and has no default; a "video0" that is no video device (a link
// to /dev/null) is left out, logged once; other names are not looked at; a folder
// that cannot be read gives the null cameras.
#include "platform/linux/V4L2CameraDevices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/CameraDevices.h"
#include "support/ScratchFolder.h"
#include "support/platform/LogCounter.h"

namespace {

TEST(V4L2CameraDevicesTest, AnEmptyFolderHasNoCameraAndNoDefault) {
  qvtest::ScratchFolder folder("qv-v4l2");
  ASSERT_FALSE(folder.path().empty());
  V4L2CameraDevices devices(folder.path());
  std::vector<CameraDeviceInfo> list{{"x", "y"}};
  EXPECT_EQ(devices.ListDevices(&list), CameraOutcome::kOk);
  EXPECT_TRUE(list.empty());
  CameraOutcome outcome = CameraOutcome::kOk;
  EXPECT_EQ(devices.OpenCapture("", 640, 480, &outcome), nullptr);
  EXPECT_EQ(outcome, CameraOutcome::kNotAvailable);
  outcome = CameraOutcome::kOk;
  EXPECT_EQ(devices.OpenCapture("Some Camera", 640, 480, &outcome), nullptr);
  EXPECT_EQ(outcome, CameraOutcome::kNotAvailable);
}

TEST(V4L2CameraDevicesTest, NodesThatAreNoVideoDevicesAreLeftOutAndLoggedOnce) {
  qvtest::ScratchFolder folder("qv-v4l2");
  ASSERT_FALSE(folder.path().empty());
  ASSERT_EQ(symlink("/dev/null", (folder.path() + "/video0").c_str()), 0);
  // Names that are no video nodes are never opened.
  std::ofstream(folder.path() + "/videoX") << "not a node";
  std::ofstream(folder.path() + "/video") << "not a node";
  ASSERT_EQ(symlink("/dev/null", (folder.path() + "/audio0").c_str()), 0);
  qvtest::LogCounter logged("is no video device");
  qvtest::LogCounter opened("cannot open");
  V4L2CameraDevices devices(folder.path());
  std::vector<CameraDeviceInfo> list;
  EXPECT_EQ(devices.ListDevices(&list), CameraOutcome::kOk);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(devices.ListDevices(&list), CameraOutcome::kOk);
  CameraOutcome outcome = CameraOutcome::kOk;
  EXPECT_EQ(devices.OpenCapture("", 640, 480, &outcome), nullptr);
  EXPECT_EQ(outcome, CameraOutcome::kNotAvailable);
  EXPECT_EQ(logged.count(), 1);
  EXPECT_EQ(opened.count(), 0);
}

TEST(V4L2CameraDevicesTest, AFolderThatCannotBeReadGivesTheNullCameras) {
  qvtest::LogCounter logged("cameras are not available");
  std::shared_ptr<CameraDevices> devices = OpenCameraDevices("/nonexistent/qv-no-such-folder");
  ASSERT_NE(devices, nullptr);
  std::vector<CameraDeviceInfo> list;
  EXPECT_EQ(devices->ListDevices(&list), CameraOutcome::kNotAvailable);
  EXPECT_TRUE(list.empty());
  CameraOutcome outcome = CameraOutcome::kOk;
  EXPECT_EQ(devices->OpenCapture("", 640, 480, &outcome), nullptr);
  EXPECT_EQ(outcome, CameraOutcome::kNotAvailable);
  EXPECT_EQ(logged.count(), 1);
}

}  // namespace

/*
 * Fills option structs and connects a player to the fake controller by its registered name, so app
 * tests can run with inputs they control. The builders return plain values that a caller may still
 * change before use. ConnectFakeController gets the controller object itself from the fake's
 * process-wide record, not from the translator.
 */
#include "support/app/AppTestRig.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/BelongingsRecordApple.h"
#include "app/DriverRestartMarker.h"
#include "app/QVPBCAppleTranslator.h"
#include "support/app/FakePlaybackController.h"
#include "support/kit/KitTime.h"

namespace apptest {

QVPlayerAppleTranslator::Options TestPlayerOptions(const std::string& hostName) {
  QVPlayerAppleTranslator::Options options;
  // Captures the name by value, because the reader is called long after the argument has gone out
  // of scope.
  options.hostName = [hostName](char* buffer, size_t size) {
    std::strncpy(buffer, hostName.c_str(), size);
    return 0;
  };
  const char* home = std::getenv("HOME");
  options.machineIdPath = std::string(home != nullptr ? home : "/tmp") + "/apptest-machine-id";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // options are used. A repeated call rewrites the same content.
  std::ofstream(options.machineIdPath) << "0123456789abcdef0123456789abcdef\n";
  options.stopMediaWaitSeconds = 5.0;
  return options;
}

std::unique_ptr<QVPBCAppleTranslator> ConnectFakeController(QVPlayerAppleTranslator* player,
                                                            FakePlaybackController** controller) {
  BelongingsRecordApple record;
  record.setM_Name(QStringLiteral("fake receiver"));
  record.setM_Address(QStringLiteral("127.0.0.1"));
  record.setM_Port(1);
  record.setM_WantedFeature(128);
  record.setM_DiscoveringState(2);
  std::unique_ptr<QVPBCAppleTranslator> pbc;
  const int32_t result = player->Connect(&record, QLatin1String(kFakeControllerName), &pbc);
  // A non-fatal check: a failed connect is recorded, and the function still goes on to return what
  // Connect left in pbc.
  EXPECT_EQ(result, 0);
  if (controller != nullptr) *controller = FakePlaybackController::Last();
  return pbc;
}

OVCServerOptions FakeControllerServerOptions() {
  OVCServerOptions options;
  options.playbackName = QLatin1String(kFakeControllerName);
  options.loginPort = 4321;
  options.jobLimitSeconds = qvtest::kLongWaitSeconds;
  options.stopAnswerWaitSeconds = qvtest::kLongWaitSeconds;
  options.logoutWaitSeconds = qvtest::kLongWaitSeconds;
  options.setAttributesWaitSeconds = qvtest::kLongWaitSeconds;
  options.assistant.noLimitWaitSeconds = qvtest::kLongWaitSeconds;
  return options;
}

AppDelegateOptions TestDelegateOptions(const std::string& dir) {
  AppDelegateOptions options;
  options.hostName = [](char* buffer, size_t size) {
    std::snprintf(buffer, size, "%s", kTestHostName);
    return 0;
  };
  DriverRestartMarker::Paths marker;
  marker.runtimeDir = dir + "/run";
  marker.stateDir = dir + "/state";
  // Succeeds when the folder already exists; a real failure throws, since no error_code is passed.
  std::filesystem::create_directories(marker.runtimeDir);
  std::filesystem::create_directories(marker.stateDir);
  options.markerPaths = marker;
  options.savedPlistPath = QString::fromStdString(dir + "/absent_Saved.plist");
  // Empty lambdas rather than empty functions, so calling them is valid and does nothing.
  options.launchWifiUtility = [] {};
  options.terminateWifiUtility = [] {};
  return options;
}

}  // namespace apptest

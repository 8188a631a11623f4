// The screen of a road or a program test whose program captures the desktop:
// smaller than the test server's plain screen while the test runs, the plain
// screen again after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/platform/X11TestClient.h"

namespace uitest {

// The screen of a road that captures the desktop: 1280x720 while the road runs
// (the program encodes it all the while: at the server's plain 3840x2160 that took
// most of a loaded machine's time), the plain server again after it.
class RoadScreen {
 public:
  void Shrink(const std::string& display) {
    client_ = std::make_unique<qvtest::X11TestClient>(display);
    ASSERT_TRUE(client_->ok()) << "no RandR client on " << display;
    client_->AddModes();
    ASSERT_TRUE(client_->SetOutputSize(kWidth, kHeight)) << "the road's screen size was refused";
  }
  void Restore() {
    if (client_ != nullptr && client_->ok()) client_->Reset();
    client_.reset();
  }
  static constexpr int32_t kWidth = 1280;
  static constexpr int32_t kHeight = 720;

 private:
  std::unique_ptr<qvtest::X11TestClient> client_;
};

}  // namespace uitest

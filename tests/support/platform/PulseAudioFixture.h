// Base of tests that run against a PulseAudio server of their own: starts one per
// test (skipping when there is none) with the options a test may set in its
// constructor, opens its devices, and stops it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/linux/PulseAudioDevices.h"
#include "support/platform/PulseAudioServer.h"

namespace qvtest {

class PulseAudioFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = PulseAudioServer::Start(&why, server_options_);
    if (server_ == nullptr) GTEST_SKIP() << why;
    devices_ = PulseAudioDevices::Open(server_->server());
    ASSERT_NE(devices_, nullptr);
  }
  void TearDown() override {
    devices_.reset();
    server_.reset();
  }

  PulseAudioServer::Options server_options_;
  std::unique_ptr<PulseAudioServer> server_;
  std::shared_ptr<PulseAudioDevices> devices_;
};

}  // namespace qvtest

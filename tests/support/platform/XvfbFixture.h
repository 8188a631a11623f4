// Base of tests that run against the process's Xvfb: skips when there is none,
// opens the display platform on it (which also installs the process's X error
// handling before the scene client makes any request) and a scene client, and puts
// the plain server back before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/DisplayPlatform.h"
#include "support/platform/X11TestClient.h"
#include "support/platform/XvfbServer.h"

namespace qvtest {

class XvfbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    XvfbServer* server = XvfbServer::Shared();
    if (server == nullptr) GTEST_SKIP() << XvfbServer::SkipReason();
    name_ = server->display();
    platform_ = OpenDisplayPlatform(name_.c_str());
    ASSERT_TRUE(platform_->Displays()->IsAvailable());
    client_ = std::make_unique<X11TestClient>(name_);
    ASSERT_TRUE(client_->ok());
    client_->Reset();
  }
  void TearDown() override {
    if (client_ != nullptr && client_->ok()) client_->Reset();
  }

  const std::string& name() const { return name_; }
  const std::shared_ptr<DisplayPlatform>& platform() { return platform_; }
  DisplayServices& displays() { return *platform_->Displays(); }
  X11TestClient& client() { return *client_; }

 private:
  std::string name_;
  std::shared_ptr<DisplayPlatform> platform_;
  std::unique_ptr<X11TestClient> client_;
};

}  // namespace qvtest

// The file-share server object: no factory makes its controller, so a login answers
// the player's 1 and may be tried again; a logout before or after it does nothing.
#include "app/FSServer.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/BelongingsRecordApple.h"
#include "app/QVPlayerAppleTranslator.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/TestGuiThread.h"

namespace fsserver_test {
namespace {

using apptest::FakePlaybackController;

class FSServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePlaybackController::ResetDefaultScript();
    player_ = std::make_unique<QVPlayerAppleTranslator>(apptest::TestPlayerOptions());
  }
  void TearDown() override {
    server_.reset();
    player_.reset();
    FakePlaybackController::ResetDefaultScript();
  }
  int32_t Login() {
    BelongingsRecordApple record;
    record.setM_Name(QStringLiteral("fake receiver"));
    record.setM_Address(QStringLiteral("127.0.0.1"));
    record.setM_DiscoveringState(2);
    const int32_t result = server_->Login(&record);
    EXPECT_EQ(record.m_WantedFeature(), 256u);
    EXPECT_EQ(record.m_Port(), options_.loginPort);
    EXPECT_EQ(record.DomainHandle(), options_.domainHandle);
    return result;
  }

  apptest::ScopedTestGuiThread gui_;
  std::unique_ptr<QVPlayerAppleTranslator> player_;
  FSServer::Options options_;
  std::shared_ptr<FSServer> server_;
  int domain_ = 0;
};

TEST_F(FSServerTest, NoFileShareControllerAnswersOneAndMayBeTriedAgain) {
  options_.domainHandle = &domain_;
  server_ = FSServer::Create(player_.get(), options_);
  server_->Logout();  // status 0: nothing
  EXPECT_EQ(server_->Status(), 0);
  EXPECT_EQ(Login(), 1);
  EXPECT_EQ(server_->Status(), 2);
  EXPECT_EQ(server_->FileSharePBC(), nullptr);
  server_->Logout();  // status 2: nothing
  EXPECT_EQ(server_->Status(), 2);
  EXPECT_EQ(Login(), 1);
}

}  // namespace
}  // namespace fsserver_test

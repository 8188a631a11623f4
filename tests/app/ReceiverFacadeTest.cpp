// The receiver facade: the default one forwards the login and the control mode to
// the server (and answers safely without a system object); the scripted one of the
// test support records calls, answers what it is told and reports scans.
#include "app/ReceiverFacade.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OVCServerRig.h"
#include "app/BelongingsRecordApple.h"
#include "app/BelongingsScanObserver.h"
#include "support/app/ScriptedReceiverFacade.h"

namespace facade_test {
namespace {

// Checks both receiver facades from the caller's side. The first test puts the default facade over
// a server with no system object, sees the scanning calls refused, then logs in to a faked
// receiver and reads the outcome back through facade and server. The second gives the scripted
// facade its answers beforehand, then compares two lists: what the observer was told and what the
// facade was asked.
class ReceiverFacadeTest : public server_test::ServerTestBase {};

TEST_F(ReceiverFacadeTest, TheDefaultOneForwardsToTheServer) {
  server_ = OVCServer::Create(player_.get(), options_);
  DefaultReceiverFacade facade(nullptr, server_);
  EXPECT_FALSE(facade.StartScanBelongings());
  EXPECT_FALSE(facade.StartProbeLanDomain());
  EXPECT_EQ(facade.DomainHandle(), nullptr);
  EXPECT_EQ(facade.LoginPort(), 6618) << "without a system object: the options' default";
  EXPECT_EQ(facade.GetCurrentLoginRecord(), nullptr);
  apptest::FakeControllerScript script;
  script.reportEndToDelegate = true;
  script.properties["IsAdminExist"] = QVObj(true);
  apptest::FakePlaybackController::SetDefaultScript(script);
  BelongingsRecordApple record;
  record.setM_Name(QStringLiteral("fake receiver"));
  record.setM_Address(QStringLiteral("127.0.0.1"));
  record.setM_DiscoveringState(2);
  record.setM_Version(0x10001);
  EXPECT_EQ(facade.Login(&record), 0);
  EXPECT_EQ(server_->ConnectStatus(), 0);
  // A copy of the login's record: changing the caller's record changes nothing.
  record.setM_Name(QStringLiteral("renamed"));
  const std::unique_ptr<BelongingsRecordApple> current = facade.GetCurrentLoginRecord();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->m_Name(), QStringLiteral("fake receiver"));
  EXPECT_EQ(current->m_Address(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(facade.CurrentControlMode(), 1);
  // The first login still stands, so the same record now gets 3 where it got 0 before.
  EXPECT_EQ(facade.Login(&record), 3);
}

// Keeps the calls as text in the order they come, so that one comparison checks kind, record and
// order together. There is no lock: reports must come on the test's own thread.
class CountingObserver : public BelongingsScanObserver {
 public:
  void addDiscoverBelongingRecord(BelongingsRecordApple* record) override {
    calls.push_back("add:" + record->m_Name().toStdString());
  }
  void delDiscoverBelongingRecord(BelongingsRecordApple* record) override {
    calls.push_back("del:" + record->m_Name().toStdString());
  }
  void OnScanEvent(int32_t status) override { calls.push_back("event:" + std::to_string(status)); }
  std::vector<std::string> calls;
};

TEST(ScriptedReceiverFacadeTest, RecordsAnswersAndReports) {
  apptest::ScriptedReceiverFacade facade;
  apptest::ScriptedReceiverFacade::Answers answers;
  // Just its address matters: a handle the test can recognise when the facade returns it.
  int domain = 0;
  answers.login = -3;
  answers.controlMode = 1;
  answers.domainHandle = &domain;
  answers.probe = false;
  facade.SetAnswers(answers);
  CountingObserver observer;
  BelongingsRecordApple record;
  record.setM_Name(QStringLiteral("R1"));
  EXPECT_TRUE(facade.AddBelongingsObserver(&observer));
  EXPECT_TRUE(facade.StartScanBelongings());
  facade.ReportFound(&record);
  // The second argument is the status observers are told: 4 gives "event:4", then "del:R1", while
  // ReportFound gives "event:1", then "add:R1".
  facade.ReportLost(&record, 4);
  EXPECT_FALSE(facade.ProbeBelonging(&record));
  EXPECT_EQ(facade.Login(&record), -3);
  EXPECT_EQ(facade.CurrentControlMode(), 1);
  EXPECT_EQ(facade.DomainHandle(), &domain);
  facade.RemoveBelongingsObserver(&observer);
  // Sent after the removal, so an "event:2" in the list below would mean that the facade still
  // held the observer.
  facade.ReportStatus(2);
  EXPECT_EQ(observer.calls, (std::vector<std::string>{"event:1", "add:R1", "event:4", "del:R1"}));
  EXPECT_EQ(facade.Calls(),
            (std::vector<std::string>{"AddBelongingsObserver", "StartScanBelongings",
                                      "ProbeBelonging:R1", "Login:R1", "CurrentControlMode",
                                      "DomainHandle", "RemoveBelongingsObserver"}));
}

}  // namespace
}  // namespace facade_test

// The user interface's handles on a domain and a domain group.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomain.h"
#include "domain/QVLiveDomainGroup.h"
#include "player/QVLiveDomainApple.h"
#include "player/QVLiveDomainGroupApple.h"

namespace qvtest {
namespace {

// A group that writes down each member or property call, in order and with the record's name, and
// returns whatever answer holds. Tests can thus see both that a wrapper forwards a call and that
// it hands the group's result back.
class RecordingGroup : public QVLiveDomainGroup {
 public:
  explicit RecordingGroup(QVLiveDomain* domain) : QVLiveDomainGroup(domain) {}
  bool Init() override { return true; }
  QVStream* GetPeerAuthChannel() override { return nullptr; }
  QVStreamHub* SetupChannels(unsigned, unsigned*) override { return nullptr; }
  void ReleaseStreamHub(QVStreamHub*) override {}
  bool AddMember(const BelongingsRecord& record) override {
    calls.push_back("Add:" + record.m_Name);
    return answer;
  }
  bool RemoveMember(const BelongingsRecord& record) override {
    calls.push_back("Remove:" + record.m_Name);
    return answer;
  }
  bool GetCommonProperties(BelongingsRecord& out) override {
    calls.push_back("Get");
    // Written whatever answer is, so a caller can tell the record was passed through by reference
    // and not as a copy.
    out.m_WantedFeature = 4;
    return answer;
  }
  bool SetCommonProperties(const BelongingsRecord& record) override {
    calls.push_back("Set:" + record.m_Name);
    return answer;
  }

  // Public so that a test can change it between two calls.
  bool answer = true;
  std::vector<std::string> calls;
};

// A domain that keeps the last account given to it and counts logins and logouts; the login state
// is whatever the test sets.
class RecordingDomain : public QVLiveDomain {
 public:
  bool Init() override { return true; }
  bool Login(const std::string& user, const std::string& password) override {
    last_user = user;
    last_password = password;
    ++logins;
    // Login counts the call but reports failure, so the wrapper is seen to keep the account even
    // when the domain refuses it.
    return false;
  }
  bool Logout() override {
    ++logouts;
    return true;
  }
  int GetLoginState() override { return login_state; }
  QVPeerTracer* GetPeerTracer(int) override { return nullptr; }
  QVPeerReception* GetPeerReception() override { return nullptr; }
  std::string GetName() override { return "LiveDomain_Test"; }
  QVStream* GetPeerAuthChannel(const BelongingsRecord&, unsigned) override { return nullptr; }
  QVStreamHub* SetupChannels(unsigned, unsigned*) override { return nullptr; }
  QVStreamHub* OpenHostChannels(unsigned) override { return nullptr; }
  QVStreamHub* SetupChannels(int, unsigned, unsigned*, unsigned, int*) override { return nullptr; }
  QVStreamHub* OpenHostChannels(unsigned, unsigned*, unsigned) override { return nullptr; }
  void ReleaseStreamHub(QVStreamHub*) override {}
  QVLiveDomainGroup* CreateGroup(const std::string& name) override {
    // Any other name gives null, which lets a test follow the path where no group is made.
    if (name != "Unicast") return nullptr;
    // Nothing here keeps the pointer: whoever receives the group has to delete it.
    return new RecordingGroup(this);
  }

  int login_state = 0;
  int logins = 0;
  int logouts = 0;
  std::string last_user;
  std::string last_password;
};

TEST(QVLiveDomainAppleTest, LogsInWithTheAccountAndKeepsIt) {
  RecordingDomain domain;
  QVLiveDomainApple wrapper(&domain);
  EXPECT_EQ(wrapper.m_pLiveDomain, &domain);
  // The escaped bytes C3 A9 are one accented letter in UTF-8, and the escape ends at the s because
  // that is no hex digit. The password has to reach the domain byte for byte.
  wrapper.Login("anna", "s\xC3\xA9same");
  EXPECT_EQ(domain.last_user, "anna");
  EXPECT_EQ(domain.last_password, "s\xC3\xA9same");
  EXPECT_EQ(wrapper.GetUserName(), "anna");

  DomainAccountInfo account{"bert", "pw2"};
  wrapper.Login(account);
  // Both overloads of Login have to end in the same domain call, hence 2.
  EXPECT_EQ(domain.logins, 2);
  EXPECT_EQ(domain.last_user, "bert");
  EXPECT_EQ(wrapper.GetPassword(), "pw2");

  wrapper.Logout();
  EXPECT_EQ(domain.logouts, 1);
}

// The parameter is the login state that the domain reports.
class IsLoginedTest : public ::testing::TestWithParam<int> {};

TEST_P(IsLoginedTest, OnlyStateOneCounts) {
  RecordingDomain domain;
  domain.login_state = GetParam();
  QVLiveDomainApple wrapper(&domain);
  EXPECT_EQ(wrapper.IsLogined(), GetParam() == 1);
}

// The values on both sides of 1, and a negative one, catch a test for "not zero" or "at least 1",
// which would take 2 for logged in.
INSTANTIATE_TEST_SUITE_P(States, IsLoginedTest, ::testing::Values(-1, 0, 1, 2, 3, 4, 5, 6));

TEST(QVLiveDomainAppleTest, NewGroupWrapsWhatTheDomainMakes) {
  RecordingDomain domain;
  QVLiveDomainApple wrapper(&domain);
  // When the domain makes no group the result is null, not a wrapper around nothing.
  EXPECT_EQ(wrapper.NewGroup("Nonesuch"), nullptr);

  std::unique_ptr<QVLiveDomainGroupApple> group_wrapper = wrapper.NewGroup("Unicast");
  ASSERT_NE(group_wrapper, nullptr);
  // The group belongs to the caller, not to its wrapper.
  std::unique_ptr<RecordingGroup> group(
      static_cast<RecordingGroup*>(group_wrapper->GetLiveDomainGroup()));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetDomain(), &domain);

  BelongingsRecord record;
  record.m_Name = "QRX-1";
  EXPECT_TRUE(group_wrapper->AddMember(record));
  // The result isn't looked at here; the list of calls below shows that the removal arrived.
  group_wrapper->RemoveMember(record);
  BelongingsRecord common;
  EXPECT_TRUE(group_wrapper->GetCommonProperties(common));
  // 4 is the value RecordingGroup writes, so the caller's own record was filled.
  EXPECT_EQ(common.m_WantedFeature, 4u);
  // Changed through the test's own pointer, so the next call shows that the wrapper returns the
  // group's answer and not a fixed true.
  group->answer = false;
  EXPECT_FALSE(group_wrapper->SetCommonProperties(record));
  EXPECT_EQ(group->calls,
            (std::vector<std::string>{"Add:QRX-1", "Remove:QRX-1", "Get", "Set:QRX-1"}));
  // The wrapper goes first while the group is still held. Had it deleted the group, the next line
  // would read freed memory and the unique_ptr would delete it again.
  group_wrapper.reset();
  EXPECT_EQ(group->GetDomain(), &domain);
}

TEST(QVLiveDomainAppleTest, WrappersOfNothingAnswerNo) {
  QVLiveDomainApple wrapper(nullptr);
  // Login and Logout have no result to check; it is enough that they return with no domain behind
  // them.
  wrapper.Login("a", "b");
  wrapper.Logout();
  EXPECT_FALSE(wrapper.IsLogined());
  // The name is one RecordingDomain accepts, so the null comes from the absent domain and not from
  // the name.
  EXPECT_EQ(wrapper.NewGroup("Unicast"), nullptr);
  QVLiveDomainGroupApple group(nullptr);
  BelongingsRecord record;
  EXPECT_FALSE(group.AddMember(record));
  EXPECT_FALSE(group.GetCommonProperties(record));
}

}  // namespace
}  // namespace qvtest

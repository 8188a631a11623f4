/*
 * Checks what the domain, group, tracer and reception base classes answer when a subclass adds
 * nothing of its own. Minimal subclasses fill in the pure methods with fixed values, and the tests
 * then call the methods left to the bases. Groups, tracers and receptions are built on a domain
 * pointer and must give that same pointer back, so each test creates its domain first and lets it
 * outlive them. The last test follows a probe through the reception and checks that outputs and
 * header come back as the caller relies on.
 */
#include "domain/QVLiveDomain.h"

#include <gtest/gtest.h>

#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomainGroup.h"
#include "domain/QVPeerReception.h"
#include "domain/QVPeerTracer.h"
#include "wire/QVPacketHeader.h"

namespace {

// Each overrides only what its base leaves pure, to see the bases' own answers.
class BareDomain : public QVLiveDomain {
 public:
  bool Init() override { return true; }
  bool Login(const std::string&, const std::string&) override { return true; }
  QVPeerTracer* GetPeerTracer(int) override { return nullptr; }
  QVPeerReception* GetPeerReception() override { return nullptr; }
  std::string GetName() override { return "LiveDomain_Bare"; }
  QVStream* GetPeerAuthChannel(const BelongingsRecord&, unsigned) override { return nullptr; }
  QVStreamHub* SetupChannels(unsigned, unsigned*) override { return nullptr; }
  QVStreamHub* OpenHostChannels(unsigned) override { return nullptr; }
  QVStreamHub* SetupChannels(int, unsigned, unsigned*, unsigned, int*) override {
    return nullptr;
  }
  QVStreamHub* OpenHostChannels(unsigned, unsigned*, unsigned) override { return nullptr; }
  void ReleaseStreamHub(QVStreamHub*) override {}
  QVLiveDomainGroup* CreateGroup(const std::string&) override { return nullptr; }
};

// Inherits the base's constructors, so the domain pointer goes straight to the base that GetDomain
// reads it from.
class BareGroup : public QVLiveDomainGroup {
 public:
  using QVLiveDomainGroup::QVLiveDomainGroup;
  bool Init() override { return true; }
  QVStream* GetPeerAuthChannel() override { return nullptr; }
  QVStreamHub* SetupChannels(unsigned, unsigned*) override { return nullptr; }
  void ReleaseStreamHub(QVStreamHub*) override {}
  bool AddMember(const BelongingsRecord&) override { return false; }
  bool RemoveMember(const BelongingsRecord&) override { return false; }
  bool GetCommonProperties(BelongingsRecord&) override { return false; }
  bool SetCommonProperties(const BelongingsRecord&) override { return false; }
};

// Leaves DirectProbe alone, so the test below gets the base's answer to it.
class BareTracer : public QVPeerTracer {
 public:
  using QVPeerTracer::QVPeerTracer;
  bool Init() override { return true; }
  bool Start() override { return true; }
  void Stop() override {}
  void SetInterval(unsigned) override {}
};

// Leaves AnswerProbe alone, so the probe test below runs the base's version.
class BareReception : public QVPeerReception {
 public:
  using QVPeerReception::QVPeerReception;
  bool Start() override { return true; }
  void Stop() override {}
};

TEST(QVLiveDomainTest, BaseDefaults) {
  BareDomain domain;
  // Logging out succeeds even though no log-in came before, and the status and login state are 0.
  EXPECT_TRUE(domain.Logout());
  EXPECT_EQ(domain.GetStatus(), 0);
  EXPECT_EQ(domain.GetLoginState(), 0);
  EXPECT_EQ(domain.GetChannelInfo(), nullptr);
  EXPECT_EQ(domain.NextSerial(), 0u);
}

TEST(QVLiveDomainTest, GroupBaseDefaults) {
  BareDomain domain;
  BareGroup group(&domain);
  EXPECT_EQ(group.GetDomain(), &domain);
  EXPECT_EQ(group.GetStatus(), 0);
  EXPECT_EQ(group.GetLoginState(), 0);
  // This form is not among the overrides of BareGroup, so the null comes from the base.
  EXPECT_EQ(group.OpenHostChannels(), nullptr);
}

TEST(QVLiveDomainTest, TracerWithoutDirectProbeAnswersFalse) {
  BareDomain domain;
  BareTracer tracer(&domain, 3000);
  EXPECT_EQ(tracer.GetDomain(), &domain);
  BelongingsRecord target;
  target.m_Name = "Receiver";
  // A base tracer refuses even a target with a name, so false tells the caller that no probe was
  // sent.
  EXPECT_FALSE(tracer.DirectProbe(target));
}

TEST(QVLiveDomainTest, BaseReceptionGivesNoProbeReply) {
  BareDomain domain;
  BareReception reception(&domain);
  EXPECT_EQ(reception.GetDomain(), &domain);
  // Four characters without a closing zero, so the body can only be read by the length passed
  // along with it.
  const uint8_t body[] = {'<', 'x', '/', '>'};
  uint8_t marker = 0;
  uint8_t* reply = &marker;  // must come back null
  // Starts at 99 so that the 0 below proves the base writes the length and does not just leave it.
  int length = 99;
  QVPacketHeader header;
  header.Type = 13;
  header.Length = sizeof(body);
  reception.AnswerProbe(header, body, sizeof(body), &reply, &length);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(length, 0);
  // Without a reply the header stays the probe's own, which the broker echoes.
  EXPECT_EQ(header.Type, 13);
  EXPECT_EQ(header.Length, sizeof(body));
  // Both outputs may be null; the base must check each before writing to it.
  reception.AnswerProbe(header, body, sizeof(body), nullptr, nullptr);
}

}  // namespace

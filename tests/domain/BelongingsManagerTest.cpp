/*
 * Tests how the manager starts and stops the tracers of its domains and passes their reports on
 * through one signal. Fake domains stand in for real ones: a test calls Report on a fake tracer,
 * the manager re-emits it with the reporting domain, and the recorder keeps what arrived.
 * Broadcast scanning covers the domains added to the manager, while a direct probe is started per
 * domain and needs no listing. The later tests cover threads, lifetime and the serial delivery of
 * reports.
 */
#include "domain/BelongingsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "domain/BelongingsRecord.h"
#include "support/kit/FakeDomain.h"
#include "support/kit/FakeTracer.h"
#include "support/kit/LogCapture.h"
#include "support/kit/StatusReportRecorder.h"

namespace {

using qvtest::FakeDomain;
using qvtest::FakeTracer;
using qvtest::StatusReportRecorder;

// A plausible receiver that differs only by name, so tests can tell reports apart. DomainHandle is
// left at its default.
BelongingsRecord Receiver(const char* name) {
  BelongingsRecord r;
  r.m_Name = name;
  r.m_Address = "10.1.1.7";
  r.m_Port = 6618;
  r.m_DiscoveringState = 1;
  return r;
}

class BelongingsManagerTest : public ::testing::Test {
 protected:
  // The recorder is connected before a test body runs, so it sees reports from the very first one.
  BelongingsManagerTest() : lan_("LiveDomain_Lan"), jingle_("LiveDomain_Jingle") {
    recorder_.Listen(manager_.SignalStatusReport);
  }

  // Scan and Probe fetch the two separate tracers of one domain: the broadcast one that a scan
  // uses and the one for direct probe sweeps. Each has its own running state and counts.
  FakeTracer* Scan(FakeDomain& d) { return d.Tracer(kQVTracerBroadcast); }
  FakeTracer* Probe(FakeDomain& d) { return d.Tracer(kQVTracerDirectProbe); }

  // Order matters: members are destroyed in reverse, so the manager goes while the domains that it
  // holds by pointer still exist.
  FakeDomain lan_;
  FakeDomain jingle_;
  BelongingsManager manager_;
  StatusReportRecorder recorder_;
};

TEST_F(BelongingsManagerTest, ScanStartsEveryDomainAndReemitsWithTheReporter) {
  ASSERT_TRUE(manager_.Init());
  manager_.AddDomain(&lan_);
  manager_.AddDomain(&jingle_);
  EXPECT_EQ(Scan(lan_)->StartCount(), 0);  // nothing runs before a scan

  manager_.StartScanBelongings();
  EXPECT_TRUE(manager_.IsScanning());
  EXPECT_TRUE(Scan(lan_)->IsRunning());
  EXPECT_TRUE(Scan(jingle_)->IsRunning());

  Scan(lan_)->Report(kQVTracerFound, Receiver("A"));
  Scan(jingle_)->Report(kQVTracerFound, Receiver("B"));
  auto reports = recorder_.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].domain, &lan_);
  EXPECT_EQ(reports[0].status, kQVTracerFound);
  EXPECT_EQ(reports[0].record.m_Name, "A");
  // Receiver() didn't set this handle, so it was filled in on the way and names the domain that
  // reported.
  EXPECT_EQ(reports[0].record.DomainHandle, &lan_);
  EXPECT_EQ(reports[1].domain, &jingle_);
  EXPECT_EQ(reports[1].record.m_Name, "B");

  manager_.StopScanBelongings();
  EXPECT_FALSE(manager_.IsScanning());
  EXPECT_FALSE(Scan(lan_)->IsRunning());
  EXPECT_FALSE(Scan(jingle_)->IsRunning());
  // The fake can report even when stopped, which shows that the manager has dropped its connection
  // and doesn't just rely on a silent tracer.
  Scan(lan_)->Report(kQVTracerFound, Receiver("late"));
  EXPECT_EQ(recorder_.Count(), 2u);  // disconnected
}

TEST_F(BelongingsManagerTest, StopWithoutScanDoesNothing) {
  manager_.AddDomain(&lan_);
  manager_.StopScanBelongings();
  EXPECT_EQ(Scan(lan_)->StopCount(), 0);
}

TEST_F(BelongingsManagerTest, SecondStartIsNotASecondConnection) {
  manager_.AddDomain(&lan_);
  manager_.AddDomain(&lan_);  // listed once
  manager_.StartScanBelongings();
  manager_.StartScanBelongings();
  // Neither the repeated AddDomain nor the repeated start may reach the tracer again. A doubled
  // connection would show below as two records for one report.
  EXPECT_EQ(Scan(lan_)->StartCount(), 1);
  Scan(lan_)->Report(kQVTracerFound, Receiver("A"));
  EXPECT_EQ(recorder_.Count(), 1u);
}

TEST_F(BelongingsManagerTest, DomainsJoiningOrLeavingDuringAScan) {
  manager_.StartScanBelongings();
  manager_.AddDomain(&lan_);  // traced at once
  EXPECT_TRUE(Scan(lan_)->IsRunning());
  Scan(lan_)->Report(kQVTracerFound, Receiver("A"));
  EXPECT_EQ(recorder_.Count(), 1u);

  manager_.RemoveDomain(&lan_);  // stopped first, then dropped
  EXPECT_FALSE(Scan(lan_)->IsRunning());
  // Sent after the removal, this must leave the count at 1; a domain taken out has no connection
  // left.
  Scan(lan_)->Report(kQVTracerFound, Receiver("gone"));
  EXPECT_EQ(recorder_.Count(), 1u);
  BelongingsRecord removed = Receiver("A");
  EXPECT_FALSE(manager_.ProbeBelonging(removed));

  manager_.RemoveDomain(&jingle_);  // never listed: ignored
  EXPECT_EQ(Scan(jingle_)->StopCount(), 0);

  manager_.AddDomain(&lan_);  // back again: connected afresh
  // Exactly one more record: joining again makes a fresh connection and the one from before the
  // removal doesn't come back to life.
  Scan(lan_)->Report(kQVTracerFound, Receiver("again"));
  EXPECT_EQ(recorder_.Count(), 2u);
}

// A probe refused for want of a domain (a typed address before the domain has
// logged in) or for a domain not listed says so in the log; a probe sent does not.
TEST_F(BelongingsManagerTest, ProbeGoesToTheRecordsOwnListedDomain) {
  manager_.AddDomain(&lan_);
  BelongingsRecord target = Receiver("A");

  {
    // This capture is scoped to the refused probes, so their warnings can't be found by the second
    // capture, which expects none.
    qvtest::LogCapture log(talk_base::LS_WARNING, /*quiet=*/true);
    target.DomainHandle = nullptr;
    EXPECT_FALSE(manager_.ProbeBelonging(target));
    EXPECT_EQ(log.Count("ProbeBelonging: no domain to probe 10.1.1.7 through"), 1);
    target.DomainHandle = &jingle_;  // not listed
    EXPECT_FALSE(manager_.ProbeBelonging(target));
    EXPECT_EQ(log.Count("ProbeBelonging: the domain of 10.1.1.7 is not logged in"), 1);
    // The refusal happens before the unlisted domain's tracer is asked.
    EXPECT_TRUE(Scan(jingle_)->Probes().empty());
  }

  qvtest::LogCapture log(talk_base::LS_WARNING, /*quiet=*/true);
  target.DomainHandle = &lan_;
  EXPECT_TRUE(manager_.ProbeBelonging(target));
  EXPECT_FALSE(log.Contains("ProbeBelonging"));
  ASSERT_EQ(Scan(lan_)->Probes().size(), 1u);
  EXPECT_EQ(Scan(lan_)->Probes()[0].m_Name, "A");
  // With the domain listed and its tracer present, the answer is the tracer's own result.
  Scan(lan_)->SetProbeResult(false);
  EXPECT_FALSE(manager_.ProbeBelonging(target));

  lan_.SetHasTracer(kQVTracerBroadcast, false);
  EXPECT_FALSE(manager_.ProbeBelonging(target));
}

TEST_F(BelongingsManagerTest, ProbeSweepDisconnectsOnItsFinalReport) {
  manager_.StartProbeDomain(&lan_);  // independent of listing and scanning
  EXPECT_TRUE(Probe(lan_)->IsRunning());
  Probe(lan_)->Report(kQVTracerSweepBegan);
  Probe(lan_)->Report(kQVTracerProbeFound, Receiver("P"));
  // Stopping the probe halts the tracer but keeps the connection, because the sweep's closing
  // report is still to come. That report is passed on and then ends the connection, so "after"
  // isn't recorded.
  manager_.StopProbeDomain(&lan_);
  EXPECT_FALSE(Probe(lan_)->IsRunning());
  Probe(lan_)->Report(kQVTracerSweepEnded);  // still connected until this one
  Probe(lan_)->Report(kQVTracerProbeFound, Receiver("after"));

  auto reports = recorder_.Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].status, kQVTracerSweepBegan);
  EXPECT_EQ(reports[1].status, kQVTracerProbeFound);
  EXPECT_EQ(reports[1].record.m_Name, "P");
  EXPECT_EQ(reports[2].status, kQVTracerSweepEnded);
  EXPECT_EQ(reports[2].domain, &lan_);

  manager_.StartProbeDomain(&lan_);  // a new sweep connects again
  Probe(lan_)->Report(kQVTracerSweepBegan);
  // Three reports from the first sweep plus this one. A total of 5 would mean that the old
  // connection was still there beside the new one.
  EXPECT_EQ(recorder_.Count(), 4u);
}

TEST_F(BelongingsManagerTest, DomainsWithoutTracersAreSkipped) {
  // From here the manager finds neither tracer on this domain. Start and stop must pass over it
  // and still reach the next domain in the list.
  lan_.SetHasTracer(kQVTracerBroadcast, false);
  lan_.SetHasTracer(kQVTracerDirectProbe, false);
  manager_.AddDomain(&lan_);
  manager_.AddDomain(&jingle_);
  manager_.StartScanBelongings();
  manager_.StartProbeDomain(&lan_);
  manager_.StopProbeDomain(&lan_);
  manager_.StopScanBelongings();
  EXPECT_EQ(Scan(lan_)->StartCount(), 0);
  EXPECT_EQ(Probe(lan_)->StartCount(), 0);
  EXPECT_EQ(Scan(jingle_)->StartCount(), 1);
  EXPECT_EQ(Scan(jingle_)->StopCount(), 1);
}

TEST_F(BelongingsManagerTest, ReportsAreReemittedOnTheTracersThread) {
  manager_.AddDomain(&lan_);
  manager_.StartScanBelongings();
  // A default id stands for no thread, so the first check below proves that the handler ran at
  // all.
  std::thread::id seen;
  manager_.SignalStatusReport.connect(
      [&](QVLiveDomain*, int, BelongingsRecord&) { seen = std::this_thread::get_id(); });
  // The plain variable is read straight afterwards, so this call has to return only when the other
  // thread has delivered its report.
  Scan(lan_)->ReportOnNewThread(kQVTracerFound, Receiver("A"));
  EXPECT_NE(seen, std::thread::id());
  EXPECT_NE(seen, std::this_thread::get_id());
  EXPECT_EQ(recorder_.Count(), 1u);
}

TEST_F(BelongingsManagerTest, TracerOutlivingTheManagerReportsSafely) {
  auto manager = std::make_unique<BelongingsManager>();
  manager->AddDomain(&lan_);
  manager->StartScanBelongings();
  manager->StartProbeDomain(&lan_);
  // Destroyed with both a scan and a probe still running and no stop call before it. The domain
  // and its tracers live on in the fixture, so the two reports below must not reach the dead
  // manager.
  manager.reset();
  Scan(lan_)->Report(kQVTracerFound, Receiver("A"));
  Probe(lan_)->Report(kQVTracerSweepEnded);
  EXPECT_EQ(recorder_.Count(), 0u);
}

TEST_F(BelongingsManagerTest, StartingAProbeAnswersTheTracersStart) {
  EXPECT_FALSE(manager_.StartProbeDomain(nullptr));
  EXPECT_TRUE(manager_.StartProbeDomain(&lan_));
  // The connection alone isn't success: if the tracer refuses to start, the caller must get false.
  // A null domain and a domain without a probe tracer give the same answer.
  Probe(lan_)->SetStartResult(false);
  EXPECT_FALSE(manager_.StartProbeDomain(&lan_));
  jingle_.SetHasTracer(kQVTracerDirectProbe, false);
  EXPECT_FALSE(manager_.StartProbeDomain(&jingle_));
}

TEST_F(BelongingsManagerTest, ReportsOfTwoTracersAreReemittedOneAtATime) {
  manager_.AddDomain(&lan_);
  manager_.StartScanBelongings();
  manager_.StartProbeDomain(&lan_);
  // The handler runs on both reporting threads, hence the atomics: the number of handlers now
  // inside, the times one entered while another was there, and the total delivered.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> seen{0};
  manager_.SignalStatusReport.connect([&](QVLiveDomain*, int, BelongingsRecord&) {
    // fetch_add returns the value before the addition, so anything but 0 means that another
    // handler hasn't left yet.
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    // Stretches the time spent inside, so that calls not held apart by the manager would very
    // likely overlap.
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    inside.fetch_sub(1);
    seen.fetch_add(1);
  });
  constexpr int kReports = 300;
  std::thread scanner([&] {
    for (int i = 0; i < kReports; ++i) Scan(lan_)->Report(kQVTracerFound, Receiver("A"));
  });
  std::thread sweeper([&] {
    for (int i = 0; i < kReports; ++i) Probe(lan_)->Report(kQVTracerProbeFound, Receiver("B"));
  });
  scanner.join();
  sweeper.join();
  // 300 reports from each thread make 600: serial delivery must not be bought by dropping any.
  EXPECT_EQ(seen.load(), 2 * kReports);
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace

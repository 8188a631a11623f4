// The probe of a typed address over the real system object, against the receiver
// stand-in program on 127.0.0.1 holding the probe (read, never answered) while the
// probe's read wait is far longer than the test: Abandon cuts the probe short, so
// a new probe runs at once and is answered, the abandoned one's answer reaches
// nothing, and the probe's owner goes without waiting for the receiver.
#include "ui/AddressProbe.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/QVSystem.h"
#include "app/ReceiverFacade.h"
#include "core/RunLoopWaitUntil.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomainOptions.h"
#include "support/app/AppTestRig.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/receiver/StandInProgram.h"
#include "ui/QtTestApp.h"

namespace address_probe_test {

using uitest::kWaitSeconds;

constexpr char kDomainName[] = "LiveDomain_Lan_AddressProbeHeld";
constexpr char kCode[] = "7304";
constexpr char kProbeCode[] = "lan-secret-7304";

// The client's domain: a probe's read waits far longer than the test, so only an
// abort ends a held probe within it.
lantest::LanOptionsDomainFactory g_HeldProbeDomains(kDomainName, [] {
  QVLanDomainOptions options = lantest::LanTestOptions();
  options.stream.readTimeoutSeconds = 600;
  return options;
});

class AddressProbeTest : public uitest::QtTestApp {
 protected:
  void SetUp() override {
    uitest::QtTestApp::SetUp();
    QVLanChannelCreator::ResetForTesting();
    ASSERT_TRUE(standIn_.Start()) << standIn_.StartFailure();
    QVSystemOptions options;
    options.lanDomainName = QLatin1String(kDomainName);
    options.lanPassword = QLatin1String(kProbeCode);
    options.player = apptest::TestPlayerOptions();
    options.receiverLoginPort = standIn_.ReceptionPort();
    new QVSystem(options);  // becomes the default one
    system_ = QVSystem::defaultQVSystem();
    ASSERT_NE(system_, nullptr);
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return system_->DomainHandle() != nullptr; }, kWaitSeconds));
    facade_ = std::make_shared<DefaultReceiverFacade>(system_, nullptr);
  }

  void TearDown() override {
    facade_.reset();
    QVSystem::releaseDefaultQVSystem();
    QVLanChannelCreator::ResetForTesting();
    if (HasFailure()) std::fprintf(stderr, "stand-in log:\n%s\n", standIn_.Log().c_str());
    uitest::QtTestApp::TearDown();
  }

  // The stand-in's address as the discovery window types it.
  std::unique_ptr<BelongingsRecordApple> Typed() {
    auto record = std::make_unique<BelongingsRecordApple>();
    record->setM_DiscoveringState(1);
    record->setM_CommWay(0);
    record->setM_Address(QStringLiteral("127.0.0.1"));
    record->setM_Port(standIn_.ReceptionPort());
    record->setM_bValid(true);
    record->setDomainHandle(system_->DomainHandle());
    return record;
  }

  qvtest::StandInProgram standIn_{QV_TEST_PROGRAM_RECEIVER_STANDIN, kCode,
                                  {"--probe-code", kProbeCode, "--hold-probes", "1"}};
  QVSystem* system_ = nullptr;
  std::shared_ptr<ReceiverFacade> facade_;
};

struct ProbeAnswer {
  bool found = false;
  QString name;
};

TEST_F(AddressProbeTest, AnAbandonedHeldProbeIsCutShortAndTheNextOneIsAnswered) {
  auto probe = std::make_unique<qvui::AddressProbe>(facade_);
  std::vector<ProbeAnswer> first;
  ASSERT_TRUE(probe->Start(Typed(), [&first](bool found, std::unique_ptr<BelongingsRecordApple> record) {
    first.push_back({found, record != nullptr ? record->m_Name() : QString()});
  }));
  ASSERT_EQ(standIn_.Ask("wait-held-probes 1 " + std::to_string(qvtest::kLongWaitMs)), "held yes");
  probe->Abandon();
  EXPECT_FALSE(probe->Running());

  // The receiver answers from now on: a new probe runs beside the abandoned one's
  // end and gets its answer.
  ASSERT_EQ(standIn_.Ask("hold-probes 0"), "ok");
  std::vector<ProbeAnswer> second;
  ASSERT_TRUE(probe->Start(Typed(), [&second](bool found, std::unique_ptr<BelongingsRecordApple> record) {
    second.push_back({found, record != nullptr ? record->m_Name() : QString()});
  }));
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !second.empty(); }, kWaitSeconds));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].found);
  EXPECT_EQ(second[0].name, QStringLiteral("StandIn"));

  // The owner goes while the receiver still holds the first probe: should the
  // destructor wait for it, the receiver lets it go after the bound, and the test
  // fails instead of hanging.
  std::mutex mutex;
  std::condition_variable changed;
  bool gone = false;       // guarded by mutex
  bool released = false;   // guarded by mutex
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, std::chrono::duration<double>(kWaitSeconds), [&] { return gone; })) return;
    released = true;
    lock.unlock();
    standIn_.Ask("release-held-probes");
  });
  probe.reset();
  {
    std::lock_guard<std::mutex> lock(mutex);
    gone = true;
  }
  changed.notify_all();
  guard.join();
  EXPECT_FALSE(released) << "the probe's owner waited for the receiver";
  // Whatever the abandoned probe posted (before its thread ended) reaches nothing.
  auto drained = std::make_shared<bool>(false);
  ASSERT_TRUE(GuiThread::Post([drained] { *drained = true; }));
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return *drained; }, kWaitSeconds));
  EXPECT_TRUE(first.empty());
}

}  // namespace address_probe_test

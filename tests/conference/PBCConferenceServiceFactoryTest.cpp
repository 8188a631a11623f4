// The conference service's factory, its configuration keys and the preview
// service that a controller makes when its thread starts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/Thread.h"
#include "conference/DesktopPreviewService.h"
#include "conference/DesktopPreviewServiceCommon.h"
#include "conference/DesktopPreviewServiceFactory.h"
#include "conference/DesktopPreviewServiceFactoryBase.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/QVConferenceHost.h"
#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackControllerFactory.h"
#include "services/CommandServiceImp.h"
#include "support/conference/ConferenceRig.h"
#include "support/conference/EventJournal.h"
#include "support/kit/LogCapture.h"
#include "support/conference/ScopedSetting.h"

namespace conference_factory_test {

using qvtest::ConferenceRig;
using qvtest::EventJournal;
using qvtest::LogCapture;

// Checks which objects the conference factories hand out for a name, then runs a whole controller
// in a rig to see how it treats its preview service. A test preview service, registered under its
// own name, writes its calls through a global journal pointer. A test picks that service by
// setting the configured name, points the global at its rig's journal and only then launches.
// Timings, configuration, the host singleton and the journal pointer are shared by the process, so
// a test that changes one puts it back.
constexpr char kTestPreviewName[] = "Test_DesktopPreview";
constexpr int32_t kTestPreviewId = 29;

// What the test preview services report to; set by the test that makes them.
std::atomic<EventJournal*> g_PreviewJournal{nullptr};

// The pointer is loaded once, so the check and the call use the same journal; with none set the
// event is dropped. Each entry gets value 0, which is what the wait for "PreviewStart" matches.
void Report(const std::string& what, const void* subject, const Map& info = Map()) {
  if (EventJournal* journal = g_PreviewJournal.load()) journal->Add(what, 0, subject, info);
}

class TestPreviewService : public DesktopPreviewServiceCommon {
 public:
  ~TestPreviewService() override { Report("PreviewDeleted", this); }
  bool Init(talk_base::Thread* thread, CommandService* commands, DataService* data) override {
    Map info;
    info["Thread"] = QVObj(static_cast<void*>(thread));
    // Stored as the address of the CommandService base, so a comparison has to convert to that
    // base first.
    info["Commands"] = QVObj(static_cast<void*>(commands));
    info["Data"] = QVObj(static_cast<void*>(data));
    Report("PreviewInit", this, info);
    return true;
  }
  bool Start() override {
    Report("PreviewStart", this);
    return true;
  }
  void Stop() override { Report("PreviewStop", this); }
};

class TestPreviewFactory : public DesktopPreviewServiceFactoryBase {
 public:
  TestPreviewFactory() : DesktopPreviewServiceFactoryBase(kTestPreviewId, kTestPreviewName) {}

 protected:
  DesktopPreviewServiceCommon* CreatePreviewService() override { return new TestPreviewService(); }
};
// Constructing this global hands the id and name to the base before main runs; nothing else here
// makes the name known to CreateService.
TestPreviewFactory g_TestPreviewFactory;

// Sets the configured preview service for a scope.
class ScopedPreviewName : public qvtest::ScopedSetting {
 public:
  explicit ScopedPreviewName(const std::string& name)
      : ScopedSetting(PBCConferenceServiceConfiguration::GetInstance(),
                      kQVDesktopPreviewServiceName, QVObj(name)) {}
};

TEST(ConferenceFactoryTest, MakesControllersOnlyForItsName) {
  EXPECT_TRUE(QVPlaybackControllerFactory::IsControllerName(kPBCConferenceServiceName));
  EXPECT_FALSE(QVPlaybackControllerFactory::IsControllerName("CS_VS_Transmitter_VR_Adapter"));
  std::unique_ptr<QVPlaybackController> first(
      QVPlaybackControllerFactory::CreateController(kPBCConferenceServiceName));
  std::unique_ptr<QVPlaybackController> second(
      QVPlaybackControllerFactory::CreateController(kPBCConferenceServiceName));
  ASSERT_NE(dynamic_cast<PBCConferenceService*>(first.get()), nullptr);
  ASSERT_NE(dynamic_cast<PBCConferenceService*>(second.get()), nullptr);
  // Both controllers are still alive here, so equal pointers could only mean a shared object, not
  // a reused address.
  EXPECT_NE(first, second);
  EXPECT_EQ(QVPlaybackControllerFactory::CreateController("CS_VS_Transmitter_VR_Adapter"), nullptr);
}

TEST(ConferenceFactoryTest, TimingsAreGivenByTheFactory) {
  // A copy, so SetTimings below does not change it. The checks are EXPECTs, not ASSERTs, so a
  // mismatch still reaches the line that restores it.
  const ConferenceTimings saved = PBCConferenceServiceFactory::GetTimings();
  EXPECT_EQ(saved.kick_poll_ms, 100);
  EXPECT_EQ(saved.kick_poll_cap, 50);
  ConferenceTimings shorter;
  shorter.kick_poll_ms = 3;
  shorter.kick_poll_cap = 7;
  PBCConferenceServiceFactory::SetTimings(shorter);
  EXPECT_EQ(PBCConferenceServiceFactory::GetTimings().kick_poll_cap, 7);
  PBCConferenceServiceFactory::SetTimings(saved);
}

TEST(ConferenceConfigurationTest, KeysHoldTheirDefaults) {
  PBCConferenceServiceConfiguration* config = PBCConferenceServiceConfiguration::GetInstance();
  EXPECT_EQ(config->GetString(kVSTransmitterVRAdapterOutputFileName), "");
  EXPECT_EQ(config->GetString(kQVDesktopPreviewServiceName), "Default");
  EXPECT_EQ(config->GetString(kQVConferenceAdminMasterPassword), "lorvemax8675");
  EXPECT_EQ(config->GetString(kQVConferenceAdminSecondPassword), "Melvorith");
  EXPECT_EQ(config->GetProperty("QV_Feature_Video_FPS").ToInt32(), 999);
  // A private instance takes posts of its own manager only.
  NotificationManager manager;
  // Declared after the manager it listens to, so it is destroyed first.
  PBCConferenceServiceConfiguration own(&manager);
  Map info;
  info["VALUE"] = QVObj("/tmp/relay.ts");
  // The notification's name is the key itself and the new value travels under "VALUE". It is read
  // back on the next line without waiting, so the post has to be handled before this call returns.
  manager.PostNotification(kVSTransmitterVRAdapterOutputFileName, info);
  EXPECT_EQ(own.GetString(kVSTransmitterVRAdapterOutputFileName), "/tmp/relay.ts");
  EXPECT_EQ(config->GetString(kVSTransmitterVRAdapterOutputFileName), "");
}

TEST(ConferencePreviewTest, OnlyAPreviewServiceIsMadeFromAConfiguredName) {
  std::unique_ptr<DesktopPreviewServiceCommon> made(
      DesktopPreviewServiceFactoryBase::CreateService(kTestPreviewName));
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(DesktopPreviewServiceFactoryBase::CreateService(""), nullptr);
  // "Default" is the desktop preview service, registered under the default id.
  std::unique_ptr<DesktopPreviewServiceCommon> byDefault(
      DesktopPreviewServiceFactoryBase::CreateService("Default"));
  // The cast checks the concrete class: a non-null result alone would also fit the test service
  // above.
  EXPECT_NE(dynamic_cast<DesktopPreviewService*>(byDefault.get()), nullptr);
  std::unique_ptr<DesktopPreviewServiceCommon> byName(
      DesktopPreviewServiceFactoryBase::CreateService(kDesktopPreviewServiceName));
  EXPECT_NE(dynamic_cast<DesktopPreviewService*>(byName.get()), nullptr);
  // A facility of another kind is never taken for one.
  EXPECT_EQ(DesktopPreviewServiceFactoryBase::CreateService(kPBCConferenceServiceName), nullptr);
  EXPECT_EQ(DesktopPreviewServiceFactoryBase::CreateService(kQVFeatureName_ConferenceInfo),
            nullptr);
}

TEST(ConferencePreviewTest, ControllerRunsItsPreviewServiceOnItsThread) {
  QVConferenceHost::GetInstance()->ResetForTesting();
  // Set before the launch because the controller looks the name up as its thread starts; declared
  // before the rig, so the setting outlasts it.
  ScopedPreviewName name(kTestPreviewName);
  ConferenceRig rig;
  g_PreviewJournal.store(&rig.journal());
  ASSERT_TRUE(rig.Launch(ConferenceRig::Hosting("preview")));
  // Without this wait, Stop could reach the controller before it had made the service, and the
  // order below would be incomplete.
  ASSERT_TRUE(rig.journal().WaitFor("PreviewStart", 0));
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  // Cleared only after the thread has exited, since "PreviewDeleted" is reported on the way out,
  // and before the rig that owns the journal goes.
  g_PreviewJournal.store(nullptr);

  std::vector<qvtest::JournalEntry> entries = rig.journal().Entries();
  std::vector<std::string> order;
  for (const qvtest::JournalEntry& e : entries) {
    // rfind with position 0 is a prefix test. Of the status signals only 1007 is kept, so others
    // cannot disturb the comparison.
    if (e.what.rfind("Preview", 0) == 0 || (e.what == "SignalStatus" && e.value == 1007)) {
      order.push_back(e.what);
    }
  }
  // The whole list is compared, so a repeated Stop or a second service fails too. Status 1007 has
  // to come after the service is deleted.
  EXPECT_EQ(order, (std::vector<std::string>{"PreviewInit", "PreviewStart", "PreviewStop",
                                             "PreviewDeleted", "SignalStatus"}));
  Map init = rig.journal().Of("PreviewInit")[0].info;
  EXPECT_EQ(init["Thread"].ToPointer(), rig.controller()->GetThread());
  // Converted to the base before the comparison, as in Init: with several bases the CommandService
  // part may lie at another address than the whole object.
  EXPECT_EQ(init["Commands"].ToPointer(), static_cast<CommandService*>(rig.commands()));
  EXPECT_EQ(init["Data"].ToPointer(), rig.data());
  EXPECT_EQ(rig.journal().Of("PreviewStart")[0].thread, rig.journal().Of("SignalStatus")[0].thread);
  rig.Dispose();
  QVConferenceHost::GetInstance()->ResetForTesting();
}

// The name becomes the test's suffix, so it has to be unique and made of characters googletest
// accepts; the configured value is kept apart and may be empty.
struct PreviewNameCase {
  const char* name;
  std::string configured;
  std::string logged;
};

class ConferencePreviewNameTest : public ::testing::TestWithParam<PreviewNameCase> {};

TEST_P(ConferencePreviewNameTest, WithoutAPreviewServiceTheControllerGoesOn) {
  const PreviewNameCase& c = GetParam();
  ScopedPreviewName name(c.configured);
  // Made before the launch, as the expected line is written while the controller's thread starts.
  LogCapture log(talk_base::LS_SENSITIVE, /*quiet=*/true);
  ConferenceRig rig;
  ConferenceRig::Options options;
  options.host_mode = false;
  ASSERT_TRUE(rig.Launch(options));
  // Once this line is there the preview choice must already be logged, because the next check does
  // not wait.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return log.Contains("PBC operation start"); }));
  EXPECT_TRUE(log.Contains(c.logged));
  // In the run above 1007 came only after Stop, so a count of 0 shows that the controller has not
  // ended by itself.
  EXPECT_EQ(rig.journal().Count("SignalStatus", 1007), 0);
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
}

// The last argument names the instances, so the second case runs as
// Cases/ConferencePreviewNameTest.WithoutAPreviewServiceTheControllerGoesOn/None instead of ending
// in /1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConferencePreviewNameTest,
    ::testing::Values(PreviewNameCase{"Default", "Default", "ConfigDesktopPreviewService-default"},
                      PreviewNameCase{"None", "", "ConfigDesktopPreviewService-none"},
                      PreviewNameCase{"NotAPreviewService", "PBC_ConferenceService",
                                      "No desktop preview service \"PBC_ConferenceService\" here"}),
    [](const ::testing::TestParamInfo<PreviewNameCase>& info) { return info.param.name; });

}  // namespace conference_factory_test

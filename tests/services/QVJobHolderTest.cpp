#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "services/CommandTestPeers.h"
#include "services/QVJobEventHandler.h"
#include "services/QVJobHolder.h"
#include "services/QVJobImpl.h"
#include "support/kit/KitTime.h"
#include "wire/QVPacketType.h"

namespace {

using cmdtest::EndpointPair;
using cmdtest::RecordingHandler;

using Event = cmdtest::JobEvent;
using RecordingEvents = cmdtest::RecordingJobEvents;

class RecordingImpl : public QVJobImpl {
 public:
  std::function<void(unsigned)> on_timeout;
  void OnEvent(Map&, Map&) override {}
  void OnControl(Map& args, Map&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    controls_.push_back(args);
  }
  void OnTimeOut(unsigned ms) override {
    last_timeout_ = ms;
    ++timeouts_;
    if (on_timeout) on_timeout(ms);
  }
  std::vector<Map> Controls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return controls_;
  }
  std::atomic<int> timeouts_{0};
  std::atomic<unsigned> last_timeout_{0};

 private:
  std::mutex mutex_;
  std::vector<Map> controls_;
};

// Parses "_<n>_<kind>_<job>" and gives n; -1 when the name does not match.
int SerialOf(const std::string& callName, const std::string& kind, const std::string& job) {
  if (callName.size() < 2 || callName[0] != '_') return -1;
  const size_t end = callName.find('_', 1);
  if (end == std::string::npos || end == 1) return -1;
  const std::string digits = callName.substr(1, end - 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  std::string tail("_");
  tail += kind;
  tail += "_";
  tail += job;
  if (callName.substr(end) != tail) return -1;
  return std::stoi(digits);
}

// B answers every "Work" job: it keeps an answering job (with |impl|) and raises
// |events| events, each carrying "Seq". When |gated|, the events wait (bounded)
// for |go|: they may otherwise reach the issuer before its IssueJob returns.
struct Answerer {
  EndpointPair* peers;
  RecordingImpl impl;
  RecordingHandler jobs;
  std::mutex mutex;
  std::unique_ptr<QVJob> job;
  int events = 3;
  std::atomic<bool> gated{false};
  talk_base::Event go{true, false};

  explicit Answerer(EndpointPair* p) : peers(p) {
    jobs.action = [this](const std::string& name, Map* args, Map*) {
      QVJob* answer = peers->b.service->CreateJobHolder(name);
      ASSERT_NE(answer, nullptr);
      ASSERT_TRUE(answer->AcceptJob(*args));
      answer->SetJobImpl(&impl);
      EXPECT_TRUE(answer->Issue());  // no job message: true, nothing written
      if (gated.load()) {
        EXPECT_TRUE(go.Wait(qvtest::kLongWaitMs)) << "the issuer never let go";
      }
      for (int i = 0; i < events; ++i) {
        Map event;
        event["Seq"] = QVObj(static_cast<int32_t>(i));
        EXPECT_TRUE(answer->RaiseEvent(event));
      }
      std::lock_guard<std::mutex> lock(mutex);
      job.reset(answer);
    };
    peers->b.service->AddCommandHandler("Work", &jobs, true);
  }
  ~Answerer() {
    go.Set();  // a gated answer still waiting ends now
    // B's delivery thread may still be handing a late message to |jobs|.
    if (peers->b.service != nullptr) {
      peers->b.service->RemoveCommandHandler("Work", &jobs, true);
      peers->b.service->WaitHandlerIdle(&jobs);
    }
    std::lock_guard<std::mutex> lock(mutex);
    job.reset();
  }
};

TEST(QVJobHolderTest, JobRunsOnPeerEventsReturnInOrderAndControlsReachTheImpl) {
  EndpointPair peers;
  Answerer answerer(&peers);
  RecordingEvents events;
  Map args;
  args["Path"] = QVObj("a/b");
  std::unique_ptr<QVJob> job(peers.a.service->IssueJob("Work", &args, &events));
  ASSERT_NE(job, nullptr);

  ASSERT_TRUE(qvtest::WaitUntil([&] { return events.Count() >= 3; }));
  auto got = events.Events();
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(answerer.jobs.WaitForCalls(1));
  auto jobCall = answerer.jobs.Calls()[0];
  EXPECT_STREQ(jobCall.arguments["Path"].ToCString(), "a/b");
  const std::string eventName = jobCall.arguments["EventCallName"].ToCString();
  EXPECT_EQ(eventName, job->GetEventCallName());
  EXPECT_GE(SerialOf(eventName, "E", "Work"), 1);

  std::string controlName;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].name, "Work");  // the job name, not the call name
    EXPECT_EQ(got[i].args["Seq"].ToInt32(), i);
    controlName = got[i].args["ControlCallName"].ToCString();
  }
  EXPECT_GE(SerialOf(controlName, "C", "Work"), 1);

  Map control;
  control["Cmd"] = QVObj("pause");
  EXPECT_TRUE(job->Control(control));
  ASSERT_TRUE(qvtest::WaitUntil([&] { return answerer.impl.Controls().size() >= 1; }));
  Map seen = answerer.impl.Controls()[0];
  EXPECT_STREQ(seen["Cmd"].ToCString(), "pause");
  job->Finish();
}

TEST(QVJobHolderTest, CommandsAndJobsNeverShareACallSerial) {
  EndpointPair peers;
  RecordingHandler work;
  peers.b.service->AddCommandHandler("Work", &work, true);
  RecordingEvents events;
  std::unique_ptr<QVJob> first(peers.a.service->IssueJob("Work", nullptr, &events));
  const int commandBefore = CommandServiceImp::NextCommandSerial();
  RecordingHandler ret;
  ASSERT_TRUE(peers.a.service->IssueCommand("Work", nullptr, &ret, 0, nullptr));
  std::unique_ptr<QVJob> second(peers.a.service->IssueJob("Work", nullptr, &events));
  std::unique_ptr<QVJob> plain(peers.a.service->IssueJob("Work", nullptr, nullptr));
  ASSERT_TRUE(first && second && plain);
  const int n1 = SerialOf(first->GetEventCallName(), "E", "Work");
  const int n2 = SerialOf(second->GetEventCallName(), "E", "Work");
  EXPECT_GE(n1, 1);
  // The command in between drew from the same counter, so its "_n_E_Work" can
  // never equal a pending job's.
  EXPECT_EQ(n2, n1 + 3);
  EXPECT_EQ(commandBefore, n1 + 1);
  // The answering side draws from the same job counter.
  std::unique_ptr<QVJob> answer(peers.b.service->CreateJobHolder("Work"));
  ASSERT_NE(answer, nullptr);
  auto* holder = static_cast<QVJobHolder*>(answer.get());
  EXPECT_EQ(SerialOf(holder->GetControlCallName(), "C", "Work"), n2 + 1);

  // Jobs (and the command) reached the peer; a job without a handler names no
  // event call.
  ASSERT_TRUE(work.WaitForCalls(4));
  int empty = 0;
  for (auto& call : work.Calls()) {
    if (call.arguments["EventCallName"].GetType() == OT_STR &&
        std::string(call.arguments["EventCallName"].ToCString()).empty())
      ++empty;
  }
  EXPECT_EQ(empty, 1);
  EXPECT_TRUE(plain->GetEventCallName().empty());
  ASSERT_TRUE(ret.WaitForCalls(1));  // the command's return must not outlive |ret|
}

// One side bound to raw socket ends, so frames can be read as written.
struct RawPeer {
  cmdtest::Endpoint a;
  std::unique_ptr<qvtest::SocketStream> out;  // reads what a sends
  std::unique_ptr<qvtest::SocketStream> in;   // writes what a receives
  RawPeer() {
    auto ab = qvtest::SocketStream::CreateSocketPair();
    auto ba = qvtest::SocketStream::CreateSocketPair();
    a.send = ab.first.get();
    a.receive = ba.second.get();
    out = std::move(ab.second);
    in = std::move(ba.first);
    a.hub.Adopt(CT_COMMAND_SEND, std::move(ab.first));
    a.hub.Adopt(CT_COMMAND_RECEIVE, std::move(ba.second));
    a.manager.AddCommandService(&a.hub, &a.service);
    a.receive->StartReadEvents();
  }
};

std::string NameOf(const std::string& body, Map* values = nullptr) {
  XMLCommandMsgTranslator translator;
  std::string name;
  Map parsed;
  bool returnWanted = true;
  EXPECT_TRUE(translator.Parse(CommandMsgTranslator::kCommand, body.data(),
                               static_cast<int>(body.size()), name, parsed, returnWanted));
  EXPECT_FALSE(returnWanted);
  if (values != nullptr) *values = parsed;
  return name;
}

TEST(QVJobHolderTest, FramesCarryTypeVersionAndLength) {
  RawPeer peer;
  std::unique_ptr<QVJob> job(peer.a.service->IssueJob("KZ_CMD_Transfer", nullptr, nullptr));
  ASSERT_NE(job, nullptr);
  uint8_t head[QVPacketHeader::kSize];
  size_t read = 0;
  int error = 0;
  ASSERT_EQ(peer.out->ReadWithTimeout(head, sizeof(head), &read, &error, 10, 0),
            talk_base::SR_SUCCESS);
  EXPECT_EQ(head[0], 0x00);
  EXPECT_EQ(head[1], 0x0B);
  EXPECT_EQ(head[2], 2);
  EXPECT_EQ(head[3], 0);
  const size_t length = (static_cast<size_t>(head[4]) << 8) | head[5];
  std::string body(length, '\0');
  ASSERT_EQ(peer.out->ReadWithTimeout(body.data(), length, &read, &error, 10, 0),
            talk_base::SR_SUCCESS);
  Map values;
  EXPECT_EQ(NameOf(body, &values), "KZ_CMD_Transfer");
  EXPECT_STREQ(values["EventCallName"].ToCString(), "");

  // A control before any event is named by the empty string, as a type-2 frame.
  Map control;
  control["K"] = QVObj(static_cast<int32_t>(1));
  ASSERT_TRUE(job->Control(control));
  QVPacketHeader header;
  ASSERT_TRUE(cmdtest::ReadFrame(peer.out.get(), &header, &body));
  EXPECT_EQ(header.Type, PT_COMMAND);
  EXPECT_EQ(NameOf(body), "");
}

TEST(QVJobHolderTest, LatestEventNamesTheControlAndBadKindsAreIgnored) {
  RawPeer peer;
  RecordingEvents events;
  std::unique_ptr<QVJob> job(peer.a.service->IssueJob("Work", nullptr, &events));
  ASSERT_NE(job, nullptr);
  QVPacketHeader header;
  std::string body;
  ASSERT_TRUE(cmdtest::ReadFrame(peer.out.get(), &header, &body));
  EXPECT_EQ(header.Type, PT_JOB);
  const std::string eventName = job->GetEventCallName();

  auto sendEvent = [&](const QVObj& control, bool withKey) {
    Map values;
    if (withKey) values["ControlCallName"] = control;
    ASSERT_TRUE(cmdtest::WriteRaw(
        peer.in.get(),
        cmdtest::Frame(PT_COMMAND, cmdtest::CommandXml(0, eventName, values, false))));
  };
  auto controlName = [&] {
    Map none;
    EXPECT_TRUE(job->Control(none));
    EXPECT_TRUE(cmdtest::ReadFrame(peer.out.get(), &header, &body));
    return NameOf(body);
  };

  sendEvent(QVObj("_7_C_Work"), true);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return events.Count() >= 1; }));
  EXPECT_EQ(controlName(), "_7_C_Work");
  sendEvent(QVObj("_8_C_Work"), true);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return events.Count() >= 2; }));
  EXPECT_EQ(controlName(), "_8_C_Work");
  // Another kind (here an integer, as a hostile peer may send) or no key: the
  // name stays, the event still arrives and carries the key.
  sendEvent(QVObj(static_cast<int32_t>(5)), true);
  sendEvent(QVObj(), false);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return events.Count() >= 4; }));
  EXPECT_EQ(controlName(), "_8_C_Work");
  EXPECT_EQ(events.Events()[3].args.count("ControlCallName"), 1u);
}

TEST(QVJobHolderTest, MalformedJobMessagesAreDropped) {
  RawPeer peer;
  RecordingHandler work;
  peer.a.service->AddCommandHandler("Work", &work, true);
  Map noName;
  Map wrongKind;
  wrongKind["EventCallName"] = QVObj(static_cast<int32_t>(3));
  Map good;
  good["EventCallName"] = QVObj("_1_E_Work");
  good["Tag"] = QVObj("good");
  for (const Map* values : {&noName, &wrongKind, &good}) {
    ASSERT_TRUE(cmdtest::WriteRaw(
        peer.in.get(), cmdtest::Frame(PT_JOB, cmdtest::CommandXml(0, "Work", *values, false))));
  }
  // A command behind them proves the bad ones were read and passed over.
  ASSERT_TRUE(cmdtest::WriteRaw(
      peer.in.get(), cmdtest::Frame(PT_COMMAND, cmdtest::CommandXml(0, "Work", Map(), false))));
  ASSERT_TRUE(work.WaitForCalls(2));
  auto calls = work.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_STREQ(calls[0].arguments["Tag"].ToCString(), "good");

  // The answering side refuses job arguments without usable text.
  std::unique_ptr<QVJob> answer(peer.a.service->CreateJobHolder("Work"));
  ASSERT_NE(answer, nullptr);
  EXPECT_FALSE(answer->AcceptJob(noName));
  EXPECT_FALSE(answer->AcceptJob(wrongKind));
  EXPECT_TRUE(answer->AcceptJob(good));
  EXPECT_EQ(answer->GetEventCallName(), "_1_E_Work");
}

TEST(QVJobHolderTest, UnbindingDetachesPendingJobs) {
  EndpointPair peers;
  RecordingHandler work;
  peers.b.service->AddCommandHandler("Work", &work, true);
  RecordingEvents events;
  std::unique_ptr<QVJob> job(peers.a.service->IssueJob("Work", nullptr, &events));
  ASSERT_NE(job, nullptr);
  std::unique_ptr<QVJob> answer(peers.a.service->CreateJobHolder("Work"));
  ASSERT_NE(answer, nullptr);
  ASSERT_TRUE(work.WaitForCalls(1));
  peers.a.Unbind();  // the service is deleted
  Map args;
  EXPECT_FALSE(job->Issue());
  EXPECT_TRUE(job->Control(args));  // detached: nothing written
  EXPECT_TRUE(answer->RaiseEvent(args));
  EXPECT_FALSE(answer->Issue());
  job->Finish();
  job.reset();
  answer.reset();
}

TEST(QVJobHolderTest, ServiceErrorDetachesTheJob) {
  EndpointPair peers;
  RecordingEvents events;
  std::unique_ptr<QVJob> job(peers.a.service->IssueJob("Work", nullptr, &events));
  ASSERT_NE(job, nullptr);
  peers.a.service->NotifyServiceError(-1000);
  EXPECT_FALSE(job->Issue());
  Map args;
  EXPECT_TRUE(job->Control(args));
}

// Serves one event, then lets go of the job and deletes itself. It is given its
// job before the answerer raises any event.
class OneShot : public QVJobEventHandler {
 public:
  QVJob* job = nullptr;
  std::atomic<int>* served = nullptr;
  void OnJobEvent(const std::string&, Map&, Map&) override {
    ++*served;
    job->ReleaseEventHandler();
    delete this;
  }
};

TEST(QVJobHolderTest, OneShotHandlerReleasedBeforeItDeletesItself) {
  EndpointPair peers;
  Answerer answerer(&peers);
  answerer.events = 2;
  answerer.gated = true;
  std::atomic<int> served{0};
  auto* handler = new OneShot();
  handler->served = &served;
  std::unique_ptr<QVJob> job(peers.a.service->IssueJob("Work", nullptr, handler));
  ASSERT_NE(job, nullptr);
  handler->job = job.get();
  answerer.go.Set();
  // A command behind the two events proves both were handled.
  RecordingHandler marker;
  peers.a.service->AddCommandHandler("Marker", &marker, true);
  ASSERT_TRUE(qvtest::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(answerer.mutex);
    return answerer.job != nullptr;
  }));
  ASSERT_TRUE(peers.b.service->IssueCommand("Marker", nullptr, nullptr, 0, nullptr));
  ASSERT_TRUE(marker.WaitForCalls(1));
  EXPECT_EQ(served.load(), 1);
}

TEST(QVJobHolderTest, AlarmFiresOnceWhenNoEventComes) {
  EndpointPair peers;
  std::unique_ptr<QVJob> job(peers.a.service->CreateJobHolder("Work"));
  ASSERT_NE(job, nullptr);
  RecordingImpl impl;
  job->SetJobImpl(&impl);
  std::atomic<int> cancelled{0};
  impl.on_timeout = [&](unsigned) {
    job->SetTimeOut(0);  // cancelling from inside the callback must not deadlock
    ++cancelled;
  };
  EXPECT_EQ(job->GetTimeOut(), 0u);
  job->SetTimeOut(30);
  EXPECT_EQ(job->GetTimeOut(), 30u);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return cancelled.load() == 1; }));
  EXPECT_EQ(impl.timeouts_.load(), 1);
  EXPECT_EQ(impl.last_timeout_.load(), 30u);
  EXPECT_EQ(job->GetTimeOut(), 0u);

  // Re-armed without a cancel: fires once, GetTimeOut still answers afterwards.
  impl.on_timeout = nullptr;
  job->SetTimeOut(20);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return impl.timeouts_.load() == 2; }));
  EXPECT_EQ(job->GetTimeOut(), 20u);
  job->SetTimeOut(0);
  EXPECT_EQ(job->GetTimeOut(), 0u);
  EXPECT_EQ(impl.timeouts_.load(), 2);
}

// An answering job, issued, with its implementation.
class IssuedJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job.reset(peers.a.service->CreateJobHolder("Work"));
    ASSERT_NE(job, nullptr);
    job->SetJobImpl(&impl);
    ASSERT_TRUE(job->Issue());
  }
  EndpointPair peers;
  RecordingImpl impl;
  std::unique_ptr<QVJob> job;
};

TEST_F(IssuedJobTest, StoppedAlarmNeverFires) {
  job->SetTimeOut(600000);
  job->Finish();  // returns at once: the wait is woken, not waited out
  EXPECT_EQ(job->GetTimeOut(), 600000u);
  job->SetTimeOut(600000);
  job.reset();  // deletion stops it too
  EXPECT_EQ(impl.timeouts_.load(), 0);
}

// Time-outs set and finished from two threads at once: an alarm is started before
// any other thread can reach it, so none is started after another freed it.
TEST_F(IssuedJobTest, TimeOutsSetFromTwoThreadsNeverStartAFreedAlarm) {
  std::atomic<int> ready{0};
  auto churn = [&](bool finish) {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
      job->SetTimeOut(600000);
      if (finish) job->Finish();
    }
  };
  std::thread setter(churn, false);
  std::thread finisher(churn, true);
  setter.join();
  finisher.join();
  EXPECT_EQ(job->GetTimeOut(), 600000u);
  job.reset();
  EXPECT_EQ(impl.timeouts_.load(), 0);
}

TEST(QVJobHolderTest, JobDeletedFromItsOwnAlarm) {
  EndpointPair peers;
  RecordingImpl impl;
  QVJob* job = peers.a.service->CreateJobHolder("Work");
  ASSERT_NE(job, nullptr);
  job->SetJobImpl(&impl);
  std::atomic<bool> deleted{false};
  impl.on_timeout = [&](unsigned) {
    delete job;
    deleted = true;
  };
  job->SetTimeOut(10);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return deleted.load(); }));
}

}  // namespace

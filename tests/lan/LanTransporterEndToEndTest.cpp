// Both sides of a LAN connection in one process, as two LAN domains would hold
// it: a requesting and a host hub over the host's channel creator on loopback,
// the transporter channel and a video channel, a message transporter on each, and
// the landed command and data services on each side's transporter streams. A hold
// on the host drops the video traffic while commands go on.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "base/Event.h"
#include "base/Thread.h"
#include "core/QVAsyncSocket.h"
#include "domain/ChannelType.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanMSGTransporter.h"
#include "lan/QVLanStream.h"
#include "lan/QVLanStreamHub.h"
#include "services/CommandExecutor.h"
#include "services/CommandServiceImp.h"
#include "services/CommandTestPeers.h"
#include "services/DataServiceImp.h"
#include "services/DataTestSupport.h"
#include "services/QVCommandManager.h"
#include "services/QVJob.h"
#include "services/QVMessageDeliverer.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanHubPair.h"
#include "support/lan/LanTestClock.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "support/lan/ScopedLanChannelCreator.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_transporter_end_to_end_test {

using lantest::ReadText;
using lantest::SendText;
using qvtest::kLongWaitMs;
using qvtest::WaitUntil;
using talk_base::SR_BLOCK;
using talk_base::SR_SUCCESS;

// One side's services on its hub.
struct Side {
  QVCommandManager commands;
  CommandServiceImp* command = nullptr;
  DataServiceImp data;
  talk_base::Thread dataThread;
  cmdtest::RecordingHandler handler;
  cmdtest::RecordingHandler returns;
  datatest::Recorder received;
  datatest::Recorder sent;
};

int Send(DataService* service, unsigned ticket, const std::string& text) {
  return service->Send(ticket, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<unsigned>(text.size()));
}

class LanTransporterEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    creator_ = std::make_unique<lantest::ScopedLanChannelCreator>();
    ASSERT_TRUE(creator_->ok());
    pair_ = std::make_unique<lantest::LanHubPair>(creator_->Port(), lantest::LanTestOptions(),
                                                  &requesterDomain_, &hostDomain_);
    ASSERT_TRUE(pair_->Open(CT_VIDEO_SLICE_0, CT_VIDEO_SLICE_0));
    ASSERT_TRUE(pair_->StartTransporters());
    // Bound on each hub's event thread, where the transporter streams signal.
    Bind(pair_->requester(), requester_);
    Bind(pair_->host(), host_);
  }
  void TearDown() override { StopHubs(); }
  // Unbinds the services and stops both hubs: no handler runs afterwards.
  // Idempotent.
  void StopHubs() {
    if (pair_) {
      Unbind(pair_->requester(), requester_);
      Unbind(pair_->host(), host_);
    }
    pair_.reset();
    creator_.reset();
  }
  void Bind(QVLanStreamHub* hub, Side& side) {
    side.commands.Init();
    ASSERT_TRUE(side.dataThread.Start());
    bool bound = false;
    ASSERT_TRUE(lantest::OnHubEventThread(hub, [&] {
      bound = side.commands.AddCommandService(hub, &side.command) && side.data.Bind(hub);
    }));
    ASSERT_TRUE(bound);
    side.data.SetThread(&side.dataThread);
  }
  void Unbind(QVLanStreamHub* hub, Side& side) {
    lantest::OnHubEventThread(hub, [&] {
      side.commands.RemoveCommandService(hub);
      side.data.Bind(nullptr);
    });
    side.dataThread.Stop();
  }

  QVLanDomain requesterDomain_{lantest::LanTestOptions()};
  QVLanDomain hostDomain_{lantest::LanTestOptions()};
  Side requester_;
  Side host_;
  std::unique_ptr<lantest::ScopedLanChannelCreator> creator_;
  std::unique_ptr<lantest::LanHubPair> pair_;
};

TEST_F(LanTransporterEndToEndTest, CommandsDataAndAHoldOverTheTransporter) {
  for (Side* side : {&requester_, &host_}) {
    side->handler.action = [](const std::string&, Map* args, Map* returns) {
      if (returns != nullptr) {
        (*returns)["Sum"] = QVObj(static_cast<int32_t>((*args)["X"].ToInt32() + 1));
      }
    };
    ASSERT_TRUE(side->command->AddCommandHandler("Add", &side->handler, true));
  }
  // Commands with returns, both ways.
  Map args;
  args["X"] = QVObj(static_cast<int32_t>(1));
  ASSERT_TRUE(requester_.command->IssueCommand("Add", &args, &requester_.returns, 0, nullptr));
  ASSERT_TRUE(requester_.returns.WaitForCalls(1));
  EXPECT_EQ(requester_.returns.Calls()[0].arguments["Sum"].ToInt32(), 2);
  args["X"] = QVObj(static_cast<int32_t>(10));
  ASSERT_TRUE(host_.command->IssueCommand("Add", &args, &host_.returns, 0, nullptr));
  ASSERT_TRUE(host_.returns.WaitForCalls(1));
  EXPECT_EQ(host_.returns.Calls()[0].arguments["Sum"].ToInt32(), 11);

  // Data tickets, both ways.
  ASSERT_EQ(host_.data.OpenReceiveTicket(5, &host_.received), 5u);
  ASSERT_EQ(requester_.data.OpenReceiveTicket(6, &requester_.received), 6u);
  const unsigned toHost = requester_.data.OpenSendTicket(5, &requester_.sent, 0);
  const unsigned toRequester = host_.data.OpenSendTicket(6, &host_.sent, 0);
  EXPECT_EQ(Send(&requester_.data, toHost, "frame one"), 9);
  EXPECT_EQ(Send(&host_.data, toRequester, "ack"), 3);
  ASSERT_TRUE(host_.received.WaitForCount(1));
  ASSERT_TRUE(requester_.received.WaitForCount(1));
  EXPECT_EQ(host_.received.Events()[0].data, "frame one");
  EXPECT_EQ(requester_.received.Events()[0].data, "ack");

  // The host holds with 0x4000: video is dropped, commands go on.
  QVStream* videoOut = pair_->requester()->GetStream(CT_VIDEO_SLICE_0);
  auto* videoIn = static_cast<QVLanStream*>(pair_->host()->GetStream(CT_VIDEO_SLICE_0));
  ASSERT_TRUE(videoOut && videoIn);
  ASSERT_TRUE(SendText(videoOut, "before"));
  EXPECT_EQ(ReadText(videoIn, 6), "before");
  ASSERT_TRUE(pair_->host()->HoldOn(CT_MESSAGE_TRANSPORTER));
  ASSERT_TRUE(SendText(videoOut, "dropped while held"));
  ASSERT_TRUE(WaitUntil([&] { return lantest::PendingBytes(videoIn) == 0; }));
  char byte;
  int error = 0;
  EXPECT_EQ(videoIn->ReadWithTimeout(&byte, 1, nullptr, &error, 1, 0), SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  args["X"] = QVObj(static_cast<int32_t>(20));
  ASSERT_TRUE(requester_.command->IssueCommand("Add", &args, &requester_.returns, 0, nullptr));
  ASSERT_TRUE(requester_.returns.WaitForCalls(2));
  EXPECT_EQ(requester_.returns.Calls()[1].arguments["Sum"].ToInt32(), 21);
  EXPECT_EQ(Send(&requester_.data, toHost, "frame two"), 9);
  ASSERT_TRUE(host_.received.WaitForCount(2));

  // Continue: the video is back, without what was sent during the hold.
  pair_->host()->Continue();
  ASSERT_TRUE(SendText(videoOut, "after"));
  EXPECT_EQ(ReadText(videoIn, 5), "after");
  EXPECT_EQ(pair_->requesterTransporter()->GetChannelState(), QVLanMSGTransporter::kStateNormal);
  EXPECT_EQ(pair_->hostTransporter()->GetChannelState(), QVLanMSGTransporter::kStateNormal);
}

// Runs |stop| when it goes: declared after the locals a hub's handlers use, it
// stops the hubs before those locals go, also when an ASSERT returns early.
class AtScopeEnd {
 public:
  explicit AtScopeEnd(std::function<void()> stop) : stop_(std::move(stop)) {}
  ~AtScopeEnd() { stop_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  std::function<void()> stop_;
};

// What the requesting side writes from another thread while its event thread owes
// a return: each hands its message over under the service's write lock and waits
// for the write after it.
enum class Writer { kJob, kCommand, kDeliveredMessage };

struct WriterCase {
  const char* name;
  Writer writer;
};

class OwedReturnTest : public LanTransporterEndToEndTest,
                       public testing::WithParamInterface<WriterCase> {};

// The requesting side's event thread is held inside a command's handler, its
// return still to be written (under the write lock, after the handler), after a
// send took the direct write; a message written meanwhile waits in the
// transporter's queue for that thread. Its writer holds no lock the return needs:
// the message goes out, then the return, each whole, and the write ends well
// within its own bound (10 s).
TEST_P(OwedReturnTest, AMessageWrittenWhileTheEventThreadOwesAReturnGoesOutFirst) {
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  talk_base::Event entered(true, false);
  talk_base::Event release(true, false);
  // What reaches the host, in the order it arrives (the host's event thread).
  std::mutex mutex;
  std::vector<std::string> arrivals;
  auto arrived = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    arrivals.push_back(what);
  };
  // After every local the handlers use.
  AtScopeEnd stop([&] {
    release.Set();
    StopHubs();
  });
  requester_.handler.action = [&](const std::string&, Map*, Map* returns) {
    entered.Set();
    release.Wait(kLongWaitMs);
    if (returns != nullptr) (*returns)["Held"] = QVObj(static_cast<int32_t>(1));
  };
  ASSERT_TRUE(requester_.command->AddCommandHandler("Hold", &requester_.handler, true));
  host_.handler.action = [&](const std::string& name, Map*, Map*) { arrived(name); };
  host_.returns.action = [&](const std::string& name, Map* values, Map*) {
    arrived("return of " + name + " " + std::to_string((*values)["Held"].ToInt32()));
  };
  ASSERT_TRUE(host_.command->AddCommandHandler("Note", &host_.handler, true));
  ASSERT_TRUE(host_.command->AddCommandHandler("Written", &host_.handler, true));

  Map none;
  ASSERT_TRUE(host_.command->IssueCommand("Hold", &none, &host_.returns, 0, nullptr));
  ASSERT_TRUE(entered.Wait(kLongWaitMs));
  // A message from another thread: written at once, or queued behind an earlier one;
  // either way the event thread has to report it before the next one may go
  // directly, so the next message will wait for that thread.
  QVLanMSGTransporter* transporter = pair_->requesterTransporter();
  CommandMsgTranslator* translator = requester_.commands.GetTranslator();
  const std::string body =
      translator->ComposeToString(CommandMsgTranslator::kCommand, "Note", none, false);
  std::vector<uint8_t> note;
  ASSERT_TRUE(QVPacketHeader::Compose(PT_COMMAND, QVPacketHeader::kRequestVersion, body.data(),
                                      body.size(), &note));
  ASSERT_TRUE(transporter->SendPacket(PT_COMMAND, note.data(), note.size()));
  const size_t queuedBefore = transporter->GetQueuedCount();

  // Once the message waits in the queue, the handler returns and its return is
  // written.
  std::thread releaser([&] {
    EXPECT_TRUE(WaitUntil([&] { return transporter->GetQueuedCount() > queuedBefore; }));
    release.Set();
  });
  qvtest::Stopwatch watch;
  bool written = false;
  std::unique_ptr<QVJob> job;
  switch (GetParam().writer) {
    case Writer::kJob:
      job.reset(requester_.command->IssueJob("Written", &none, nullptr));
      written = job != nullptr && log.Count("Send job msg error") == 0;
      break;
    case Writer::kCommand:
      written = requester_.command->IssueCommand("Written", &none, nullptr, 0, nullptr);
      break;
    case Writer::kDeliveredMessage: {
      // As the host of an exchange relays a joint's command: the peer's service
      // runs it.
      const std::string payload = talk_base::Base64::Encode(
          translator->ComposeToString(CommandMsgTranslator::kCommand, "Written", none, false));
      written = requester_.command->DeliverMessage(QVMessageDeliverer::NextMsgId(), payload, 1);
      break;
    }
  }
  const int64_t writeMs = watch.ElapsedMs();
  releaser.join();
  EXPECT_TRUE(written);
  EXPECT_LT(writeMs, CommandExecutor::kWriteTimeoutSeconds * 1000);

  ASSERT_TRUE(host_.returns.WaitForCalls(1));
  ASSERT_TRUE(host_.handler.WaitForCalls(2));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(arrivals, (std::vector<std::string>{"Note", "Written", "return of Hold 1"}));
}

INSTANTIATE_TEST_SUITE_P(Writers, OwedReturnTest,
                         testing::Values(WriterCase{"Job", Writer::kJob},
                                         WriterCase{"Command", Writer::kCommand},
                                         WriterCase{"DeliveredMessage", Writer::kDeliveredMessage}),
                         [](const testing::TestParamInfo<WriterCase>& info) {
                           return std::string(info.param.name);
                         });

// A handler on the requesting side's event thread fills the channel with messages
// sent in line while the host reads nothing, then issues a command, which waits for
// its write on that thread: the wait itself writes the queue as the channel takes
// it, so once the host reads again every message arrives whole and in order, and
// the command's write succeeds.
TEST_F(LanTransporterEndToEndTest, ACommandFromAHandlerAfterItFilledTheChannelIsWrittenByItsWait) {
  talk_base::Event hostHeld(true, false);
  talk_base::Event hostRelease(true, false);
  talk_base::Event filled(true, false);
  std::atomic<size_t> queuedAfterFill{0};
  std::atomic<uint64_t> queuedTotalAfterFill{0};
  std::atomic<int> notesSent{0};
  std::atomic<bool> lastWritten{false};
  std::mutex mutex;
  std::vector<std::string> arrivals;
  QVLanMSGTransporter* transporter = pair_->requesterTransporter();
  Map padded;
  // One message of most of a packet's 16-bit payload length: the channel fills
  // after a few of them.
  padded["Pad"] = QVObj(std::string(60000, 'x'));
  const std::string body = requester_.commands.GetTranslator()->ComposeToString(
      CommandMsgTranslator::kCommand, "Note", padded, false);
  std::vector<uint8_t> note;
  ASSERT_TRUE(QVPacketHeader::Compose(PT_COMMAND, QVPacketHeader::kRequestVersion, body.data(),
                                      body.size(), &note));
  std::thread holder;
  // After every local the handlers and the holder use.
  AtScopeEnd stop([&] {
    hostRelease.Set();
    if (holder.joinable()) holder.join();
    StopHubs();
  });
  requester_.handler.action = [&](const std::string&, Map*, Map*) {
    if (!hostHeld.Wait(kLongWaitMs)) return;
    // In line on the event thread: each goes as far as the channel takes it, the
    // rest waits in the queue.
    int sent = 0;
    while (transporter->GetQueuedCount() == 0 && sent < 1000 &&
           transporter->SendPacket(PT_COMMAND, note.data(), note.size())) {
      ++sent;
    }
    notesSent = sent;
    queuedAfterFill = transporter->GetQueuedCount();
    queuedTotalAfterFill = transporter->GetQueuedTotal();
    filled.Set();
    Map none;
    lastWritten = requester_.command->IssueCommand("Last", &none, nullptr, 0, nullptr);
  };
  ASSERT_TRUE(requester_.command->AddCommandHandler("Fill", &requester_.handler, true));
  host_.handler.action = [&](const std::string& name, Map*, Map*) {
    std::lock_guard<std::mutex> lock(mutex);
    arrivals.push_back(name);
  };
  ASSERT_TRUE(host_.command->AddCommandHandler("Note", &host_.handler, true));
  ASSERT_TRUE(host_.command->AddCommandHandler("Last", &host_.handler, true));

  Map none;
  ASSERT_TRUE(host_.command->IssueCommand("Fill", &none, nullptr, 0, nullptr));
  // The host's event thread, which reads its channel, is held while the channel
  // fills.
  holder = std::thread([&] {
    EXPECT_TRUE(lantest::OnHubEventThread(pair_->host(), [&] {
      hostHeld.Set();
      hostRelease.Wait(kLongWaitMs);
    }));
  });
  ASSERT_TRUE(filled.Wait(kLongWaitMs));
  ASSERT_GT(queuedAfterFill.load(), 0u) << "the channel took " << notesSent.load() << " messages";
  // The command waits in the queue behind the notes: the host reads again. (The
  // count of queued messages may fall back meanwhile: the kernel can take more of
  // them as the host's socket buffer grows.)
  EXPECT_TRUE(WaitUntil([&] { return transporter->GetQueuedTotal() > queuedTotalAfterFill.load(); }));
  hostRelease.Set();
  holder.join();

  const size_t expected = static_cast<size_t>(notesSent.load()) + 1;
  ASSERT_TRUE(requester_.handler.WaitForCalls(1));
  EXPECT_TRUE(lastWritten.load());
  ASSERT_TRUE(host_.handler.WaitForCalls(expected));
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::string> wanted(expected - 1, "Note");
  wanted.push_back("Last");
  EXPECT_EQ(arrivals, wanted);
}

}  // namespace lan_transporter_end_to_end_test

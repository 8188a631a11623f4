// The end of a hosted session at the services level, as the player meets it: its
// exec thread removes the command and data services of a connection and then lets
// the hub go, while the connection's streams still signal on their own threads
// (reads of a peer that keeps sending, the close of a peer that disconnects in the
// middle of a transfer). Repeated; the sanitizers judge what the assertions cannot.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/Thread.h"
#include "domain/ChannelType.h"
#include "services/CommandServiceImp.h"
#include "services/DataManager.h"
#include "services/DataServiceImp.h"
#include "services/QVCommandManager.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "support/ScopedJoin.h"
#include "CommandTestPeers.h"
#include "DataTestSupport.h"

namespace {

using qvtest::SocketStream;

constexpr unsigned kTicket = 3;

// Calls |onError| for the data service's error event (ticket 0, event 8).
class ErrorObserver : public QVDataHandler {
 public:
  std::function<void()> onError;
  void OnDataEvent(unsigned ticket, int event, unsigned char*, unsigned, int) override {
    if (ticket == 0 && event == kEventError && onError) onError();
  }
};

// The host's half of one connection: the player's two managers and a hub of four
// socketpair channels, each signalling on a thread of its own as the LAN streams do.
// The peer's ends are raw sockets the test writes.
class HostSession {
 public:
  HostSession() { commands_.Init(); }

  void Open(datatest::Recorder* received, QVCommandHandler* ticks, ErrorObserver* observer) {
    peerCommands_ = Link(CT_COMMAND_RECEIVE);
    peerData_ = Link(CT_DATA_RECEIVE);
    peerCommandsIn_ = Link(CT_COMMAND_SEND);
    peerDataIn_ = Link(CT_DATA_SEND);
    ASSERT_TRUE(commands_.AddCommandService(hub_.get()));
    commands_.AddCommandHandler("Tick", ticks);
    DataService* service = nullptr;
    ASSERT_TRUE(data_.AddDataService(hub_.get(), &service));
    auto* data = static_cast<DataServiceImp*>(service);
    data->SetHandlerWaitLimitMs(dataWaitLimitMs);
    ASSERT_EQ(data->OpenReceiveTicket(kTicket, received), kTicket);
    data->AddErrorObserver(observer);
    data->SignalServiceError.connect([this](void*) {
      failures_.fetch_add(1);
      if (onServiceError) onServiceError();
    });
    for (SocketStream* stream : hostEnds_) stream->StartReadEvents();
  }

  // The player's order at a session's end: services first, then the hub. Once only.
  void End() {
    RemoveServices();
    hub_.reset();
  }
  void RemoveServices() {
    if (!hub_ || removed_) return;
    removed_ = true;
    data_.RemoveDataService(hub_.get());
    commands_.RemoveCommandService(hub_.get());
  }

  // One data packet for the ticket and one command, as a peer in a transfer sends.
  bool PeerSends(const std::string& payload) {
    return cmdtest::WriteRaw(peerData_.get(), datatest::DataPacketBytes(kTicket, 0, payload)) &&
           cmdtest::WriteRaw(peerCommands_.get(),
                             cmdtest::Frame(PT_COMMAND, cmdtest::CommandXml(0, "Tick", Map(),
                                                                             false)));
  }
  // The first |cut| bytes of a packet of |length| payload bytes.
  bool PeerSendsPartOfAPacket(unsigned length, size_t cut) {
    const std::string packet = datatest::DataPacketBytes(kTicket, 0, std::string(length, 'p'));
    return cmdtest::WriteRaw(peerData_.get(), packet.substr(0, cut));
  }
  // The peer goes away: every one of its ends closes.
  void PeerDisconnects() {
    for (SocketStream* peer :
         {peerCommands_.get(), peerData_.get(), peerCommandsIn_.get(), peerDataIn_.get()}) {
      peer->Close();
    }
  }

  int Failures() const { return failures_.load(); }

  // Runs on the failing channel's thread (SignalServiceError).
  std::function<void()> onServiceError;
  // How long removing the data service waits for a report in progress.
  int dataWaitLimitMs = DataServiceImp::kDefaultHandlerWaitMs;

 private:
  std::unique_ptr<SocketStream> Link(unsigned type) {
    SocketStream::Pair pair = SocketStream::CreateSocketPair();
    EXPECT_TRUE(pair.first && pair.second);
    hostEnds_.push_back(pair.first.get());
    hub_->Adopt(type, std::move(pair.first));
    return std::move(pair.second);
  }

  QVCommandManager commands_;
  DataManager data_;
  std::unique_ptr<qvtest::MapStreamHub> hub_ = std::make_unique<qvtest::MapStreamHub>();
  std::vector<SocketStream*> hostEnds_;
  std::unique_ptr<SocketStream> peerCommands_, peerData_, peerCommandsIn_, peerDataIn_;
  std::atomic<int> failures_{0};
  bool removed_ = false;
};

class SessionEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(exec_.Start()); }
  void TearDown() override { exec_.Stop(); }

  // Runs |task| on the exec thread and waits for it (bounded).
  void OnExec(std::function<void()> task) {
    ASSERT_TRUE(tasks_.Run(&exec_, std::move(task)));
  }

  // Handlers outlive every session (members are destroyed after TearDown).
  datatest::Recorder received_;
  cmdtest::RecordingHandler ticks_;
  datatest::TaskPoster tasks_;
  talk_base::Thread exec_;
};

// The peer keeps sending while the exec thread ends the session; in every other run
// the peer also disconnects at that moment, so closes and reads are in flight
// together.
TEST_F(SessionEndTest, ServicesRemovedWhileThePeerKeepsSending) {
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE(run);
    ErrorObserver observer;
    HostSession session;
    session.Open(&received_, &ticks_, &observer);
    const size_t before = received_.Count();
    std::atomic<bool> stop{false};
    std::thread peer([&] {
      const std::string payload(1500, static_cast<char>('a' + run % 26));
      while (!stop.load() && session.PeerSends(payload)) {
      }
    });
    const qvtest::ScopedJoin peerJoin(peer, [&] { stop = true; });
    // Traffic is flowing before the session ends.
    ASSERT_TRUE(received_.WaitForCount(before + 3));
    std::thread disconnect;
    if (run % 2 == 1) disconnect = std::thread([&] { session.PeerDisconnects(); });
    OnExec([&] { session.End(); });
    stop = true;
    peer.join();
    if (disconnect.joinable()) disconnect.join();
  }
  EXPECT_GT(ticks_.CallCount(), 0u);
}

// A peer disconnects in the middle of a packet: the data channel's failure is
// reported on its thread, and the session's end (posted to the exec thread, as the
// player does) runs while that report is still in progress.
TEST_F(SessionEndTest, PeerDisconnectingMidTransferEndsTheSessionCleanly) {
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE(run);
    // In the first run the error observer holds the report open until the end has
    // had time to finish: the end must wait for it, not delete under it.
    const int holdMs = run == 0 ? 300 : 0;
    talk_base::Event ended(true, false);
    ErrorObserver observer;
    HostSession session;
    observer.onError = [&] { ended.Wait(holdMs); };
    session.onServiceError = [&] {
      tasks_.Post(&exec_, [&] {
        session.End();
        ended.Set();
      });
    };
    session.Open(&received_, &ticks_, &observer);
    const size_t before = received_.Count();
    ASSERT_TRUE(session.PeerSends(std::string(800, 'x')));
    ASSERT_TRUE(received_.WaitForCount(before + 1));
    ASSERT_TRUE(session.PeerSendsPartOfAPacket(4000, 10 + 1000));
    session.PeerDisconnects();
    ASSERT_TRUE(ended.Wait(qvtest::kLongWaitMs));
    EXPECT_GE(session.Failures(), 1);
    // The end ran on the exec thread; nothing of the session is used after it.
    OnExec([] {});
  }
}

// A report that outlasts the removal's wait: the removal returns (logged), and the
// data service is deleted on the reporting thread once the report has ended, after
// its SignalServiceError has still reached the owner.
TEST_F(SessionEndTest, AReportOutlastingTheWaitKeepsTheServiceUntilItEnds) {
  talk_base::Event inside(true, false), release(true, false);
  ErrorObserver observer;
  HostSession session;
  session.dataWaitLimitMs = 50;
  observer.onError = [&] {
    inside.Set();
    release.Wait(qvtest::kLongWaitMs);
  };
  std::atomic<int> reportsAfterRemoval{0};
  std::atomic<bool> removed{false};
  session.onServiceError = [&] {
    if (removed.load()) ++reportsAfterRemoval;
  };
  session.Open(&received_, &ticks_, &observer);
  ASSERT_TRUE(session.PeerSendsPartOfAPacket(4000, 10 + 100));
  session.PeerDisconnects();
  ASSERT_TRUE(inside.Wait(qvtest::kLongWaitMs));
  OnExec([&] { session.RemoveServices(); });
  removed = true;
  release.Set();
  // The report ends, the service goes on the reporting thread; then the hub.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return reportsAfterRemoval.load() >= 1; }));
  OnExec([&] { session.End(); });
}

}  // namespace

// Two (and three) computers of our own over real sockets: each client logs in to
// a hosting broker over loopback TCP, its channels come up as socketpairs of the
// kit's fake domain, and command and data services run on both halves. The host
// relays messages and data between its two clients through exchanges.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/MessageDigest.h"
#include "domain/BelongingsRecord.h"
#include "domain/ChannelType.h"
#include "services/CommandServiceImp.h"
#include "services/DataServiceImp.h"
#include "services/QVBroker.h"
#include "services/QVCommandManager.h"
#include "services/QVDataExchangeManager.h"
#include "services/QVJob.h"
#include "services/QVJobEventHandler.h"
#include "services/QVJobImpl.h"
#include "services/QVMessageExchangeManager.h"
#include "services/QVSError.h"
#include "support/kit/FakeDomain.h"
#include "support/kit/KitTime.h"
#include "support/kit/LoopbackListener.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/ScopedPlayerBulletinBoard.h"
#include "support/kit/SocketStream.h"
#include "support/ScopedJoin.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketType.h"
#include "BrokerTestPeers.h"
#include "CommandTestPeers.h"
#include "DataTestSupport.h"

namespace {

using cmdtest::Call;
using cmdtest::ErrorCodeOf;
using cmdtest::RecordingHandler;
using datatest::DataEvent;
using datatest::Recorder;
using qvtest::kLongWaitMs;

constexpr char kUser[] = "alice";
// The record carries this code as plain text, while the host compares what reaches it with the
// code's MD5 hex digest, so the digest is formed on the way out.
constexpr char kCode[] = "2468";
constexpr unsigned kChannels = CT_COMMAND_SEND | CT_COMMAND_RECEIVE | CT_DATA_SEND |
                               CT_DATA_RECEIVE;

// One end of a connection: its hub, command service and data service.
struct Half {
  // Not null while the half is connected: TearDown skips a half whose hub is null, and Disconnect
  // sets it back to null. On a client it comes from the broker, on the host it points into ownHub.
  QVStreamHub* hub = nullptr;
  std::unique_ptr<qvtest::MapStreamHub> ownHub;  // the host's view of the socketpairs
  CommandServiceImp* command = nullptr;
  std::unique_ptr<DataServiceImp> data;
  // Streams whose read events Bind has started. Disconnect stops them before it takes the services
  // away, so that no read event calls into a service that is gone.
  std::vector<qvtest::SocketStream*> receives;
};

// One computer: a domain, a broker, a command manager and the data services' thread.
struct Node {
  explicit Node(const char* name) : domain(name) {
    commands.Init();
    broker.Init();
    EXPECT_TRUE(dataThread.Start());
  }
  // Declared ahead of the broker, which is handed a pointer to it: members are destroyed in
  // reverse order, so the broker ends while its domain is still there.
  brokertest::HostDomain domain;
  QVBroker broker;
  QVCommandManager commands;
  talk_base::Thread dataThread;
};

using Event = cmdtest::JobEvent;
using RecordingEvents = cmdtest::RecordingJobEvents;

// Turns the controls of a job into calls of a RecordingHandler, so that a test can wait for them
// with WaitForCalls as it does for commands. Events and timeouts are ignored.
class RecordingControls : public QVJobImpl {
 public:
  void OnEvent(Map&, Map&) override {}
  void OnControl(Map& args, Map&) override { controls.OnCommand("control", &args, nullptr); }
  void OnTimeOut(unsigned) override {}
  RecordingHandler controls;
};

class EndToEndTest : public ::testing::Test {
 protected:
  // The host has to listen, check credentials and answer packets before the first client logs in,
  // and the exchanges need their running thread, so Connect comes last. C stays unconnected until
  // a test calls Connect for it.
  void SetUp() override {
    board_.board().m_HostName = "e2e";
    ASSERT_TRUE(listener_.IsListening());
    host_.broker.AddDomain(&host_.domain);
    host_.broker.StartListen();
    host_.broker.SignalCheckAuthRequest.connect([](QVBroker::AuthRequestType* r, bool* ok) {
      *ok = std::string(r->UserName) == kUser &&
            std::string(r->Password) == talk_base::MD5Hex(kCode);
    });
    host_.broker.SignalPacketReceived.connect(
        [this](QVPacketHeader& header, unsigned char* body, int length, unsigned char** reply,
               int& replyLength) { AnswerAuthorized(header, body, length, reply, replyLength); });
    ASSERT_TRUE(worker_.Start());
    messageExchanges_.SetThread(&worker_);
    dataExchanges_.SetThread(&worker_);
    Connect(a_, aHalf_, hostA_);
  }

  void TearDown() override {
    // Client halves are taken down before the host's. C's halves have a null hub in tests that
    // never connected it or have disconnected it already, and are passed over.
    for (const auto& [half, node] :
         {std::make_pair(&aHalf_, &a_), std::make_pair(&cHalf_, &c_)}) {
      if (half->hub != nullptr) Disconnect(*node, *half);
    }
    for (Half* half : {&hostA_, &hostC_}) {
      if (half->hub != nullptr) Disconnect(host_, *half);
    }
    worker_.Stop();
  }

  BelongingsRecord HostRecord(Node& client) {
    BelongingsRecord record;
    record.m_Name = "host";
    record.m_Address = "127.0.0.1";
    record.m_Port = listener_.Port();
    record.m_UserName = kUser;
    record.m_Password = kCode;
    record.DomainHandle = &client.domain;
    return record;
  }

  // Serves the next connection to the host's reception, as its thread would.
  std::thread ServeOne() {
    // The caller must join the thread, since destroying a joinable std::thread ends the program.
    // If no client arrives within kLongWaitMs the stream is null and the thread simply ends.
    return std::thread([this] {
      std::unique_ptr<qvtest::SocketStream> stream = listener_.Accept(kLongWaitMs);
      if (stream) host_.domain.Answering()->Deliver(stream.get());
    });
  }

  // Logs |client| in to the host and binds both halves of the new connection.
  void Connect(Node& client, Half& clientHalf, Half& hostHalf) {
    client.domain.SetAuthMode(qvtest::FakeDomain::AuthMode::kLoopbackTcp);
    client.broker.SetTarget(HostRecord(client));
    // Authenticate waits for the host's answer, so the host's side has to run on a thread of its
    // own. The join stands before the ASSERT because a failed ASSERT returns at once and would
    // destroy a joinable thread.
    std::thread reception = ServeOne();
    const int result = client.broker.Authenticate();
    reception.join();
    ASSERT_EQ(result, kQVBroker_Accepted);

    clientHalf.hub = client.broker.SetupChannels(kChannels);
    ASSERT_NE(clientHalf.hub, nullptr);
    // The host's half is the far end of every channel, the directions crossed.
    hostHalf.ownHub = std::make_unique<qvtest::MapStreamHub>();
    // Each row names one socketpair as the client and as the host see it: what the client writes
    // on CT_COMMAND_SEND is read by the host as CT_COMMAND_RECEIVE.
    const std::pair<unsigned, unsigned> crossed[] = {{CT_COMMAND_SEND, CT_COMMAND_RECEIVE},
                                                     {CT_COMMAND_RECEIVE, CT_COMMAND_SEND},
                                                     {CT_DATA_SEND, CT_DATA_RECEIVE},
                                                     {CT_DATA_RECEIVE, CT_DATA_SEND}};
    for (const auto& [clientType, hostType] : crossed) {
      qvtest::SocketStream* far = client.domain.PeerEnd(clientType);
      ASSERT_NE(far, nullptr);
      hostHalf.ownHub->AddStream(hostType, far);
    }
    hostHalf.hub = hostHalf.ownHub.get();
    Bind(client, clientHalf);
    Bind(host_, hostHalf);
  }

  // Reading starts last, once the command and data services sit on the hub, so that the first
  // bytes to arrive find someone to take them.
  void Bind(Node& node, Half& half) {
    ASSERT_TRUE(node.commands.AddCommandService(half.hub, &half.command));
    half.data = std::make_unique<DataServiceImp>();
    ASSERT_TRUE(half.data->Bind(half.hub));
    half.data->SetThread(&node.dataThread);
    for (unsigned type : {CT_COMMAND_RECEIVE, CT_DATA_RECEIVE}) {
      // The cast is unchecked: it holds because both kinds of hub in these tests carry
      // SocketStreams. Just the receiving channels are read here, the sending ones being written
      // by the services.
      auto* stream = static_cast<qvtest::SocketStream*>(half.hub->GetStream(type));
      stream->StartReadEvents();
      half.receives.push_back(stream);
    }
  }

  // The order matters: reading stops first, then the services go, and the hub goes last, since the
  // services were bound to it and may use it until then.
  void Disconnect(Node& node, Half& half) {
    for (qvtest::SocketStream* stream : half.receives) stream->StopReadEvents();
    node.commands.RemoveCommandService(half.hub);
    // A data service goes on its own thread: its send completions run there.
    DataServiceImp* data = half.data.release();
    EXPECT_TRUE(datatest::TaskPoster().Run(&node.dataThread, [data] { delete data; }));
    // The host's half made its own hub and drops it; a client's hub belongs to its broker and is
    // given back there.
    if (half.ownHub) {
      half.ownHub.reset();
    } else {
      node.broker.ReleaseStream(half.hub);
    }
    half.hub = nullptr;
    half.command = nullptr;
  }

  // The host's answer to an authorised command: the player's part, played here.
  void AnswerAuthorized(QVPacketHeader& header, unsigned char* body, int length,
                        unsigned char** reply, int& replyLength) {
    CommandMsgTranslator* translator = host_.commands.GetTranslator();
    std::string name, user, password;
    Map args, returns;
    bool wanted = false;
    // A body that does not parse leaves reply and header untouched, so nothing is offered to the
    // broker as an answer.
    if (!translator->ParseAuthorized(CommandMsgTranslator::kCommand,
                                     reinterpret_cast<const char*>(body), length, name, args,
                                     wanted, user, password))
      return;
    if (user == kUser && password == talk_base::MD5Hex(kCode)) {
      authorised_.OnCommand(name, &args, &returns);
    } else {
      // A refusal is still an answer: it goes back as a normal return whose map holds the error
      // code, and authorised_ is not called.
      returns[kQVSErrorCodeKey] = QVObj(static_cast<int32_t>(kQVSError_AuthenticationFailed));
    }
    void* out = nullptr;
    // Compose allocates the text and returns its length. The buffer is passed on through reply and
    // not freed here, as the broker sends it after this method has returned.
    replyLength = translator->Compose(CommandMsgTranslator::kReturn, name, returns, false, &out);
    *reply = static_cast<unsigned char*>(out);
    header.Type = PT_COMMAND_RETURN;
  }

  int Send(DataService* service, unsigned ticket, const std::string& text) {
    return service->Send(ticket, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<unsigned>(text.size()));
  }

  qvtest::ScopedPlayerBulletinBoard board_;
  qvtest::LoopbackListener listener_;
  talk_base::Thread worker_;
  QVMessageExchangeManager messageExchanges_;
  QVDataExchangeManager dataExchanges_;
  // Handlers outlive the services (members are destroyed after TearDown).
  RecordingHandler authorised_, atA_, atHost_, atC_, returns_, returns2_;
  Recorder dataAtHost_, dataAtA_, dataAtC_, sent_;
  RecordingEvents events_;
  RecordingControls controls_;
  Node host_{"LiveDomain_Host"};
  Node a_{"LiveDomain_A"};
  Node c_{"LiveDomain_C"};
  Half aHalf_, hostA_, cHalf_, hostC_;
};

TEST_F(EndToEndTest, CommandsWithAndWithoutReturnsBothWays) {
  atHost_.action = [](const std::string&, Map* args, Map* returns) {
    if (returns != nullptr)
      (*returns)["Sum"] = QVObj(static_cast<int32_t>((*args)["X"].ToInt32() + 1));
  };
  atA_.action = atHost_.action;
  ASSERT_TRUE(host_.commands.AddCommandHandler("Add", &atHost_));
  ASSERT_TRUE(aHalf_.command->AddCommandHandler("Add", &atA_, true));

  // A to the host, answered; the host's global handler learns the connection.
  Map args;
  args["X"] = QVObj(static_cast<int32_t>(1));
  ASSERT_TRUE(a_.commands.IssueCommand("Add", &args, &returns_));
  ASSERT_TRUE(returns_.WaitForCalls(1));
  EXPECT_EQ(returns_.Calls()[0].arguments["Sum"].ToInt32(), 2);
  // A global handler is registered with the manager and not with one connection, so the command
  // service that took the call is passed along as a pointer in the arguments.
  EXPECT_EQ(atHost_.Calls()[0].arguments["FromCMDService"].ToPointer(),
            static_cast<void*>(hostA_.command));

  // The host to A, answered, then one way without a return.
  args["X"] = QVObj(static_cast<int32_t>(10));
  ASSERT_TRUE(hostA_.command->IssueCommand("Add", &args, &returns2_, 0, nullptr));
  ASSERT_TRUE(returns2_.WaitForCalls(1));
  EXPECT_EQ(returns2_.Calls()[0].arguments["Sum"].ToInt32(), 11);
  // A null handler asks for no return. Both sides then see their second Add, after which the
  // return counters must still stand at one.
  ASSERT_TRUE(hostA_.command->IssueCommand("Add", &args, nullptr, 0, nullptr));
  ASSERT_TRUE(a_.commands.IssueCommand("Add", &args, nullptr));
  ASSERT_TRUE(atA_.WaitForCalls(2));
  ASSERT_TRUE(atHost_.WaitForCalls(2));
  EXPECT_EQ(returns_.CallCount(), 1u);
  EXPECT_EQ(returns2_.CallCount(), 1u);
}

TEST_F(EndToEndTest, AnAuthorisedCommandTravelsOnItsOwnChannel) {
  authorised_.action = [](const std::string&, Map* args, Map* returns) {
    (*returns)["Echo"] = QVObj((*args)["Text"].ToCString());
  };
  // An authorised command does not use the logged-in command channel: it makes a connection of its
  // own through this broker, so the broker has to be set first.
  a_.commands.SetBroker(&a_.broker);
  BelongingsRecord record = HostRecord(a_);
  Map args;
  args["Text"] = QVObj("authorised");
  std::thread reception = ServeOne();
  // The guard joins the thread if an ASSERT leaves the test early. It refers to the variable, so
  // it also covers the second thread assigned to it below.
  const qvtest::ScopedJoin receptionJoin(reception);
  ASSERT_TRUE(a_.commands.IssueAuthorizedCommand(&record, "Secret", &args, &returns_));
  reception.join();
  ASSERT_TRUE(returns_.WaitForCalls(1));
  Call ret = returns_.Calls()[0];
  EXPECT_EQ(ErrorCodeOf(ret.arguments), 0);
  EXPECT_STREQ(ret.arguments["Echo"].ToCString(), "authorised");

  // Wrong credentials are refused by the host.
  record.m_Password = "0000";
  reception = ServeOne();
  // Sending succeeds even with the wrong code: the refusal comes back later as an error code in
  // the return, and the handler's count stays at one.
  ASSERT_TRUE(a_.commands.IssueAuthorizedCommand(&record, "Secret", &args, &returns2_));
  reception.join();
  ASSERT_TRUE(returns2_.WaitForCalls(1));
  EXPECT_EQ(ErrorCodeOf(returns2_.Calls()[0].arguments), kQVSError_AuthenticationFailed);
  EXPECT_EQ(authorised_.CallCount(), 1u);
}

TEST_F(EndToEndTest, AJobWithEventsAndControls) {
  std::mutex mutex;
  std::unique_ptr<QVJob> answering;
  atHost_.action = [&](const std::string& name, Map* args, Map*) {
    std::lock_guard<std::mutex> lock(mutex);
    answering.reset(hostA_.command->CreateJobHolder(name));
    ASSERT_TRUE(answering->AcceptJob(*args));
    answering->SetJobImpl(&controls_);
    for (int i = 1; i <= 2; ++i) {
      Map event;
      event["Progress"] = QVObj(static_cast<int32_t>(i * 50));
      EXPECT_TRUE(answering->RaiseEvent(event));
    }
  };
  ASSERT_TRUE(hostA_.command->AddCommandHandler("Transfer", &atHost_, true));
  Map args;
  args["File"] = QVObj("slides.pdf");
  std::unique_ptr<QVJob> job(a_.commands.IssueJob("Transfer", &args, &events_));
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(events_.WaitFor(2));
  std::vector<Event> seen = events_.Events();
  EXPECT_EQ(seen[0].name, "Transfer");
  EXPECT_EQ(seen[0].args["Progress"].ToInt32(), 50);
  EXPECT_EQ(seen[1].args["Progress"].ToInt32(), 100);
  // The handler records its call after its action, which raised the events.
  ASSERT_TRUE(atHost_.WaitForCalls(1));
  EXPECT_STREQ(atHost_.Calls()[0].arguments["File"].ToCString(), "slides.pdf");

  Map control;
  control["Pause"] = QVObj(true);
  ASSERT_TRUE(job->Control(control));
  ASSERT_TRUE(controls_.controls.WaitForCalls(1));
  EXPECT_TRUE(controls_.controls.Calls()[0].arguments["Pause"].ToBool());
  // Both ends of the job are dropped before TearDown removes the command services they were made
  // from: the issuing end first, then the answering one under its lock.
  job.reset();
  std::lock_guard<std::mutex> lock(mutex);
  answering.reset();
}

TEST_F(EndToEndTest, DataOnTicketsBothWays) {
  unsigned atHost = hostA_.data->OpenReceiveTicket(5, &dataAtHost_);
  unsigned atA = aHalf_.data->OpenReceiveTicket(6, &dataAtA_);
  ASSERT_EQ(atHost, 5u);
  ASSERT_EQ(atA, 6u);
  // The ticket numbers are those of the receiving side, and the last argument 0 means the data
  // goes straight to the other half instead of through an exchange.
  unsigned toHost = aHalf_.data->OpenSendTicket(atHost, &sent_, 0);
  unsigned toA = hostA_.data->OpenSendTicket(atA, &sent_, 0);
  EXPECT_EQ(Send(aHalf_.data.get(), toHost, "frame one"), 9);
  EXPECT_EQ(Send(hostA_.data.get(), toA, "ack"), 3);
  ASSERT_TRUE(dataAtHost_.WaitForCount(1));
  ASSERT_TRUE(dataAtA_.WaitForCount(1));
  EXPECT_EQ(dataAtHost_.Events()[0].data, "frame one");
  EXPECT_EQ(dataAtHost_.Events()[0].ticket, 5u);
  EXPECT_EQ(dataAtA_.Events()[0].data, "ack");
}

TEST_F(EndToEndTest, AThirdComputerTalksThroughTheHostsExchanges) {
  Connect(c_, cHalf_, hostC_);
  // Messages: A and C each call the other with a return, through the host.
  unsigned messages = messageExchanges_.CreateExchange(0, hostA_.command, "A", nullptr);
  ASSERT_NE(messages, 0u);
  ASSERT_TRUE(messageExchanges_.JoinExchange(messages, hostC_.command, "C", nullptr));
  atC_.action = [](const std::string&, Map* args, Map* returns) {
    (*returns)["Reply"] = QVObj(std::string("C got ") + (*args)["Text"].ToCString());
  };
  atA_.action = [](const std::string&, Map* args, Map* returns) {
    (*returns)["Reply"] = QVObj(std::string("A got ") + (*args)["Text"].ToCString());
  };
  ASSERT_TRUE(cHalf_.command->AddCommandHandler("Say", &atC_, true));
  ASSERT_TRUE(aHalf_.command->AddCommandHandler("Say", &atA_, true));
  Map hello;
  hello["Text"] = QVObj("hello");
  // The fourth argument is the exchange's id instead of the 0 used for a direct command, and it
  // makes the host pass the command on to the other member.
  ASSERT_TRUE(aHalf_.command->IssueCommand("Say", &hello, &returns_, messages, nullptr));
  ASSERT_TRUE(cHalf_.command->IssueCommand("Say", &hello, &returns2_, messages, nullptr));
  ASSERT_TRUE(returns_.WaitForCalls(1));
  ASSERT_TRUE(returns2_.WaitForCalls(1));
  EXPECT_STREQ(returns_.Calls()[0].arguments["Reply"].ToCString(), "C got hello");
  EXPECT_STREQ(returns2_.Calls()[0].arguments["Reply"].ToCString(), "A got hello");
  EXPECT_EQ(atHost_.CallCount(), 0u);  // the host only relays

  // Data: A's packets for the exchange reach C's ticket, and C's reach A's.
  unsigned data = dataExchanges_.CreateExchange(0, hostA_.data.get(), "A", nullptr);
  ASSERT_NE(data, 0u);
  ASSERT_TRUE(dataExchanges_.JoinExchange(data, hostC_.data.get(), "C", nullptr));
  // Ticket 7 on C and ticket 8 on A are opened by the clients themselves; the host opens none and
  // forwards by the exchange id given to OpenSendTicket below.
  ASSERT_EQ(cHalf_.data->OpenReceiveTicket(7, &dataAtC_), 7u);
  ASSERT_EQ(aHalf_.data->OpenReceiveTicket(8, &dataAtA_), 8u);
  unsigned fromA = aHalf_.data->OpenSendTicket(7, &sent_, data);
  unsigned fromC = cHalf_.data->OpenSendTicket(8, &sent_, data);
  EXPECT_EQ(Send(aHalf_.data.get(), fromA, "preview"), 7);
  EXPECT_EQ(Send(cHalf_.data.get(), fromC, "thanks"), 6);
  ASSERT_TRUE(dataAtC_.WaitForCount(1));
  ASSERT_TRUE(dataAtA_.WaitForCount(1));
  EXPECT_EQ(dataAtC_.Events()[0].data, "preview");
  EXPECT_EQ(dataAtA_.Events()[0].data, "thanks");

  // C leaves: the host's service goes, and both exchanges forget it.
  Disconnect(c_, cHalf_);
  Disconnect(host_, hostC_);
  ASSERT_TRUE(aHalf_.command->IssueCommand("Say", &hello, nullptr, messages, nullptr));
  datatest::TaskPoster tasks;
  // An empty task on the exchanges' thread lets work queued there before it finish, ahead of the
  // check that C was not called again.
  ASSERT_TRUE(tasks.Run(&worker_, [] {}));
  EXPECT_EQ(atC_.CallCount(), 1u);
  messageExchanges_.LeaveExchange(messages, hostA_.command, "A", nullptr);
  dataExchanges_.LeaveExchange(data, hostA_.data.get(), "A", nullptr);
}

}  // namespace

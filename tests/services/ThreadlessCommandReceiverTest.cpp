/*
 * Checks how a command service turns what arrives on its receive stream into handler calls,
 * answers and error reports. Tests queue bytes, errors or an end of stream on a scripted stream
 * and then emit the event that makes the receiver look at them, so delivery happens at a point the
 * test picks. Recording handlers hold the outcome. The last test emits no events: it attaches a
 * second receiver to a stream of its own and lets the blocking loop read the queue.
 */
#include "services/ThreadlessCommandReceiver.h"

#include <gtest/gtest.h>


#include "services/CommandTestPeers.h"
#include "services/QVSError.h"
#include "support/kit/ScriptedStream.h"
#include "wire/QVPacketType.h"
#include "support/BoundedCall.h"

namespace {

using cmdtest::RecordingHandler;

// A service over scripted streams; the test plays the stream's event thread.
class ScriptedReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.Init();
    receive = static_cast<qvtest::ScriptedStream*>(
        hub.Adopt(CT_COMMAND_RECEIVE, std::make_unique<qvtest::ScriptedStream>()));
    send = static_cast<qvtest::ScriptedStream*>(
        hub.Adopt(CT_COMMAND_SEND, std::make_unique<qvtest::ScriptedStream>()));
    ASSERT_TRUE(manager.AddCommandService(&hub, &service));
    service->AddErrorObserver(&observer);
    manager.AddCommandHandler("Next", &next);
  }
  // Runs after a test that has already removed the service too, so a second removal for the same
  // hub has to be harmless.
  void TearDown() override { manager.RemoveCommandService(&hub); }

  static std::string Next(bool wantReturn = false) {
    return cmdtest::Frame(PT_COMMAND, cmdtest::CommandXml(0, "Next", Map(), wantReturn));
  }

  QVCommandManager manager;
  qvtest::MapStreamHub hub;
  // Both streams belong to the hub; these pointers are valid as long as it is.
  qvtest::ScriptedStream* receive = nullptr;
  qvtest::ScriptedStream* send = nullptr;
  // Dangles once RemoveCommandService has run.
  CommandServiceImp* service = nullptr;
  RecordingHandler observer;
  RecordingHandler next;
};

TEST_F(ScriptedReceiverTest, StreamErrorsReachTheErrorObservers) {
  // Four causes, one report each: an event carrying an error code, a read that fails, a read at
  // the end of the stream, and a close.
  receive->EmitEvent(talk_base::SE_READ, 104);
  receive->PushError(104);
  receive->EmitEvent(talk_base::SE_READ);
  receive->PushEndOfStream();
  receive->EmitEvent(talk_base::SE_READ);
  receive->EmitEvent(talk_base::SE_CLOSE);
  auto errors = observer.Errors();
  ASSERT_EQ(errors.size(), 4u);
  // The cause is not passed on: 104 and a plain close both arrive as an empty name with -1000.
  for (auto& e : errors) EXPECT_EQ(e, std::make_pair(std::string(), -1000));
  service->RemoveErrorObserver(&observer);
  receive->EmitEvent(talk_base::SE_CLOSE);
  EXPECT_EQ(observer.Errors().size(), 4u);
}

// A failure reported while nobody listened is remembered: whoever starts
// listening later asks for it instead of waiting for a report that came already.
TEST_F(ScriptedReceiverTest, AFailureBeforeAnyObserverIsRemembered) {
  // SetUp registered the observer, so it has to go first for the close to find nobody listening.
  service->RemoveErrorObserver(&observer);
  EXPECT_FALSE(service->ErrorReported());
  receive->EmitEvent(talk_base::SE_CLOSE);
  EXPECT_TRUE(service->ErrorReported());
  service->AddErrorObserver(&observer);
  // Registering late does not replay the failure; only ErrorReported() tells of it.
  EXPECT_TRUE(observer.Errors().empty());
}

TEST_F(ScriptedReceiverTest, AsyncCommandIsAnsweredOnTheSendStream) {
  Map args;
  // The answer goes out under this name instead of "Next", as the expected XML below shows.
  args["EventCallName"] = QVObj("_5_E_Next");
  receive->PushData(
      cmdtest::Frame(PT_COMMAND_ASYNC, cmdtest::CommandXml(0, "Next", args, true)));
  receive->PushData(Next(false));  // asks for nothing: no answer
  receive->EmitEvent(talk_base::SE_READ);
  receive->EmitEvent(talk_base::SE_READ);
  EXPECT_EQ(next.CallCount(), 2u);
  const std::string written = send->TakeWritten();
  QVPacketHeader header;
  ASSERT_TRUE(QVPacketHeader::Read(reinterpret_cast<const uint8_t*>(written.data()),
                                   written.size(), &header));
  EXPECT_EQ(header.Type, PT_ASYNC_RETURN);
  // Header plus one payload is all that was written, so the second command added no bytes.
  EXPECT_EQ(written.size(), QVPacketHeader::kSize + header.Length);
  EXPECT_EQ(written.substr(QVPacketHeader::kSize),
            cmdtest::CommandXml(1, "_5_E_Next", Map(), false));
  EXPECT_TRUE(receive->Written().empty());
}

TEST_F(ScriptedReceiverTest, EventsAfterStopAreIgnored) {
  // The service and its receiver are gone; the stream's slot stays, inert.
  manager.RemoveCommandService(&hub);
  receive->PushData(Next());
  receive->EmitEvent(talk_base::SE_READ);
  EXPECT_EQ(next.CallCount(), 0u);
}

TEST(ThreadlessCommandReceiverRunTest, BlockingLoopReadsUntilTheStreamFails) {
  QVCommandManager manager;
  manager.Init();
  qvtest::MapStreamHub hub;
  auto* receive = static_cast<qvtest::ScriptedStream*>(
      hub.Adopt(CT_COMMAND_RECEIVE, std::make_unique<qvtest::ScriptedStream>()));
  hub.Adopt(CT_COMMAND_SEND, std::make_unique<qvtest::ScriptedStream>());
  CommandServiceImp* service = nullptr;
  ASSERT_TRUE(manager.AddCommandService(&hub, &service));
  RecordingHandler next, observer;
  manager.AddCommandHandler("Next", &next);
  service->AddErrorObserver(&observer);

  ThreadlessCommandReceiver receiver;
  receiver.SetService(service);
  qvtest::ScriptedStream stream;
  ASSERT_TRUE(receiver.Attach(&stream, nullptr, nullptr));
  EXPECT_FALSE(receiver.Attach(&stream, nullptr, nullptr));
  receiver.Start();
  // A packet of another type ahead of the command: the loop has to pass over it and still deliver
  // "Next", hence one call in the end.
  stream.PushData(cmdtest::Frame(PT_DATA, std::string(30, '\x03')));
  stream.PushData(cmdtest::Frame(PT_COMMAND, cmdtest::CommandXml(0, "Next", Map(), false)), 3);
  // Queued before Run so that the loop has an end to reach; the call returns only on a failure.
  stream.PushError(104);
  qvtest::BoundedCall result([&] { return receiver.Run(); });
  EXPECT_EQ(result.Get(), kQVSError_CommandChannel);
  EXPECT_EQ(next.CallCount(), 1u);
  EXPECT_TRUE(observer.WaitForErrors(1));
  (void)receive;
  // The handlers are declared after the manager and so destroyed before it; the service has to go
  // while its observer still exists.
  manager.RemoveCommandService(&hub);
}

}  // namespace

/*
 * Checks how the command manager sends commands and handles their returns. Authorised commands
 * travel over a channel of their own from a provider: the test reads the command at the far end of
 * a socketpair, then answers, cuts or closes it and watches what the handler receives. The other
 * tests cover commands over registered services, the choice among handlers of one name, and the
 * building of a return from raw command text. A manager is initialised before use, and authorised
 * commands also need a provider set first.
 */
#include "services/QVCommandManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/MessageDigest.h"
#include "domain/BelongingsRecord.h"
#include "services/AuthChannelProvider.h"
#include "services/CommandTestPeers.h"
#include "services/QVSError.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketType.h"

namespace {

using cmdtest::Call;
using cmdtest::RecordingHandler;

// Hands out one end of a fresh socketpair per call; the test takes the far end.
class PairProvider : public AuthChannelProvider {
 public:
  // Set to false to play a peer that cannot be reached.
  bool reachable = true;
  QVStream* GetAuthChannel(const BelongingsRecord&) override {
    if (!reachable) return nullptr;
    auto pair = qvtest::SocketStream::CreateSocketPair();
    std::lock_guard<std::mutex> lock(mutex_);
    far_ = std::move(pair.second);
    // The caller becomes the owner of the near end; the test keeps only the far one. Each new call
    // replaces a far end that was not taken.
    return pair.first.release();
  }
  std::unique_ptr<qvtest::SocketStream> TakeFarEnd() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving out leaves null behind, so a second take without a new channel yields nothing.
    return std::move(far_);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<qvtest::SocketStream> far_;
};

// Address and domain are left out, as the provider above ignores the record it is given.
BelongingsRecord Peer() {
  BelongingsRecord record;
  record.m_Name = "Receiver";
  record.m_UserName = "admin";
  record.m_Password = "1234";
  return record;
}

class AuthorizedCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.Init();
    manager.SetBroker(&provider);
  }
  // Issues "Cmd" and returns the far end with the command read off it.
  std::unique_ptr<qvtest::SocketStream> IssueAndRead(QVCommandHandler* handler,
                                                     QVPacketHeader* header, std::string* body) {
    Map args;
    args["A"] = QVObj(static_cast<int32_t>(1));
    BelongingsRecord peer = Peer();
    EXPECT_TRUE(manager.IssueAuthorizedCommand(&peer, "Cmd", &args, handler));
    auto far = provider.TakeFarEnd();
    // Expectations are used because gtest's ASSERT macros cannot return from a function with a
    // return value. The result may therefore be null, and callers must check it.
    EXPECT_NE(far, nullptr);
    if (far) {
      EXPECT_TRUE(cmdtest::ReadFrame(far.get(), header, body));
    }
    return far;
  }
  QVCommandManager manager;
  PairProvider provider;
};

TEST_F(AuthorizedCommandTest, SendsCredentialsDigestAndDeliversTheReturn) {
  RecordingHandler result;
  QVPacketHeader header;
  std::string body;
  auto far = IssueAndRead(&result, &header, &body);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(header.Type, PT_COMMAND);
  EXPECT_EQ(header.Version, QVPacketHeader::kRequestVersion);
  XMLCommandMsgTranslator translator;
  std::string name, user, password;
  Map values;
  bool wanted = false;
  ASSERT_TRUE(translator.ParseAuthorized(CommandMsgTranslator::kCommand, body.data(),
                                         static_cast<int>(body.size()), name, values, wanted,
                                         user, password));
  EXPECT_EQ(name, "Cmd");
  // The command asks for a return because a handler was passed along.
  EXPECT_TRUE(wanted);
  EXPECT_EQ(user, "admin");
  EXPECT_EQ(password, talk_base::MD5Hex(talk_base::ByteView("1234")));
  // The plain password must not stand at the end of a quoted value; only its digest may be sent.
  EXPECT_EQ(body.find("1234\""), std::string::npos);

  Map returns;
  returns["R"] = QVObj("ok");
  ASSERT_TRUE(cmdtest::WriteRaw(
      far.get(), cmdtest::Frame(PT_COMMAND_RETURN, cmdtest::CommandXml(1, "Cmd", returns, false),
                                QVPacketHeader::kAnswerVersion)));
  ASSERT_TRUE(result.WaitForCalls(1));
  Call ret = result.Calls()[0];
  EXPECT_EQ(ret.name, "Cmd");
  // The answer arrives through the handler's arguments, with no map for returns, since nothing
  // goes back for a return.
  EXPECT_FALSE(ret.had_returns);
  EXPECT_STREQ(ret.arguments["R"].ToCString(), "ok");
}

// An empty reply means that the peer closes without writing anything.
struct FailureCase {
  const char* label;
  std::string reply;  // what the peer sends before closing
  int32_t error;
};

class AuthorizedCommandFailureTest : public AuthorizedCommandTest,
                                     public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AuthorizedCommandFailureTest, ReportsTheErrorCode) {
  RecordingHandler result;
  QVPacketHeader header;
  std::string body;
  auto far = IssueAndRead(&result, &header, &body);
  ASSERT_NE(far, nullptr);
  if (!GetParam().reply.empty()) {
    ASSERT_TRUE(cmdtest::WriteRaw(far.get(), GetParam().reply));
  }
  // Closing after the reply ends the stream, so a cut frame fails at once instead of leaving the
  // reader waiting for more.
  far->Close();
  ASSERT_TRUE(result.WaitForCalls(1));
  Call ret = result.Calls()[0];
  EXPECT_EQ(cmdtest::ErrorCodeOf(ret.arguments), GetParam().error);
  if (GetParam().error == kQVSError_PeerUnreachable) {
    // No return was read, so there is no command name to pass on, and the handler gets an empty
    // one with the error code.
    EXPECT_EQ(ret.name, "");
  }
}

// A frame cut to 9 bytes counts as an unreachable peer, while a frame that arrives whole with
// broken XML is a parse error.
INSTANTIATE_TEST_SUITE_P(
    Returns, AuthorizedCommandFailureTest,
    ::testing::Values(
        FailureCase{"ClosedBeforeAnswer", "", kQVSError_PeerUnreachable},
        FailureCase{"CutPayload", cmdtest::Frame(PT_COMMAND_RETURN, "<QVMsg>").substr(0, 9),
                    kQVSError_PeerUnreachable},
        FailureCase{"Unparsable", cmdtest::Frame(PT_COMMAND_RETURN, "<QVMsg><Comm"),
                    kQVSError_Command_ParseError}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AuthorizedCommandTest, WithoutReturnHandlerWritesAndEnds) {
  QVPacketHeader header;
  std::string body;
  auto far = IssueAndRead(nullptr, &header, &body);
  ASSERT_NE(far, nullptr);
  // The executor deletes its channel: the far end reads end of stream.
  char byte;
  size_t read = 0;
  int error = 0;
  // With no handler nobody waits for an answer, so the channel must close without the far end
  // having sent one.
  EXPECT_EQ(far->ReadWithTimeout(&byte, 1, &read, &error, 10, 0), talk_base::SR_EOS);
}

TEST_F(AuthorizedCommandTest, NoChannelOrNoProviderAnswersFalse) {
  BelongingsRecord peer = Peer();
  provider.reachable = false;
  EXPECT_FALSE(manager.IssueAuthorizedCommand(&peer, "Cmd", nullptr, nullptr));
  // This manager was initialised but never given a provider, so it has no source for a channel.
  QVCommandManager bare;
  bare.Init();
  EXPECT_FALSE(bare.IssueAuthorizedCommand(&peer, "Cmd", nullptr, nullptr));
}

TEST(QVCommandManagerTest, SingleServiceAccessorsAnswerOnlyForExactlyOne) {
  cmdtest::EndpointPair peers;
  QVCommandManager& manager = peers.a.manager;
  EXPECT_EQ(manager.GetCommandService(&peers.a.hub), peers.a.service);
  EXPECT_TRUE(manager.CanSendCommand());
  EXPECT_TRUE(manager.CanReceiveCommand());
  EXPECT_FALSE(manager.AddCommandService(nullptr));
  qvtest::MapStreamHub empty;
  EXPECT_FALSE(manager.AddCommandService(&empty));  // no command channels
  EXPECT_EQ(manager.GetCommandServiceCount(), 1);

  auto pair = qvtest::SocketStream::CreateSocketPair();
  auto pair2 = qvtest::SocketStream::CreateSocketPair();
  qvtest::MapStreamHub second;
  second.Adopt(CT_COMMAND_SEND, std::move(pair.first));
  second.Adopt(CT_COMMAND_RECEIVE, std::move(pair2.first));
  ASSERT_TRUE(manager.AddCommandService(&second));
  // With two services the accessor answers null even for the hub it found before, and both
  // capability checks turn false.
  EXPECT_EQ(manager.GetCommandService(&peers.a.hub), nullptr);
  EXPECT_FALSE(manager.CanSendCommand());
  EXPECT_FALSE(manager.CanReceiveCommand());
  // IssueCommand uses the first service.
  RecordingHandler ping;
  peers.b.manager.AddCommandHandler("Ping", &ping);
  // Sending still works with two services. The handler sits at the first service's far end, so its
  // call shows which one was used.
  EXPECT_TRUE(manager.IssueCommand("Ping", nullptr, nullptr));
  EXPECT_TRUE(ping.WaitForCalls(1));
  // The second hub is destroyed before the manager, so it has to be taken out first.
  manager.RemoveCommandService(&second);
  EXPECT_EQ(manager.GetCommandServiceCount(), 1);
}

// Handlers of one name behave like a stack: the newest runs alone, removing it brings back the one
// before, and with none left the command is refused.
TEST(QVCommandManagerTest, GlobalHandlerRegisteredLastRuns) {
  QVCommandManager manager;
  manager.Init();
  RecordingHandler first, second;
  manager.AddCommandHandler("X", &first);
  manager.AddCommandHandler("X", &second);
  Map args, returns;
  EXPECT_TRUE(manager.HandleCommand("X", &args, &returns));
  EXPECT_EQ(second.CallCount(), 1u);
  EXPECT_EQ(first.CallCount(), 0u);
  manager.RemoveCommandHandler("X", &second);
  EXPECT_TRUE(manager.HandleCommand("X", &args, &returns));
  EXPECT_EQ(first.CallCount(), 1u);
  manager.RemoveCommandHandler("X", &first);
  EXPECT_FALSE(manager.HandleCommand("X", &args, &returns));
}

TEST(QVCommandManagerTest, CreateCommandReturnNamesTheReturnByEventCallName) {
  QVCommandManager manager;
  manager.Init();
  Map args;
  args["EventCallName"] = QVObj("_9_E_Ask");
  const std::string command = cmdtest::CommandXml(0, "Ask", args, true);
  Map returns;
  returns["ErrorCode"] = QVObj(static_cast<int32_t>(kQVSError_ChannelRecovering));
  uint8_t* out = nullptr;
  const int length = QVCommandManager::CreateCommandReturn(
      reinterpret_cast<const uint8_t*>(command.data()), static_cast<int>(command.size()),
      &returns, &out);
  ASSERT_GT(length, 0);
  // The return carries the EventCallName value "_9_E_Ask" in place of the command's own name
  // "Ask".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length),
            cmdtest::CommandXml(1, "_9_E_Ask", returns, false));
  std::free(out);

  const std::string plain = cmdtest::CommandXml(0, "Ask", Map(), true);
  // Reset after the free, so the final check can show that neither failing call stored a buffer.
  out = nullptr;
  EXPECT_EQ(QVCommandManager::CreateCommandReturn(reinterpret_cast<const uint8_t*>(plain.data()),
                                                  static_cast<int>(plain.size()), &returns, &out),
            0);
  const std::string bad = "<QVMsg><Com";
  EXPECT_EQ(QVCommandManager::CreateCommandReturn(reinterpret_cast<const uint8_t*>(bad.data()),
                                                  static_cast<int>(bad.size()), &returns, &out),
            0);
  EXPECT_EQ(out, nullptr);
}

}  // namespace

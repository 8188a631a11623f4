// The broker's client side against a scripted peer: what it sends, how it reads
// the peer's answer, and the channel set-up through the target's domain or group.

#include "services/QVBroker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "base/MessageDigest.h"
#include "domain/ChannelType.h"
#include "services/QVChannelFlagCollector.h"
#include "services/BrokerTestPeers.h"
#include "support/kit/MapStreamHub.h"
#include "wire/XMLAuthMsgTranslator.h"
#include "support/BoundedCall.h"

namespace {

using brokertest::Message;
using brokertest::ReadMessage;
using brokertest::WriteMessage;
using brokertest::WriteRaw;
using qvtest::FakeDomain;
using qvtest::kLongWaitMs;
using qvtest::SocketStream;

// The password is kept here as plain text, so tests that look at the request compare against its
// digest. A null domain is allowed and stands for a target that has no way to reach a peer.
BelongingsRecord Record(QVLiveDomain* domain, const std::string& user = "alice",
                        const std::string& password = "1234") {
  BelongingsRecord record;
  record.m_Name = "receiver";
  record.m_Address = "127.0.0.1";
  record.m_Port = 6618;
  record.m_UserName = user;
  record.m_Password = password;
  record.DomainHandle = domain;
  return record;
}

// Encode hands back a buffer that the caller must release with std::free. The text is built from
// the returned length, so the buffer needs no terminator.
std::string XmlResponse(const Broker_MSG_Auth& msg) {
  XMLAuthMsgTranslator translator;
  void* body = nullptr;
  const int length =
      translator.Encode(AuthMsgTranslator::kAuthResponse, &msg, &body, nullptr);
  std::string text(static_cast<const char*>(body), static_cast<size_t>(length));
  std::free(body);
  return text;
}

// Plain text, so that the parameter tables need no codec at static initialisation.
std::string ResponseWithAccept(int accept) {
  // Only Accept varies; device and token stay fixed. ResponseWithAccept(3) yields Accept="3" with
  // DeviceID 5, so two answers built here can differ in nothing but the verdict.
  return "<QVMsg version=\"1.0\"><AuthResponse><Payload Accept=\"" + std::to_string(accept) +
         "\" DeviceID=\"5\"><AcceptorToken Token=\"4242\"/></Payload></AuthResponse></QVMsg>";
}

// Fixture for one broker and one fake domain. A typical test sets the target, starts Authenticate
// in the background, takes the peer end, answers or closes it, and then collects the result.
class BrokerClientTest : public ::testing::Test {
 protected:
  // Runs Authenticate on a thread of its own; the test plays the peer.
  qvtest::BoundedCall<int> StartAuthenticate() {
    // Authenticate waits for the peer's answer, so a call on the test's own thread would leave
    // nobody to send one.
    return qvtest::BoundedCall<int>([this] { return broker_.Authenticate(); });
  }

  // The peer end of the broker's authentication channel, after reading the request.
  std::unique_ptr<SocketStream> TakePeerAndRequest(Message* request) {
    // Null covers both a channel that was not opened in time and a request that could not be read.
    // Callers must check the pointer before they look at the request.
    std::unique_ptr<SocketStream> peer = domain_.TakeAuthPeer(kLongWaitMs);
    if (!peer || !ReadMessage(peer.get(), request)) return nullptr;
    return peer;
  }

  // The domain is declared first so that it outlives the broker, whose target record points to it.
  FakeDomain domain_;
  QVBroker broker_;
};

// Follows one successful log-in in both directions: listener values and credentials go out in the
// request, then the decoded answer reaches the response listener.
TEST_F(BrokerClientTest, SendsXmlRequestWithDigestAndListenerFieldsAndKeepsTheResponse) {
  broker_.SetTarget(Record(&domain_, "alice", "1234"));
  BelongingsRecord seen_target;
  // Listeners have to be connected before the call starts, since the signal is raised while the
  // request is being prepared.
  broker_.SignalPrepareAuthRequest.connect(
      [&](BelongingsRecord* target, QVBroker::AuthRequestType* request) {
        // The record is copied, so the later check does not depend on how long the pointer stays
        // good. The check may run once the request has arrived, because that request already
        // carries what this listener wrote.
        seen_target = *target;
        std::strcpy(request->PeerName, "joiner-7");
        request->RequestFeature = 128;
      });
  // Both variables are written while Authenticate runs and are read only after result.Get() has
  // returned.
  QVBroker::AuthResponseType kept{};
  int responses = 0;
  broker_.SignalAuthResponse.connect([&](BelongingsRecord*, QVBroker::AuthResponseType* r) {
    kept = *r;
    ++responses;
  });

  qvtest::BoundedCall<int> result = StartAuthenticate();
  Message request;
  std::unique_ptr<SocketStream> peer = TakePeerAndRequest(&request);
  ASSERT_TRUE(peer);
  EXPECT_EQ(request.header.Type, PT_AUTH);
  EXPECT_EQ(request.header.Version, 2);
  EXPECT_EQ(request.header.Reserved, 0);

  Broker_MSG_Auth decoded;
  XMLAuthMsgTranslator translator;
  // Decoding the body with the XML translator shows which form was sent as well as the field
  // values.
  ASSERT_TRUE(translator.Decode(AuthMsgTranslator::kAuthRequest, &decoded, request.body.data(),
                                static_cast<int>(request.body.size())));
  EXPECT_STREQ(decoded.Payload.AuthRequest.UserName, "alice");
  // The record holds "1234", but the Password field of the request must hold its MD5 digest in
  // hex.
  EXPECT_EQ(std::string(decoded.Payload.AuthRequest.Password), talk_base::MD5Hex("1234"));
  EXPECT_STREQ(decoded.Payload.AuthRequest.PeerName, "joiner-7");
  EXPECT_EQ(decoded.Payload.AuthRequest.RequestFeature, 128u);
  EXPECT_EQ(seen_target.m_UserName, "alice");

  Broker_MSG_Auth answer;
  // Values that differ from the fields' defaults would be lost if the broker did not decode the
  // answer into the struct it passes on, so token and device are checked again in the kept copy.
  answer.Payload.AuthResponse.Token = 77;
  answer.Payload.AuthResponse.DeviceID = 5;
  answer.Payload.AuthResponse.VideoPort = 6619;  // not carried by this form's Payload
  ASSERT_TRUE(WriteMessage(peer.get(), PT_AUTH_RESPONSE, 0, XmlResponse(answer)));

  EXPECT_EQ(result.Get(), kQVBroker_Accepted);
  EXPECT_EQ(responses, 1);
  EXPECT_EQ(kept.Token, 77u);
  EXPECT_EQ(kept.DeviceID, 5);
  EXPECT_EQ(domain_.LastAuthTimeoutMs(), 0u);  // the domain's default connect wait
}

// A listener that fills a text field to its last byte with UTF-8 (a computer name
// of 128 bytes) still logs in: the field keeps whole characters and its terminator.
TEST_F(BrokerClientTest, ListenerFillingATextFieldToItsLastByteIsCutAtACharacter) {
  broker_.SetTarget(Record(&domain_));
  std::string name;
  for (int i = 0; i < 64; ++i) name += "\xc3\xa9";  // 128 bytes of two-byte characters
  broker_.SignalPrepareAuthRequest.connect(
      [&](BelongingsRecord*, QVBroker::AuthRequestType* request) {
        // Inside a lambda this assertion leaves only the listener, not the test. It pins the field
        // at 128 bytes, which the arithmetic of the final check relies on.
        ASSERT_EQ(name.size(), sizeof(request->PeerName));
        // memcpy fills all 128 bytes and writes no terminator; strcpy would write a 129th byte
        // past the field.
        std::memcpy(request->PeerName, name.data(), name.size());
      });
  qvtest::BoundedCall<int> result = StartAuthenticate();
  Message request;
  std::unique_ptr<SocketStream> peer = TakePeerAndRequest(&request);
  ASSERT_TRUE(peer);
  Broker_MSG_Auth decoded;
  ASSERT_TRUE(XMLAuthMsgTranslator().Decode(AuthMsgTranslator::kAuthRequest, &decoded,
                                            request.body.data(),
                                            static_cast<int>(request.body.size())));
  // One byte goes to the terminator, leaving 127. That would split the 64th two-byte character, so
  // 63 whole characters remain: 63 * 2 = 126 bytes.
  EXPECT_EQ(std::string(decoded.Payload.AuthRequest.PeerName), name.substr(0, 126));
  ASSERT_TRUE(WriteMessage(peer.get(), PT_AUTH_RESPONSE, 0, ResponseWithAccept(0)));
  EXPECT_EQ(result.Get(), kQVBroker_Accepted);
}

// An empty password is still digested like any other; the field is not left blank. The test
// searches the raw request text, so it does not depend on the decoder.
TEST_F(BrokerClientTest, EmptyLoginCodeSendsTheDigestOfTheEmptyText) {
  broker_.SetTarget(Record(&domain_, "bob", ""));
  qvtest::BoundedCall<int> result = StartAuthenticate();
  Message request;
  std::unique_ptr<SocketStream> peer = TakePeerAndRequest(&request);
  ASSERT_TRUE(peer);
  EXPECT_NE(request.Text().find("d41d8cd98f00b204e9800998ecf8427e"), std::string::npos);
  // Only the request matters here. Closing without an answer lets the waiting call end, and that
  // counts as an unreachable peer.
  peer->Close();
  EXPECT_EQ(result.Get(), kQVBroker_PeerUnreachable);
}

// One scripted answer with the outcome it must produce. In the table below, response_emitted is
// true exactly where the expected result is kQVBroker_Accepted.
struct AnswerCase {
  const char* name;
  uint16_t type;     // the answer header's Type (never looked at)
  std::string body;  // sent whole, with its length in the header
  int expected;
  bool response_emitted;
};

class BrokerAnswerTest : public BrokerClientTest,
                         public ::testing::WithParamInterface<AnswerCase> {};

// Each row runs the whole exchange: the peer reads the request first, then sends its answer with a
// matching length, so a failure comes from the content and not from a short read.
TEST_P(BrokerAnswerTest, MapsTheAnswerToAResult) {
  const AnswerCase& c = GetParam();
  broker_.SetTarget(Record(&domain_));
  int responses = 0;
  broker_.SignalAuthResponse.connect(
      [&](BelongingsRecord*, QVBroker::AuthResponseType*) { ++responses; });
  qvtest::BoundedCall<int> result = StartAuthenticate();
  Message request;
  std::unique_ptr<SocketStream> peer = TakePeerAndRequest(&request);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WriteMessage(peer.get(), c.type, 0, c.body));
  EXPECT_EQ(result.Get(), c.expected);
  // A refusal is told through the return value alone; the response listener must stay silent, so
  // zero emissions are checked as strictly as one.
  EXPECT_EQ(responses, c.response_emitted ? 1 : 0);
}

// Accept values 0 to 6 have their own rows; 7 and 200 lie beyond them and yield the same
// kQVBroker_NotAccepted as 2. A body without a complete AuthResponse gives
// kQVBroker_PeerUnreachable instead, which keeps "refused" apart from "no usable answer".
INSTANTIATE_TEST_SUITE_P(
    Verdicts, BrokerAnswerTest,
    ::testing::Values(
        AnswerCase{"Accept0", 0, ResponseWithAccept(0), kQVBroker_Accepted, true},
        AnswerCase{"Accept1", 0, ResponseWithAccept(1), kQVBroker_AuthenticationFailed, false},
        AnswerCase{"Accept2", 0, ResponseWithAccept(2), kQVBroker_NotAccepted, false},
        AnswerCase{"Accept3", 0, ResponseWithAccept(3), kQVBroker_NotSupported, false},
        AnswerCase{"Accept4", 0, ResponseWithAccept(4), kQVBroker_FeatureRunning, false},
        AnswerCase{"Accept5", 0, ResponseWithAccept(5), kQVBroker_TooManyClients, false},
        AnswerCase{"Accept6", 0, ResponseWithAccept(6), kQVBroker_JoinerPresent, false},
        AnswerCase{"Accept7", 0, ResponseWithAccept(7), kQVBroker_NotAccepted, false},
        AnswerCase{"Accept200", 0, ResponseWithAccept(200), kQVBroker_NotAccepted, false},
        // The answer header's Type is not looked at.
        AnswerCase{"OtherHeaderType", 7, ResponseWithAccept(0), kQVBroker_Accepted, true},
        // An AuthResponse without "Accept" counts as accepted.
        AnswerCase{"NoAcceptAttribute", 0,
                   "<QVMsg version=\"1.0\"><AuthResponse><Payload DeviceID=\"5\"/>"
                   "</AuthResponse></QVMsg>",
                   kQVBroker_Accepted, true},
        // Bytes after a complete root do not spoil the verdict.
        AnswerCase{"TrailingBytes", 0, ResponseWithAccept(0) + "\n\x01junk",
                   kQVBroker_Accepted, true},
        // No complete AuthResponse: no verdict, a failure.
        AnswerCase{"Garbage", 0, "\x01\x02 not xml at all", kQVBroker_PeerUnreachable, false},
        AnswerCase{"EmptyRoot", 0, "<QVMsg version=\"1.0\"/>", kQVBroker_PeerUnreachable,
                   false},
        AnswerCase{"UnclosedResponse", 0,
                   "<QVMsg version=\"1.0\"><AuthResponse><Payload Accept=\"0\"/>",
                   kQVBroker_PeerUnreachable, false},
        AnswerCase{"RequestInstead", 0,
                   "<QVMsg version=\"1.0\"><AuthRequest><Payload UserName=\"x\"/>"
                   "</AuthRequest></QVMsg>",
                   kQVBroker_PeerUnreachable, false},
        AnswerCase{"EmptyBody", 0, "", kQVBroker_PeerUnreachable, false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// The two blocks share one target but each runs its own call and peer, which also shows that a
// broker can authenticate again after a failure.
TEST_F(BrokerClientTest, TruncatedOrMissingAnswerFails) {
  broker_.SetTarget(Record(&domain_));
  {
    qvtest::BoundedCall<int> result = StartAuthenticate();
    Message request;
    std::unique_ptr<SocketStream> peer = TakePeerAndRequest(&request);
    ASSERT_TRUE(peer);
    // The header promises 100 bytes, but only the 6 of "<QVMsg" follow.
    ASSERT_TRUE(WriteRaw(peer.get(), PT_AUTH_RESPONSE, 0, 100, "<QVMsg"));
    // Ending the write side tells the broker that the other 94 bytes will not come, so the call
    // fails at once and need not sit out its read wait.
    peer->ShutdownWrite();
    EXPECT_EQ(result.Get(), kQVBroker_PeerUnreachable);
  }
  {
    qvtest::BoundedCall<int> result = StartAuthenticate();
    Message request;
    std::unique_ptr<SocketStream> peer = TakePeerAndRequest(&request);
    ASSERT_TRUE(peer);
    peer->Close();
    EXPECT_EQ(result.Get(), kQVBroker_PeerUnreachable);
  }
}

TEST_F(BrokerClientTest, SilentPeerEndsWithinTheReadWait) {
  broker_.SetTarget(Record(&domain_));
  // The second value is the read wait. It is short so the test ends quickly, while the connect
  // wait stays long enough not to interfere.
  broker_.SetTimeouts(kLongWaitMs, 200);
  qvtest::BoundedCall<int> result = StartAuthenticate();
  Message request;
  std::unique_ptr<SocketStream> peer = TakePeerAndRequest(&request);
  // The peer stays open to the end of the test and writes nothing, so the failure can only come
  // from the read wait and not from a closed connection.
  ASSERT_TRUE(peer);
  EXPECT_EQ(result.Get(), kQVBroker_PeerUnreachable);
}

// No peer takes part, so Authenticate can run directly on the test's thread.
TEST_F(BrokerClientTest, UnreachableTargetFailsWithoutTalking) {
  domain_.SetAuthMode(FakeDomain::AuthMode::kUnreachable);
  broker_.SetTarget(Record(&domain_));
  EXPECT_EQ(broker_.Authenticate(), kQVBroker_PeerUnreachable);
  // The count shows that the broker did ask the domain for a channel and failed on the domain's
  // reply.
  EXPECT_EQ(domain_.AuthChannelCalls(), 1);

  // Without a domain there is nothing to ask, and the caller sees the same result as for an
  // unreachable one.
  broker_.SetTarget(Record(nullptr));
  EXPECT_EQ(broker_.Authenticate(), kQVBroker_PeerUnreachable);
}

TEST_F(BrokerClientTest, OverlongUserNameIsRefusedBeforeContactingThePeer) {
  broker_.SetTarget(Record(&domain_, std::string(60, 'u')));
  EXPECT_EQ(broker_.Authenticate(), kQVBroker_PeerUnreachable);
  // The result is the same code an unreachable peer gives, so the zero count is what proves that
  // the 60-character name was refused before any channel was requested.
  EXPECT_EQ(domain_.AuthChannelCalls(), 0);
}

// Walks one broker through joining a group, using it for log-in and channel set-up, bypassing it
// for a command record, and leaving it with a new target. The call counts on domain and group tell
// which route was taken.
TEST_F(BrokerClientTest, GroupTargetAndItsRelease) {
  brokertest::FakeGroup group(&domain_);
  broker_.SetTarget(Record(&domain_));
  broker_.SetAuthStream(nullptr);  // changes nothing
  // The group has to be set after the target, because SetTarget drops the group.
  broker_.SetAuthStream(&group);
  qvtest::BoundedCall<int> result = StartAuthenticate();
  std::unique_ptr<SocketStream> peer;
  // The group has a peer only once the background call has asked it for a channel, so the test
  // polls for it.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return (peer = group.TakePeer()) != nullptr; }));
  Message request;
  ASSERT_TRUE(ReadMessage(peer.get(), &request));
  ASSERT_TRUE(WriteMessage(peer.get(), PT_AUTH_RESPONSE, 0, ResponseWithAccept(0)));
  EXPECT_EQ(result.Get(), kQVBroker_Accepted);
  EXPECT_EQ(domain_.AuthChannelCalls(), 0);

  // The group's set-up drops port and token and reports -1 when it fails.
  int error = 0;
  // Token 9 and port 6619 are given, yet only the mask is checked at the group.
  EXPECT_EQ(broker_.SetupChannels(6619, CT_COMMAND_RECEIVE, 9, &error), nullptr);
  EXPECT_EQ(group.LastMask(), unsigned{CT_COMMAND_RECEIVE});
  EXPECT_EQ(error, -1);

  // A record for an authorised command goes to its own domain, never the group.
  QVStream* channel = broker_.GetAuthChannel(Record(&domain_));
  ASSERT_NE(channel, nullptr);
  delete channel;  // the caller's
  EXPECT_EQ(domain_.AuthChannelCalls(), 1);
  EXPECT_EQ(broker_.GetAuthChannel(Record(nullptr)), nullptr);

  // A new target leaves the group.
  domain_.SetAuthMode(FakeDomain::AuthMode::kUnreachable);
  broker_.SetTarget(Record(&domain_));
  EXPECT_EQ(broker_.Authenticate(), kQVBroker_PeerUnreachable);
  // One call came from GetAuthChannel and the second from this log-in; the group's count stays at
  // 1.
  EXPECT_EQ(domain_.AuthChannelCalls(), 2);
  EXPECT_EQ(group.AuthCalls(), 1);
}

// ---- Channel set-up ----

struct FlagRecorder {
  // Both lambdas capture this, so a recorder must stay where it was built. The explicit this-> is
  // needed because parameters with the same names hide the members.
  explicit FlagRecorder(unsigned needed) : needed(needed) {
    collector.SignalCollectChannelFlags.connect([this](unsigned* mask) { *mask |= this->needed; });
    collector.SignalPeerChannelFlags.connect([this](unsigned opened) {
      this->opened = opened;
      ++reports;
    });
  }
  unsigned needed;
  // Starts at a nonzero value so that a reported mask of 0 can be told from no report at all.
  unsigned opened = 0xDEAD;
  int reports = 0;
  QVChannelFlagCollector collector;
};

TEST_F(BrokerClientTest, SetupChannelsAddsCollectedTypesAndReportsTheOpenedOnes) {
  broker_.SetTarget(Record(&domain_));
  FlagRecorder flags(CT_PACE_CONTROL);
  // The domain offers everything except CT_DATA_SEND, so one requested type is bound to be
  // missing.
  domain_.SetAvailableChannels(~unsigned{CT_DATA_SEND});
  QVStreamHub* hub =
      broker_.SetupChannels(CT_COMMAND_RECEIVE | CT_COMMAND_SEND | CT_DATA_SEND, &flags.collector);
  ASSERT_NE(hub, nullptr);
  // Requested types plus the collected CT_PACE_CONTROL, minus the unavailable CT_DATA_SEND. The
  // report names what was opened, not what was asked for.
  const unsigned expected = CT_COMMAND_RECEIVE | CT_COMMAND_SEND | CT_PACE_CONTROL;
  EXPECT_EQ(domain_.LastHub()->ChannelMask(), expected);
  EXPECT_EQ(flags.opened, expected);
  broker_.ReleaseStream(hub);
  EXPECT_EQ(domain_.ReleasedHubCount(), 1);

  // Collected types count even when the caller asks for none.
  FlagRecorder only_collected(CT_AUDIO);
  hub = broker_.SetupChannels(6619, 0, 31, nullptr, &only_collected.collector);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(only_collected.opened, unsigned{CT_AUDIO});
  EXPECT_EQ(domain_.LastChannelPort(), 6619);
  EXPECT_EQ(domain_.LastChannelId(), 31u);
  broker_.ReleaseStream(hub);
}

TEST_F(BrokerClientTest, FailedSetupReportsZeroAndTheDomainsError) {
  broker_.SetTarget(Record(&domain_));
  domain_.SetChannelFailure(12);
  FlagRecorder flags(CT_AUDIO);
  int error = 0;
  EXPECT_EQ(broker_.SetupChannels(6619, CT_COMMAND_RECEIVE, 5, &error, &flags.collector), nullptr);
  EXPECT_EQ(error, 12);
  EXPECT_EQ(flags.opened, 0u);
  // A failed set-up must still report, exactly once, so that a listener learns that none of its
  // types were opened.
  EXPECT_EQ(flags.reports, 1);

  FlagRecorder short_form(0);
  // This form has no error output; the zero mask and the null hub are the only signs of failure.
  EXPECT_EQ(broker_.SetupChannels(CT_COMMAND_RECEIVE, &short_form.collector), nullptr);
  EXPECT_EQ(short_form.opened, 0u);

  broker_.SetTarget(Record(nullptr));
  EXPECT_EQ(broker_.SetupChannels(6619, CT_COMMAND_RECEIVE, 5, &error), nullptr);
  // With no domain to supply an error code, the broker reports -1 itself.
  EXPECT_EQ(error, -1);
}

// A log-in's set-up and a hosting's set-up at the same time on one broker: each
// collector hears only its own call, even while both collect at once.
TEST_F(BrokerClientTest, ConcurrentSetupsKeepTheirChannelFlagsApart) {
  // A second domain keeps the two hubs apart, so each mask can be checked against the set-up that
  // asked for it.
  FakeDomain host_domain("LiveDomain_Host");
  broker_.SetTarget(Record(&domain_));

  std::mutex mutex;
  std::condition_variable both_in;
  int inside = 0;
  bool overlapped[2] = {false, false};
  // Each collecting listener waits here until the other has arrived. If the broker let only one
  // set-up collect at a time, the second could not enter, the wait would run out and overlapped
  // would stay false.
  auto meet = [&](int who) {
    std::unique_lock<std::mutex> lock(mutex);
    // The count is not lowered again, so a thread that wakes late still finds 2.
    ++inside;
    both_in.notify_all();
    overlapped[who] = both_in.wait_for(lock, std::chrono::milliseconds(kLongWaitMs),
                                       [&] { return inside == 2; });
  };
  FlagRecorder login(CT_PACE_CONTROL);
  login.collector.SignalCollectChannelFlags.connect([&](unsigned*) { meet(0); });
  FlagRecorder hosting(CT_AUDIO_CONFIG);
  hosting.collector.SignalCollectChannelFlags.connect([&](unsigned*) { meet(1); });

  qvtest::BoundedCall login_hub([&] {
    return broker_.SetupChannels(CT_COMMAND_RECEIVE, &login.collector);
  });
  qvtest::BoundedCall host_hub([&] {
    return broker_.OpenStream(&host_domain, CT_COMMAND_SEND, 3, &hosting.collector);
  });
  // Both results are fetched before any assertion can leave the test, because the running calls
  // use recorders and a mutex that live on this stack.
  QVStreamHub* a = login_hub.Get();
  QVStreamHub* b = host_hub.Get();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(overlapped[0]);
  EXPECT_TRUE(overlapped[1]);
  // Any mixing would show as a foreign bit: CT_AUDIO_CONFIG must not appear here, nor
  // CT_PACE_CONTROL in the hosting's mask.
  EXPECT_EQ(login.opened, unsigned{CT_COMMAND_RECEIVE | CT_PACE_CONTROL});
  EXPECT_EQ(hosting.opened, unsigned{CT_COMMAND_SEND | CT_AUDIO_CONFIG});
  EXPECT_EQ(domain_.LastHub()->ChannelMask(), login.opened);
  EXPECT_EQ(host_domain.LastHub()->ChannelMask(), hosting.opened);
  EXPECT_EQ(host_domain.LastChannelId(), 3u);
  broker_.ReleaseStream(a);
  broker_.ReleaseStream(b);
}

}  // namespace

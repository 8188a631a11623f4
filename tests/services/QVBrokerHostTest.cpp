// The broker's host side: one message and at most one answer per incoming
// connection, and a client and a host of our own talking over loopback TCP.

#include "services/QVBroker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/MessageDigest.h"
#include "services/BrokerTestPeers.h"
#include "support/kit/LoopbackListener.h"
#include "wire/OrgAuthMsgTranslator.h"
#include "wire/XMLAuthMsgTranslator.h"
#include "support/BoundedCall.h"

namespace {

using brokertest::ClosedWithNothingWritten;
using brokertest::HostDomain;
using brokertest::Message;
using brokertest::ReadMessage;
using brokertest::WriteMessage;
using qvtest::FakeDomain;
using qvtest::kLongWaitMs;
using qvtest::SocketStream;

constexpr char kHostedUser[] = "alice";
constexpr char kHostedCode[] = "1234";

// A request that the fixture's listeners accept. Unlike a client's record it carries the MD5 hex
// digest itself, because these tests write the message straight to the host, without a client
// broker that would form it.
Broker_MSG_Auth GoodRequest() {
  Broker_MSG_Auth msg;
  auto& r = msg.Payload.AuthRequest;
  std::strcpy(r.UserName, kHostedUser);
  std::strcpy(r.Password, talk_base::MD5Hex(kHostedCode).c_str());
  std::strcpy(r.PeerName, "joiner-1");
  r.RequestFeature = 128;
  r.DeviceID = 5;
  return msg;
}

// Taking the translator by rvalue reference lets callers pass a temporary. Encode allocates the
// body, which is copied by length, since a binary body may contain zero bytes, and then released
// with free. A negative length counts as an empty body.
std::string Encode(AuthMsgTranslator&& translator, int kind, const Broker_MSG_Auth& msg) {
  void* body = nullptr;
  const int length = translator.Encode(kind, &msg, &body, nullptr);
  std::string bytes(static_cast<const char*>(body), static_cast<size_t>(std::max(length, 0)));
  std::free(body);
  return bytes;
}

std::string XmlRequest() {
  return Encode(XMLAuthMsgTranslator(), AuthMsgTranslator::kAuthRequest, GoodRequest());
}
std::string BinaryRequest() {
  return Encode(OrgAuthMsgTranslator(), AuthMsgTranslator::kAuthRequest, GoodRequest());
}

// Builds a message as it travels: the header serialised by Write, then the body. Length is 16 bits
// wide, so a body must stay within 65535 bytes. Tests that cut the result short keep a Length that
// promises more than is sent.
std::string Framed(uint16_t type, uint8_t version, const std::string& body) {
  QVPacketHeader header;
  header.Type = type;
  header.Version = version;
  header.Length = static_cast<uint16_t>(body.size());
  std::string bytes(QVPacketHeader::kSize, '\0');
  header.Write(reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes + body;
}

// How the host's listeners answer a request.
struct Verdict {
  bool credentials_ok = true;
  // A value other than 0 refuses before the hosting step: 3 makes the client report
  // kQVBroker_NotSupported and leaves hostings_ at 0.
  int request_result = 0;
  int request_accept = 0;  // written into the response by the request check
  int hosting_result = 0;
};

// A host with listeners for three login steps: credentials, request and hosting. They read
// verdict_ when a connection comes in, so a test can set it after SetUp, and they leave counters
// and the values seen for the test to check.
class BrokerHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.AddDomain(&host_domain_);
    host_.StartListen();
    host_.SignalCheckAuthRequest.connect([this](QVBroker::AuthRequestType* r, bool* ok) {
      ++checks_;
      *ok = verdict_.credentials_ok && std::string(r->UserName) == kHostedUser &&
            std::string(r->Password) == talk_base::MD5Hex(kHostedCode);
    });
    host_.SignalAuthRequest.connect(
        [this](QVBroker::AuthRequestType* r, QVBroker::AuthResponseType* response, int* result) {
          seen_peer_name_ = r->PeerName;
          response->DeviceID = 5;
          response->Token = 77;
          // Zero leaves Accept as the broker prepared it, so a check that does not touch the field
          // can be told from one that writes 5 or 6.
          if (verdict_.request_accept) response->Accept = uint8_t(verdict_.request_accept);
          *result = verdict_.request_result;
        });
    host_.SignalDomainAuthRequest.connect(
        [this](QVLiveDomain* domain, QVBroker::AuthRequestType*, QVBroker::AuthResponseType*,
               int* result) {
          hosting_domain_ = domain;
          ++hostings_;
          *result = verdict_.hosting_result;
        });
  }

  // Hands |stream| to the host as the reception would, on the calling thread.
  void Deliver(QVStream* stream) { host_domain_.Answering()->Deliver(stream); }

  // Sends |bytes| from a fresh peer (then half-closes when |shutdown|), lets the
  // host serve the connection and returns the peer end.
  std::unique_ptr<SocketStream> Serve(const std::string& bytes, bool shutdown = false) {
    // The first end is the host's, the second the peer's. The bytes are written before anyone
    // reads them, so they must fit the socket's buffer; Deliver then serves the connection on this
    // same thread.
    SocketStream::Pair pair = SocketStream::CreateSocketPair();
    EXPECT_EQ(pair.second->WriteWithTimeout(bytes.data(), bytes.size(), nullptr, nullptr,
                                            kLongWaitMs / 1000, 0),
              talk_base::SR_SUCCESS);
    // Half-closing ends the host's input while the peer can still read an answer.
    if (shutdown) pair.second->ShutdownWrite();
    Deliver(pair.first.get());
    return std::move(pair.second);
  }

  // Declared before host_ and so destroyed after it: the broker stops the receptions it listened
  // on when it ends.
  HostDomain host_domain_;
  QVBroker host_;
  Verdict verdict_;
  int checks_ = 0;
  int hostings_ = 0;
  std::string seen_peer_name_;
  QVLiveDomain* hosting_domain_ = nullptr;
};

// ---- A client and a host of our own over loopback TCP ----

class BrokerLoopbackTest : public BrokerHostTest {
 protected:
  // Adds a client broker that logs in to the base fixture's host. Its record holds the plain code
  // while the host's listener accepts the digest, so a passing login also shows that the client
  // formed the digest.
  void SetUp() override {
    BrokerHostTest::SetUp();
    ASSERT_TRUE(listener_.IsListening());
    client_domain_.SetAuthMode(FakeDomain::AuthMode::kLoopbackTcp);
    BelongingsRecord record;
    record.m_Name = "host";
    record.m_Address = "127.0.0.1";
    record.m_Port = listener_.Port();
    record.m_UserName = kHostedUser;
    record.m_Password = kHostedCode;
    record.DomainHandle = &client_domain_;
    client_.SetTarget(record);
    // The listener fills in the request before it is sent, which is how "me" reaches the host as
    // seen_peer_name_.
    client_.SignalPrepareAuthRequest.connect(
        [](BelongingsRecord*, QVBroker::AuthRequestType* r) { std::strcpy(r->PeerName, "me"); });
    client_.SignalAuthResponse.connect(
        [this](BelongingsRecord*, QVBroker::AuthResponseType* r) { response_ = *r; });
  }

  // Serves the next connection on the listener, as the reception's thread does.
  int AuthenticateThroughHost() {
    // The host serves on a second thread because Authenticate waits for its answer. Joining before
    // the return also makes the counters written there visible to the test without a lock.
    std::thread reception([this] {
      std::unique_ptr<SocketStream> stream = listener_.Accept(kLongWaitMs);
      if (stream) Deliver(stream.get());
    });
    const int result = client_.Authenticate();
    reception.join();
    return result;
  }

  qvtest::LoopbackListener listener_;
  FakeDomain client_domain_{"LiveDomain_Client"};
  QVBroker client_;
  QVBroker::AuthResponseType response_{};
};

TEST_F(BrokerLoopbackTest, AcceptedLoginCarriesTheHostsAnswerAndChannelInfo) {
  EXPECT_EQ(AuthenticateThroughHost(), kQVBroker_Accepted);
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(hostings_, 1);
  EXPECT_EQ(hosting_domain_, &host_domain_);
  EXPECT_EQ(seen_peer_name_, "me");
  EXPECT_EQ(response_.Accept, 0);
  EXPECT_EQ(response_.Token, 77u);
  EXPECT_EQ(response_.DeviceID, 5);
  // The listeners here do not set the ports, so these two values are added to the answer on the
  // host's side without their help.
  EXPECT_EQ(response_.VideoPort, 6619u);
  EXPECT_EQ(response_.AudioPort, 6620u);
}

// expected is what the client's Authenticate returns, and hostings is how often the hosting
// listener was asked: 0 when an earlier step refused, 1 when the request got as far as hosting.
struct RefusalCase {
  const char* name;
  Verdict verdict;
  int expected;
  int hostings;
};

class BrokerRefusalTest : public BrokerLoopbackTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BrokerRefusalTest, ClientGetsTheHostsVerdict) {
  verdict_ = GetParam().verdict;
  EXPECT_EQ(AuthenticateThroughHost(), GetParam().expected);
  EXPECT_EQ(hostings_, GetParam().hostings);
}

// The inner braces fill Verdict's fields in order, so {true, 4, 0, 0} passes the credentials,
// gives a request result of 4 and does not reach hosting. Reordering the int fields would change
// these cases without a compile error.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, BrokerRefusalTest,
    ::testing::Values(
        RefusalCase{"CredentialsRefused", {false, 0, 0, 0}, kQVBroker_AuthenticationFailed, 0},
        RefusalCase{"FeatureNotSupported", {true, 3, 0, 0}, kQVBroker_NotSupported, 0},
        RefusalCase{"FeatureRunning", {true, 4, 0, 0}, kQVBroker_FeatureRunning, 0},
        RefusalCase{"PeerTypeNotAllowed", {true, 7, 0, 0}, kQVBroker_NotAccepted, 0},
        // A check that writes Accept itself and leaves result 0.
        RefusalCase{"CheckWritesAccept5", {true, 0, 5, 0}, kQVBroker_TooManyClients, 1},
        RefusalCase{"CheckWritesAccept6", {true, 0, 6, 0}, kQVBroker_JoinerPresent, 1},
        // A hosting that fails is not answered with Accept 0.
        RefusalCase{"HostingFails", {true, 0, 0, 3}, kQVBroker_NotSupported, 1},
        // A result whose low byte is 0 still refuses.
        RefusalCase{"ResultWithZeroLowByte", {true, 256, 0, 0}, kQVBroker_NotAccepted, 0}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// ---- Host only, over socketpairs ----

TEST_F(BrokerHostTest, BinaryRequestGetsABinaryAnswer) {
  // Version 0 goes with a binary body, and the answer then comes in the same form with a fixed
  // body size. The XML requests in these tests are framed with version 2.
  std::unique_ptr<SocketStream> peer = Serve(Framed(PT_AUTH, 0, BinaryRequest()));
  Message answer;
  ASSERT_TRUE(ReadMessage(peer.get(), &answer));
  EXPECT_EQ(answer.header.Type, PT_AUTH_RESPONSE);
  EXPECT_EQ(answer.header.Version, 0);
  ASSERT_EQ(answer.body.size(), Broker_MSG_Auth::kPayloadSize);
  Broker_MSG_Auth response;
  ASSERT_TRUE(OrgAuthMsgTranslator().Decode(AuthMsgTranslator::kAuthResponse, &response,
                                            answer.body.data(),
                                            static_cast<int>(answer.body.size())));
  EXPECT_EQ(response.Payload.AuthResponse.Accept, 0);
  EXPECT_EQ(response.Payload.AuthResponse.Token, 77u);
  EXPECT_EQ(answer.body[2], 0x00);  // DeviceID 5, big-endian
  EXPECT_EQ(answer.body[3], 0x05);
  EXPECT_EQ(seen_peer_name_, "joiner-1");
}

TEST_F(BrokerHostTest, XmlRequestWithTrailingBytesIsServed) {
  // The frame's Length covers the three extra bytes, so the host receives them as part of the body
  // and still has to read the document in front of them.
  std::unique_ptr<SocketStream> peer = Serve(Framed(PT_AUTH, 2, XmlRequest() + "\r\n\x01"));
  Message answer;
  ASSERT_TRUE(ReadMessage(peer.get(), &answer));
  EXPECT_EQ(answer.header.Type, PT_AUTH_RESPONSE);
  // An XML answer carries version 0 as well, so the version of an answer does not tell its form.
  EXPECT_EQ(answer.header.Version, 0);
  EXPECT_NE(answer.Text().find("<AuthResponse>"), std::string::npos);
  EXPECT_NE(answer.Text().find("<ChannelInfo VideoPort=\"6619\""), std::string::npos);
  EXPECT_NE(answer.Text().find("Accept=\"0\""), std::string::npos);
  EXPECT_EQ(hostings_, 1);
}

struct UnreadableCase {
  const char* name;
  uint8_t version;
  std::string body;
  // The answer follows the form of the request, so this picks the translator that decodes it.
  bool binary_answer;
};

class BrokerUnreadableRequestTest : public BrokerHostTest,
                                    public ::testing::WithParamInterface<UnreadableCase> {};

// A request that cannot be read is refused in its own form as a failed log-in
// (Accept 1, what clients report as "authentication failed"), and no listener sees
// an empty record.
TEST_P(BrokerUnreadableRequestTest, IsRefusedWithoutAskingTheListeners) {
  const UnreadableCase& c = GetParam();
  std::unique_ptr<SocketStream> peer = Serve(Framed(PT_AUTH, c.version, c.body));
  Message answer;
  ASSERT_TRUE(ReadMessage(peer.get(), &answer));
  EXPECT_EQ(answer.header.Type, PT_AUTH_RESPONSE);
  Broker_MSG_Auth response;
  if (c.binary_answer) {
    ASSERT_EQ(answer.body.size(), Broker_MSG_Auth::kPayloadSize);
    ASSERT_TRUE(OrgAuthMsgTranslator().Decode(AuthMsgTranslator::kAuthResponse, &response,
                                              answer.body.data(),
                                              static_cast<int>(answer.body.size())));
  } else {
    ASSERT_TRUE(XMLAuthMsgTranslator().Decode(AuthMsgTranslator::kAuthResponse, &response,
                                              answer.body.data(),
                                              static_cast<int>(answer.body.size())));
  }
  EXPECT_EQ(response.Payload.AuthResponse.Accept, kAuthAcceptAuthFailed);
  EXPECT_EQ(checks_, 0);
  EXPECT_EQ(hostings_, 0);
}

// An authentication request whose entities would expand to about 3 GB of text.
std::string LaughingRequest() {
  // Each entity repeats the one before it ten times: l1 is ten times "lol", 30 characters, and l9
  // reaches 3 times 10 to the ninth. Expanding that would use up memory and time, so the host has
  // to refuse the document.
  std::string doc = "<!DOCTYPE QVMsg [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  return doc + "]><QVMsg version=\"1.0\"><AuthRequest><Payload UserName=\"&l9;\"/>"
               "</AuthRequest></QVMsg>";
}

// EmptyXml is a bare header with Length 0, and ShortBinary a body of 100 zero bytes.
// UnclosedRequest holds a well-formed Payload with a known user, which must not be enough while
// its outer elements stay open.
INSTANTIATE_TEST_SUITE_P(
    Requests, BrokerUnreadableRequestTest,
    ::testing::Values(
        UnreadableCase{"Garbage", 2, "\x05\x06 this is not xml", false},
        UnreadableCase{"EmptyXml", 2, "", false},
        UnreadableCase{"RootOnly", 2, "<QVMsg version=\"1.0\"/>", false},
        UnreadableCase{"UnclosedRequest", 2,
                       "<QVMsg version=\"1.0\"><AuthRequest><Payload UserName=\"alice\"/>", false},
        UnreadableCase{"ShortBinary", 0, std::string(100, '\0'), true},
        UnreadableCase{"EntityExpansion", 2, LaughingRequest(), false}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

TEST_F(BrokerHostTest, WithoutACredentialListenerEveryRequestFails) {
  // The request holds the right credentials, but nobody is connected to confirm them, so the
  // broker refuses with Accept 1. AddDomain alone is enough for deliveries to reach it, without
  // StartListen.
  QVBroker bare;
  HostDomain domain;
  bare.AddDomain(&domain);
  SocketStream::Pair pair = SocketStream::CreateSocketPair();
  ASSERT_TRUE(WriteMessage(pair.second.get(), PT_AUTH, 2, XmlRequest()));
  domain.Answering()->Deliver(pair.first.get());
  Message answer;
  ASSERT_TRUE(ReadMessage(pair.second.get(), &answer));
  EXPECT_NE(answer.Text().find("Accept=\"1\""), std::string::npos);
}

TEST_F(BrokerHostTest, ProbeIsAnsweredByTheReception) {
  std::unique_ptr<SocketStream> peer = Serve(Framed(PT_PROBE, 2, "<QVMsg>knock</QVMsg>"));
  Message answer;
  ASSERT_TRUE(ReadMessage(peer.get(), &answer));
  EXPECT_EQ(answer.header.Type, PT_PROBE_ANSWER);
  EXPECT_EQ(answer.header.Version, 0);
  EXPECT_EQ(answer.Text(), brokertest::kProbeReply);
  EXPECT_EQ(host_domain_.Answering()->LastProbe(), "<QVMsg>knock</QVMsg>");
}

struct SilentCase {
  const char* name;
  std::string bytes;
  bool shutdown;
};

class BrokerNoAnswerTest : public BrokerHostTest,
                           public ::testing::WithParamInterface<SilentCase> {};

// No answer: nothing is written, not even a header, and the connection is closed.
TEST_P(BrokerNoAnswerTest, ClosesWithNothingWritten) {
  // SilentPeer and HeaderThenSilence keep their end open, so the host can give up on them by
  // timeout alone; the 200 keeps that wait short.
  host_.SetTimeouts(kLongWaitMs, 200);
  std::unique_ptr<SocketStream> peer = Serve(GetParam().bytes, GetParam().shutdown);
  EXPECT_TRUE(ClosedWithNothingWritten(peer.get()));
  EXPECT_EQ(checks_, 0);
}

// TruncatedRequest announces 200 bytes of body, but the frame is cut to 40 bytes in total and the
// peer then half-closes. ShortHeader gives its length to std::string because its first byte is
// zero, which would otherwise end the text at once.
INSTANTIATE_TEST_SUITE_P(
    Messages, BrokerNoAnswerTest,
    ::testing::Values(
        SilentCase{"RefusedProbe", Framed(PT_PROBE, 2, "<QVMsg/>"), false},
        SilentCase{"UnknownType", Framed(PT_DELIVER, 2, "<QVMsg/>"), false},
        SilentCase{"UnansweredCommand", Framed(PT_COMMAND, 2, "<QVMsg/>"),
                   false},
        SilentCase{"TruncatedRequest",
                   Framed(PT_AUTH, 2, std::string(200, '<')).substr(0, 40), true},
        SilentCase{"ShortHeader", std::string("\x00\x01\x02", 3), true},
        SilentCase{"SilentPeer", std::string(), false},
        SilentCase{"HeaderThenSilence", Framed(PT_AUTH, 2, "xx").substr(0, 6),
                   false}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

TEST_F(BrokerHostTest, AuthorisedCommandIsAnsweredWithTheListenersReply) {
  const std::string command = "<QVMsg version=\"2.0\"><Command Name=\"X\"/></QVMsg>";
  const std::string reply_text = "<QVMsg version=\"2.0\"/>";
  std::string seen;
  // The reply is put in allocated memory because the broker sends it after the listener has
  // returned, and the test does not free it. Changing header.Type sets the type of the answer.
  host_.SignalPacketReceived.connect([&](QVPacketHeader& header, unsigned char* body, int length,
                                         unsigned char** reply, int& reply_length) {
    EXPECT_EQ(header.Type, PT_COMMAND);
    seen.assign(reinterpret_cast<char*>(body), static_cast<size_t>(length));
    *reply = static_cast<unsigned char*>(std::malloc(reply_text.size()));
    std::memcpy(*reply, reply_text.data(), reply_text.size());
    reply_length = static_cast<int>(reply_text.size());
    header.Type = PT_COMMAND_RETURN;
    header.Length = 9999;  // the broker frames the reply's own length
  });
  std::unique_ptr<SocketStream> peer = Serve(Framed(PT_COMMAND, 2, command));
  Message answer;
  ASSERT_TRUE(ReadMessage(peer.get(), &answer));
  EXPECT_EQ(seen, command);
  EXPECT_EQ(answer.header.Type, PT_COMMAND_RETURN);
  EXPECT_EQ(answer.header.Version, 0);
  EXPECT_EQ(answer.Text(), reply_text);
}

TEST_F(BrokerHostTest, HostSignalsRunOnOneThreadAtATime) {
  // Each domain delivers on a thread of its own below, so two requests can be under way at once
  // and meet in the same signal.
  HostDomain second("LiveDomain_Second");
  host_.AddDomain(&second);
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most_inside = 0;
  int entered = 0;
  host_.SignalCheckAuthRequest.connect([&](QVBroker::AuthRequestType*, bool*) {
    std::unique_lock<std::mutex> lock(mutex);
    // inside counts the listeners running now. wait_for lets go of the mutex, so a second emit
    // could enter and raise inside to 2; when emits are serialised it stays at 1 and each wait
    // runs out its 300 ms.
    most_inside = std::max(most_inside, ++inside);
    ++entered;
    changed.notify_all();
    // Gives the other connection a chance to come in, were emits not serialised.
    changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return inside > 1; });
    --inside;
  });
  auto serve = [&](HostDomain* domain) {
    SocketStream::Pair pair = SocketStream::CreateSocketPair();
    WriteMessage(pair.second.get(), PT_AUTH, 2, XmlRequest());
    domain->Answering()->Deliver(pair.first.get());
    Message answer;
    return ReadMessage(pair.second.get(), &answer);
  };
  qvtest::BoundedCall a([&] { return serve(&host_domain_); });
  qvtest::BoundedCall b([&] { return serve(&second); });
  EXPECT_TRUE(a.Get());
  EXPECT_TRUE(b.Get());
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(most_inside, 1);
  // second is a local and dies before host_, a member of the fixture, so it has to be taken off
  // the broker's list first.
  host_.RemoveDomain(&second);
}

// ---- Listening ----

TEST(BrokerListenTest, ReceptionsFollowTheListeningFlag) {
  FakeDomain first("LiveDomain_A");
  FakeDomain second("LiveDomain_B");
  FakeDomain third("LiveDomain_C");
  {
    QVBroker broker;
    broker.StopListen();  // without StartListen: nothing
    EXPECT_EQ(first.Reception()->StopCount(), 0);

    broker.AddDomain(&first);
    // Adding a domain twice has no further effect: the start count of 1 after StartListen shows
    // that its reception is not started a second time.
    broker.AddDomain(&first);  // listed already
    EXPECT_EQ(first.Reception()->StartCount(), 0);
    broker.StartListen();
    EXPECT_TRUE(broker.IsListening());
    EXPECT_EQ(first.Reception()->StartCount(), 1);

    broker.AddDomain(&second);  // while listening: started at once
    EXPECT_EQ(second.Reception()->StartCount(), 1);
    third.SetHasReception(false);
    broker.AddDomain(&third);  // no reception: not listed
    EXPECT_EQ(broker.GetDomains(), (std::vector<QVLiveDomain*>{&first, &second}));

    broker.RemoveDomain(&first);
    EXPECT_EQ(first.Reception()->StopCount(), 1);
    EXPECT_EQ(broker.GetDomains(), (std::vector<QVLiveDomain*>{&second}));

    // A removed domain's connections no longer reach the broker.
    SocketStream::Pair pair = SocketStream::CreateSocketPair();
    // With the broker no longer connected to this reception nobody serves the stream, so it is
    // left open.
    first.Reception()->Deliver(pair.first.get());
    EXPECT_FALSE(pair.first->IsClosed());

    broker.StopListen();
    EXPECT_FALSE(broker.IsListening());
    EXPECT_EQ(second.Reception()->StopCount(), 1);
    // Listening again gives the broker's end something to stop, which brings second's stop count
    // from 1 to 2.
    broker.StartListen();
  }
  // The broker's end stops what it listened on.
  EXPECT_EQ(second.Reception()->StopCount(), 2);
}

TEST(BrokerListenTest, ListeningOnAnEmptyListStartsLaterDomains) {
  FakeDomain domain;
  QVBroker broker;
  // The flag is kept even with no domain listed, and AddDomain goes by it later to start the
  // reception at once.
  broker.StartListen();
  EXPECT_TRUE(broker.IsListening());
  broker.AddDomain(&domain);
  EXPECT_EQ(domain.Reception()->StartCount(), 1);
}

}  // namespace

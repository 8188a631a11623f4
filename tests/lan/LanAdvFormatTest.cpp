// The discovery formats at their byte offsets, the login checks of queries and
// probes, and the probe answered through a reception and broker over loopback.
#include "lan/LanAdvFormat.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/MessageDigest.h"
#include "core/NotificationManager.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanDomainConfiguration.h"
#include "lan/QVLanPeerReception.h"
#include "services/QVBroker.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"
#include "wire/XMLLanAdvMsgTranslator.h"
#include "wire/WireFields.h"

namespace lan_adv_format_test {

// The SHA-1 of "1234".
const uint8_t kSha1234[20] = {0x71, 0x10, 0xED, 0xA4, 0xD0, 0x9E, 0x06, 0x2A, 0xA5, 0xE4,
                              0xA3, 0x90, 0xB0, 0xA5, 0x72, 0xAC, 0x0D, 0x2C, 0x02, 0x20};

// Sample values chosen so that misplaced or swapped bytes show up: 0x01020304 has four different
// bytes, and userId runs from 0xA0 to 0xAF, so checking its first and last byte fixes where it
// starts and ends.
QVLanIdentity Identity(const std::string& name) {
  QVLanIdentity identity;
  identity.hostName = name;
  identity.deviceType = 0x70005;  // only the low 16 bits travel
  identity.supportedFeatures = 0x01020304;
  for (int i = 0; i < 16; ++i) identity.userId[i] = static_cast<uint8_t>(0xA0 + i);
  return identity;
}

// Reads a big-endian number byte by byte, whatever the host's byte order or the buffer's
// alignment. Each byte that is shifted is widened to uint32_t first, since shifting a promoted int
// left by 24 could reach the sign bit.
uint32_t BE32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

TEST(LanAdvFormatTest, QueryBytesFollowTheProtocolSetting) {
  struct Case {
    int32_t advProtocol;
    uint8_t kind;
    uint8_t protocol;
  };
  // 0x10001 has the same low 16 bits as 1 and gets the same kind, 3, but protocol number 1 instead
  // of 2. The bits above the low 16 therefore matter for the protocol field.
  for (const Case& c : {Case{0, 1, 1}, Case{1, 3, 2}, Case{0x10001, 3, 1}}) {
    SCOPED_TRACE(c.advProtocol);
    uint8_t wire[kLanQuerySize];
    LanEncodeQuery(LanMakeQuery(c.advProtocol, Identity("host-a"), "user", "1234"), wire);
    EXPECT_EQ(wire[0], 0);
    EXPECT_EQ(wire[1], c.kind);
    EXPECT_EQ(wire[2], 0x00);
    // The payload size is big-endian and leaves out the four bytes before the payload: 0x00BC is
    // 188, and 4 + 188 = 192 puts the last byte at offset 191.
    EXPECT_EQ(wire[3], 0xBC);
    EXPECT_EQ(BE32(wire + 4), c.protocol);
    EXPECT_STREQ(reinterpret_cast<const char*>(wire + 8), "host-a");
    EXPECT_STREQ(reinterpret_cast<const char*>(wire + 68), "user");
    // The password travels as a raw 20-byte digest, so it is compared as memory and not as text.
    // It starts a 60-byte field, whose other 40 bytes, 148 to 187, must be zero.
    EXPECT_EQ(std::memcmp(wire + 128, kSha1234, 20), 0);
    for (int i = 148; i < 188; ++i) ASSERT_EQ(wire[i], 0) << i;
    EXPECT_EQ(wire[188], 0x00);
    // The device type 0x70005 arrives as 0x0005, high byte first.
    EXPECT_EQ(wire[189], 0x05);
    EXPECT_EQ(wire[190], 1);
    EXPECT_EQ(wire[191], 0);
  }
}

TEST(LanAdvFormatTest, QueryTextsAreCutToTheirFieldsAndAnEmptyPasswordSendsZeros) {
  const std::string longName(100, 'n');
  const std::string longUser(100, 'u');
  uint8_t wire[kLanQuerySize];
  LanEncodeQuery(LanMakeQuery(0, Identity(longName), longUser, ""), wire);
  // The two 60-byte text fields are cut differently. The host name keeps 59 characters and a
  // terminator, while the user name may fill its field to the last byte, which is why the next
  // check uses memcmp and does not look for a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire + 8)), std::string(59, 'n'));
  EXPECT_EQ(std::memcmp(wire + 68, longUser.data(), 60), 0);
  for (int i = 128; i < 188; ++i) ASSERT_EQ(wire[i], 0) << i;
}

TEST(LanAdvFormatTest, AdvertBytesInShortAndExtendedForm) {
  uint8_t wire[LanAdv_Message::kSize];
  ASSERT_EQ(LanEncodeAdvert(LanMakeAdvert(0, Identity("host-b"), true, 0x1A2B, false), wire),
            kLanAdvertShortSize);
  EXPECT_EQ(wire[0], 0);
  // Advert kinds are one below the query kinds for the same setting: 0 against 1 for setting 0,
  // and 2 against 3 for setting 1.
  EXPECT_EQ(wire[1], 0);
  EXPECT_EQ(wire[3], 76);
  // SupportFeatures little-endian.
  EXPECT_EQ(wire[4], 0x04);
  EXPECT_EQ(wire[7], 0x01);
  EXPECT_EQ(wire[8], 0x00);
  EXPECT_EQ(wire[9], 0x05);
  EXPECT_EQ(wire[10], 0);
  EXPECT_EQ(wire[11], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(wire + 12), "host-b");
  // The port is big-endian, unlike the feature bits in the same message, so 0x1A2B is sent as
  // 0x1A, 0x2B.
  EXPECT_EQ(wire[76], 0x1A);
  EXPECT_EQ(wire[77], 0x2B);

  ASSERT_EQ(LanEncodeAdvert(LanMakeAdvert(1, Identity("host-b"), false, 6618, true), wire),
            kLanAdvertExtendedSize);
  EXPECT_EQ(wire[1], 2);
  EXPECT_EQ(wire[10], 1);
  EXPECT_EQ(wire[11], 0);
  // The extension size, 0x38 or 56, counts the bytes after itself: they start at offset 84 and end
  // at 139.
  EXPECT_EQ(BE32(wire + 80), 0x38u);
  EXPECT_EQ(wire[84], 0xA0);
  EXPECT_EQ(wire[99], 0xAF);
  EXPECT_EQ(wire[100], 1);
  EXPECT_EQ(wire[101], 3);
  for (int i = 102; i < 140; ++i) ASSERT_EQ(wire[i], 0) << i;
}

TEST(LanAdvFormatTest, DatagramsOfAnyShapeDecodeWithinTheirFields) {
  uint8_t wire[LanAdv_Message::kSize];
  const size_t length = LanEncodeAdvert(LanMakeAdvert(0, Identity("host-b"), true, 7000, true), wire);
  const LanAdv_Message advert = LanDecodeAdvert(wire, length);
  EXPECT_EQ(advert.Response.SupportFeatures, 0x01020304u);
  EXPECT_EQ(advert.Response.DeviceID, 5);
  EXPECT_EQ(advert.Response.ReceptionPort, 7000);
  EXPECT_EQ(advert.Response.ExtensionSize, 56u);
  EXPECT_EQ(WireFields::FieldText(advert.Response.PeerName), "host-b");

  // No terminator anywhere, a short one, a long one, nothing at all.
  std::vector<uint8_t> filled(1024, 'x');
  // With no zero byte in the input, decoding must still end the text inside its field: 63
  // characters for an advert's name and 59 for a query's.
  const LanAdv_Message noZero = LanDecodeAdvert(filled.data(), filled.size());
  EXPECT_EQ(WireFields::FieldText(noZero.Response.PeerName), std::string(63, 'x'));
  const LanAdv_Message query = LanDecodeQuery(filled.data(), filled.size());
  EXPECT_EQ(WireFields::FieldText(query.Challenge.PeerName), std::string(59, 'x'));
  const LanAdv_Message shortOne = LanDecodeQuery(filled.data(), 3);
  // Three bytes of 'x' (0x78) fill the two-byte kind and the high byte of the payload size. The
  // missing low byte reads as zero, giving 0x7800, and so does the device type further on.
  EXPECT_EQ(shortOne.Challenge.Kind, 0x7878);
  EXPECT_EQ(shortOne.Challenge.PayloadSize, 0x7800);
  EXPECT_EQ(shortOne.Challenge.DeviceID, 0);
  const LanAdv_Message none = LanDecodeAdvert(nullptr, 0);
  EXPECT_EQ(none.Response.Kind, 0);
}

TEST(LanAdvFormatTest, QueryLoginRules) {
  const std::string longUser = std::string(60, 'u') + "tail";
  struct Case {
    const char* label;
    std::string queryHost, queryUser, queryPassword;
    std::string user, password;
    bool answered;
  };
  // Each row changes one thing from the matching login. A query carrying the receiver's own name
  // is refused, a shorter user name does not match as a prefix, and blank credentials are refused
  // even when both sides agree. The last row matches because the 64-character account name is
  // compared by the 60 bytes that fit the field.
  const Case cases[] = {
      {"match", "host-a", "user", "1234", "user", "1234", true},
      {"own name", "host-b", "user", "1234", "user", "1234", false},
      {"other user", "host-a", "other", "1234", "user", "1234", false},
      {"user prefix", "host-a", "use", "1234", "user", "1234", false},
      {"wrong password", "host-a", "user", "4321", "user", "1234", false},
      {"no account", "host-a", "", "1234", "", "1234", false},
      {"empty passwords", "host-a", "user", "", "user", "", false},
      {"first 60 bytes", "host-a", longUser.substr(0, 60), "1234", longUser, "1234", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    uint8_t wire[kLanQuerySize];
    LanEncodeQuery(LanMakeQuery(0, Identity(c.queryHost), c.queryUser, c.queryPassword), wire);
    EXPECT_EQ(LanQueryMatchesLogin(LanDecodeQuery(wire, sizeof(wire)), "host-b", c.user,
                                   c.password),
              c.answered);
  }
}

// Everything until the peer closes, or what came within |ms|.
std::vector<uint8_t> ReceiveAll(int fd, int ms) {
  std::vector<uint8_t> got;
  qvtest::Stopwatch watch;
  while (watch.ElapsedMs() < ms) {
    pollfd entry{fd, POLLIN, 0};
    // Waiting in slices of at most 50 ms brings the loop back to the deadline check while the peer
    // stays silent.
    if (poll(&entry, 1, 50) != 1) continue;
    uint8_t buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    // Zero means the peer has closed. MSG_DONTWAIT keeps recv from blocking past the deadline if
    // the socket has nothing to read after all.
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// Builds the XML body of a probe. The password goes in exactly as given, so the caller chooses
// between plain text and a digest, whereas LanMakeQuery is handed the plain password and the query
// carries its SHA-1.
std::string ProbeBody(const std::string& host, const std::string& user,
                      const std::string& password) {
  LanAdv_Message challenge;
  std::strncpy(challenge.Challenge.PeerName, host.c_str(), 59);
  std::strncpy(challenge.Challenge.UserName, user.c_str(), 59);
  std::strncpy(challenge.Challenge.Password, password.c_str(), 59);
  challenge.Challenge.DeviceID = 5;
  XMLLanAdvMsgTranslator translator;
  void* body = nullptr;
  const int length = translator.Encode(XMLLanAdvMsgTranslator::kLanAdvChallenge, &challenge, &body);
  // A zero or negative length from Encode gives an empty body. The text is copied here because the
  // encoder's buffer belongs to the caller and is freed on the next line.
  std::string text(static_cast<const char*>(body), length > 0 ? length : 0);
  std::free(body);
  return text;
}

// Runs a domain and a listening broker, and plays the probing peer over a loopback connection.
// SetUp leaves the domain logged out, so each test logs in with the account it needs before
// probing.
class LanProbeAnswerTest : public testing::Test {
 protected:
  void SetUp() override {
    QVLanChannelCreator::ResetForTesting();
    options_ = lantest::LanTestOptions();
    options_.identity = Identity("host-b");
    domain_ = std::make_unique<QVLanDomain>(options_);
    domain_->Init();
    broker_.Init();
    broker_.SetTimeouts(2000, 2000);
    // The broker gets a plain pointer to the domain, so the domain is initialised before it is
    // added, and listening starts last.
    broker_.AddDomain(domain_.get());
    broker_.StartListen();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the broker stops listening and lets go of the domain before the
    // domain is destroyed.
    broker_.StopListen();
    broker_.RemoveDomain(domain_.get());
    domain_.reset();
    QVLanChannelCreator::ResetForTesting();
  }
  int Port() { return static_cast<QVLanPeerReception*>(domain_->GetPeerReception())->GetPort(); }
  // Sends one probe message; what comes back before the connection closes.
  std::vector<uint8_t> Probe(const std::string& body) {
    std::vector<uint8_t> message;
    QVPacketHeader::Compose(PT_PROBE, QVPacketHeader::kRequestVersion, body.data(), body.size(),
                            &message);
    const int fd = lantest::ConnectLoopbackFrom("127.0.0.1", Port(), 2000);
    if (fd < 0) return {};
    std::vector<uint8_t> got;
    // The 4000 ms limit is twice the broker's own timeouts, leaving it time to give up and close
    // the connection first.
    if (lantest::SendBytes(fd, message)) got = ReceiveAll(fd, 4000);
    close(fd);
    return got;
  }

  QVLanDomainOptions options_;
  std::unique_ptr<QVLanDomain> domain_;
  QVBroker broker_;
};

TEST_F(LanProbeAnswerTest, AMatchingProbeGetsTheAdvertFieldsAsXml) {
  domain_->Login("user", "1234");
  ASSERT_GT(Port(), 0);
  qvtest::LogCapture logs;
  // The same password is accepted both as lower-case MD5 hex and as plain text.
  for (const std::string& password : {talk_base::MD5Hex(std::string("1234")), std::string("1234")}) {
    const std::vector<uint8_t> got = Probe(ProbeBody("host-a", "user", password));
    QVPacketHeader header;
    const uint8_t* payload = nullptr;
    // Split must account for the whole reply, which shows that one complete message came back with
    // nothing after it.
    ASSERT_EQ(QVPacketHeader::Split(got.data(), got.size(), &header, &payload), got.size());
    EXPECT_EQ(header.Type, PT_PROBE_ANSWER);
    EXPECT_EQ(header.Version, 0);
    LanAdv_Message answer;
    XMLLanAdvMsgTranslator translator;
    ASSERT_TRUE(translator.Decode(XMLLanAdvMsgTranslator::kLanAdvResponse, &answer, payload,
                                  header.Length));
    EXPECT_EQ(WireFields::FieldText(answer.Response.PeerName), "host-b");
    EXPECT_EQ(answer.Response.DeviceID, 5);
    EXPECT_EQ(answer.Response.SupportFeatures, 0x01020304u);
    EXPECT_EQ(answer.Response.Attribute, 1);  // no desktop password set
    EXPECT_EQ(answer.Response.PeerUID[0], 0xA0);
    // The same version, 1 and 3, that the extended binary advert carries at offsets 100 and 101.
    EXPECT_EQ(answer.Response.Version_Major, 1);
    EXPECT_EQ(answer.Response.Version_Minor, 3);
  }
  // The capture spans both probes, so the digest must stay out of the log whichever form the
  // password took.
  EXPECT_FALSE(logs.Contains(talk_base::MD5Hex(std::string("1234"))));
}

TEST_F(LanProbeAnswerTest, OtherProbesAreClosedWithoutAnAnswer) {
  domain_->Login("user", "1234");
  ASSERT_GT(Port(), 0);
  const std::string md5 = talk_base::MD5Hex(std::string("1234"));
  struct Case {
    const char* label;
    std::string body;
  };
  // The upper-case row holds the right digest in capital letters, so the comparison is
  // case-sensitive. The XML row breaks off inside a tag, and the binary row states its length of 5
  // because a zero byte would otherwise end the string early.
  const Case cases[] = {
      {"own name", ProbeBody("host-b", "user", md5)},
      {"wrong password", ProbeBody("host-a", "user", talk_base::MD5Hex(std::string("4321")))},
      {"upper-case digits", ProbeBody("host-a", "user", "81DC9BDB52D04DC20036DBD8313ED055")},
      {"other user", ProbeBody("host-a", "someone", md5)},
      {"no password", ProbeBody("host-a", "user", "")},
      {"not XML", "<QVMsg version=\"2.0\"><LanAdvChallenge"},
      {"binary", std::string("\x01\x02\xff\x00\x7f", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(Probe(c.body).empty());
  }
}

// Probes differ here from discovery queries, where QueryLoginRules expects a blank password to be
// refused.
TEST_F(LanProbeAnswerTest, AnEmptyPasswordIsAnsweredByAProbeWithoutOne) {
  domain_->Login("user", "");
  ASSERT_GT(Port(), 0);
  EXPECT_FALSE(Probe(ProbeBody("host-a", "user", "")).empty());
  // After logging out there is no account left to match, so a probe with a blank user and password
  // gets no answer.
  domain_->Logout();
  EXPECT_TRUE(Probe(ProbeBody("host-a", "", "")).empty());
}

}  // namespace lan_adv_format_test

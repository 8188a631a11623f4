/*
 * Checks Base64 encoding and the three decode modes against fixed vectors, round trips and
 * malformed text. Two tables drive the parameterised tests: one holds pairs that every mode must
 * accept, the other gives the result expected from each mode. The remaining tests cover line
 * breaks inside a text and decoding into a caller's buffer of limited size.
 */
#include "base/Base64.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string_view>

#include <cstring>
#include <string>

#include "support/CaseLabel.h"

namespace talk_base {
namespace {

using Mode = Base64::DecodeMode;

struct EncodeCase {
  std::string bytes;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << qvtest::CaseLabel(c.text); }

class Base64EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Base64EncodeTest, EncodesAndDecodesBackInEveryMode) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(Base64::Encode(c.bytes), c.text);
  // The length includes padding: 4 bytes (\"foob\") give 8 characters.
  EXPECT_EQ(Base64::EncodedLength(c.bytes.size()), std::strlen(c.text));
  for (Mode mode : {Mode::kStrict, Mode::kSkipWhitespace, Mode::kLenient}) {
    // The old content shows that Decode replaces the output instead of appending, which matters
    // most for the empty vector.
    std::string out = "stale";
    EXPECT_TRUE(Base64::Decode(c.text, mode, &out));
    EXPECT_EQ(out, c.bytes);
  }
}

// RFC 4648 section 10, plus binary values and a MAC address record.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64EncodeTest,
    ::testing::Values(EncodeCase{"", ""}, EncodeCase{"f", "Zg=="}, EncodeCase{"fo", "Zm8="},
                      EncodeCase{"foo", "Zm9v"}, EncodeCase{"foob", "Zm9vYg=="},
                      EncodeCase{"fooba", "Zm9vYmE="}, EncodeCase{"foobar", "Zm9vYmFy"},
                      EncodeCase{"\xff\xfe\xfd\xfc", "//79/A=="},
                      EncodeCase{std::string("\x0a\x0b\x0c\x0d\x0e\x0f", 6) + std::string(10, '\0'),
                                 "CgsMDQ4PAAAAAAAAAAAAAA=="}));

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // The lengths are 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by 3, they cycle
  // through no padding, two padding characters and one.
  for (size_t len = 0; len <= bytes.size(); len += 37) {
    std::string part = bytes.substr(0, len);
    std::string out;
    ASSERT_TRUE(Base64::Decode(Base64::Encode(part), Mode::kStrict, &out));
    EXPECT_EQ(out, part);
  }
}

// Expected results per mode; null means the mode rejects the text.
struct DecodeCase {
  // Ends at its first zero byte, so a case cannot hold an embedded NUL.
  const char* text;
  const char* strict;
  const char* whitespace;
  const char* lenient;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << qvtest::CaseLabel(c.text); }

class Base64DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTest, ModesAcceptAndRejectAsDocumented) {
  const DecodeCase& c = GetParam();
  const std::pair<Mode, const char*> expectations[] = {
      {Mode::kStrict, c.strict}, {Mode::kSkipWhitespace, c.whitespace}, {Mode::kLenient, c.lenient}};
  for (const auto& [mode, expected] : expectations) {
    std::string out = "stale";
    bool ok = Base64::Decode(c.text, mode, &out);
    EXPECT_EQ(ok, expected != nullptr) << "mode " << static_cast<int>(mode);
    // A rejected text must leave the output empty, not \"stale\". An accepted text may also decode
    // to nothing, as \"=\" does in lenient mode, so the return value has to be checked separately.
    EXPECT_EQ(out, expected ? expected : "") << "mode " << static_cast<int>(mode);
  }
}

// Skipping whitespace relaxes nothing else: padding and alphabet stay as strict as in strict mode.
// Lenient mode passes over foreign characters, stops at the first padding character and drops bits
// that do not fill a byte. In \"Zm9vY\" the first four characters give \"foo\" and the fifth
// brings only 6 bits, so it is lost. In \"Zh==\" the h is 33, binary 100001; its top two bits
// finish the \"f\" and the other four, 0001, should have been zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTest,
    ::testing::Values(
        DecodeCase{"Zm9v\r\nYmFy", nullptr, "foobar", "foobar"},
        DecodeCase{" Zm9v Yg== ", nullptr, "foob", "foob"},
        DecodeCase{"Zm9vYg", nullptr, nullptr, "foob"},        // padding left off
        DecodeCase{"Zm9vYmE", nullptr, nullptr, "fooba"},
        DecodeCase{"Zm9vY", nullptr, nullptr, "foo"},          // one stray character
        DecodeCase{"Zg=", nullptr, nullptr, "f"},              // short padding
        DecodeCase{"Z===", nullptr, nullptr, ""},              // padding too early
        DecodeCase{"Zg==Zm8=", nullptr, nullptr, "f"},         // data after padding
        DecodeCase{"Zm8=\n", nullptr, "fo", "fo"},
        DecodeCase{"Zm-9v", nullptr, nullptr, "foo"},          // not in the alphabet
        DecodeCase{"Zm9v!", nullptr, nullptr, "foo"},
        DecodeCase{"Zh==", nullptr, nullptr, "f"},             // non-zero unused bits
        DecodeCase{"=", nullptr, nullptr, ""},
        DecodeCase{"====", nullptr, nullptr, ""},
        DecodeCase{"\xc3\xa9Zm9v", nullptr, nullptr, "foo"}));  // non-ASCII bytes

TEST(Base64Test, LenientDecodeRestoresSixteenBytesAcrossLineBreaks) {
  std::string out = Base64::DecodeLenient("ABEiM0RV\nZneImaq7\r\nzN3u /w==");
  // The explicit length is needed because the first byte is zero and would otherwise end the
  // string at once.
  EXPECT_EQ(out, std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
}

TEST(Base64Test, DecodeToBufferNeverWritesPastCapacity) {
  // "CgsM..." decodes to 16 bytes; the buffer takes 6 and guards the rest.
  unsigned char buffer[10];
  std::memset(buffer, 0xAA, sizeof(buffer));
  size_t decoded = 0;
  ASSERT_TRUE(Base64::DecodeToBuffer("CgsMDQ4PAAAAAAAAAAAAAA==", Mode::kLenient, buffer, 6, &decoded));
  // The full decoded size is reported even though only 6 bytes were stored, so a caller detects
  // truncation by comparing this with its capacity.
  EXPECT_EQ(decoded, 16u);
  const unsigned char expected[10] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof(buffer)), 0);

  // A short text fills only what it decodes to.
  std::memset(buffer, 0xAA, sizeof(buffer));
  ASSERT_TRUE(Base64::DecodeToBuffer("Zm8=", Mode::kStrict, buffer, sizeof(buffer), &decoded));
  EXPECT_EQ(decoded, 2u);
  EXPECT_EQ(buffer[0], 'f');
  EXPECT_EQ(buffer[1], 'o');
  EXPECT_EQ(buffer[2], 0xAA);

  // Invalid text writes nothing.
  std::memset(buffer, 0xAA, sizeof(buffer));
  // Strict mode wants the missing padding character. The count must fall back to 0 from the 2 left
  // by the previous call.
  EXPECT_FALSE(Base64::DecodeToBuffer("Zm8", Mode::kStrict, buffer, sizeof(buffer), &decoded));
  EXPECT_EQ(decoded, 0u);
  EXPECT_EQ(buffer[0], 0xAA);

  // Zero capacity with a null buffer is allowed.
  EXPECT_TRUE(Base64::DecodeToBuffer("Zm9v", Mode::kStrict, nullptr, 0, nullptr));
}

}  // namespace
}  // namespace talk_base

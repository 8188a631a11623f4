/*
 * Checks the MD5 and SHA-1 helpers against known answers, together with the hex encoder and
 * decoder. Each case goes two ways, through the direct hex function and through the raw digest
 * passed to HexEncode, so a failure of one pair alone points at the step that differs. Separate
 * tests cover input with zero bytes and malformed hex.
 */
#include "base/MessageDigest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string_view>

#include <string>
#include <vector>

#include "base/Hex.h"
#include "support/CaseLabel.h"

namespace talk_base {
namespace {

// Expected values computed with `printf '<input>' | openssl md5` and `openssl sha1`.
struct DigestCase {
  std::string input;
  const char* md5;
  const char* sha1;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// DigestCase.
void PrintTo(const DigestCase& c, std::ostream* os) {
  *os << qvtest::CaseLabel(c.input) << "_" << c.input.size();
}

class MessageDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(MessageDigestTest, MatchesKnownAnswers) {
  const DigestCase& c = GetParam();
  EXPECT_EQ(MD5Hex(c.input), c.md5);
  EXPECT_EQ(SHA1Hex(c.input), c.sha1);
  EXPECT_EQ(HexEncode(MD5(c.input)), c.md5);
  EXPECT_EQ(HexEncode(SHA1(c.input)), c.sha1);
}

// The last input is 1,000,000 bytes, exactly 15,625 blocks of 64, so its padding needs a block of
// its own.
INSTANTIATE_TEST_SUITE_P(
    Vectors, MessageDigestTest,
    ::testing::Values(
        DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e",
                   "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72",
                   "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{"The quick brown fox jumps over the lazy dog",
                   "9e107d9d372bb6826bd81d3542a419d6",
                   "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        DigestCase{"password", "5f933566e6a228758725650790720349",
                   "5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8"},
        DigestCase{std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
                   "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}));

TEST(MessageDigestBytesTest, BinaryInputWithZerosIsHashedWhole) {
  std::vector<uint8_t> bytes = {'a', 0, 'b'};
  std::string text("a\0b", 3);
  EXPECT_EQ(MD5Hex(bytes), MD5Hex(text));
  EXPECT_NE(MD5Hex(bytes), MD5Hex("a"));  // a C string stops at the zero
  EXPECT_EQ(MD5Hex(nullptr), MD5Hex(""));
}

TEST(HexTest, EncodeAndDecode) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(HexEncode(ByteView(bytes, sizeof(bytes))), "000fa0ff");
  std::string out;
  ASSERT_TRUE(HexDecode("000FA0ff", &out));
  EXPECT_EQ(out, std::string("\x00\x0f\xa0\xff", 4));
  // Three digits do not make whole bytes. The string still holds the four bytes decoded above, so
  // the next check shows that a failure clears it.
  EXPECT_FALSE(HexDecode("abc", &out));
  EXPECT_TRUE(out.empty());
  // The length is even here, so the characters themselves are what is refused.
  EXPECT_FALSE(HexDecode("zz", &out));
}

}  // namespace
}  // namespace talk_base

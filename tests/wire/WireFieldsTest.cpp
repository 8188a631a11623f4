// The fixed-field helpers every codec stores through.
#include "wire/WireFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <string>
#include <string_view>

namespace {

// One row for StoreText: stored is what the field must hold afterwards, and cut is the expected
// return value, true when part of the text was dropped.
struct StoreCase {
  const char* name;
  std::string text;
  bool utf8;
  std::string stored;
  bool cut;
};

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class StoreTextTest : public ::testing::TestWithParam<StoreCase> {};

// A field of 128 bytes: at most 127 of the text, never half a UTF-8 character, then
// zeros to the end.
TEST_P(StoreTextTest, KeepsWholeCharactersAndZeroFillsTheField) {
  // The field width comes from the array itself, so the 128 here is what the 127-byte limits in
  // the rows depend on.
  const StoreCase& c = GetParam();
  char field[128];
  // Filling with 'x' first makes leftover bytes visible: without it, a StoreText that wrote only
  // one terminator could pass by luck.
  std::fill(std::begin(field), std::end(field), 'x');
  EXPECT_EQ(WireFields::StoreText(c.text, field, c.utf8), c.cut);
  EXPECT_EQ(WireFields::FieldText(field), c.stored);
  for (size_t i = c.stored.size(); i < sizeof(field); ++i) ASSERT_EQ(field[i], '\0') << i;
  // Only the UTF-8 rows promise valid text. The byte-wise row ends in a lone 0xC3, the first half
  // of a two-byte character.
  if (c.utf8) {
    EXPECT_TRUE(WireFields::IsXmlText(WireFields::FieldText(field)));
  }
}

// The four-byte row offers 32 * 4 = 128 bytes. Only 31 characters, 124 bytes, fit in 127, so three
// usable bytes stay zero rather than hold part of a character. With utf8 false the cut falls at
// byte 127 exactly: 63 whole pairs make 126 bytes, and the 0xC3 of the next pair is the last one
// kept.
INSTANTIATE_TEST_SUITE_P(
    Fields, StoreTextTest,
    ::testing::Values(
        StoreCase{"Short", "host-1", true, "host-1", false},
        StoreCase{"Empty", "", true, "", false},
        StoreCase{"ExactlyFits", std::string(127, 'a'), true, std::string(127, 'a'), false},
        StoreCase{"AsciiCut", std::string(128, 'a'), true, std::string(127, 'a'), true},
        // 64 two-byte characters: byte 127 would split the last whole one.
        StoreCase{"TwoByteCut", Repeat("\xc3\xa9", 64), true, Repeat("\xc3\xa9", 63), true},
        // 43 three-byte characters (129 bytes): 42 of them fit in 127.
        StoreCase{"ThreeByteCut", Repeat("\xe4\xb8\xad", 43), true, Repeat("\xe4\xb8\xad", 42),
                  true},
        StoreCase{"FourByteCut", Repeat("\xf0\x9f\x98\x80", 32), true,
                  Repeat("\xf0\x9f\x98\x80", 31), true},
        StoreCase{"BytesCutWhereTheyFall", Repeat("\xc3\xa9", 64), false,
                  Repeat("\xc3\xa9", 63) + "\xc3", true}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

struct FieldTextCase {
  const char* name;
  std::string field;  // every byte of the field, its width included
  std::string text;
};

class FieldTextTest : public ::testing::TestWithParam<FieldTextCase> {};

// The field is the whole of its allocation, so a read past its width is caught.
TEST_P(FieldTextTest, ReadsUpToTheFirstZeroAndNeverPastTheWidth) {
  const FieldTextCase& c = GetParam();
  auto field = std::make_unique<char[]>(c.field.size());
  std::memcpy(field.get(), c.field.data(), c.field.size());
  const std::string_view text = WireFields::FieldText(field.get(), c.field.size());
  EXPECT_EQ(text, c.text);
  // A view into the field, not a copy.
  if (!text.empty()) {
    // Skipped for empty results, where the test leaves open which pointer the view carries.
    EXPECT_EQ(text.data(), field.get());
  }
}

// Fields with embedded zeros pass their length explicitly, since the plain const char* constructor
// would stop at the first zero and shorten the field under test.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldTextTest,
    ::testing::Values(FieldTextCase{"Empty", std::string(8, '\0'), ""},
                      FieldTextCase{"Short", std::string("abc\0\0\0\0\0", 8), "abc"},
                      FieldTextCase{"StopsAtTheFirstZero", std::string("ab\0cd\0ef", 8), "ab"},
                      FieldTextCase{"TerminatedInTheLastByte", std::string("abcdefg\0", 8),
                                    "abcdefg"},
                      FieldTextCase{"UnterminatedIsTheWholeWidth", "abcdefgh", "abcdefgh"},
                      FieldTextCase{"OneByteUnterminated", "z", "z"},
                      FieldTextCase{"ZeroWidth", "", ""}),
    [](const ::testing::TestParamInfo<FieldTextCase>& info) {
      return std::string(info.param.name);
    });

TEST(WireFieldsTest, FieldTextOfAnArrayTakesItsWholeWidth) {
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  // No terminator anywhere, so the array's own size must stop the read after 'd'.
  EXPECT_EQ(WireFields::FieldText(unterminated), "abcd");
  const char terminated[4] = {'a', 'b', '\0', 'd'};
  EXPECT_EQ(WireFields::FieldText(terminated), "ab");
  // A null field yields empty text even when the stated width is not zero.
  EXPECT_EQ(WireFields::FieldText(nullptr, 4), "");
}

// Clamping matters because a plain cast to 16 bits would turn 65536 into 0 and -1 into 65535. Here
// values above the range stick at 65535 and negative ones become 0.
TEST(WireFieldsTest, Clamp16KeepsSizesWithinTheField) {
  const std::pair<int, uint16_t> cases[] = {
      {0, 0}, {1920, 1920}, {65535, 65535}, {65536, 65535}, {INT_MAX, 65535}, {-1, 0},
      {INT_MIN, 0}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(WireFields::Clamp16(value), expected) << value;
  }
}

}  // namespace

// The fixed-field helpers every codec stores through.
#include "wire/WireFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>
#include <string>

namespace {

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
  const StoreCase& c = GetParam();
  char field[128];
  std::fill(std::begin(field), std::end(field), 'x');
  EXPECT_EQ(WireFields::StoreText(c.text, field, c.utf8), c.cut);
  EXPECT_EQ(WireFields::FieldText(field), c.stored);
  for (size_t i = c.stored.size(); i < sizeof(field); ++i) ASSERT_EQ(field[i], '\0') << i;
  if (c.utf8) {
    EXPECT_TRUE(WireFields::IsXmlText(WireFields::FieldText(field)));
  }
}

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

TEST(WireFieldsTest, Clamp16KeepsSizesWithinTheField) {
  const std::pair<int, uint16_t> cases[] = {
      {0, 0}, {1920, 1920}, {65535, 65535}, {65536, 65535}, {INT_MAX, 65535}, {-1, 0},
      {INT_MIN, 0}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(WireFields::Clamp16(value), expected) << value;
  }
}

}  // namespace

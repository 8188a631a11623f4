/*
 * Checks QVObj, a value that holds one of several kinds: nil, integers, floating point, bool,
 * text, pointer or a Map of further QVObj. Two tables drive the conversion tests, one for the
 * strict numeric accessors and one for the parsing accessors that also read text. The remaining
 * cases fix the rules other code builds on: deep copies, equality by value bytes, one-sided map
 * equality, key-by-key merging and nil after a move. Several of these differ from what built-in
 * types do, so the expected values are worth reading closely.
 */
#include "core/QVObj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Has to stand above the table, which reads it during initialization; within one file, globals are
// initialized in order of definition.
const double kNaN = std::nan("");

// One row: a source value and what each numeric accessor gives, or that all throw.
struct ConversionCase {
  // Becomes part of the test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* label;
  QVObj source;
  // When true, the expected values after it are not looked at and the rows just fill them with
  // zeros.
  bool throws;
  int32_t to_int32;
  uint32_t to_uint32;
  int64_t to_int64;
  float to_float;
  bool to_bool;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.label; }

// NaN never equals itself, so a plain comparison would fail the NaN rows. Zeros of either sign
// count as equal here, so the sign of -0.0f is not checked.
bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// A global, so its address is valid while the table is being initialized.
int dummy_target;
Map SampleMap() { return Map{{"a", 1}}; }

// Integers are narrowed by keeping the low 32 bits: 0x100000001 gives 1. Floating values drop the
// fraction and saturate: 3e9 gives the largest int32. Their ToUInt32 column matches saturating to
// int64 first and then keeping the low 32 bits, so -3.9 gives 0xFFFFFFFD, 1e300 gives 0xFFFFFFFF
// and -1e300 gives 0. ToBool looks at the whole value: the 64-bit number with only its top bit set
// is true although its low half is 0. NaN is 0 as an integer but true as a bool.
const ConversionCase kConversions[] = {
    {"S32_negative", QVObj(int32_t{-5}), false, -5, 0xFFFFFFFBu, -5, -5.0f, true},
    {"S32_zero", QVObj(int32_t{0}), false, 0, 0, 0, 0.0f, false},
    {"U32_max", QVObj(uint32_t{0xFFFFFFFF}), false, -1, 0xFFFFFFFFu, 4294967295LL, 4294967296.0f, true},
    {"S64_low_bits", QVObj(int64_t{0x100000001}), false, 1, 1, 0x100000001, 4294967296.0f, true},
    {"S64_minus_one", QVObj(int64_t{-1}), false, -1, 0xFFFFFFFFu, -1, -1.0f, true},
    {"U64_top_bit", QVObj(uint64_t{0x8000000000000000}), false, 0, 0, kI64Min, 9.223372e18f, true},
    {"U64_zero", QVObj(uint64_t{0}), false, 0, 0, 0, 0.0f, false},
    {"F32_positive", QVObj(3.9f), false, 3, 3, 3, 3.9f, true},
    {"F64_negative", QVObj(-3.9), false, -3, 0xFFFFFFFDu, -3, -3.9f, true},
    {"F64_minus_one", QVObj(-1.0), false, -1, 0xFFFFFFFFu, -1, -1.0f, true},
    // Between 2^31 and 2^32: ToUInt32 keeps the value, ToInt32 saturates.
    {"F64_above_int32", QVObj(3e9), false, kI32Max, 3000000000u, 3000000000LL, 3e9f, true},
    {"F64_huge", QVObj(1e300), false, kI32Max, 0xFFFFFFFFu, kI64Max, kInf, true},
    {"F64_huge_negative", QVObj(-1e300), false, kI32Min, 0, kI64Min, -kInf, true},
    {"F64_nan", QVObj(kNaN), false, 0, 0, 0, static_cast<float>(kNaN), true},
    {"F32_nan", QVObj(std::nanf("")), false, 0, 0, 0, std::nanf(""), true},
    {"F64_negative_zero", QVObj(-0.0), false, 0, 0, 0, -0.0f, false},
    {"BLN_true", QVObj(true), false, 1, 1, 1, 1.0f, true},
    {"BLN_false", QVObj(false), false, 0, 0, 0, 0.0f, false},
    {"NIL", QVObj(), true, 0, 0, 0, 0, false},
    {"STR", QVObj("12"), true, 0, 0, 0, 0, false},
    {"PTR", QVObj(static_cast<void*>(&dummy_target)), true, 0, 0, 0, 0, false},
    {"MAP", QVObj(SampleMap()), true, 0, 0, 0, 0, false},
};

class QVObjConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(QVObjConversionTest, NumericAccessors) {
  const ConversionCase& c = GetParam();
  const QVObj& v = c.source;
  if (c.throws) {
    EXPECT_THROW(v.ToInt32(), NumBaseException);
    EXPECT_THROW(v.ToUInt32(), NumBaseException);
    EXPECT_THROW(v.ToInt64(), NumBaseException);
    EXPECT_THROW(v.ToFloat(), NumBaseException);
    EXPECT_THROW(v.ToDouble(), NumBaseException);
    EXPECT_THROW(v.ToBool(), NumBaseException);
    return;
  }
  EXPECT_EQ(v.ToInt32(), c.to_int32);
  EXPECT_EQ(v.ToUInt32(), c.to_uint32);
  EXPECT_EQ(v.ToInt64(), c.to_int64);
  // The predicate form prints both floats when the check fails.
  EXPECT_PRED2(SameFloat, v.ToFloat(), c.to_float);
  EXPECT_EQ(v.ToBool(), c.to_bool);
  // ParseUInt32 and ParseBool agree with the plain accessors on non-text kinds.
  EXPECT_EQ(v.ParseUInt32(), c.to_uint32);
  EXPECT_EQ(v.ParseBool(), c.to_bool);
}

// Names each case by its label instead of its index, so a failure points to its row.
INSTANTIATE_TEST_SUITE_P(Table, QVObjConversionTest, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.label); });

struct TextCase {
  const char* text;
  uint32_t as_uint32;
  bool as_bool;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class QVObjTextParseTest : public ::testing::TestWithParam<TextCase> {};

// Leading blanks and a sign are accepted, and reading stops at the first character that is not a
// digit, so "42abc" gives 42 and "abc" gives 0. ParseBool also knows the word: "TRUE" is true
// though it reads as 0, while "true " with a trailing blank is not, so the word must be the entire
// text.
TEST_P(QVObjTextParseTest, ReadsTextLikeAtol) {
  const TextCase& c = GetParam();
  QVObj v(c.text);
  EXPECT_EQ(v.ParseUInt32(), c.as_uint32) << '"' << c.text << '"';
  EXPECT_EQ(v.ParseBool(), c.as_bool) << '"' << c.text << '"';
}

// The large numbers assume a 64-bit long. 4294967297 is 2^32 + 1, which leaves 1 in the low 32
// bits. The large negative text saturates at the smallest long, whose low 32 bits are 0, yet
// ParseBool gives true because it tests the full number.
INSTANTIATE_TEST_SUITE_P(
    Table, QVObjTextParseTest,
    ::testing::Values(TextCase{"42abc", 42, true}, TextCase{"-1", 0xFFFFFFFFu, true},
                      TextCase{"12 word", 12, true}, TextCase{" \t+7", 7, true},
                      TextCase{"abc", 0, false}, TextCase{"", 0, false}, TextCase{"0", 0, false},
                      TextCase{"2", 2, true}, TextCase{"TRUE", 0, true},
                      TextCase{"False", 0, false}, TextCase{"true ", 0, false},
                      // Overflow saturates as strtol does; the low 32 bits remain.
                      TextCase{"99999999999999999999", 0xFFFFFFFFu, true},
                      TextCase{"-99999999999999999999", 0, true},
                      TextCase{"4294967297", 1, true}));

// Parsing widens the accepted kinds by text only; nil, pointers and maps still throw, and an empty
// map is no exception.
TEST(QVObjTest, ParseThrowsForNilPointerAndMap) {
  int target = 0;
  for (const QVObj& v : {QVObj(), QVObj(static_cast<void*>(&target)), QVObj(Map{})}) {
    EXPECT_THROW(v.ParseUInt32(), NumBaseException);
    EXPECT_THROW(v.ParseBool(), NumBaseException);
  }
}

TEST(QVObjTest, KindSpecificAccessorsThrowForOtherKinds) {
  int target = 0;
  QVObj number(int32_t{7});
  EXPECT_THROW(number.ToCString(), NumBaseException);
  EXPECT_THROW(number.ToPointer(), NumBaseException);
  EXPECT_THROW(number.ToMap(), NumBaseException);
  // Even text that looks like a number is refused here; only the Parse accessors read text.
  EXPECT_THROW(QVObj("7").ToInt32(), NumBaseException);
  EXPECT_THROW(QVObj(static_cast<void*>(&target)).ToCString(), NumBaseException);
  EXPECT_EQ(QVObj(static_cast<void*>(&target)).ToPointer(), &target);
  EXPECT_STREQ(QVObj(std::string("abc")).ToCString(), "abc");
  // A null C string becomes empty text and does not turn into nil.
  EXPECT_STREQ(QVObj(static_cast<const char*>(nullptr)).ToCString(), "");
}

// GetLength describes the value slot and not the content: a one-character text and an empty map
// both report 8. The integer test below compares against a range of enumerators, so it relies on
// the integer kinds standing together between OT_S32 and OT_U64.
TEST(QVObjTest, KindsAndLengths) {
  struct Row {
    QVObj value;
    QVObjType type;
    size_t length;
  };
  int target = 0;
  const Row rows[] = {
      {QVObj(), OT_NIL, 8},
      {QVObj(int32_t{1}), OT_S32, 4},
      {QVObj(uint32_t{1}), OT_U32, 4},
      {QVObj(int64_t{1}), OT_S64, 8},
      {QVObj(uint64_t{1}), OT_U64, 8},
      {QVObj(1.0f), OT_F32, 4},
      {QVObj(1.0), OT_F64, 8},
      {QVObj("x"), OT_STR, 8},
      {QVObj(static_cast<void*>(&target)), OT_PTR, 8},
      {QVObj(true), OT_BLN, 1},
      {QVObj(Map{}), OT_MAP, 8},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.value.GetType(), row.type);
    EXPECT_EQ(row.value.GetLength(), row.length) << "kind " << row.type;
    // The kind tests agree with what the numeric accessors take.
    const bool integer = row.type >= OT_S32 && row.type <= OT_U64;
    const bool floating = row.type == OT_F32 || row.type == OT_F64;
    EXPECT_EQ(row.value.IsInteger(), integer) << "kind " << row.type;
    EXPECT_EQ(row.value.IsFloating(), floating) << "kind " << row.type;
    EXPECT_EQ(row.value.IsNumeric(), integer || floating || row.type == OT_BLN);
    // Ties IsNumeric to real behavior: it must be true for exactly those kinds that ToInt64
    // accepts, so a new kind needs both updated together.
    bool accessorThrows = false;
    try {
      (void)row.value.ToInt64();
    } catch (const NumBaseException&) {
      accessorThrows = true;
    }
    EXPECT_EQ(row.value.IsNumeric(), !accessorThrows) << "kind " << row.type;
  }
}

TEST(QVObjTest, AssignedS32HasLength4AndEqualsFreshValue) {
  // Starts as a map, with length 8, so a length or bytes left over from the old kind would show up
  // in the checks after the assignment.
  QVObj v(Map{{"x", "text"}});
  v = QVObj(int32_t{12});
  EXPECT_EQ(v.GetType(), OT_S32);
  EXPECT_EQ(v.GetLength(), 4u);
  EXPECT_TRUE(v == QVObj(int32_t{12}));
  EXPECT_FALSE(v == QVObj(uint32_t{12}));  // kinds differ
  QVObj nil;
  nil = QVObj(int32_t{-3});
  EXPECT_EQ(nil, QVObj(int32_t{-3}));
}

TEST(QVObjTest, ToStringCases) {
  int target = 0;
  // An invented address that is only printed and never dereferenced. It is wider than 32 bits on
  // purpose: the text holds just the low half, 0x34567890, in decimal, so different pointers can
  // print alike.
  void* pointer = reinterpret_cast<void*>(uintptr_t{0x1234567890});
  EXPECT_EQ(QVObj().ToString(), "(nil)");
  EXPECT_EQ(QVObj(int32_t{-7}).ToString(), "-7");
  EXPECT_EQ(QVObj(uint32_t{4294967295u}).ToString(), "4294967295");
  EXPECT_EQ(QVObj(int64_t{-9000000000}).ToString(), "-9000000000");
  EXPECT_EQ(QVObj(uint64_t{18446744073709551615u}).ToString(), "18446744073709551615");
  EXPECT_EQ(QVObj(0.5f).ToString(), "0.5");
  EXPECT_EQ(QVObj(0.1f).ToString(), "0.1");  // widened to double, six digits
  // Six significant digits are kept, so 1234567 loses its last one. ToString is not a way to store
  // a double and read it back exactly.
  EXPECT_EQ(QVObj(1234567.0).ToString(), "1.23457e+06");
  EXPECT_EQ(QVObj(100.0).ToString(), "100");
  EXPECT_EQ(QVObj("a b  c").ToString(), "a b  c");
  EXPECT_EQ(QVObj(pointer).ToString(), std::to_string(0x34567890u));
  EXPECT_NE(QVObj(static_cast<void*>(&target)).ToString(), "");
  EXPECT_EQ(QVObj(true).ToString(), "true");
  EXPECT_EQ(QVObj(false).ToString(), "false");
  // A map gives empty text whatever it holds, so the text cannot tell a map from an empty string.
  EXPECT_EQ(QVObj(Map{{"a", 1}}).ToString(), "");
}

TEST(QVObjTest, CopiesAreDeepAndIndependent) {
  Map inner{{"name", "inner text"}, {"n", 3}};
  auto source = std::make_unique<QVObj>(Map{{"text", "hello"}, {"nested", QVObj(inner)}});
  QVObj copy(*source);
  QVObj assigned;
  assigned = *source;

  // Compares addresses, not characters: equal text in different buffers shows that the copy has
  // storage of its own.
  EXPECT_NE(copy.ToMap()["text"].ToCString(), source->ToMap()["text"].ToCString());
  EXPECT_NE(&copy.ToMap()["nested"].ToMap(), &source->ToMap()["nested"].ToMap());

  // Changing the source's nested map does not reach the copies.
  source->ToMap()["nested"].ToMap()["name"] = "changed";
  // Destroying the source first means that a copy sharing its storage would now read freed memory.
  source.reset();
  // Covers the copy constructor and copy assignment alike.
  for (QVObj* v : {&copy, &assigned}) {
    EXPECT_STREQ(v->ToMap()["text"].ToCString(), "hello");
    EXPECT_STREQ(v->ToMap()["nested"].ToMap()["name"].ToCString(), "inner text");
    EXPECT_EQ(v->ToMap()["nested"].ToMap()["n"].ToInt32(), 3);
  }
}

TEST(QVObjTest, AssigningAnEntryOfItsOwnMapIsSafe) {
  QVObj v(Map{{"child", QVObj(Map{{"leaf", "kept"}})}});
  // The right side lives inside the map that the assignment discards, so its content must be taken
  // over before the old map is released. The move two lines down has the same hazard.
  v = v.ToMap()["child"];
  EXPECT_STREQ(v.ToMap()["leaf"].ToCString(), "kept");
  QVObj w(Map{{"s", "text"}});
  w = std::move(w.ToMap()["s"]);
  EXPECT_STREQ(w.ToCString(), "text");
  QVObj& alias = w;
  w = alias;  // self-assignment keeps the value
  EXPECT_STREQ(w.ToCString(), "text");
}

// Comparing bytes departs from floating-point rules in two ways: a NaN equals the same NaN, and
// 0.0 differs from -0.0. The kind counts too, so an int32 0 is not nil.
TEST(QVObjTest, ScalarEqualityComparesValueBytes) {
  EXPECT_EQ(QVObj("abc"), QVObj(std::string("abc")));
  EXPECT_NE(QVObj("abc"), QVObj("abd"));
  EXPECT_EQ(QVObj(), QVObj::Nil);
  EXPECT_NE(QVObj(int32_t{0}), QVObj::Nil);
  EXPECT_EQ(QVObj(true), QVObj(true));
  EXPECT_NE(QVObj(true), QVObj(false));
  EXPECT_EQ(QVObj(kNaN), QVObj(kNaN));  // the same bits
  EXPECT_NE(QVObj(0.0), QVObj(-0.0));
}

// Equality walks the right map and looks up each name in the left. With wide on the left only "a"
// is compared, giving true; with narrow on the left, "b" is looked up, inserted as nil and found
// unequal to 2. Comparing can therefore add entries to the left operand, and swapping the operands
// can change the result.
TEST(QVObjTest, MapEqualityIsOneSidedAndInsertsNil) {
  QVObj wide(Map{{"a", 1}, {"b", 2}});
  QVObj narrow(Map{{"a", 1}});
  EXPECT_TRUE(wide == narrow);
  EXPECT_FALSE(narrow == wide);
  // The comparison looked "b" up in the left map with the index operator.
  ASSERT_EQ(narrow.ToMap().count("b"), 1u);
  EXPECT_EQ(narrow.ToMap()["b"], QVObj::Nil);

  // A missing name equals a nil right-hand entry.
  QVObj left(Map{{"a", 1}});
  QVObj right(Map{{"a", 1}, {"z", QVObj()}});
  EXPECT_TRUE(left == right);
  // The comparison added "z" to the left map, which grew from 1 entry to 2 even though the result
  // was true.
  EXPECT_EQ(left.ToMap().size(), 2u);

  QVObj nested_left(Map{{"m", QVObj(Map{{"x", 1}})}});
  QVObj nested_right(Map{{"m", QVObj(Map{{"x", 2}})}});
  EXPECT_NE(nested_left, nested_right);
}

// Where both sides hold a map under the same name, the merge goes into it; other entries are
// replaced or added. Here "a" keeps x = 1 and takes y = 3, and "b" is new.
TEST(QVObjTest, MergeOverlaysMapsKeyByKey) {
  QVObj target(Map{{"a", QVObj(Map{{"x", 1}, {"y", 2}})}});
  QVObj overlay(Map{{"a", QVObj(Map{{"y", 3}})}, {"b", 4}});
  target.Merge(overlay);

  const Map& result = target.ToMap();
  ASSERT_EQ(result.size(), 2u);
  const Map& a = result.at("a").ToMap();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.at("x").ToInt32(), 1);
  EXPECT_EQ(a.at("y").ToInt32(), 3);
  EXPECT_EQ(result.at("b").ToInt32(), 4);

  // The merged entries are copies.
  overlay.ToMap()["b"] = 5;
  EXPECT_EQ(target.ToMap()["b"].ToInt32(), 4);
}

TEST(QVObjTest, MergeWithANonMapCopies) {
  QVObj number(int32_t{1});
  // With a map on only one side there is nothing to overlay, so the target becomes a copy of the
  // argument, first a map and then text.
  number.Merge(QVObj(Map{{"k", "v"}}));
  EXPECT_STREQ(number.ToMap()["k"].ToCString(), "v");
  number.Merge(QVObj("text"));
  EXPECT_STREQ(number.ToCString(), "text");
  QVObj self(Map{{"a", QVObj(Map{{"b", 1}})}});
  // Source and target are the same object, so the merge must not lose entries while it reads and
  // writes one map.
  self.Merge(self);
  EXPECT_EQ(self.ToMap()["a"].ToMap()["b"].ToInt32(), 1);
}

// Names sort by unsigned byte value: "B" is 0x42, "a" 0x61, "b" 0x62, and the two-byte name starts
// with 0xC3 and comes last. Code that walks a Map sees capitals before small letters.
TEST(QVObjTest, MapOrdersNamesBytewise) {
  Map m{{"b", 1}, {"B", 2}, {"a", 3}, {"\xC3\xA9", 4}};
  std::vector<std::string> names;
  for (const auto& entry : m) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
  EXPECT_EQ(m["missing"], QVObj::Nil);
  // Reading "missing" with the index operator added it, so the 4 entries became 5.
  EXPECT_EQ(m.size(), 5u);
}

// The standard library usually promises only some valid state after a move; here the source is
// nil, and callers may test for that.
TEST(QVObjTest, MoveLeavesSourceNil) {
  QVObj source(Map{{"k", 1}});
  QVObj moved(std::move(source));
  EXPECT_EQ(source.GetType(), OT_NIL);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.ToMap()["k"].ToInt32(), 1);
}

}  // namespace

namespace {

// 0.1 would come back as roughly 0.1000000015 if it passed through a float on the way. 1.5 is
// exact as a float, and 2^53 is exact as a double, so the widened values can be compared with
// plain equality.
TEST(QVObjDoubleTest, DoublesKeepEveryBitAndOtherKindsWiden) {
  EXPECT_EQ(QVObj(0.1).ToDouble(), 0.1);
  EXPECT_EQ(QVObj(1e300).ToDouble(), 1e300);
  EXPECT_EQ(QVObj(1.5f).ToDouble(), 1.5);
  EXPECT_EQ(QVObj(int32_t(-7)).ToDouble(), -7.0);
  EXPECT_EQ(QVObj(uint64_t(1) << 53).ToDouble(), 9007199254740992.0);
  EXPECT_EQ(QVObj(true).ToDouble(), 1.0);
}

}  // namespace

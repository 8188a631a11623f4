// The facade's value rules both ways, as one table; the depth bound on maps from
// peers; the integer reading of answers; the redaction of passwords in log text.
#include "app/QVObjConversion.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QVariantList>

#include <cstdint>
#include <string>

#include "app/NotificationInfo.h"

namespace conversion_test {

// Used for its address alone. It has static storage, so the pointers kept in the parameter tables
// below stay valid for the whole run.
int g_pointee = 0;

// One row of the facade-to-core table. The label becomes part of the test's name, so it must be
// unique within the table and hold letters, digits and underscores only.
struct ToCoreCase {
  const char* label;
  QVariant facade;
  QVObjType kind;
  QVObj expected;
};

class FacadeToCoreTest : public ::testing::TestWithParam<ToCoreCase> {};

TEST_P(FacadeToCoreTest, EachFacadeValueBecomesItsKind) {
  const QVObj value = QVObjFromNSObject(GetParam().facade);
  EXPECT_EQ(value.GetType(), GetParam().kind);
  // For nil rows the kind is the whole result; their expected member is a filler and is not
  // compared.
  if (GetParam().kind != OT_NIL) {
    EXPECT_TRUE(value == GetParam().expected);
  }
}

// The 64-bit rows use values that need the upper half: -1 shifted left by 40 has 32 zero low bits,
// so a conversion through 32 bits would give 0 and fail. The rows from short to map show that
// types outside the supported set become nil instead of being widened or turned into text; even
// short and char, which are integers, are not promoted to int.
INSTANTIATE_TEST_SUITE_P(
    Table, FacadeToCoreTest,
    ::testing::Values(
        ToCoreCase{"null", QVariant(), OT_NIL, QVObj()},
        ToCoreCase{"int", QVariant(int(-5)), OT_S32, QVObj(int32_t(-5))},
        ToCoreCase{"uint", QVariant(uint(5)), OT_U32, QVObj(uint32_t(5))},
        ToCoreCase{"qlonglong", QVariant(qlonglong(-1) << 40), OT_S64, QVObj(int64_t(-1) << 40)},
        ToCoreCase{"long", QVariant::fromValue(long(7)), OT_S64, QVObj(int64_t(7))},
        ToCoreCase{"qulonglong", QVariant(qulonglong(1) << 63), OT_U64,
                   QVObj(uint64_t(1) << 63)},
        ToCoreCase{"ulong", QVariant::fromValue(static_cast<unsigned long>(9)), OT_U64,
                   QVObj(uint64_t(9))},
        ToCoreCase{"float", QVariant(1.5f), OT_F32, QVObj(1.5f)},
        ToCoreCase{"double", QVariant(0.1), OT_F64, QVObj(0.1)},
        ToCoreCase{"bool", QVariant(true), OT_BLN, QVObj(true)},
        ToCoreCase{"string", QVariant(QString::fromUtf8("\xc3\xbc")), OT_STR,
                   QVObj(std::string("\xc3\xbc"))},
        ToCoreCase{"pointer", QVariant::fromValue(NotificationInfo(&g_pointee)), OT_PTR,
                   QVObj(static_cast<void*>(&g_pointee))},
        ToCoreCase{"short", QVariant::fromValue(short(5)), OT_NIL, QVObj()},
        ToCoreCase{"ushort", QVariant::fromValue(static_cast<unsigned short>(5)), OT_NIL,
                   QVObj()},
        ToCoreCase{"char", QVariant::fromValue(char('a')), OT_NIL, QVObj()},
        ToCoreCase{"uchar", QVariant::fromValue(static_cast<unsigned char>(1)), OT_NIL, QVObj()},
        ToCoreCase{"list", QVariant(QVariantList{1, 2}), OT_NIL, QVObj()},
        ToCoreCase{"bytes", QVariant(QByteArray("ab")), OT_NIL, QVObj()},
        ToCoreCase{"map", QVariant(QVariantMap{{"a", 1}}), OT_NIL, QVObj()}),
    [](const auto& info) { return std::string(info.param.label); });

// One row of the opposite direction. The variant in expected fixes the exact Qt type as well as
// the value, so it must be built with the type the conversion is to produce.
struct ToFacadeCase {
  const char* label;
  QVObj core;
  QVariant expected;
};

class CoreToFacadeTest : public ::testing::TestWithParam<ToFacadeCase> {};

TEST_P(CoreToFacadeTest, EachKindBecomesItsFacadeValue) {
  const QVariant value = NSObjectFromQVObj(GetParam().core);
  // The type is compared separately because QVariant's equality converts between numeric types: an
  // int 5 equals a qlonglong 5, so the value check alone would miss a wrong width.
  EXPECT_EQ(value.metaType(), GetParam().expected.metaType()) << value.typeName();
  EXPECT_EQ(value, GetParam().expected);
}

// Both 32-bit kinds widen to 64 bits and keep their sign rule: int32 -1 becomes qlonglong -1,
// while uint32 0xFFFFFFFF becomes 4294967295 and not -1. Float stays float and is not widened to
// double.
INSTANTIATE_TEST_SUITE_P(
    Table, CoreToFacadeTest,
    ::testing::Values(
        ToFacadeCase{"nil", QVObj(), QVariant()},
        ToFacadeCase{"int32_minus_one", QVObj(int32_t(-1)), QVariant(qlonglong(-1))},
        ToFacadeCase{"uint32", QVObj(uint32_t(0xFFFFFFFFu)), QVariant(qulonglong(0xFFFFFFFFu))},
        ToFacadeCase{"int64", QVObj(int64_t(-3) << 40), QVariant(qlonglong(-3) << 40)},
        ToFacadeCase{"uint64", QVObj(uint64_t(0xFFFFFFFFFFFFFFFFull)),
                     QVariant(qulonglong(0xFFFFFFFFFFFFFFFFull))},
        ToFacadeCase{"float", QVObj(2.5f), QVariant(2.5f)},
        ToFacadeCase{"double", QVObj(0.1), QVariant(0.1)},
        ToFacadeCase{"string", QVObj("\xc3\xbc"), QVariant(QString(QChar(0xFC)))},
        ToFacadeCase{"bool", QVObj(false), QVariant(false)},
        ToFacadeCase{"pointer", QVObj(static_cast<void*>(&g_pointee)),
                     QVariant::fromValue(NotificationInfo(&g_pointee))}),
    [](const auto& info) { return std::string(info.param.label); });

// One QChar, U+00FC, must become the two bytes C3 BC. Building the input from the code point and
// not from a literal keeps the test independent of how the source text is decoded.
TEST(ConversionTest, UmlautCrossesAsItsUtf8Bytes) {
  const QVObj core = QVObjFromNSObject(QVariant(QString(QChar(0xFC))));
  ASSERT_EQ(core.GetType(), OT_STR);
  EXPECT_EQ(std::string(core.ToCString()), std::string("\xc3\xbc"));
}

TEST(ConversionTest, APointerGoesToItsBoxAndBackToKindEight) {
  const QVariant box = NSObjectFromQVObj(QVObj(static_cast<void*>(&g_pointee)));
  // Checked before the value is taken out, since value() on a variant of another type yields a
  // default-constructed object instead of an error.
  ASSERT_EQ(box.metaType(), QMetaType::fromType<NotificationInfo>());
  EXPECT_EQ(box.value<NotificationInfo>().Data(), &g_pointee);
  const QVObj back = QVObjFromNSObject(box);
  EXPECT_EQ(back.GetType(), OT_PTR);
  EXPECT_EQ(back.ToPointer(), &g_pointee);
}

// The trip there and back is not the identity. "a" starts as uint32 5, leaves as qulonglong 5 and
// returns as OT_U64, so code that compares kinds after a round trip must expect the wider one.
TEST(ConversionTest, MapsGoBothWaysWithThirtyTwoBitNumbersWidened) {
  Map inner;
  inner["n"] = QVObj(int32_t(-1));
  Map map;
  map["a"] = QVObj(uint32_t(5));
  map["m"] = QVObj(inner);
  map["s"] = QVObj("x");
  const QVariantMap dictionary = NSDictionaryFromQVObjMap(map);
  EXPECT_EQ(dictionary.value("a"), QVariant(qulonglong(5)));
  EXPECT_EQ(dictionary.value("m").toMap().value("n"), QVariant(qlonglong(-1)));
  // Back: the nested dictionary is nil (the facade sends no maps), the rest 64-bit.
  const Map back = QVObjMapFromNSDictionary(dictionary);
  EXPECT_EQ(back.at("a").GetType(), OT_U64);
  EXPECT_EQ(back.at("m").GetType(), OT_NIL);
  EXPECT_EQ(std::string(back.at("s").ToCString()), "x");
  // An existing entry is replaced.
  Map target;
  // The stale entry has another kind than the new value, so a leftover would be noticed. The 7 is
  // a plain int that never went through the core side, which is why it arrives as OT_S32 and not
  // as a 64-bit kind.
  target["a"] = QVObj("old");
  QVObjMapFromNSDictionary(QVariantMap{{"a", 7}}, target);
  EXPECT_EQ(target.at("a").GetType(), OT_S32);
}

// A map nested |levels| below the top map.
Map NestedMap(int levels) {
  // Builds from the innermost map outwards, wrapping the result so far under "next" in each pass.
  // With levels 2 the result is next, then next, then leaf; with 0 it is the leaf map itself.
  Map leaf;
  leaf["leaf"] = QVObj(int32_t(1));
  for (int i = 0; i < levels; ++i) {
    Map outer;
    outer["next"] = QVObj(leaf);
    leaf = outer;
  }
  return leaf;
}

// How many maps below the top one survive the conversion.
int LevelsKept(const QVariantMap& top) {
  // Follows "next" downwards and counts the maps it enters. A cut shows as a "next" key that is
  // still present but holds an invalid variant, so the loop ends there without counting it; at the
  // true bottom the key itself is missing.
  int levels = 0;
  QVariantMap at = top;
  while (at.contains("next")) {
    const QVariant next = at.value("next");
    if (!next.isValid()) break;
    ++levels;
    at = next.toMap();
  }
  return levels;
}

TEST(ConversionTest, PeerMapsDeeperThanThirtyTwoLevelsBecomeNull) {
  // The pair of checks pins the bound from both sides: a nesting of exactly the limit survives
  // whole, and one level more loses just its innermost map.
  EXPECT_EQ(LevelsKept(NSDictionaryFromQVObjMap(NestedMap(kMaxFacadeMapDepth))),
            kMaxFacadeMapDepth);
  const QVariantMap cut = NSDictionaryFromQVObjMap(NestedMap(kMaxFacadeMapDepth + 1));
  EXPECT_EQ(LevelsKept(cut), kMaxFacadeMapDepth);
  // Deep peer data (thousands of levels) converts without exhausting the stack.
  EXPECT_EQ(LevelsKept(NSDictionaryFromQVObjMap(NestedMap(2000))), kMaxFacadeMapDepth);
}

TEST(ConversionTest, IntValuesReadNumbersOnly) {
  struct Case {
    QVariant value;
    bool ok;
    int32_t out;
  } cases[] = {
      {QVariant(qlonglong(3)), true, 3},     {QVariant(qlonglong(-1)), true, -1},
      {QVariant(int(10)), true, 10},         {QVariant(2.9), true, 2},
      {QVariant(true), true, 1},             {QVariant(QString("3")), false, 0},
      {QVariant(), false, 0},                {QVariant(QVariantMap()), false, 0},
      {QVariant::fromValue(NotificationInfo()), false, 0},
  };
  for (const Case& c : cases) {
    int32_t out = 0;
    EXPECT_EQ(FacadeIntValue(c.value, &out), c.ok) << c.value.typeName();
    // The output is compared only after a success; for a refused value this test makes no
    // statement about what it holds.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.value.typeName();
    }
  }
}

TEST(ConversionTest, LogTextRedactsEveryPasswordKeyAtAnyDepth) {
  // The keys differ in prefix and in case, and two sit one map deeper, so an exact match on a
  // single spelling at the top level would let some secrets through. Each secret is distinct, so a
  // failure names the key that leaked.
  QVariantMap nested{{"OldPassword", "old-secret-1"}, {"NewPassword", "new-secret-2"}};
  QVariantMap map{{"Password", "pw-secret-3"},
                  {"m_Password", "pw-secret-4"},
                  {"password", "pw-secret-5"},
                  {"UserName", "alice"},
                  {"Inner", nested}};
  const QString text = FacadeLogText(map);
  for (const char* secret :
       {"old-secret-1", "new-secret-2", "pw-secret-3", "pw-secret-4", "pw-secret-5"}) {
    EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
  }
  EXPECT_TRUE(text.contains(QLatin1String("UserName=alice")));
  // Three top-level keys and two nested ones make five. The count shows that each password was
  // replaced by the marker, where the loop above would also pass if the entries had been dropped
  // from the text.
  EXPECT_EQ(text.count(QLatin1String("<redacted>")), 5);
}

}  // namespace conversion_test

/*
 * Pins down the XML text that XMLCommandMsgTranslator writes for commands and returns, and what it
 * gives back when reading such text, broken input included. Fixed examples compare the output byte
 * for byte, two tables of texts and whole messages drive the parameterised tests, and seeded
 * random tests cover mutated input and round trips. A composed buffer belongs to the test, which
 * checks the length first and then hands the buffer to TakeBuffer to copy and free. Maps are
 * compared through ExpectSameMap. Output variables are often preset to wrong values, so a check
 * can tell a written result from one left alone.
 */
#include "wire/XMLCommandMsgTranslator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wire/QVPacketHeader.h"

namespace {

using Entries = std::vector<std::pair<std::string, QVObj>>;

// Same names, kinds and values, in the same order. (QVObj's map equality ignores
// entries only one side has, so it is no help here.)
void ExpectSameMap(const Map& actual, const Map& expected) {
  // The walk below advances an iterator over the actual map without an end check, so the sizes
  // must match first. A failed ASSERT here leaves this helper but not the test that called it.
  ASSERT_EQ(actual.size(), expected.size());
  auto a = actual.begin();
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(a->first, name);
    // The kinds are compared separately from the values, so that a number which comes back under
    // another tag is reported as such.
    EXPECT_EQ(a->second.GetType(), value.GetType()) << "entry " << name;
    EXPECT_TRUE(a->second == value)
        << "entry " << name << ": " << a->second.ToString() << " vs " << value.ToString();
    ++a;
  }
}

// A name listed twice keeps its last value, because each assignment overwrites the one before.
Map ToMap(const Entries& entries) {
  Map map;
  for (const auto& [name, value] : entries) map[name] = value;
  return map;
}

// The entries of the worked example: one of every kind, children in byte order.
Map ExampleArguments() {
  int target = 0;
  Map map;
  map["Width"] = QVObj(int32_t{-1});
  map["Count"] = QVObj(uint32_t{4294967295u});
  map["Offset"] = QVObj(int64_t{-4294967296});
  map["Size"] = QVObj(uint64_t{18446744073709551615u});
  map["Ratio"] = QVObj(0.1f);
  map["Scale"] = QVObj(0.123456789);
  map["Text"] = QVObj("R&D");
  map["Flag"] = QVObj(true);
  // The pointer prints as a name without Type or Value, so the address does not reach the text and
  // the expected XML can be a constant.
  map["Handle"] = QVObj(static_cast<void*>(&target));
  return map;
}

// The children stand in name order, not in the order ExampleArguments inserts them. Floating-point
// values print with six significant digits, so 0.123456789 becomes 0.123457, while the integers at
// the ends of their ranges print in full.
const char kExampleArgumentsXml[] =
    "<Argument Name=\"Count\" Type=\"OT_U32\" Value=\"4294967295\"/>"
    "<Argument Name=\"Flag\" Type=\"OT_BLN\" Value=\"true\"/>"
    "<Argument Name=\"Handle\"/>"
    "<Argument Name=\"Offset\" Type=\"OT_S64\" Value=\"-4294967296\"/>"
    "<Argument Name=\"Ratio\" Type=\"OT_F32\" Value=\"0.1\"/>"
    "<Argument Name=\"Scale\" Type=\"OT_F64\" Value=\"0.123457\"/>"
    "<Argument Name=\"Size\" Type=\"OT_U64\" Value=\"18446744073709551615\"/>"
    "<Argument Name=\"Text\" Type=\"OT_STR\" Value=\"R&amp;D\"/>"
    "<Argument Name=\"Width\" Type=\"OT_S32\" Value=\"-1\"/>";

// Built at start-up from a plain character array, which is a constant and so is ready before any
// string object in the program is constructed.
const std::string kExampleCommandXml =
    std::string("<QVMsg version=\"1.0\"><Command Name=\"Example\" Return=\"true\">") +
    kExampleArgumentsXml + "</Command></QVMsg>";

const std::string kExampleReturnXml =
    "<QVMsg version=\"1.0\"><Command Name=\"Example\">"
    "<Return Name=\"ErrorCode\" Type=\"OT_S32\" Value=\"0\"/></Command></QVMsg>";

// Takes ownership of a buffer that a compose call returned and releases it with free. The text is
// copied by its length, not up to a terminator, so check that the length is positive before
// calling: a negative one would turn into a huge size.
std::string TakeBuffer(void* buffer, int length) {
  std::string text(static_cast<const char*>(buffer), static_cast<size_t>(length));
  std::free(buffer);
  return text;
}

TEST(XMLCommandMsgTranslatorTest, ComposesTheExampleCommandByteForByte) {
  XMLCommandMsgTranslator translator;
  void* buffer = nullptr;
  const int length =
      translator.Compose(CommandMsgTranslator::kCommand, "Example", ExampleArguments(), true,
                         &buffer);
  ASSERT_GT(length, 0);
  EXPECT_EQ(TakeBuffer(buffer, length), kExampleCommandXml);
  EXPECT_EQ(translator.ComposeToString(0, "Example", ExampleArguments(), true),
            kExampleCommandXml);

  // Framed as a command request: type 2, version 2, reserved 0, length.
  std::vector<uint8_t> message;
  ASSERT_TRUE(QVPacketHeader::Compose(PT_COMMAND, QVPacketHeader::kRequestVersion,
                                      kExampleCommandXml.data(), kExampleCommandXml.size(),
                                      &message));
  // 0x21D is 541 bytes. The header carries it high byte first, which gives the 0x02, 0x1D at the
  // end of the six bytes checked next. Any change to the example text changes this number and
  // those two bytes.
  ASSERT_EQ(kExampleCommandXml.size(), 0x21Du);
  EXPECT_EQ(std::vector<uint8_t>(message.begin(), message.begin() + 6),
            (std::vector<uint8_t>{0x00, 0x02, 0x02, 0x00, 0x02, 0x1D}));

  // Read back: the pointer is gone, the doubles keep six digits, the rest is intact.
  std::string name;
  Map values;
  bool return_wanted = false;
  // Starts at a value that is no message kind, so the check below fails if the parser does not set
  // it.
  int kind = -1;
  ASSERT_TRUE(translator.ParseWithKind(kind, kExampleCommandXml.data(),
                                       static_cast<int>(kExampleCommandXml.size()), name, values,
                                       return_wanted));
  EXPECT_EQ(name, "Example");
  EXPECT_TRUE(return_wanted);
  EXPECT_EQ(kind, CommandMsgTranslator::kCommand);
  // Eight of the nine entries are expected. Handle has no Type or Value in the text and so yields
  // no entry, and Scale is the value of its printed digits, not the original double. Ratio
  // survives because "0.1" narrows back to the same float.
  ExpectSameMap(values, ToMap({{"Count", QVObj(uint32_t{4294967295u})},
                               {"Flag", QVObj(true)},
                               {"Offset", QVObj(int64_t{-4294967296})},
                               {"Ratio", QVObj(0.1f)},
                               {"Scale", QVObj(0.123457)},
                               {"Size", QVObj(uint64_t{18446744073709551615u})},
                               {"Text", QVObj("R&D")},
                               {"Width", QVObj(int32_t{-1})}}));
}

TEST(XMLCommandMsgTranslatorTest, ComposesTheExampleReturnAndAuthorisedForms) {
  XMLCommandMsgTranslator translator;
  const Map results = {{"ErrorCode", QVObj(int32_t{0})}};
  // The flag is true here, yet the expected text has no Return attribute: a return message does
  // not carry it.
  EXPECT_EQ(translator.ComposeToString(CommandMsgTranslator::kReturn, "Example", results, true),
            kExampleReturnXml);

  const std::string digest = "5f4dcc3b5aa765d61d8327deb882cf99";
  void* buffer = nullptr;
  // The user name and password are written as attributes of Command exactly as passed, after
  // Return, and the version changes to 2.0. The arguments are the same as in the plain form.
  int length = translator.ComposeAuthorized(CommandMsgTranslator::kCommand, "Example",
                                            ExampleArguments(), true, &buffer, "admin", digest);
  ASSERT_GT(length, 0);
  EXPECT_EQ(TakeBuffer(buffer, length),
            std::string("<QVMsg version=\"2.0\"><Command Name=\"Example\" Return=\"true\" "
                        "UserName=\"admin\" Password=\"") +
                digest + "\">" + kExampleArgumentsXml + "</Command></QVMsg>");

  // An authorised return differs from a plain one only by its version.
  length = translator.ComposeAuthorized(CommandMsgTranslator::kReturn, "Example", results, false,
                                        &buffer, "admin", digest);
  ASSERT_GT(length, 0);
  std::string expected = kExampleReturnXml;
  // The first "1.0" in the text is the version attribute, so this replacement touches nothing
  // else.
  expected.replace(expected.find("1.0"), 3, "2.0");
  EXPECT_EQ(TakeBuffer(buffer, length), expected);

  std::string name, user, password;
  Map values;
  // Preset to true because the message has no Return attribute, which must read as false. The
  // missing credentials likewise read as empty strings without making the parse fail.
  bool return_wanted = true;
  ASSERT_TRUE(translator.ParseAuthorized(1, expected.data(), static_cast<int>(expected.size()),
                                         name, values, return_wanted, user, password));
  EXPECT_EQ(name, "Example");
  EXPECT_FALSE(return_wanted);
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  ExpectSameMap(values, results);
}

TEST(XMLCommandMsgTranslatorTest, EmptyMapsAndOtherKindsPrintEmptyElements) {
  XMLCommandMsgTranslator translator;
  EXPECT_EQ(translator.ComposeToString(0, "", Map(), false),
            "<QVMsg version=\"1.0\"><Command Name=\"\" Return=\"false\"/></QVMsg>");
  EXPECT_EQ(translator.ComposeToString(1, "Done", Map(), false),
            "<QVMsg version=\"1.0\"><Command Name=\"Done\"/></QVMsg>");
  // A kind that is neither command nor return still composes successfully, but the name, the
  // arguments and the flag are all dropped and the bare root remains.
  EXPECT_EQ(translator.ComposeToString(2, "Example", ExampleArguments(), true),
            "<QVMsg version=\"1.0\"/>");
  // A nested map and an empty value have no type tag, so they print like the pointer in the
  // example: the name alone, with no trace of the inner entry.
  Map nested = {{"Inner", QVObj(Map{{"a", QVObj(1)}})}, {"Nothing", QVObj()}};
  EXPECT_EQ(translator.ComposeToString(1, "R", nested, false),
            "<QVMsg version=\"1.0\"><Command Name=\"R\"><Return Name=\"Inner\"/>"
            "<Return Name=\"Nothing\"/></Command></QVMsg>");
}

TEST(XMLCommandMsgTranslatorTest, EscapesMarkupAndWhiteSpaceSoTheyReadBack) {
  XMLCommandMsgTranslator translator;
  // Tab, line feed and carriage return must be written as numeric references, since an XML reader
  // turns raw ones in an attribute into spaces. The apostrophe can stay as it is because
  // attributes are enclosed in double quotes.
  const std::string text = "a<b>&\"c'\td\ne\rf";
  const Map values = {{"T\"<", QVObj(text)}};
  const std::string xml = translator.ComposeToString(0, "N&<>", values, false);
  EXPECT_EQ(xml,
            "<QVMsg version=\"1.0\"><Command Name=\"N&amp;&lt;&gt;\" Return=\"false\">"
            "<Argument Name=\"T&quot;&lt;\" Type=\"OT_STR\" "
            "Value=\"a&lt;b&gt;&amp;&quot;c'&#9;d&#10;e&#13;f\"/></Command></QVMsg>");
  std::string name;
  Map read;
  bool return_wanted = true;
  ASSERT_TRUE(translator.Parse(0, xml.data(), static_cast<int>(xml.size()), name, read,
                               return_wanted));
  EXPECT_EQ(name, "N&<>");
  ExpectSameMap(read, values);
}

// Texts that XML can or cannot carry. Refused texts make every compose operation
// fail without output; accepted ones come back unchanged.
struct CarriageCase {
  // Also becomes the last part of the test name, so it must be unique and hold just letters,
  // digits and underscores, as GoogleTest requires.
  const char* label;
  std::string text;
  // True when composing must succeed and the text must read back unchanged, false when composing
  // must fail.
  bool carried;
};

// GoogleTest finds this by argument lookup and prints the label in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const CarriageCase& c, std::ostream* os) { *os << c.label; }

// Accepted rows come first, refused ones after. The refused rows fall into two groups: characters
// that XML 1.0 excludes even when the encoding is sound, and byte sequences that are not valid
// UTF-8. Literals such as "a\x7f" "b" are split because a hex escape takes in every hex digit
// after it, and the b would otherwise become part of the number.
const CarriageCase kCarriage[] = {
    {"ascii", "plain", true},
    {"delete_char", "a\x7f" "b", true},
    {"c1_control", "a\xc2\x80" "b", true},
    {"two_byte", "caf\xc3\xa9", true},
    {"three_byte", "\xe4\xb8\xad\xe6\x96\x87", true},
    {"four_byte", "\xf0\x9f\x98\x80", true},
    {"last_code_point", "\xf4\x8f\xbf\xbf", true},
    {"u_fffd", "\xef\xbf\xbd", true},
    {"c0_control", "a\x01" "b", false},
    {"escape_char", "\x1b[0m", false},
    {"unit_separator", "\x1f", false},
    {"lone_continuation", "\x80", false},
    {"bad_continuation", "\xc3\x28", false},
    {"overlong_slash", "\xc0\xaf", false},
    {"overlong_three", "\xe0\x80\xaf", false},
    {"surrogate", "\xed\xa0\x80", false},
    {"u_fffe", "\xef\xbf\xbe", false},
    {"u_ffff", "\xef\xbf\xbf", false},
    {"beyond_unicode", "\xf4\x90\x80\x80", false},
    {"truncated_sequence", "\xe4\xb8", false},
    {"five_byte_lead", "\xf8\x88\x80\x80\x80", false},
};

class CommandTextCarriage : public testing::TestWithParam<CarriageCase> {};

// Composing has to reject such text itself, because the reader treats invalid characters as a
// fault and would refuse the whole message, not just the one entry.
TEST_P(CommandTextCarriage, RefusesWhatThePeerCouldNotParse) {
  const CarriageCase& c = GetParam();
  XMLCommandMsgTranslator translator;
  // The text in each place a text can go.
  const std::vector<std::pair<std::string, Map>> placements = {
      {c.text, Map{{"k", QVObj(1)}}},
      {"Cmd", Map{{c.text, QVObj(1)}}},
      {"Cmd", Map{{"k", QVObj(c.text)}}},
  };
  // The three placements are the command name, an entry name and an entry value, so a check that
  // covers just one of them is not enough.
  for (const auto& [name, values] : placements) {
    // A non-null marker that is never dereferenced. If the buffer is null after a refusal, the
    // call itself cleared it.
    void* buffer = reinterpret_cast<void*>(1);
    const int length = translator.Compose(0, name, values, true, &buffer);
    if (!c.carried) {
      EXPECT_EQ(length, CommandMsgTranslator::kComposeFailed);
      EXPECT_EQ(buffer, nullptr);
      // The string form reports failure as an empty string. It is called with kind 1 here, so the
      // refusal is checked for Return children as well as for Argument children.
      EXPECT_EQ(translator.ComposeToString(1, name, values, true), "");
      continue;
    }
    ASSERT_GT(length, 0);
    const std::string xml = TakeBuffer(buffer, length);
    std::string read_name;
    Map read;
    bool return_wanted = false;
    ASSERT_TRUE(translator.Parse(0, xml.data(), length, read_name, read, return_wanted)) << xml;
    EXPECT_EQ(read_name, name);
    ExpectSameMap(read, values);
  }
  void* buffer = reinterpret_cast<void*>(1);
  const int length = translator.ComposeAuthorized(0, "Cmd", Map(), true, &buffer, c.text, "pw");
  EXPECT_EQ(length > 0, c.carried);
  // The marker was not allocated and must not reach free. If the call left it in place, null is
  // passed instead, which free ignores.
  std::free(buffer == reinterpret_cast<void*>(1) ? nullptr : buffer);
  buffer = reinterpret_cast<void*>(1);
  // The same check for the password, with a harmless user name so that the result depends on the
  // password alone.
  EXPECT_EQ(translator.ComposeAuthorized(0, "Cmd", Map(), true, &buffer, "u", c.text) > 0,
            c.carried);
  std::free(buffer == reinterpret_cast<void*>(1) ? nullptr : buffer);
}

INSTANTIATE_TEST_SUITE_P(Texts, CommandTextCarriage, testing::ValuesIn(kCarriage),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(XMLCommandMsgTranslatorTest, RefusesMessagesLongerThanAPacket) {
  XMLCommandMsgTranslator translator;
  // Measures the fixed part of the message. An x needs no escaping, so each one added to the value
  // makes the message exactly one byte longer.
  const std::string empty_xml = translator.ComposeToString(1, "Big", {{"s", QVObj("")}}, false);
  // A text that brings the message to exactly the packet limit, then one more byte.
  std::string text(QVPacketHeader::kMaxPayloadLength - empty_xml.size(), 'x');
  void* buffer = nullptr;
  int length = translator.Compose(1, "Big", {{"s", QVObj(text)}}, false, &buffer);
  EXPECT_EQ(length, static_cast<int>(QVPacketHeader::kMaxPayloadLength));
  std::free(buffer);
  text.push_back('x');
  // The buffer still holds the address freed above, so the null check below also shows that a
  // failed call overwrites the old pointer.
  length = translator.Compose(1, "Big", {{"s", QVObj(text)}}, false, &buffer);
  EXPECT_EQ(length, CommandMsgTranslator::kComposeFailed);
  EXPECT_EQ(buffer, nullptr);
  // Escaping counts: 13107 ampersands print as 65535 bytes of "&amp;".
  EXPECT_EQ(translator.ComposeToString(1, "Big", {{"s", QVObj(std::string(13107, '&'))}}, false),
            "");
}

// One parse-tolerance row: the text and what ParseWithKind and ParseAuthorized
// give. A failing row expects the outputs untouched.
struct ParseCase {
  const char* label;
  // Held as a string with its own length, so that a row can contain a zero byte: trailing_nul is
  // the eight characters of the root element plus one zero byte, nine in all.
  std::string xml;
  bool ok;
  // The defaults from here on describe a message with no Command in it, so such a row can stop
  // after its verdict. Rows that must fail leave them alone, since the test does not read them in
  // that case.
  std::string name = "";
  bool return_wanted = false;
  // The last Argument or Return child decides: 0 for an argument, 1 for a result. Without such
  // children the kind is 0, even if the message was composed as a return with no results.
  int kind = 0;
  Entries entries = {};
  std::string user = "";
  std::string password = "";
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

// Wraps the children in one Command under the root. The attribute text is pasted directly behind
// the element name, so it has to bring its own leading space.
std::string Msg(const std::string& children, const std::string& command_attrs = " Name=\"C\"") {
  return "<QVMsg version=\"1.0\"><Command" + command_attrs + ">" + children +
         "</Command></QVMsg>";
}

// Writes Name, Type and Value in this order, which matters because the reader acts on Value with
// the name and type seen so far. Nothing is escaped, so a row can pass references, raw control
// bytes or broken UTF-8 straight into the message.
std::string Arg(const char* type, const char* value, const char* name = "v") {
  return std::string("<Argument Name=\"") + name + "\" Type=\"" + type + "\" Value=\"" + value +
         "\"/>";
}

// Signed integers read as decimal, so "0x10" stops at the x and gives 0, while unsigned ones
// honour prefixes: "010" gives 8 and "0x10" gives 16. A 32-bit value keeps the low half of a
// 64-bit result: 4294967297 is 2^32 + 1 and gives 1, and twenty nines saturate at the largest
// 64-bit value, whose low bits are all ones, giving -1. A Value that comes before Type is dropped,
// one that comes before Name is stored under an empty name, and an unknown type name leaves an
// earlier valid one in force.
const ParseCase kParseCases[] = {
    // Letter case.
    {"names_in_any_case",
     "<qvmsg VERSION=\"1.0\"><COMMAND NAME=\"MixedCase\" RETURN=\"TRUE\">"
     "<ARGUMENT NAME=\"KeY\" TYPE=\"ot_s32\" VALUE=\"7\"/></COMMAND></qvmsg>",
     true, "MixedCase", true, 0, {{"KeY", QVObj(int32_t{7})}}},
    {"boolean_in_capitals", Msg(Arg("Ot_Bln", "TRUE") + Arg("OT_BLN", "yes", "w")), true, "C",
     false, 0, {{"v", QVObj(true)}, {"w", QVObj(false)}}},
    {"return_flag_other_text", Msg("", " Name=\"C\" Return=\"1\""), true, "C", false},
    // Numbers.
    {"s32_decimal_only", Msg(Arg("OT_S32", "0x10")), true, "C", false, 0,
     {{"v", QVObj(int32_t{0})}}},
    {"s32_white_space_sign_stop", Msg(Arg("OT_S32", "  -12abc")), true, "C", false, 0,
     {{"v", QVObj(int32_t{-12})}}},
    {"s32_no_digits", Msg(Arg("OT_S32", "abc")), true, "C", false, 0, {{"v", QVObj(int32_t{0})}}},
    {"s32_low_bits", Msg(Arg("OT_S32", "4294967297")), true, "C", false, 0,
     {{"v", QVObj(int32_t{1})}}},
    {"s32_saturated_then_low_bits", Msg(Arg("OT_S32", "99999999999999999999")), true, "C", false,
     0, {{"v", QVObj(int32_t{-1})}}},
    {"u32_octal", Msg(Arg("OT_U32", "010")), true, "C", false, 0, {{"v", QVObj(uint32_t{8})}}},
    {"u32_hex", Msg(Arg("OT_U32", "0x10")), true, "C", false, 0, {{"v", QVObj(uint32_t{16})}}},
    {"u32_negative_wraps", Msg(Arg("OT_U32", "-1")), true, "C", false, 0,
     {{"v", QVObj(uint32_t{0xFFFFFFFF})}}},
    {"s64_min", Msg(Arg("OT_S64", "-9223372036854775808")), true, "C", false, 0,
     {{"v", QVObj(INT64_MIN)}}},
    {"s64_decimal_only", Msg(Arg("OT_S64", "077")), true, "C", false, 0,
     {{"v", QVObj(int64_t{77})}}},
    {"u64_hex", Msg(Arg("OT_U64", "0XFFFFFFFFFFFFFFFF")), true, "C", false, 0,
     {{"v", QVObj(UINT64_MAX)}}},
    {"f64_exponent", Msg(Arg("OT_F64", "1e-05")), true, "C", false, 0, {{"v", QVObj(1e-05)}}},
    {"f32_narrowed", Msg(Arg("OT_F32", "0.1")), true, "C", false, 0, {{"v", QVObj(0.1f)}}},
    {"f64_junk_is_zero", Msg(Arg("OT_F64", "x1")), true, "C", false, 0, {{"v", QVObj(0.0)}}},
    // Order of Name, Type and Value.
    {"value_before_type_dropped",
     Msg("<Argument Name=\"v\" Value=\"5\" Type=\"OT_S32\"/>"), true, "C"},
    {"value_before_name_unnamed",
     Msg("<Argument Type=\"OT_S32\" Value=\"5\" Name=\"late\"/>"), true, "C", false, 0,
     {{"", QVObj(int32_t{5})}}},
    {"unknown_type_dropped", Msg(Arg("OT_XYZ", "5") + Arg("OT_PTR", "5", "p")), true, "C"},
    {"unknown_type_keeps_earlier",
     Msg("<Argument Name=\"v\" Type=\"OT_U64\" Type2=\"x\" type=\"bogus\" Value=\"9\"/>"), true,
     "C", false, 0, {{"v", QVObj(uint64_t{9})}}},
    {"later_child_wins", Msg(Arg("OT_S32", "1") + Arg("OT_STR", "two")), true, "C", false, 0,
     {{"v", QVObj("two")}}},
    // Kind.
    {"return_child_kind", Msg("<Return Name=\"E\" Type=\"OT_S32\" Value=\"0\"/>"), true, "C",
     false, 1, {{"E", QVObj(int32_t{0})}}},
    {"last_child_decides_kind", Msg(Arg("OT_S32", "1") + "<Return Name=\"E\"/>"), true, "C",
     false, 1, {{"v", QVObj(int32_t{1})}}},
    {"return_without_results_reads_as_command", "<QVMsg><Command Name=\"R\"/></QVMsg>", true, "R"},
    // Structure.
    {"unknown_children_text_and_attrs_ignored",
     Msg("text<Extra a=\"1\"><Argument Name=\"deep\" Type=\"OT_S32\" Value=\"3\"/></Extra>"
         "<!-- note --><?pi x?>"),
     true, "C", false, 0, {{"deep", QVObj(int32_t{3})}}},
    {"second_command_after_close",
     "<QVMsg><Command Name=\"A\" Return=\"true\">" + Arg("OT_S32", "1", "a") +
         "</Command><Command Name=\"B\">" + Arg("OT_S32", "2", "b") + "</Command></QVMsg>",
     true, "B", true, 0, {{"a", QVObj(int32_t{1})}, {"b", QVObj(int32_t{2})}}},
    {"root_without_command", "<QVMsg version=\"9\"/>", true},
    {"version_not_checked_credentials",
     "<QVMsg version=\"2.0\"><Command Name=\"A\" Return=\"true\" UserName=\"u\" "
     "Password=\"p\"/></QVMsg>",
     true, "A", true, 0, {}, "u", "p"},
    {"pretty_printed",
     "<QVMsg version=\"1.0\">\n  <Command Name=\"C\">\n    " + Arg("OT_S32", "4") +
         "\n  </Command>\n</QVMsg>\n",
     true, "C", false, 0, {{"v", QVObj(int32_t{4})}}},
    {"raw_white_space_normalised", Msg(Arg("OT_STR", "a\tb\nc")), true, "C", false, 0,
     {{"v", QVObj("a b c")}}},
    {"references_decoded", Msg(Arg("OT_STR", "&#9;&lt;&apos;&#x4E2D;")), true, "C", false, 0,
     {{"v", QVObj("\t<'\xe4\xb8\xad")}}},
    {"single_quotes", "<QVMsg><Command Name='Q\"'/></QVMsg>", true, "Q\""},
    {"root_not_qvmsg", "<Message><Command Name=\"C\"/></Message>", false},
    {"command_not_in_root", "<QVMsg><Wrap><Command Name=\"C\"/></Wrap></QVMsg>", false},
    {"command_in_command", "<QVMsg><Command><Command/></Command></QVMsg>", false},
    {"command_as_root", "<Command Name=\"C\"/>", false},
    {"child_outside_command", "<QVMsg>" + Arg("OT_S32", "1") + "</QVMsg>", false},
    {"namespaced_root", "<QVMsg xmlns=\"urn:x\"><Command Name=\"C\"/></QVMsg>", false},
    {"prefixed_root", "<p:QVMsg xmlns:p=\"urn:x\"/>", false},
    {"prefixed_attribute_ignored",
     "<QVMsg xmlns:p=\"urn:x\"><Command p:Name=\"X\" Name=\"C\"/></QVMsg>", true, "C"},
    // Declarations.
    {"declaration_plain", "<?xml version=\"1.0\"?><QVMsg/>", true},
    {"declaration_utf8_any_case",
     "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><QVMsg/>", true},
    {"byte_order_mark", "\xef\xbb\xbf<QVMsg/>", true},
    {"declaration_version_1_1", "<?xml version=\"1.1\"?><QVMsg/>", false},
    {"declaration_standalone_no", "<?xml version=\"1.0\" standalone=\"no\"?><QVMsg/>", false},
    {"declaration_latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><QVMsg/>", false},
    {"declaration_not_first", " <?xml version=\"1.0\"?><QVMsg/>", false},
    // What may follow the root.
    {"trailing_space_comment_pi", "<QVMsg/> \r\n<!-- c --><?pi?>\n", true},
    {"trailing_junk", "<QVMsg/>junk", false},
    {"trailing_nul", std::string("<QVMsg/>\0", 9), false},
    {"second_root", "<QVMsg/><QVMsg/>", false},
    // Broken input.
    {"empty", "", false},
    {"white_space_only", "  \n", false},
    {"truncated_tag", "<QVMsg><Command Name=\"C\"", false},
    {"truncated_before_end_tag", "<QVMsg><Command Name=\"C\"/>", false},
    {"mismatched_end", "<QVMsg><Command></QVMsg></Command>", false},
    {"invalid_utf8_value", Msg(Arg("OT_STR", "\xc3\x28")), false},
    {"control_reference", Msg(Arg("OT_STR", "&#1;")), false},
    {"raw_control", Msg(Arg("OT_STR", "a\x02")), false},
    {"undefined_entity", Msg(Arg("OT_STR", "&nbsp;")), false},
    {"duplicate_attribute", "<QVMsg><Command Name=\"a\" Name=\"b\"/></QVMsg>", false},
};

class CommandParseTolerance : public testing::TestWithParam<ParseCase> {};

// Runs each row through all three parse methods, which must agree on whether the message is
// acceptable. The first two are also checked for what they write to their outputs.
TEST_P(CommandParseTolerance, ReadsAsTheRulesSay) {
  const ParseCase& c = GetParam();
  XMLCommandMsgTranslator translator;
  const int length = static_cast<int>(c.xml.size());

  // These presets differ from what the rows expect, so a result that was not written shows up on
  // success and one that was written shows up on failure.
  std::string name = "old";
  Map values = {{"stale", QVObj(1)}};
  bool return_wanted = true;
  int kind = 7;
  ASSERT_EQ(translator.ParseWithKind(kind, c.xml.data(), length, name, values, return_wanted),
            c.ok);
  if (c.ok) {
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(return_wanted, c.return_wanted);
    EXPECT_EQ(kind, c.kind);
    ExpectSameMap(values, ToMap(c.entries));
  } else {
    EXPECT_EQ(name, "old");
    EXPECT_TRUE(return_wanted);
    EXPECT_EQ(kind, 7);
    // The map is the one output that changes on failure: it is emptied before reading starts, so
    // the stale entry is gone even when the text is refused at once.
    EXPECT_EQ(values.count("stale"), 0u);
  }

  std::string user = "old_user", password = "old_password";
  name = "old";
  ASSERT_EQ(translator.ParseAuthorized(0, c.xml.data(), length, name, values, return_wanted,
                                       user, password),
            c.ok);
  EXPECT_EQ(user, c.ok ? c.user : "old_user");
  EXPECT_EQ(password, c.ok ? c.password : "old_password");
  // Kind 1 is passed even for rows that hold a command. The verdict depends on the text, not on
  // the kind the caller names.
  EXPECT_EQ(translator.Parse(1, c.xml.data(), length, name, values, return_wanted), c.ok);
}

INSTANTIATE_TEST_SUITE_P(Rules, CommandParseTolerance, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(XMLCommandMsgTranslatorTest, FailedParseKeepsEntriesReadBeforeTheFault) {
  XMLCommandMsgTranslator translator;
  // The first Argument is complete and the text then ends inside a tag. Entries go into the
  // caller's map as they are read, whereas the command name is handed over only when the whole
  // message has been accepted, so "New" must not appear.
  const std::string xml = "<QVMsg><Command Name=\"New\">" + Arg("OT_S32", "1", "a") + "<Broken";
  std::string name = "old";
  Map values;
  bool return_wanted = false;
  EXPECT_FALSE(translator.Parse(0, xml.data(), static_cast<int>(xml.size()), name, values,
                                return_wanted));
  EXPECT_EQ(name, "old");
  ExpectSameMap(values, ToMap({{"a", QVObj(int32_t{1})}}));

  // Bad arguments fail like bad text, and the translator stays usable.
  EXPECT_FALSE(translator.Parse(0, xml.data(), -1, name, values, return_wanted));
  EXPECT_FALSE(translator.Parse(0, nullptr, 5, name, values, return_wanted));
  // The entry from the earlier failed parse is gone, so calls with a negative length or a null
  // text clear the map too.
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(translator.Parse(0, kExampleReturnXml.data(),
                               static_cast<int>(kExampleReturnXml.size()), name, values,
                               return_wanted));
  EXPECT_EQ(name, "Example");
}

TEST(XMLCommandMsgTranslatorTest, TruncatedAndMutatedInputNeverCrashes) {
  XMLCommandMsgTranslator translator;
  std::string name;
  Map values;
  bool return_wanted = false;
  // Every proper prefix of a message is incomplete.
  for (size_t cut = 0; cut < kExampleCommandXml.size(); ++cut) {
    // This includes the empty prefix and the one that lacks just the final angle bracket of the
    // root's end tag.
    EXPECT_FALSE(translator.Parse(0, kExampleCommandXml.data(), static_cast<int>(cut), name,
                                  values, return_wanted))
        << "prefix of " << cut << " bytes";
  }
  // The fixed seed makes each run produce the same mutations, so a crash can be repeated.
  std::mt19937 rng(20240611);
  // Mixes markup characters, a control byte, bytes that are invalid on their own as UTF-8, and the
  // letters of the known names. The index below uses the size minus one to leave out the
  // terminating zero.
  const char kAlphabet[] = "<>/=\"'&;#x \t\n\x01\x80\xff" "QVMsgCommandArgumentReturnNameTypeValue";
  for (int round = 0; round < 3000; ++round) {
    std::string text = kExampleCommandXml;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The remainder needs a non-empty text, which the refill at the end of this loop guarantees
      // for the next edit.
      const size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = kAlphabet[rng() % (sizeof(kAlphabet) - 1)]; break;
        // Removes one to eight bytes. Near the end erase stops at the last character, so the count
        // may run past it.
        case 1: text.erase(at, 1 + rng() % 8); break;
        default: text.insert(at, 1, kAlphabet[rng() % (sizeof(kAlphabet) - 1)]); break;
      }
      if (text.empty()) text = "<";
    }
    int kind = 0;
    // A mutated message may still be well formed, for example when a digit within a value changes,
    // so either verdict is accepted. On success the kind must still be one of the two known ones.
    if (translator.ParseWithKind(kind, text.data(), static_cast<int>(text.size()), name, values,
                                 return_wanted)) {
      EXPECT_TRUE(kind == 0 || kind == 1);
    }
  }
}

// Random texts made only of what XML carries, weighted toward the awkward parts.
std::string RandomText(std::mt19937& rng) {
  // The literal "&amp;" has to be escaped once more to come back as five characters, and "\r\n"
  // has to return as two characters and not as one line feed.
  static const char* const kPieces[] = {
      "a",  "Z",  "0",  " ",  "\t", "\n", "\r", "\r\n", "<",  ">",  "&", "\"",
      "'",  "&amp;", "]]>", "\x7f", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xc2\x85",
  };
  std::string text;
  // Zero to eleven pieces, so empty names, keys and values occur as well.
  const size_t pieces = rng() % 12;
  for (size_t i = 0; i < pieces; ++i) text += kPieces[rng() % std::size(kPieces)];
  return text;
}

// Numbers and the choice of kind come from the 64-bit generator, texts from the other one. The
// eleven outcomes include the three kinds that do not survive a round trip.
QVObj RandomValue(std::mt19937_64& rng, std::mt19937& text_rng) {
  // Static, so that the address stored in a pointer value stays valid after the function returns.
  static int target;
  switch (rng() % 11) {
    case 0: return QVObj();
    case 1: return QVObj(static_cast<int32_t>(rng()));
    case 2: return QVObj(static_cast<uint32_t>(rng()));
    case 3: return QVObj(static_cast<int64_t>(rng()));
    case 4: return QVObj(static_cast<uint64_t>(rng()));
    // The base is a whole number from -1000000 to 999999, which a float holds exactly, scaled by a
    // power of two from -30 to 29. This gives both fixed and exponent notation in the printed
    // text.
    case 5: return QVObj(std::ldexp(static_cast<float>(rng() % 2000000) - 1e6f,
                                    static_cast<int>(rng() % 60) - 30));
    case 6: return QVObj(std::ldexp(static_cast<double>(static_cast<int64_t>(rng())),
                                    static_cast<int>(rng() % 400) - 200));
    case 7: return QVObj(RandomText(text_rng));
    case 8: return QVObj(static_cast<void*>(&target));
    case 9: return QVObj(rng() % 2 == 0);
    default: return QVObj(Map{{"x", QVObj(1)}});
  }
}

// What a value reads back as: kinds without a tag are absent, floating-point
// values keep the six significant digits of their text.
bool ExpectedReadBack(const QVObj& value, QVObj* read) {
  // Returning false means that the entry must be missing after the parse, and the output is then
  // left unset.
  switch (value.GetType()) {
    case OT_NIL:
    case OT_PTR:
    case OT_MAP:
      return false;
    // Reads the printed text as a double and then narrows it, so the expected value carries the
    // same rounding as the text that went over the wire.
    case OT_F32:
      *read = QVObj(static_cast<float>(std::strtod(value.ToString().c_str(), nullptr)));
      return true;
    case OT_F64:
      *read = QVObj(std::strtod(value.ToString().c_str(), nullptr));
      return true;
    // Integers, booleans and strings lose nothing in their text form and are expected back
    // unchanged.
    default:
      *read = value;
      return true;
  }
}

TEST(XMLCommandMsgTranslatorTest, RandomMapsSurviveTheRoundTrip) {
  XMLCommandMsgTranslator translator;
  std::mt19937_64 rng(0x51C0FFEE);
  std::mt19937 text_rng(77);
  for (int round = 0; round < 300; ++round) {
    Map values;
    Map expected;
    const size_t entries = rng() % 10;
    for (size_t i = 0; i < entries; ++i) {
      const std::string key = RandomText(text_rng);
      // Random keys can repeat, in which case the later value replaces the earlier one. The
      // expected map is therefore built from the finished map below, not in this loop.
      values[key] = RandomValue(rng, text_rng);
    }
    for (const auto& [key, value] : values) {
      QVObj read;
      if (ExpectedReadBack(value, &read)) expected[key] = read;
    }
    const int kind = static_cast<int>(rng() % 2);
    const bool authorised = rng() % 2 == 0;
    const bool wanted = rng() % 2 == 0;
    const std::string name = RandomText(text_rng);
    const std::string user = RandomText(text_rng);
    const std::string password = RandomText(text_rng);
    void* buffer = nullptr;
    const int length = authorised ? translator.ComposeAuthorized(kind, name, values, wanted,
                                                                 &buffer, user, password)
                                  : translator.Compose(kind, name, values, wanted, &buffer);
    ASSERT_GT(length, 0);
    const std::string xml = TakeBuffer(buffer, length);

    std::string read_name, read_user, read_password;
    Map read;
    // Starts as the opposite of what was sent, so that the check cannot pass on a value the parser
    // never wrote.
    bool read_wanted = !wanted;
    ASSERT_TRUE(translator.ParseAuthorized(kind, xml.data(), length, read_name, read,
                                           read_wanted, read_user, read_password))
        << xml;
    EXPECT_EQ(read_name, name);
    // Just a command carries the flag, so a return reads back as false whatever was asked for. The
    // credentials follow a similar rule: they come back when the message is a command and was
    // composed with them.
    EXPECT_EQ(read_wanted, kind == 0 && wanted);
    EXPECT_EQ(read_user, kind == 0 && authorised ? user : "");
    EXPECT_EQ(read_password, kind == 0 && authorised ? password : "");
    ExpectSameMap(read, expected);
    // A second pass is a fixed point: six-digit floats print the same again.
    EXPECT_EQ(translator.ComposeToString(kind, read_name, read, wanted),
              translator.ComposeToString(kind, name, expected, wanted));
  }
}

// Tries several names because systems spell and install them differently, and checks the decimal
// point actually in effect. It leaves the process-wide numeric locale changed, so the caller has
// to restore it.
bool SetCommaLocale() {
  for (const char* locale : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (setlocale(LC_NUMERIC, locale) && std::strcmp(localeconv()->decimal_point, ",") == 0) {
      return true;
    }
  }
  return false;
}

// Builds a German locale into a private folder when none is installed (needs
// localedef and the locale sources); glibc reads LOCPATH on every setlocale, and
// a loaded locale stays usable after its files are gone.
bool BuildCommaLocale() {
  // The process id keeps test programs that run at the same time from sharing, and deleting, one
  // folder.
  const std::string folder = testing::TempDir() + "qv_wire_locale_" + std::to_string(getpid());
  const std::string command = "mkdir -p '" + folder + "' && localedef -i de_DE -f UTF-8 '" +
                              folder + "/de_DE.UTF-8' >/dev/null 2>&1";
  bool ok = std::system(command.c_str()) == 0;
  if (ok) {
    setenv("LOCPATH", folder.c_str(), 1);
    ok = SetCommaLocale();
    // Removed straight after use, so later setlocale calls in this process search the normal
    // places again.
    unsetenv("LOCPATH");
  }
  std::system(("rm -rf '" + folder + "'").c_str());
  return ok;
}

TEST(XMLCommandMsgTranslatorTest, ReadsFloatsWithAPointWhateverTheLocale) {
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string saved = setlocale(LC_NUMERIC, nullptr);
  if (!SetCommaLocale() && !BuildCommaLocale()) {
    // The failed attempts may already have switched to a locale without a comma, so the old one is
    // put back before skipping.
    setlocale(LC_NUMERIC, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma is available";
  }
  XMLCommandMsgTranslator translator;
  // A conversion that follows the locale would stop at the point here and read 2 instead of 2.5.
  const std::string xml = Msg(Arg("OT_F64", "2.5") + Arg("OT_F32", "-0.75", "w"));
  std::string name;
  Map values;
  bool return_wanted = false;
  const bool ok = translator.Parse(0, xml.data(), static_cast<int>(xml.size()), name, values,
                                   return_wanted);
  // Restored before the assertions, because a failing ASSERT_TRUE leaves the test at once and the
  // comma would then stay in force for the tests after it.
  setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(ok);
  ExpectSameMap(values, ToMap({{"v", QVObj(2.5)}, {"w", QVObj(-0.75f)}}));
}

TEST(XMLCommandMsgTranslatorTest, ConcurrentCallersGetTheirOwnResults) {
  XMLCommandMsgTranslator translator;
  std::vector<std::thread> threads;
  // Sized before the threads start, with one slot per thread, so the counters need neither a lock
  // nor a reallocation.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable moves on while the threads
    // run. The translator is shared on purpose, as the test is about state leaking between its
    // callers.
    threads.emplace_back([&translator, &failures, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string name = "Cmd" + std::to_string(t);
        // Thread 0 sends "x", thread 3 sends "xxxx", and the command name differs too, so a result
        // that belongs to another thread is noticed.
        const Map values = {{"i", QVObj(int32_t{i})}, {"t", QVObj(std::string(t + 1, 'x'))}};
        // Even threads compose commands and odd ones returns, so both forms run side by side.
        const std::string xml = translator.ComposeToString(t % 2, name, values, true);
        std::string read_name;
        Map read;
        bool wanted = false;
        if (!translator.Parse(0, xml.data(), static_cast<int>(xml.size()), read_name, read,
                              wanted) ||
            read_name != name || read.size() != 2 || read["i"].ToInt32() != i ||
            read["t"].ToString() != std::string(t + 1, 'x')) {
          ++failures[t];
        }
      }
    });
  }
  // Joining comes before the counters are read, so the reads cannot race with the writes. A thread
  // object destroyed without a join would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace

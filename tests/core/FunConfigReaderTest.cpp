/*
 * Checks the reader in both directions: plain text enciphered into a container and back, and XML
 * text parsed into sections of attributes. Text arrives through setXMLContent, initWithCoder or
 * initWithContentsOfFile, and lookups answer from it only after ParseConfig has run. One table of
 * XML documents and one of unusable containers drive the parameterised tests, while single tests
 * cover block lengths, files and keys. Calls made without a key use a process-wide one, so the
 * test that changes it puts the old key back.
 */
#include "core/FunConfigReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "base/Cipher.h"
#include "core/FeatureSetGolden.h"
#include "core/FunConfigArchive.h"
#include "core/FunConfigKey.h"

namespace {

// Sixteen bytes, the length an AES-128 key must have, so a failure with this key comes from its
// value and not from its size.
const std::string kOtherKey = "0123456789abcdef";
constexpr uint8_t kZeroIv[16] = {};

// Wraps an arbitrary plain block (enciphered with |key|) in a well-formed container.
std::string ArchiveOfPlain(const std::string& plain, const std::string& key) {
  std::string block;
  // No zero byte is added to |plain| here, unlike in EncipherXMLContent, so the caller decides
  // whether and where the text ends. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(talk_base::Aes128CbcEncrypt(key, talk_base::ByteView(kZeroIv, 16), plain, &block));
  std::string archive;
  EXPECT_TRUE(FunConfigArchive::Write(block, &archive));
  return archive;
}

// One row of the XML rules: a document, whether it parses, and what one lookup
// answers. |text| absent means the attribute must read as missing.
struct XmlRule {
  const char* label;
  const char* xml;
  // Lookups are checked even when this is false, because sections read before an error stay
  // available.
  bool parses;
  const char* section;
  const char* attribute;
  std::optional<std::string> text;
  // Compared, like |bool_value|, only when |text| is present; rows for missing attributes carry 0
  // and false as fillers.
  int int_value;
  bool bool_value;
};

void PrintTo(const XmlRule& rule, std::ostream* os) { *os << rule.label; }

constexpr char kFunctions[] =
    "<QVFUNCONFIG><Functions LanAdvProtocol=\"1\" WiFiPairing=\"0\"/></QVFUNCONFIG>";
constexpr char kRepeated[] = "<qvfunconfig><S a=\"1\" b=\"2\"/><S a=\"3\"/></qvfunconfig>";
constexpr char kNested[] = "<qvfunconfig><P x=\"1\"><C y=\"2\"/></P></qvfunconfig>";
constexpr char kValues[] =
    "<qvfunconfig><V hex=\"0x10\" blank=\" 42\" upper=\"TRUE\" yes=\"yes\" neg=\"-2\"/>"
    "</qvfunconfig>";

// Expected numbers come from the leading decimal digits after blanks: "0x10" stops at the x and
// gives 0, " 42" gives 42, "TRUE" gives 0. For a repeated section the later element replaces the
// earlier one whole, so kRepeated ends with a = 3 and no b. Nested elements become sections of
// their own beside their parent, and a namespaced element is looked up under its URI, a colon and
// its local name.
const XmlRule kXmlRules[] = {
    {"root_in_capitals", kFunctions, true, "Functions", "LanAdvProtocol", "1", 1, true},
    {"lower_case_section_misses", kFunctions, true, "functions", "LanAdvProtocol", {}, 0, false},
    {"lower_case_attribute_misses", kFunctions, true, "Functions", "lanadvprotocol", {}, 0, false},
    {"repeated_section_replaces", kRepeated, true, "S", "a", "3", 3, true},
    {"repeated_section_drops_old_attributes", kRepeated, true, "S", "b", {}, 0, false},
    {"nested_element_is_a_section", kNested, true, "C", "y", "2", 2, true},
    {"nested_element_leaves_parent_alone", kNested, true, "P", "y", {}, 0, false},
    {"parent_keeps_its_attributes", kNested, true, "P", "x", "1", 1, true},
    {"root_attributes_ignored", "<qvfunconfig a=\"1\"/>", true, "qvfunconfig", "a", {}, 0, false},
    {"nested_root_name_is_a_section",
     "<qvfunconfig><qvfunconfig a=\"1\"/><After b=\"2\"/></qvfunconfig>", true, "After", "b", "2",
     2, true},
    {"namespaced_section",
     "<qvfunconfig xmlns:p=\"urn:qv\"><p:S a=\"1\"/></qvfunconfig>", true, "urn:qv:S", "a", "1",
     1, true},
    {"hex_reads_zero", kValues, true, "V", "hex", "0x10", 0, false},
    {"leading_blank_reads_number", kValues, true, "V", "blank", " 42", 42, true},
    {"upper_case_true", kValues, true, "V", "upper", "TRUE", 0, true},
    {"yes_is_false", kValues, true, "V", "yes", "yes", 0, false},
    {"negative_keeps_low_bits", kValues, true, "V", "neg", "-2", -2, true},
    {"element_outside_root_fails", "<Functions a=\"1\"/>", false, "Functions", "a", {}, 0, false},
    {"root_inside_other_element_fails", "<x><qvfunconfig><S a=\"1\"/></qvfunconfig></x>", false,
     "S", "a", {}, 0, false},
    {"element_after_root_fails", "<qvfunconfig/><S a=\"1\"/>", false, "S", "a", {}, 0, false},
    {"sections_before_error_stay", "<qvfunconfig><S a=\"1\"/><T b=\"2\"></qvfunconfig>", false,
     "S", "a", "1", 1, true},
    {"not_xml_fails", "qvfunconfig", false, "S", "a", {}, 0, false},
    {"empty_text_fails", "", false, "S", "a", {}, 0, false},
};

class FunConfigXmlRuleTest : public ::testing::TestWithParam<XmlRule> {};

TEST_P(FunConfigXmlRuleTest, ParseAndLookup) {
  const XmlRule& rule = GetParam();
  FunConfigReader reader;
  reader.setXMLContent(rule.xml);
  EXPECT_EQ(reader.ParseConfig(), rule.parses);

  // The attribute comes before the section in these lookups; both are strings, so swapped
  // arguments would compile and simply miss.
  EXPECT_EQ(reader.isAttributeExistInSection(rule.attribute, rule.section), rule.text.has_value());
  if (rule.text) {
    EXPECT_TRUE(reader.isSectionExist(rule.section));
    EXPECT_EQ(reader.stringForAttribute(rule.attribute, rule.section, "default"), *rule.text);
    EXPECT_EQ(reader.IntValueForAttribute(rule.attribute, rule.section, -7), rule.int_value);
    // Asked with both defaults, because a single call could match by chance through its default.
    EXPECT_EQ(reader.boolValueForAttribute(rule.attribute, rule.section, false), rule.bool_value);
    EXPECT_EQ(reader.boolValueForAttribute(rule.attribute, rule.section, true), rule.bool_value);
  } else {
    EXPECT_EQ(reader.stringForAttribute(rule.attribute, rule.section, "default"), "default");
    EXPECT_EQ(reader.IntValueForAttribute(rule.attribute, rule.section, -7), -7);
    EXPECT_FALSE(reader.boolValueForAttribute(rule.attribute, rule.section, false));
    EXPECT_TRUE(reader.boolValueForAttribute(rule.attribute, rule.section, true));
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, FunConfigXmlRuleTest, ::testing::ValuesIn(kXmlRules),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FunConfigReaderTest, SectionQueries) {
  FunConfigReader reader;
  reader.setXMLContent(
      "<qvfunconfig><Profiles b=\"Tamsink\" a=\"Brisola\" c=\"Tamsink\"/><Empty/></qvfunconfig>");
  ASSERT_TRUE(reader.ParseConfig());

  // First match in byte order of the names, not in document order.
  EXPECT_EQ(reader.stringForAttributeName("Profiles", "Tamsink"), "b");
  EXPECT_EQ(reader.stringForAttributeName("Profiles", "Brisola"), "a");
  // A section without the value gives an empty string, while a missing section gives nullopt, so
  // callers can tell the two apart.
  EXPECT_EQ(reader.stringForAttributeName("Profiles", "None"), "");
  EXPECT_EQ(reader.stringForAttributeName("Missing", "Tamsink"), std::nullopt);

  using Texts = std::map<std::string, std::string>;
  EXPECT_EQ(reader.stringForSection("Profiles"),
            (Texts{{"a", "Brisola"}, {"b", "Tamsink"}, {"c", "Tamsink"}}));
  EXPECT_EQ(reader.stringForSection("Empty"), Texts{});
  EXPECT_EQ(reader.stringForSection("Missing"), std::nullopt);
  // A query of a missing section leaves nothing behind.
  EXPECT_FALSE(reader.isSectionExist("Missing"));
}

TEST(FunConfigReaderTest, UnparsedOrTextlessReaderAnswersDefaults) {
  FunConfigReader reader;
  EXPECT_EQ(reader.XMLContent(), std::nullopt);
  EXPECT_FALSE(reader.ParseConfig());
  // Filled beforehand to show that a failed encode clears the output instead of leaving old bytes
  // in it.
  std::string archive = "untouched";
  EXPECT_FALSE(reader.encodeWithCoder(&archive));
  EXPECT_TRUE(archive.empty());

  reader.setXMLContent("<qvfunconfig><S a=\"1\"/></qvfunconfig>");
  EXPECT_FALSE(reader.isSectionExist("S"));  // not parsed yet
  EXPECT_EQ(reader.IntValueForAttribute("a", "S", 9), 9);
  ASSERT_TRUE(reader.ParseConfig());
  EXPECT_TRUE(reader.isSectionExist("S"));

  // A new text replaces the old sections once parsed, even when it fails.
  reader.setXMLContent("<other/>");
  // The root element has another name, so parsing fails, yet the sections of the earlier text must
  // be gone.
  EXPECT_FALSE(reader.ParseConfig());
  EXPECT_FALSE(reader.isSectionExist("S"));
  EXPECT_EQ(reader.stringForSection("S"), std::nullopt);
}

// Block length = text + one zero byte, rounded up to a whole AES block, plus a
// whole block when already whole.
TEST(FunConfigReaderTest, BlockLengths) {
  // Fourteen characters and the zero make 15 and fill up to 16. Fifteen and the zero make exactly
  // 16, which adds a whole block and gives 32; 31 gives 48 the same way.
  const std::pair<size_t, size_t> kLengths[] = {{0, 16}, {14, 16}, {15, 32}, {16, 32},
                                               {30, 32}, {31, 48}};
  for (const auto& [text_length, block_length] : kLengths) {
    const std::string text(text_length, 'x');
    std::string block;
    ASSERT_TRUE(FunConfigReader::EncipherXMLContent(text, kFunConfigDefaultKey, &block));
    EXPECT_EQ(block.size(), block_length) << "text length " << text_length;
    std::string back;
    ASSERT_TRUE(FunConfigReader::DecipherXMLContent(block, kFunConfigDefaultKey, &back));
    EXPECT_EQ(back, text);
  }
}

TEST(FunConfigReaderTest, RoundTripThroughContainer) {
  // The literal is split after \xA7 because the letter a that follows is a hex digit and would be
  // taken into the escape.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<qvfunconfig><Functions LanAdvProtocol=\"1\" WiFiPairing=\"0\"/>"
      "<Lang Name=\"Fran\xC3\xA7" "ais\" Quote=\"&lt;&amp;&quot;\"/></qvfunconfig>\n";
  for (const std::string& key : {std::string(kFunConfigDefaultKey), kOtherKey}) {
    FunConfigReader writer;
    writer.setXMLContent(xml);
    std::string archive;
    ASSERT_TRUE(writer.encodeWithCoder(&archive, key));

    // A separate object, so the text can reach it only through the archive.
    FunConfigReader reader;
    ASSERT_TRUE(reader.initWithCoder(archive, key));
    EXPECT_EQ(reader.XMLContent(), xml);
    ASSERT_TRUE(reader.ParseConfig());
    EXPECT_EQ(reader.IntValueForAttribute("LanAdvProtocol", "Functions", -1), 1);
    EXPECT_FALSE(reader.boolValueForAttribute("WiFiPairing", "Functions", true));
    EXPECT_EQ(reader.stringForAttribute("Name", "Lang", ""), "Fran\xC3\xA7" "ais");
    // Entities are resolved by the parser, while XMLContent above keeps them as written.
    EXPECT_EQ(reader.stringForAttribute("Quote", "Lang", ""), "<&\"");
  }
}

TEST(FunConfigReaderTest, ReadsGoldenFile) {
  FunConfigReader reader;
  // Fixed reference data catches a change that writer and reader make alike, which a round trip
  // would not notice.
  ASSERT_TRUE(reader.initWithContentsOfFile(feature_set_golden::kDatPath, kFunConfigDefaultKey));
  EXPECT_EQ(reader.XMLContent(), feature_set_golden::Xml());
  ASSERT_TRUE(reader.ParseConfig());
  EXPECT_EQ(reader.IntValueForAttribute("LanAdvProtocol", "Functions", -1), 1);
  EXPECT_FALSE(reader.boolValueForAttribute("WiFiPairing", "Functions", true));
  EXPECT_EQ(reader.stringForAttribute("Greeting", "Texts", ""), "Gr\xC3\xBC\xC3\x9F" "e");
}

TEST(FunConfigReaderTest, TextEndsAtFirstZeroByte) {
  FunConfigReader reader;
  // The explicit length of 19 is 14 bytes of XML, the zero and 4 of junk; without it the string
  // would be cut at the zero.
  ASSERT_TRUE(reader.initWithCoder(
      ArchiveOfPlain(std::string("<qvfunconfig/>\0junk", 19), kFunConfigDefaultKey),
      kFunConfigDefaultKey));
  EXPECT_EQ(reader.XMLContent(), "<qvfunconfig/>");
}

// Containers that must leave the reader without text, even one that had text.
struct BadContainer {
  const char* label;
  std::string archive;
  std::string key;
};

void PrintTo(const BadContainer& c, std::ostream* os) { *os << c.label; }

// A function and not a constant table, since the rows need archives built at run time.
std::vector<BadContainer> BadContainers() {
  const std::string golden = feature_set_golden::Dat();
  std::string empty_block;
  FunConfigArchive::Write("", &empty_block);
  std::string short_block;
  FunConfigArchive::Write(std::string(15, 'x'), &short_block);
  // The golden rows spoil one thing at a time: another key of the right length, a key of 5 bytes,
  // half of the file. The block without a zero holds a complete document, so the missing
  // terminator is what makes it fail.
  return {
      {"wrong_key", golden, kOtherKey},
      {"key_too_short", golden, "short"},
      {"no_terminating_zero", ArchiveOfPlain("<qvfunconfig/>", kFunConfigDefaultKey),
       kFunConfigDefaultKey},
      {"empty_block", empty_block, kFunConfigDefaultKey},
      {"block_not_whole", short_block, kFunConfigDefaultKey},
      {"truncated_golden", golden.substr(0, golden.size() / 2), kFunConfigDefaultKey},
      {"plain_xml_instead_of_container", feature_set_golden::Xml(), kFunConfigDefaultKey},
      {"empty_file", "", kFunConfigDefaultKey},
  };
}

class FunConfigBadContainerTest : public ::testing::TestWithParam<BadContainer> {};

TEST_P(FunConfigBadContainerTest, FailsWithoutText) {
  FunConfigReader reader;
  // The reader starts with parsed text, so the checks below prove that a failed load drops both
  // the text and its sections.
  reader.setXMLContent("<qvfunconfig><S a=\"1\"/></qvfunconfig>");
  ASSERT_TRUE(reader.ParseConfig());
  EXPECT_FALSE(reader.initWithCoder(GetParam().archive, GetParam().key));
  EXPECT_EQ(reader.XMLContent(), std::nullopt);
  EXPECT_FALSE(reader.isSectionExist("S"));
  EXPECT_FALSE(reader.ParseConfig());
}

INSTANTIATE_TEST_SUITE_P(Containers, FunConfigBadContainerTest,
                         ::testing::ValuesIn(BadContainers()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FunConfigReaderTest, UnreadableFilesFail) {
  FunConfigReader reader;
  EXPECT_FALSE(reader.initWithContentsOfFile(std::string(QV_TEST_DATA_DIR) + "/missing.dat"));
  EXPECT_FALSE(reader.initWithContentsOfFile(QV_TEST_DATA_DIR));  // a directory
  EXPECT_EQ(reader.XMLContent(), std::nullopt);
}

TEST(FunConfigReaderTest, WriterRefusesWhatTheReaderCouldNotGiveBack) {
  FunConfigReader reader;
  std::string archive;
  // The text is 19 bytes long with a zero after the first 14; reading ends at that zero, so the
  // rest would be lost, and encoding refuses.
  reader.setXMLContent(std::string("<qvfunconfig/>\0<x/>", 19));
  EXPECT_FALSE(reader.encodeWithCoder(&archive));
  reader.setXMLContent("<qvfunconfig/>");
  // One byte short of the 16 that an AES-128 key needs.
  EXPECT_FALSE(reader.encodeWithCoder(&archive, "fifteen-bytes!!"));
  EXPECT_TRUE(archive.empty());
}

TEST(FunConfigReaderTest, ProcessWideKeyIsTheDefault) {
  const std::string saved = FunConfigKey();
  EXPECT_FALSE(SetFunConfigKey("too short"));
  EXPECT_EQ(FunConfigKey(), saved);

  ASSERT_TRUE(SetFunConfigKey(kOtherKey));
  FunConfigReader writer;
  writer.setXMLContent("<qvfunconfig/>");
  std::string archive;
  // Written without a key argument; reading with kOtherKey below succeeds and with the default
  // constant fails, which shows which key was used.
  ASSERT_TRUE(writer.encodeWithCoder(&archive));
  FunConfigReader reader;
  EXPECT_TRUE(reader.initWithCoder(archive));
  EXPECT_TRUE(reader.initWithCoder(archive, kOtherKey));
  EXPECT_FALSE(reader.initWithCoder(archive, kFunConfigDefaultKey));
  // Other tests here encode or load without a key argument and would otherwise run with kOtherKey.
  ASSERT_TRUE(SetFunConfigKey(saved));
}

}  // namespace

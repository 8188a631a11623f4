/*
 * Checks the binary property list, laid out as a keyed archive, in which FunConfigArchive wraps an
 * opaque block of bytes, and FunConfigReader on top of it. One test walks the object graph of both
 * the golden file and a freshly written archive with libplist. Another writes an archive, changes
 * one place in the parsed tree, serializes it again and checks whether Read accepts it. Input that
 * libplist would not produce, such as cycles and very deep nesting, is built byte by byte, and the
 * last tests feed truncated, random and corrupted bytes.
 */
#include "core/FunConfigArchive.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/FeatureSetGolden.h"
#include "core/FunConfigReader.h"

namespace {

// Frees a whole tree, so only root nodes may be owned this way. Nodes got from a dictionary or
// array belong to their parent and must not be freed.
struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The node stays null when the bytes do not parse, which gives an empty pointer that callers
// check.
PlistPtr FromBinary(const std::string& bytes) {
  plist_t node = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  return PlistPtr(node);
}

// The buffer belongs to libplist, so it is copied before being released with the library's own
// function.
std::string ToBinary(plist_t node) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &bytes, &length);
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  return out;
}

// Gives a marker text for a missing or mistyped node, so a comparison fails readably instead of
// building a string from null. The library returns a copy, which is freed here.
std::string StringOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return "<not a string>";
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string out(text);
  std::free(text);
  return out;
}

// The "$objects" entry a UID names; fails the test for anything else.
plist_t Follow(plist_t objects, plist_t uid) {
  // EXPECT does not leave the function, so the same condition is tested again to return null,
  // which callers catch with an ASSERT.
  EXPECT_TRUE(uid != nullptr && plist_get_node_type(uid) == PLIST_UID);
  if (uid == nullptr || plist_get_node_type(uid) != PLIST_UID) return nullptr;
  uint64_t index = 0;
  plist_get_uid_val(uid, &index);
  EXPECT_LT(index, plist_array_get_size(objects));
  return plist_array_get_item(objects, static_cast<uint32_t>(index));
}

// The golden file pins the container; our writer must produce the same shape.
class FunConfigArchiveShapeTest : public ::testing::TestWithParam<bool> {};

TEST_P(FunConfigArchiveShapeTest, IsAKeyedArchiveOfOneReader) {
  std::string archive;
  if (GetParam()) {
    archive = feature_set_golden::Dat();
  } else {
    FunConfigReader reader;
    reader.setXMLContent(feature_set_golden::Xml());
    ASSERT_TRUE(reader.encodeWithCoder(&archive));
  }
  // Pins the binary form: an XML property list would fail here even though libplist could read it.
  ASSERT_EQ(archive.compare(0, 8, "bplist00"), 0);
  PlistPtr root = FromBinary(archive);
  // Borrowed from root, like every node below, so root has to live until the end of the test.
  plist_t top_dict = root.get();
  ASSERT_NE(top_dict, nullptr);
  ASSERT_EQ(plist_get_node_type(top_dict), PLIST_DICT);

  EXPECT_EQ(StringOf(plist_dict_get_item(top_dict, "$archiver")), "NSKeyedArchiver");
  uint64_t version = 0;
  plist_t version_node = plist_dict_get_item(top_dict, "$version");
  ASSERT_NE(version_node, nullptr);
  ASSERT_EQ(plist_get_node_type(version_node), PLIST_UINT);
  plist_get_uint_val(version_node, &version);
  EXPECT_EQ(version, 100000u);

  plist_t objects = plist_dict_get_item(top_dict, "$objects");
  ASSERT_NE(objects, nullptr);
  ASSERT_EQ(plist_get_node_type(objects), PLIST_ARRAY);
  EXPECT_EQ(StringOf(plist_array_get_item(objects, 0)), "$null");

  // Objects refer to each other by index into "$objects": the root UID leads to the array, its
  // only element to the reader, and each "$class" to a class description.
  plist_t array = Follow(objects, plist_dict_get_item(plist_dict_get_item(top_dict, "$top"), "root"));
  ASSERT_NE(array, nullptr);
  plist_t array_class = Follow(objects, plist_dict_get_item(array, "$class"));
  ASSERT_NE(array_class, nullptr);
  EXPECT_EQ(StringOf(plist_dict_get_item(array_class, "$classname")), "NSArray");
  plist_t elements = plist_dict_get_item(array, "NS.objects");
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(plist_array_get_size(elements), 1u);

  plist_t reader = Follow(objects, plist_array_get_item(elements, 0));
  ASSERT_NE(reader, nullptr);
  plist_t reader_class = Follow(objects, plist_dict_get_item(reader, "$class"));
  ASSERT_NE(reader_class, nullptr);
  EXPECT_EQ(StringOf(plist_dict_get_item(reader_class, "$classname")), "FunConfigReader");
  // The class chain runs from the class itself up to its base, so the order matters.
  plist_t classes = plist_dict_get_item(reader_class, "$classes");
  ASSERT_NE(classes, nullptr);
  ASSERT_EQ(plist_array_get_size(classes), 2u);
  EXPECT_EQ(StringOf(plist_array_get_item(classes, 0)), "FunConfigReader");
  EXPECT_EQ(StringOf(plist_array_get_item(classes, 1)), "NSObject");

  plist_t content = plist_dict_get_item(reader, "XMLContent");
  ASSERT_NE(content, nullptr);
  ASSERT_EQ(plist_get_node_type(content), PLIST_DATA);
  char* bytes = nullptr;
  uint64_t length = 0;
  plist_get_data_val(content, &bytes, &length);
  // Only the length is needed, so the copy the library made is released at once.
  std::free(bytes);
  // The block holds the text and one more byte, filled up to the next multiple of 16, with a full
  // 16 added if the sum already is one. A text of 14 bytes gives 15 / 16 * 16 + 16 = 16, and one
  // of 15 gives 16 / 16 * 16 + 16 = 32.
  EXPECT_EQ(length, (feature_set_golden::Xml().size() + 1) / 16 * 16 + 16);

  std::string block;
  ASSERT_TRUE(FunConfigArchive::Read(archive, &block));
  EXPECT_EQ(block.size(), length);
}

// Bool() runs the test with false, the writer's output, and with true, the golden file.
INSTANTIATE_TEST_SUITE_P(GoldenAndWriter, FunConfigArchiveShapeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Golden" : "Writer"; });

// Keyed archives built in the writer's layout, then changed in one place.
struct Mutation {
  // Also becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  const char* label;
  // Whether Read must still accept the archive after the change.
  bool reads;
  // Takes the owning pointer rather than a node, so that a change can replace the whole root, as
  // top_level_array does.
  std::function<void(PlistPtr& root)> apply;
};

// GoogleTest finds this by argument lookup and prints the label instead of the raw bytes of the
// struct.
void PrintTo(const Mutation& m, std::ostream* os) { *os << m.label; }

plist_t Objects(PlistPtr& root) { return plist_dict_get_item(root.get(), "$objects"); }
// Relies on the writer's order of "$objects": 0 is "$null", 1 the root array, 2 the reader. If the
// writer changes it, these helpers have to follow.
plist_t ReaderObject(PlistPtr& root) { return plist_array_get_item(Objects(root), 2); }
plist_t RootArrayElements(PlistPtr& root) {
  return plist_dict_get_item(plist_array_get_item(Objects(root), 1), "NS.objects");
}

const Mutation kMutations[] = {
    {"unchanged", true, [](PlistPtr&) {}},
    {"content_by_reference", true,
     [](PlistPtr& root) {
       plist_t reader = ReaderObject(root);
       // A copy is needed because the original belongs to the reader's dictionary and is freed
       // when its entry is replaced below.
       plist_array_append_item(Objects(root), plist_copy(plist_dict_get_item(reader, "XMLContent")));
       // The size is taken after the append, so size - 1 is the index of the copy.
       plist_dict_set_item(reader, "XMLContent", plist_new_uid(plist_array_get_size(Objects(root)) - 1));
     }},
    {"other_archiver", false,
     [](PlistPtr& root) { plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSArchiver")); }},
    {"no_archiver", false, [](PlistPtr& root) { plist_dict_remove_item(root.get(), "$archiver"); }},
    {"top_level_array", false, [](PlistPtr& root) { root.reset(plist_new_array()); }},
    {"objects_not_array", false,
     [](PlistPtr& root) { plist_dict_set_item(root.get(), "$objects", plist_new_dict()); }},
    {"root_uid_out_of_range", false,
     [](PlistPtr& root) {
       plist_dict_set_item(plist_dict_get_item(root.get(), "$top"), "root", plist_new_uid(99));
     }},
    {"root_not_uid", false,
     [](PlistPtr& root) {
       // 1 is the root array's true index, so only the node type is wrong here.
       plist_dict_set_item(plist_dict_get_item(root.get(), "$top"), "root", plist_new_uint(1));
     }},
    {"root_array_empty", false,
     [](PlistPtr& root) { plist_array_remove_item(RootArrayElements(root), 0); }},
    {"element_uid_out_of_range", false,
     [](PlistPtr& root) { plist_array_set_item(RootArrayElements(root), plist_new_uid(1u << 30), 0); }},
    {"element_is_null_string", false,
     [](PlistPtr& root) { plist_array_set_item(RootArrayElements(root), plist_new_uid(0), 0); }},
    {"content_is_string", false,
     [](PlistPtr& root) { plist_dict_set_item(ReaderObject(root), "XMLContent", plist_new_string("x")); }},
    {"content_missing", false,
     [](PlistPtr& root) { plist_dict_remove_item(ReaderObject(root), "XMLContent"); }},
    {"content_uid_out_of_range", false,
     [](PlistPtr& root) { plist_dict_set_item(ReaderObject(root), "XMLContent", plist_new_uid(77)); }},
    {"content_uid_to_string", false,
     [](PlistPtr& root) { plist_dict_set_item(ReaderObject(root), "XMLContent", plist_new_uid(0)); }},
};

class FunConfigArchiveMutationTest : public ::testing::TestWithParam<Mutation> {};

// The unchanged row shows that parsing and serializing again does no harm, so a refusal in another
// row comes from its change.
TEST_P(FunConfigArchiveMutationTest, ReadsOnlyTheLayout) {
  const std::string block = "0123456789abcdef";
  std::string archive;
  ASSERT_TRUE(FunConfigArchive::Write(block, &archive));
  PlistPtr root = FromBinary(archive);
  ASSERT_NE(root, nullptr);
  GetParam().apply(root);
  // Starts non-empty to prove that a failed Read clears its output.
  std::string read = "stale";
  EXPECT_EQ(FunConfigArchive::Read(ToBinary(static_cast<plist_t>(root.get())), &read),
            GetParam().reads);
  EXPECT_EQ(read, GetParam().reads ? block : "");
}

INSTANTIATE_TEST_SUITE_P(Mutations, FunConfigArchiveMutationTest, ::testing::ValuesIn(kMutations),
                         [](const auto& info) { return std::string(info.param.label); });

// A hand-made binary plist: |count| arrays, each holding |fan_out| references to
// the next one (the last is empty); |cycle| makes the last refer to the first.
std::string ArrayChain(uint64_t count, int fan_out, bool cycle) {
  // Appends the lowest width bytes of v, highest first, the byte order of binary property lists:
  // 0x0102 in 4 bytes becomes 00 00 01 02.
  auto put = [](std::string& s, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string bytes = "bplist00";
  std::string table;
  for (uint64_t i = 0; i < count; ++i) {
    // Notes where object i starts before its bytes are added; the table must list the objects in
    // order.
    put(table, bytes.size(), 4);
    const bool last = i + 1 == count;
    if (last && !cycle) {
      bytes.push_back(static_cast<char>(0xA0));
    } else {
      // The low four bits hold the element count and 15 announces a longer form, so fan_out must
      // stay below 15.
      bytes.push_back(static_cast<char>(0xA0 | fan_out));
      for (int k = 0; k < fan_out; ++k) put(bytes, last ? 0 : i + 1, 4);
    }
  }
  // Taken before the table is appended. For ArrayChain(8, 2, false) it is 8 + 7 * 9 + 1 = 72.
  const uint64_t table_at = bytes.size();
  bytes += table;
  // The trailer is 32 bytes: these six, the two sizes, then the object count, the root's index 0
  // and the table's position.
  std::string trailer(6, '\0');
  trailer.push_back(4);  // offset size
  trailer.push_back(4);  // reference size
  put(trailer, count, 8);
  put(trailer, 0, 8);
  put(trailer, table_at, 8);
  return bytes + trailer;
}

TEST(FunConfigArchiveTest, HandMadeChainIsAValidPlist) {
  // Control for the hostile cases below: the generator's output is a real plist.
  PlistPtr parsed = FromBinary(ArrayChain(8, 2, false));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(plist_get_node_type(parsed.get()), PLIST_ARRAY);
  EXPECT_EQ(plist_array_get_size(parsed.get()), 2u);
}

// libplist alone would recurse past the stack, loop, or expand 2^60 nodes here;
// each must be refused before it gets there.
TEST(FunConfigArchiveTest, RefusesPlistsThatWouldExhaustTheParser) {
  std::string block;
  EXPECT_FALSE(FunConfigArchive::Read(ArrayChain(200000, 1, false), &block));  // depth
  // Each of the 59 non-empty arrays names the next one twice, so a file of 812 bytes unfolds into
  // 2^60 - 1 nodes.
  EXPECT_FALSE(FunConfigArchive::Read(ArrayChain(60, 2, false), &block));      // shared refs
  EXPECT_FALSE(FunConfigArchive::Read(ArrayChain(5, 1, true), &block));        // cycle
}

TEST(FunConfigArchiveTest, EveryTruncationOfTheGoldenFileFails) {
  const std::string golden = feature_set_golden::Dat();
  // Without this an empty golden file would pass, since the loop would never run.
  ASSERT_GT(golden.size(), 40u);
  std::string block;
  for (size_t length = 0; length < golden.size(); ++length)
    EXPECT_FALSE(FunConfigArchive::Read(golden.substr(0, length), &block)) << length;
}

TEST(FunConfigArchiveTest, RandomBytesFail) {
  // The fixed seed and the direct use of the generator give the same bytes on every run, so a
  // failing round can be repeated.
  std::mt19937 random(20240601);
  std::string block;
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 600, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    // Half of the rounds get a valid header, so that they reach beyond a check of the first eight
    // bytes.
    if (round % 2 == 0 && bytes.size() >= 8) bytes.replace(0, 8, "bplist00");
    EXPECT_FALSE(FunConfigArchive::Read(bytes, &block)) << round;
  }
}

// A corrupted byte anywhere may or may not be caught by the container, but it
// never crashes the reader, and a failure always leaves it without text.
TEST(FunConfigArchiveTest, CorruptedGoldenBytesAreHandled) {
  const std::string golden = feature_set_golden::Dat();
  for (size_t at = 0; at < golden.size(); ++at) {
    // Flips the lowest bit, the highest bit, or all bits of the byte.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::string bytes = golden;
      bytes[at] = static_cast<char>(bytes[at] ^ flip);
      // A new reader each time, so text from an earlier success cannot hide a failure.
      FunConfigReader reader;
      const bool read = reader.initWithCoder(bytes, kFunConfigDefaultKey);
      EXPECT_EQ(read, reader.XMLContent().has_value()) << "byte " << at;
    }
  }
}

}  // namespace

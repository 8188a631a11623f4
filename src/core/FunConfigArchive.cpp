/*
 * Turns a byte block into a binary property list in keyed-archive layout and back. Reading has two
 * stages: a walk over the raw bytes bounds the object graph, and only then does libplist build its
 * tree, in which UID nodes are followed from "$top" to the root array, its element 0 and the data.
 * Writing builds the same tree by hand and serialises it. Nothing is kept between calls.
 */
#include "core/FunConfigArchive.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/Logging.h"

namespace {

constexpr char kArchiverName[] = "NSKeyedArchiver";
constexpr uint64_t kArchiverVersion = 100000;

// Binary plist framing: "bplist00", the objects, the offset table (one big-endian
// offset per object), and a 32-byte trailer:
//   @0  5 unused bytes, sort version @5
//   @6  offset size (bytes per offset table entry)
//   @7  reference size (bytes per object reference inside containers)
//   @8  object count, u64 BE
//   @16 top object, u64 BE
//   @24 offset of the offset table, u64 BE
constexpr char kBplistMagic[] = "bplist00";
constexpr size_t kBplistHeaderSize = 8;
constexpr size_t kBplistTrailerSize = 32;

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Shifts in one byte at a time, most significant first: bytes 01 02 with width 2 give 0x01, then
// 0x0102 = 258. A width above 8 would push the leading bytes out, so callers check it first.
uint64_t ReadBigEndian(const uint8_t* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

// The pre-parse walk described in the header: bounds every number libplist will
// trust and the size of the tree it will build.
class BplistShapeCheck {
 public:
  explicit BplistShapeCheck(talk_base::ByteView bytes) : data_(bytes.data()), size_(bytes.size()) {}

  bool Run() {
    // At least 40 bytes, or the trailer address below would fall before the data or overlap the
    // header.
    if (size_ < kBplistHeaderSize + kBplistTrailerSize) return false;
    if (std::memcmp(data_, kBplistMagic, kBplistHeaderSize) != 0) return false;
    const uint8_t* trailer = data_ + size_ - kBplistTrailerSize;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    const uint64_t count = ReadBigEndian(trailer + 8, 8);
    const uint64_t top = ReadBigEndian(trailer + 16, 8);
    table_ = ReadBigEndian(trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
    // The cap on count comes before any use of it: it bounds the vectors below and keeps count *
    // offset_size_ at 1024 * 8 = 8192 at most, so that product cannot overflow.
    if (count == 0 || count > FunConfigArchive::kMaxObjects || top >= count) return false;
    const uint64_t trailer_at = size_ - kBplistTrailerSize;
    if (table_ < kBplistHeaderSize || table_ > trailer_at) return false;
    if (count * offset_size_ > trailer_at - table_) return false;

    offsets_.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      offsets_[i] = ReadBigEndian(data_ + table_ + i * offset_size_, offset_size_);
      // An object has to start between the header and the offset table, so Expand can read its
      // marker byte without a further check.
      if (offsets_[i] < kBplistHeaderSize || offsets_[i] >= table_) return false;
    }
    state_.assign(count, kUnvisited);
    expanded_.assign(count, 0);
    return Expand(top);
  }

 private:
  // kOnPath marks an object whose children are still being walked; meeting it again means a cycle.
  // kDone means expanded_ holds its final count.
  enum State : uint8_t { kUnvisited, kOnPath, kDone };

  // Depth-first over the references; the depth is at most kMaxObjects, since a
  // cycle is refused.
  bool Expand(uint64_t index) {
    // A shared object is walked once; the parent adds its stored count again for each reference.
    if (state_[index] == kDone) return true;
    if (state_[index] == kOnPath) return false;
    state_[index] = kOnPath;
    uint64_t pos = offsets_[index];
    const uint8_t marker = data_[pos++];
    const uint8_t type = marker >> 4;
    // Counts the object itself plus its children as expanded. An array of three strings makes 4;
    // an outer array that refers to it twice makes 1 + 4 + 4 = 9.
    uint64_t total = 1;
    // 0xA array, 0xC set, 0xD dictionary: the only kinds that hold references.
    if (type == 0xA || type == 0xC || type == 0xD) {
      uint64_t entries = marker & 0x0F;
      // A low nibble of 15 says that the count follows as an integer object, whose own low nibble
      // is the power of two of its width: AF 10 14 gives width 1 and 20 entries.
      if (entries == 0x0F) {
        if (pos >= table_) return false;
        const uint8_t int_marker = data_[pos++];
        const size_t width = size_t{1} << (int_marker & 0x0F);
        if ((int_marker >> 4) != 0x1 || width > 8 || width > table_ - pos) return false;
        entries = ReadBigEndian(data_ + pos, width);
        pos += width;
      }
      if (entries > table_) return false;  // keeps the product below from overflowing
      const uint64_t refs = type == 0xD ? entries * 2 : entries;
      // Dividing the space left avoids a product that could overflow; pos never exceeds table_
      // here, so the subtraction cannot wrap.
      if (refs > (table_ - pos) / ref_size_) return false;
      for (uint64_t k = 0; k < refs; ++k) {
        const uint64_t child = ReadBigEndian(data_ + pos + k * ref_size_, ref_size_);
        if (child >= offsets_.size() || !Expand(child)) return false;
        total += expanded_[child];
        if (total > FunConfigArchive::kMaxExpandedNodes) return false;
      }
    }
    expanded_[index] = total;
    state_[index] = kDone;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_size_ = 0;
  size_t ref_size_ = 0;
  uint64_t table_ = 0;
  std::vector<uint64_t> offsets_;
  std::vector<uint8_t> state_;
  std::vector<uint64_t> expanded_;
};

bool IsType(plist_t node, plist_type type) {
  return node != nullptr && plist_get_node_type(node) == type;
}

// Gives an empty string for null or another type, so a missing key simply fails the caller's
// comparison. libplist hands out an allocated copy, which is freed here.
std::string StringValue(plist_t node) {
  if (!IsType(node, PLIST_STRING)) return std::string();
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string value = text != nullptr ? text : "";
  std::free(text);
  return value;
}

// The "$objects" entry that a UID node names, or null.
plist_t Resolve(plist_t objects, plist_t uid) {
  if (!IsType(uid, PLIST_UID)) return nullptr;
  uint64_t index = 0;
  plist_get_uid_val(uid, &index);
  if (index >= plist_array_get_size(objects)) return nullptr;
  return plist_array_get_item(objects, static_cast<uint32_t>(index));
}

bool Fail(std::string* block, const char* why) {
  LOG(LS_WARNING) << "Feature-set archive rejected: " << why;
  block->clear();
  return false;
}

// The dictionary takes over each value node, so a node may be given to one parent only and must
// not be freed separately.
plist_t NewDict(std::initializer_list<std::pair<const char*, plist_t>> items) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : items) plist_dict_set_item(dict, key, value);
  return dict;
}

plist_t NewClass(const char* name) {
  plist_t classes = plist_new_array();
  plist_array_append_item(classes, plist_new_string(name));
  plist_array_append_item(classes, plist_new_string("NSObject"));
  return NewDict({{"$classname", plist_new_string(name)}, {"$classes", classes}});
}

}  // namespace

bool FunConfigArchive::Read(talk_base::ByteView archive, std::string* block) {
  block->clear();
  // Also keeps the size within the uint32_t that libplist takes below.
  if (archive.size() > kMaxArchiveBytes) return Fail(block, "too large");
  if (!BplistShapeCheck(archive).Run()) return Fail(block, "not a bounded binary property list");

  plist_t parsed = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(archive.data()),
                 static_cast<uint32_t>(archive.size()), &parsed);
  // Owns the tree from here on, so each early return frees it; the nodes below are borrowed from
  // it.
  PlistPtr root(parsed);
  if (!IsType(parsed, PLIST_DICT)) return Fail(block, "not a binary property list dictionary");

  if (StringValue(plist_dict_get_item(parsed, "$archiver")) != kArchiverName)
    return Fail(block, "not a keyed archive");
  plist_t objects = plist_dict_get_item(parsed, "$objects");
  plist_t top = plist_dict_get_item(parsed, "$top");
  if (!IsType(objects, PLIST_ARRAY) || !IsType(top, PLIST_DICT))
    return Fail(block, "no $objects or $top");

  plist_t root_array = Resolve(objects, plist_dict_get_item(top, "root"));
  if (!IsType(root_array, PLIST_DICT)) return Fail(block, "bad root object");
  plist_t elements = plist_dict_get_item(root_array, "NS.objects");
  if (!IsType(elements, PLIST_ARRAY) || plist_array_get_size(elements) == 0)
    return Fail(block, "root array missing or empty");

  plist_t reader = Resolve(objects, plist_array_get_item(elements, 0));
  if (!IsType(reader, PLIST_DICT)) return Fail(block, "bad reader object");
  plist_t content = plist_dict_get_item(reader, "XMLContent");
  // One step only: if the entry is itself a UID, the data check below refuses it.
  if (IsType(content, PLIST_UID)) content = Resolve(objects, content);
  if (!IsType(content, PLIST_DATA)) return Fail(block, "XMLContent is not data");

  char* bytes = nullptr;
  uint64_t length = 0;
  plist_get_data_val(content, &bytes, &length);
  if (bytes != nullptr) block->assign(bytes, static_cast<size_t>(length));
  std::free(bytes);
  return true;
}

bool FunConfigArchive::Write(talk_base::ByteView block, std::string* archive) {
  archive->clear();
  if (block.size() > kMaxArchiveBytes) {
    LOG(LS_ERROR) << "Feature-set archive: block too large";
    return false;
  }

  // A UID is a position in "$objects", so the append order below fixes the numbers: root array 1,
  // reader 2, the two class entries 3 and 4.
  plist_t elements = plist_new_array();
  plist_array_append_item(elements, plist_new_uid(2));
  plist_t objects = plist_new_array();
  plist_array_append_item(objects, plist_new_string("$null"));
  plist_array_append_item(objects,
                          NewDict({{"NS.objects", elements}, {"$class", plist_new_uid(4)}}));
  plist_array_append_item(
      objects,
      NewDict({{"XMLContent", plist_new_data(reinterpret_cast<const char*>(block.data()),
                                             block.size())},
               {"$class", plist_new_uid(3)}}));
  plist_array_append_item(objects, NewClass("FunConfigReader"));
  plist_array_append_item(objects, NewClass("NSArray"));

  PlistPtr root(NewDict({{"$archiver", plist_new_string(kArchiverName)},
                         {"$version", plist_new_uint(kArchiverVersion)},
                         {"$top", NewDict({{"root", plist_new_uid(1)}})},
                         {"$objects", objects}}));

  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(static_cast<plist_t>(root.get()), &bytes, &length);
  if (bytes == nullptr) {
    LOG(LS_ERROR) << "Feature-set archive: libplist could not serialise";
    return false;
  }
  archive->assign(bytes, length);
  plist_to_bin_free(bytes);
  // The container adds its own bytes to the block, so a block within the first limit can still end
  // above it.
  if (archive->size() > kMaxArchiveBytes) {
    LOG(LS_ERROR) << "Feature-set archive: result too large";
    archive->clear();
    return false;
  }
  return true;
}

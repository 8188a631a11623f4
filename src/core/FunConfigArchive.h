// The container of the feature-set, skin and language files: a keyed archive in
// the layout of Apple's NSKeyedArchiver, stored as a binary property list
// ("bplist00"), read and written with libplist. It carries one byte block, the
// enciphered XML text; deciphering is FunConfigReader's business.
//
//   {
//     "$archiver": "NSKeyedArchiver",
//     "$version":  100000,
//     "$top":      {"root": UID 1},
//     "$objects":  [
//       0  "$null",
//       1  {"NS.objects": [UID 2], "$class": UID 4},        the root array
//       2  {"XMLContent": <data>, "$class": UID 3},         the archived reader
//       3  {"$classname": "FunConfigReader", "$classes": ["FunConfigReader", "NSObject"]},
//       4  {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}
//     ]
//   }
//
// Read takes the block from element 0 of the root array; "XMLContent" may hold the
// data itself (as written here) or a UID of a data object in "$objects" (as an
// archiver that encodes the block as an object writes it). Class descriptions and
// "$version" are not checked; "$archiver" must be "NSKeyedArchiver".
//
// The file is untrusted. libplist 2.2 follows every reference of a container
// again, without limit on depth or on shared references (a few dozen objects can
// expand into billions of nodes), so Read first checks the binary plist's trailer,
// offset table and container references: at most kMaxObjects objects, each
// reference in range, no cycle, and at most kMaxExpandedNodes nodes once shared
// references are expanded. Only then does libplist parse it.
//
// Threading: stateless; every call is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ByteView.h"

class FunConfigArchive {
 public:
  static constexpr size_t kMaxArchiveBytes = 16u * 1024 * 1024;
  static constexpr uint64_t kMaxObjects = 1024;
  static constexpr uint64_t kMaxExpandedNodes = 4096;

  // True with |block| set to the "XMLContent" bytes; false (|block| emptied) when
  // the bytes are not a bounded binary plist of the layout above. Logs the cause
  // at warning level.
  static bool Read(talk_base::ByteView archive, std::string* block);

  // True with |archive| set to the container holding |block|; false (|archive|
  // emptied) when the result would exceed kMaxArchiveBytes or libplist fails.
  static bool Write(talk_base::ByteView block, std::string* archive);
};

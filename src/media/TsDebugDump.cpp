/*
 * Holds the switched-off dump and the splitter that feeds it.
 */
#include "media/TsDebugDump.h"

int32_t OpenDebugDump() { return -1; }

int32_t SendDebugDump(const uint8_t* /*data*/, uint32_t /*length*/, int32_t /*handle*/) {
  return 0;
}

// 70000 bytes go out as 30000, 30000 and 10000. A failed piece does not stop the rest, and zero
// length sends nothing.
int SendDebugDumpPieces(const uint8_t* data, size_t length,
                        const std::function<int32_t(const uint8_t*, uint32_t)>& send) {
  int failures = 0;
  for (size_t offset = 0; offset < length; offset += kDebugDumpPieceBytes) {
    const size_t rest = length - offset;
    const auto piece = static_cast<uint32_t>(rest < kDebugDumpPieceBytes ? rest : kDebugDumpPieceBytes);
    if (send(data + offset, piece) < 0) ++failures;
  }
  return failures;
}

// The debug dump of transport-stream bytes, which the muxer stage (memory output)
// and the transmit adapters call. It is switched off: OpenDebugDump answers -1 (no
// dump) and SendDebugDump does nothing and answers 0; a negative answer from
// SendDebugDump counts as a failed send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

inline constexpr uint32_t kDebugDumpPieceBytes = 30000;

int32_t OpenDebugDump();
int32_t SendDebugDump(const uint8_t* data, uint32_t length, int32_t handle);

// Hands |data| to |send| in pieces of at most kDebugDumpPieceBytes, the remainder
// last; the number of pieces that |send| answered negatively.
int SendDebugDumpPieces(const uint8_t* data, size_t length,
                        const std::function<int32_t(const uint8_t*, uint32_t)>& send);

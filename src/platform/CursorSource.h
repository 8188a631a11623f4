// The pointer and its cursor image: the pointer's position in root pixels, the
// hot spot, and the image as premultiplied ARGB words (alpha in the top byte).
//
// Threading: calls are serialised by the source; it keeps its own connection to
// the server.
#pragma once

#include <cstdint>
#include <vector>

class CursorSource {
 public:
  enum class Outcome { kOk, kFailed, kNotAvailable };

  struct Cursor {
    int32_t x = 0;  // pointer position in root pixels
    int32_t y = 0;
    int32_t xhot = 0;
    int32_t yhot = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Changes whenever the cursor image changes.
    uint32_t serial = 0;
    // width × height premultiplied ARGB words, row by row.
    std::vector<uint32_t> pixels;
  };

  CursorSource() = default;
  virtual ~CursorSource() = default;
  CursorSource(const CursorSource&) = delete;
  CursorSource& operator=(const CursorSource&) = delete;

  // Fills |cursor| with the current pointer and cursor. The image is converted only
  // when its serial differs from the one |cursor| holds.
  virtual Outcome Current(Cursor* cursor) = 0;
};

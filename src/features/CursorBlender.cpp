/*
 * Stretches a cursor onto a picture by walking the covered destination pixels and fetching the
 * nearest source pixel for each. Clipping happens once, before the loops, so the row and pixel
 * addresses inside them need no further checks.
 */
#include "features/CursorBlender.h"

#include <algorithm>
#include <cmath>

void CursorBlender::Blend(const CursorSource::Cursor& cursor, const Picture& picture, double x,
                          double y, double width, double height) {
  // The negated comparisons also reject NaN sizes, which a plain "<= 0" would let through.
  if (cursor.width <= 0 || cursor.height <= 0 || !(width > 0) || !(height > 0) ||
      cursor.pixels.size() < static_cast<size_t>(cursor.width) * cursor.height) {
    return;
  }
  // Destination pixels whose centres fall inside the cursor's rectangle, clipped.
  const double left = std::max(std::ceil(x - 0.5), 0.0);
  const double top = std::max(std::ceil(y - 0.5), 0.0);
  // For x = 10.2 and width 4 the bounds are ceil(9.7) = 10 and ceil(13.7) = 14, so columns 10 to
  // 13 are drawn; the right bound is exclusive.
  const double right = std::min(std::ceil(x + width - 0.5), static_cast<double>(picture.width));
  const double bottom = std::min(std::ceil(y + height - 0.5), static_cast<double>(picture.height));
  if (!(right > left) || !(bottom > top)) return;
  const double sx = cursor.width / width;
  const double sy = cursor.height / height;
  for (int32_t py = static_cast<int32_t>(top); py < static_cast<int32_t>(bottom); ++py) {
    // Samples at the pixel's centre: a cursor 2 rows high drawn 4 high at y = 0 gives source rows
    // 0, 0, 1, 1. The clamp catches rounding at the edges.
    const int32_t cy =
        std::clamp(static_cast<int32_t>((py + 0.5 - y) * sy), 0, cursor.height - 1);
    uint8_t* row = picture.data + static_cast<size_t>(py) * picture.bytesPerRow;
    const uint32_t* src = cursor.pixels.data() + static_cast<size_t>(cy) * cursor.width;
    for (int32_t px = static_cast<int32_t>(left); px < static_cast<int32_t>(right); ++px) {
      const int32_t cx =
          std::clamp(static_cast<int32_t>((px + 0.5 - x) * sx), 0, cursor.width - 1);
      const uint32_t argb = src[cx];
      const uint32_t alpha = argb >> 24;
      // Only an all-zero word changes nothing; alpha 0 with colour still adds light to the
      // picture.
      if (alpha == 0 && (argb & 0xFFFFFF) == 0) continue;
      uint8_t* p = row + static_cast<size_t>(px) * 4;
      // Adding 127 before dividing rounds to nearest. With alpha 128, source 128 and picture 200,
      // keep is 127 and the result is 128 + 25527 / 255 = 228. The cap at 255 matters when a
      // colour exceeds its alpha.
      const uint32_t keep = 255 - alpha;
      // Premultiplied "over": source plus the picture scaled by what the source leaves.
      p[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (argb & 0xFF) + (p[0] * keep + 127) / 255));
      p[1] = static_cast<uint8_t>(
          std::min<uint32_t>(255, ((argb >> 8) & 0xFF) + (p[1] * keep + 127) / 255));
      p[2] = static_cast<uint8_t>(
          std::min<uint32_t>(255, ((argb >> 16) & 0xFF) + (p[2] * keep + 127) / 255));
      p[3] = static_cast<uint8_t>(std::min<uint32_t>(255, alpha + (p[3] * keep + 127) / 255));
    }
  }
}

// The colour test picture of the JPEG tests: four flat quadrants of known colours
// (top left, top right, bottom left, bottom right) in a packed 32-bit format, and
// checks that a picture made of it keeps those colours: a decoded JPEG's planes
// against the JFIF values (ExpectJpegQuadrants), or packed pixels against the RGB
// values (ExpectPixelQuadrants). Each check looks at the middle of each quadrant,
// away from the block edges where JPEG rings.
#pragma once

#include <cstdint>
#include <vector>

#include "support/media/JpegPictureDecoder.h"

namespace qvtest {

struct Rgb8 {
  int r, g, b;
};
inline constexpr Rgb8 kQuadrantColours[4] = {
    {200, 40, 40}, {40, 180, 60}, {50, 60, 200}, {220, 220, 220}};
// JPEG at q 15 keeps a flat block's mean Y, Cb and Cr within a few steps; a picture
// read at a wrong row pitch is off by tens.
inline constexpr double kJpegColourTolerance = 6.0;

// Byte positions of R, G, B and A for the pixel format codes 1 ARGB, 2 RGBA, 3 ABGR
// and 4 BGRA.
struct PackedLayout {
  int format, r, g, b, a;
};
inline constexpr PackedLayout kPackedLayouts[4] = {
    {1, 1, 2, 3, 0}, {2, 0, 1, 2, 3}, {3, 3, 2, 1, 0}, {4, 2, 1, 0, 3}};

// A |width| × |height| picture in |format| with rows |pitch| bytes apart (at least
// width × 4); the padding is magenta, a colour no quadrant has.
std::vector<uint8_t> QuadrantPicture(int width, int height, int pitch, int format = 4);
// Full range and each quadrant's mean within kJpegColourTolerance.
void ExpectJpegQuadrants(const DecodedJpeg& picture);
// Each quadrant's middle pixel within |tolerance| of its colour, alpha 255.
void ExpectPixelQuadrants(const uint8_t* pixels, int width, int height, int format,
                          int tolerance);

}  // namespace qvtest

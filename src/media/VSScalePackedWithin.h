// libswscale's vector readers fetch up to a vector past the last pixel of a row.
// Inside a frame that lands on the next row; after the last rows it lands past the
// caller's frame, which faults when the frame ends where its mapping does (a
// captured screen or camera frame of whole pages). VSScalePackedWithin feeds those
// rows from a copy with room after it, so libswscale reads only the caller's
// pixels.
//
// Threading: a plain function; |tail| belongs to the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwsContext;

// Bytes libswscale may read past a row's last pixel, with a margin.
inline constexpr size_t kVSSwsReadSlack = 64;

// Scales |height| rows of one packed plane (|rowBytes| bytes of pixels a row, rows
// |step| bytes apart, the whole source of |context|) into |dst| / |dstSteps| in two
// slices: the rows up to the last kVSSwsReadSlack bytes straight from |source|, the
// rest (starting on an even row, for 4:2:0 outputs) from a copy in |tail| (grown as
// needed). The output equals that of one call over the whole source. Returns the
// output rows written, or libswscale's negative error; -1 for a |step| shorter
// than |rowBytes| or no rows.
int VSScalePackedWithin(SwsContext* context, const uint8_t* source, int step, int rowBytes,
                        int height, uint8_t* const dst[], const int dstSteps[],
                        std::vector<uint8_t>* tail);

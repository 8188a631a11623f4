// Video configuration records as the pipeline's stages send them.
#pragma once

#include <cstdint>

#include "media/tVideoConfig.h"

namespace qvtest {

// A record of |type| from a source of srcW × srcH at |bits| per pixel to an output
// of outW × outH at factor |scale|.
tVideoConfig MakeVideoConfig(uint32_t srcW, uint32_t srcH, uint32_t outW, uint32_t outH,
                             uint32_t bits, float scale, uint32_t type = kVideoConfigCreate);
// A record of |type| for 32-bit frames of w × h encoded at that size (factor 1.0).
tVideoConfig MakeUnscaledConfig(uint32_t w, uint32_t h, uint32_t type = kVideoConfigCreate);

}  // namespace qvtest

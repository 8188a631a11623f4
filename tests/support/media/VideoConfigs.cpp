/*
 * Fills video configuration records for tests; the unscaled form passes one size as both source
 * and output, so 640 x 480 comes out as 640 x 480 at factor 1.0.
 */
#include "support/media/VideoConfigs.h"

namespace qvtest {

tVideoConfig MakeVideoConfig(uint32_t srcW, uint32_t srcH, uint32_t outW, uint32_t outH,
                             uint32_t bits, float scale, uint32_t type) {
  tVideoConfig config;
  config.SrcWidth = srcW;
  config.SrcHeight = srcH;
  config.OutWidth = outW;
  config.OutHeight = outH;
  config.SrcBitsPerPixel = bits;
  config.Scale = scale;
  config.Type = type;
  return config;
}

tVideoConfig MakeUnscaledConfig(uint32_t w, uint32_t h, uint32_t type) {
  return MakeVideoConfig(w, h, w, h, 32, 1.0f, type);
}

}  // namespace qvtest

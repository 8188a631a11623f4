/*
 * Produces NV12 by letting the base filter convert into a private I420 frame and then repacking
 * that into two planes. An applied configuration must be followed by SizeI420Frame, because
 * Process lays the three planes out in that buffer from the current output size. The frame-done
 * token goes out inside ProcessInto, before the repacking, which no longer needs the source.
 */
#include "media/VSPVideoFilterIppNV12.h"

#include <cstdlib>
#include <cstring>

#include "base/Logging.h"
#include "media/VSColorConvert.h"

VSPVideoFilterIppNV12::~VSPVideoFilterIppNV12() { std::free(m_I420Frame); }

bool VSPVideoFilterIppNV12::SetConfig(tVideoConfig* config) {
  VSPVideoFilterIpp::SetConfig(config);
  SizeI420Frame();
  return true;
}

bool VSPVideoFilterIppNV12::Reconfigure(tVideoConfig* config) {
  if (config == nullptr || config->Type == kVideoConfigRowPitch) return true;
  if (ApplyConfig(*config)) SizeI420Frame();
  return true;
}

void VSPVideoFilterIppNV12::SizeI420Frame() {
  const size_t luma = size_t(m_IppDstSize[0]) * size_t(m_IppDstSize[1]);
  // For 1280x720 this is 921600 + 2 * 230400 = 1382400 bytes.
  const size_t needed = luma + 2 * (luma / 4);
  // A larger buffer is kept when the output shrinks, since Process recomputes the plane offsets
  // each time.
  if (m_I420Frame != nullptr && needed <= i420_size_) return;
  std::free(m_I420Frame);
  m_I420Frame = static_cast<uint8_t*>(std::malloc(needed > 0 ? needed : 1));
  i420_size_ = m_I420Frame != nullptr ? needed : 0;
  if (m_I420Frame == nullptr)
    LOG(LS_ERROR) << "SizeI420Frame: no memory for " << needed << " bytes";
}

int VSPVideoFilterIppNV12::Process(int bitsPerPixel, const void* source, void* planes) {
  const int w = m_IppDstSize[0];
  const int h = m_IppDstSize[1];
  const size_t luma = size_t(w) * size_t(h);
  uint8_t* own[3] = {nullptr, nullptr, nullptr};
  if (m_I420Frame != nullptr) {
    own[0] = m_I420Frame;
    own[1] = m_I420Frame + luma;
    own[2] = own[1] + luma / 4;
  }
  // Without a destination there is nothing to fill: only the token goes out.
  ProcessInto(bitsPerPixel, static_cast<const uint8_t*>(source),
              planes != nullptr && m_I420Frame != nullptr ? own : nullptr,
              m_IppSrcSize[0] * SourceBytesPerPixel(bitsPerPixel), true);
  auto* const* dst = static_cast<uint8_t* const*>(planes);
  if (dst == nullptr || m_I420Frame == nullptr || dst[0] == nullptr || dst[1] == nullptr) return 0;
  std::memcpy(dst[0], own[0], luma);
  // At 1280x720, 360 rows of 640 Cb and 640 Cr bytes become rows of 1280.
  VSInterleaveChroma(own[1], own[2], m_DstStep[1], m_DstStep[1], h / 2, dst[1], w);
  return 0;
}

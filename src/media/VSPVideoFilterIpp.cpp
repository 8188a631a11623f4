/*
 * Turns packed BGR frames into I420 planes, resizing first when the configured scale is not 1.0.
 * ApplyConfig must come before useful frames: it stores the record, sizes the two work buffers and
 * sets the sizes and steps that the later calls read. Process works out the source row step and
 * enters ProcessInto, which either converts directly or goes through Resize into m_ScaledFrame and
 * ConvertScaled out of it. Each path sends the frame-done token once, after its last read of the
 * source.
 */
#include "media/VSPVideoFilterIpp.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/Logging.h"
#include "media/VSPacketType.h"
#include "media/VSScalePackedWithin.h"

VSPVideoFilterIpp::VSPVideoFilterIpp() = default;

VSPVideoFilterIpp::~VSPVideoFilterIpp() {
  sws_freeContext(m_ResizeContext);
  std::free(m_ScaledFrame);
  std::free(m_BGRFrame);
}

bool VSPVideoFilterIpp::SetConfig(tVideoConfig* config) {
  // A null or refused record still answers true; only an applied one is logged.
  if (config == nullptr || !ApplyConfig(*config)) return true;
  LOG(LS_INFO) << "m_IppSrcRect(" << m_IppSrcRect[2] << "," << m_IppSrcRect[3]
               << "),  m_IppDstRect(" << m_IppDstRect[2] << "," << m_IppDstRect[3] << ")";
  return true;
}

bool VSPVideoFilterIpp::Reconfigure(tVideoConfig* config) {
  // A row-pitch notice carries no sizes: it would wipe the configuration.
  if (config == nullptr || config->Type == kVideoConfigRowPitch) return true;
  ApplyConfig(*config);
  return true;
}

bool VSPVideoFilterIpp::ApplyConfig(const tVideoConfig& config) {
  // Checked before a member changes, so after a refused record frames go on with the previous
  // configuration.
  if (!config.SizesInRange()) {
    if (!range_logged_) {
      range_logged_ = true;
      LOG(LS_ERROR) << "ApplyConfig: sizes " << config.SrcWidth << "x" << config.SrcHeight << " -> "
                    << config.OutWidth << "x" << config.OutHeight << " above "
                    << kVideoConfigMaxSide << "; configuration ignored";
    }
    return false;
  }
  m_VideoCfg = config;
  // The first factor is widened so that the product is formed in size_t. For 1920x1080 scaled to
  // 1280x720, m_ScaledFrame gets 921600 * 4 = 3686400 bytes and m_BGRFrame 2073600 * 3 = 6220800.
  const size_t out_pixels = size_t{config.OutWidth} * config.OutHeight;
  const size_t src_pixels = size_t{config.SrcWidth} * config.SrcHeight;
  EnsureBuffer(&m_ScaledFrame, &m_ScaledFrameSize, out_pixels * 4);
  EnsureBuffer(&m_BGRFrame, &m_BGRFrameSize, src_pixels * 3);
  m_bBuffersAllocated = true;
  const int out_w = static_cast<int>(config.OutWidth);
  const int out_h = static_cast<int>(config.OutHeight);
  const int src_w = static_cast<int>(config.SrcWidth);
  const int src_h = static_cast<int>(config.SrcHeight);
  m_DstStep[0] = out_w;
  // Chroma steps round down: an output width of 1280 gives 640, and 1281 gives 640 as well.
  m_DstStep[1] = out_w >> 1;
  m_DstStep[2] = out_w >> 1;
  m_IppSrcSize[0] = src_w;
  m_IppSrcSize[1] = src_h;
  m_IppDstSize[0] = out_w;
  m_IppDstSize[1] = out_h;
  m_IppSrcRect[0] = 0;
  m_IppSrcRect[1] = 0;
  m_IppSrcRect[2] = src_w;
  m_IppSrcRect[3] = src_h;
  m_IppDstRect[0] = 0;
  m_IppDstRect[1] = 0;
  m_IppDstRect[2] = out_w;
  m_IppDstRect[3] = out_h;
  if (config.Scale != 1.0f && src_w > 0 && src_h > 0 && out_w > 0 && out_h > 0) {
    // Ready before the first frame; Process only checks that it still fits.
    const VSPackedFormat format = VSPackedFormatForBits(static_cast<int>(config.SrcBitsPerPixel));
    // The call returns the old context when the parameters match and otherwise frees it and makes
    // a new one, so its result must replace the pointer.
    m_ResizeContext = sws_getCachedContext(
        m_ResizeContext, src_w, src_h,
        format == VSPackedFormat::kBGRA32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24, out_w, out_h,
        AV_PIX_FMT_GBRP, SWS_BILINEAR, nullptr, nullptr, nullptr);
  }
  return true;
}

// Grows a buffer without keeping its contents. On failure the size becomes 0, and the checks in
// ProcessInto and Resize then skip scaled frames. At least one byte is requested, so a zero-size
// need still yields a pointer that is not null.
bool VSPVideoFilterIpp::EnsureBuffer(uint8_t** buffer, size_t* size, size_t needed) {
  if (needed <= *size && *buffer != nullptr) return true;
  std::free(*buffer);
  *buffer = static_cast<uint8_t*>(std::malloc(std::max<size_t>(needed, 1)));
  *size = *buffer != nullptr ? needed : 0;
  if (*buffer == nullptr) LOG(LS_ERROR) << "ApplyConfig: no memory for " << needed << " bytes";
  return *buffer != nullptr;
}

int VSPVideoFilterIpp::SourceBytesPerPixel(int bitsPerPixel) {
  return VSPackedBytesPerPixel(VSPackedFormatForBits(bitsPerPixel));
}

void VSPVideoFilterIpp::EmitFrameDone() { SignalControl.emit(kVSControlFrameToken, nullptr); }

int VSPVideoFilterIpp::Process(int bitsPerPixel, const void* source, void* planes) {
  // The rows are taken as tightly packed: 1920 pixels of 32 bits give a step of 7680 bytes.
  ProcessInto(bitsPerPixel, static_cast<const uint8_t*>(source),
              static_cast<uint8_t* const*>(planes),
              m_IppSrcSize[0] * SourceBytesPerPixel(bitsPerPixel), true);
  return 0;
}

void VSPVideoFilterIpp::ProcessInto(int bitsPerPixel, const uint8_t* source, uint8_t* const* planes,
                                    int srcStep, bool allowScale) {
  const VSPackedFormat format = VSPackedFormatForBits(bitsPerPixel);
  const int src_w = m_IppSrcSize[0];
  const int src_h = m_IppSrcSize[1];
  const int out_w = m_IppDstSize[0];
  const int out_h = m_IppDstSize[1];
  if (!allowScale || m_VideoCfg.Scale == 1.0f) {
    if (planes != nullptr && source != nullptr) {
      // Nothing is scaled here, so only the overlap is converted: a 1920x1080 source with a
      // 1280x720 output uses the first 1280 pixels of the first 720 rows.
      Convert(format, source, srcStep, std::min(out_w, src_w), std::min(out_h, src_h), planes);
    }
    EmitFrameDone();
    return;
  }
  if (planes == nullptr || source == nullptr) {
    EmitFrameDone();
    return;
  }
  if (format == VSPackedFormat::kBGR565) {
    // Resize feeds libswscale BGRA or BGR24 only, so 5:6:5 pixels are widened first. If the buffer
    // is absent or too small the frame is skipped, but the token still goes out.
    const bool widened = m_BGRFrame != nullptr && m_BGRFrameSize >= size_t{3} * src_w * src_h;
    if (widened) VSConvertBGR565ToBGR24(source, src_w * 2, src_w, src_h, m_BGRFrame, src_w * 3);
    // The source has been copied by now, so it can be released before the slower resize.
    EmitFrameDone();
    if (widened && Resize(VSPackedFormat::kBGR24, m_BGRFrame, src_w * 3)) ConvertScaled(planes);
    return;
  }
  // The result is kept so that the token can go out between the two steps, even after a failed
  // resize; ConvertScaled reads only m_ScaledFrame.
  const bool resized = Resize(format, source, srcStep);
  EmitFrameDone();
  if (resized) ConvertScaled(planes);
}

bool VSPVideoFilterIpp::Resize(VSPackedFormat format, const uint8_t* source, int srcStep) {
  const int src_w = m_IppSrcSize[0];
  const int src_h = m_IppSrcSize[1];
  const int out_w = m_IppDstSize[0];
  const int out_h = m_IppDstSize[1];
  const size_t plane = size_t(out_w) * size_t(out_h);
  // Three full-size planes must fit: 1280x720 needs 3 * 921600 = 2764800 bytes.
  if (m_ScaledFrame == nullptr || m_ScaledFrameSize < 3 * plane) return false;
  if (src_w > 0 && src_h > 0 && out_w > 0 && out_h > 0) {
    // Asked for again on each frame because its format may differ from the configured one; a
    // matching context is reused.
    m_ResizeContext = sws_getCachedContext(
        m_ResizeContext, src_w, src_h,
        format == VSPackedFormat::kBGRA32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24, out_w, out_h,
        AV_PIX_FMT_GBRP, SWS_BILINEAR, nullptr, nullptr, nullptr);
  }
  if (m_ResizeContext == nullptr || src_w <= 0 || src_h <= 0 || out_w <= 0 || out_h <= 0) {
    if (!resize_logged_) {
      resize_logged_ = true;
      LOG(LS_ERROR) << "Process: no resize from " << src_w << "x" << src_h << " to " << out_w << "x"
                    << out_h;
    }
    return false;
  }
  // The plane order G, B, R and these offsets must stay in step with ConvertScaled, which splits
  // the buffer the same way.
  uint8_t* const dst_planes[3] = {m_ScaledFrame, m_ScaledFrame + plane, m_ScaledFrame + 2 * plane};
  const int dst_steps[3] = {out_w, out_w, out_w};
  // The source's last rows go in from m_TailRows: libswscale reads past a row's end.
  VSScalePackedWithin(m_ResizeContext, source, srcStep, src_w * VSPackedBytesPerPixel(format),
                      src_h, dst_planes, dst_steps, &m_TailRows);
  return true;
}

void VSPVideoFilterIpp::ConvertScaled(uint8_t* const* planes) {
  const int out_w = m_IppDstSize[0];
  const int out_h = m_IppDstSize[1];
  const size_t plane = size_t(out_w) * size_t(out_h);
  VSConvertPlanarGBRToI420(m_ScaledFrame, m_ScaledFrame + plane, m_ScaledFrame + 2 * plane, out_w,
                           out_w, out_h, DestinationOf(planes));
}

VSI420Planes VSPVideoFilterIpp::DestinationOf(uint8_t* const* planes) const {
  VSI420Planes dst;
  dst.y = planes[0];
  dst.cb = planes[1];
  dst.cr = planes[2];
  dst.yStep = m_DstStep[0];
  // One step serves both chroma planes, as m_DstStep[1] and m_DstStep[2] are set equal.
  dst.cStep = m_DstStep[1];
  return dst;
}

void VSPVideoFilterIpp::Convert(VSPackedFormat format, const uint8_t* source, int srcStep,
                                int width, int height, uint8_t* const* planes) {
  VSConvertPackedToI420(format, source, srcStep, width, height, DestinationOf(planes));
}

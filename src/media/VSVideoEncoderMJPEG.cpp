/*
 * Converts each BGRA frame to planar YUV, encodes it as a JPEG and emits the result, all on the
 * worker. The codec context, converter, picture and packet are made and released as one set, so in
 * ProcessFrame a non-null m_pCodecCtx means the other three exist too. HandleConfig replaces that
 * set, ProcessFrame uses it for a frame and EndRun drops it.
 */
#include "media/VSVideoEncoderMJPEG.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>

#include "base/Check.h"
#include "base/Logging.h"
#include "media/VSMJPEGCodec.h"
#include "media/VSPacketType.h"
#include "media/VideoPacket.h"

VSVideoEncoderMJPEG::VSVideoEncoderMJPEG() = default;

VSVideoEncoderMJPEG::~VSVideoEncoderMJPEG() { ReleaseCodec(); }

bool VSVideoEncoderMJPEG::Init() {
  ResetHandOver();
  MarkInitialised();
  return true;
}

void VSVideoEncoderMJPEG::EndRun() { ReleaseCodec(); }

void VSVideoEncoderMJPEG::HandleConfig(tVideoConfig* config) {
  QV_DCHECK(worker()->IsOwnThread());
  if (config == nullptr) return;
  SignalVideoConfig.emit(config);
  // Creating over a live codec would leak it: a create releases first.
  if ((config->Type & (kVideoConfigRelease | kVideoConfigCreate)) != 0) ReleaseCodec();
  if ((config->Type & kVideoConfigCreate) != 0) {
    // Clamped before the cast, so a huge unsigned size cannot turn negative: 4294967295 becomes
    // 2147483647 and is left to the bounds check in CreateCodec.
    m_nSrcWidth = static_cast<int>(std::min<uint32_t>(config->SrcWidth, INT_MAX));
    m_nSrcHeight = static_cast<int>(std::min<uint32_t>(config->SrcHeight, INT_MAX));
    m_nOutWidth = static_cast<int>(std::min<uint32_t>(config->OutWidth, INT_MAX));
    m_nOutHeight = static_cast<int>(std::min<uint32_t>(config->OutHeight, INT_MAX));
    CreateCodec(m_nSrcWidth, m_nSrcHeight);
  }
}

void VSVideoEncoderMJPEG::CreateCodec(int width, int height) {
  // Sizes from the peer: the same bound as every other stage.
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kVideoConfigMaxSide ||
      static_cast<uint32_t>(height) > kVideoConfigMaxSide) {
    LOG(LS_ERROR) << "Create codec context failed!!! (" << width << "x" << height << ")";
    return;
  }
  int result = kVSMJPEGOk;
  m_pCodecCtx = VSOpenMJPEGEncoder(width, height, kQuality, false, &result);
  if (m_pCodecCtx == nullptr) return;
  m_pConverter = VSCreateJpegConverter(width, height, AV_PIX_FMT_BGRA, false, width, height,
                                       AV_PIX_FMT_YUV420P, true);
  m_pPicture = VSAllocJpegPicture(width, height);
  m_pPacket = av_packet_alloc();
  if (m_pConverter == nullptr || m_pPicture == nullptr || m_pPacket == nullptr) {
    ReleaseCodec();
    return;
  }
  last_pts_ = 0;
  has_codec_ = true;
}

void VSVideoEncoderMJPEG::ReleaseCodec() {
  has_codec_ = false;
  // Each call accepts null, so a half-built or already released set can be passed through here.
  // The FFmpeg free functions that take an address also clear the pointer; sws_freeContext does
  // not, hence the explicit null.
  av_packet_free(&m_pPacket);
  av_frame_free(&m_pPicture);
  sws_freeContext(m_pConverter);
  m_pConverter = nullptr;
  avcodec_free_context(&m_pCodecCtx);
}

void VSVideoEncoderMJPEG::ApplyHeldConfigs() {
  tVideoConfig config;
  while (TakeHeldBackConfig(&config)) {
    if (config.Type == kVideoConfigRowPitch) row_pitch_ = config.RowPitch;
  }
}

bool VSVideoEncoderMJPEG::ProcessFrame(void* frame) {
  QV_DCHECK(worker()->IsOwnThread());
  // Without a codec (before the first create, or after a failed one) the frame
  // only gives its token back.
  if (m_pCodecCtx != nullptr) {
    const int n = EncodeFrame(frame);
    if (n < 0) {
      LOG(LS_INFO) << "Encode video frame failed!!!";
    } else {
      m_TotalBytes += n;
    }
  }
  // Also sent after a failed encode, which does not end the loop.
  SignalControl.emit(kVSControlFrameToken, nullptr);
  return true;
}

int VSVideoEncoderMJPEG::EncodeFrame(const void* pixels) {
  const int width = m_nSrcWidth;
  const int64_t packed = int64_t{width} * 4;
  int64_t pitch = row_pitch_ == 0 ? packed : int64_t{row_pitch_};
  // For a width of 1920 a row needs 7680 bytes: a pitch of 8192 is used as it is, 4000 falls back
  // to 7680. The 64-bit arithmetic keeps the comparison with INT_MAX exact.
  if (pitch < packed || pitch > INT_MAX) {
    if (!short_pitch_logged_) {
      short_pitch_logged_ = true;
      LOG(LS_WARNING) << "EncodeFrame: row pitch " << row_pitch_ << " does not fit a row of "
                      << width << " pixels; reading rows of " << packed << " bytes";
    }
    pitch = packed;
  }
  if (!VSConvertPackedToJpegPicture(m_pConverter, pixels, width, static_cast<int>(pitch),
                                    m_nSrcHeight, m_pPicture)) {
    return -1;
  }
  // Integer steps from left to right: with a time base of 1/25 this is 1000 / 25 = 40, times 90 =
  // 3600.
  m_pPicture->pts += m_pCodecCtx->time_base.num * 1000 / m_pCodecCtx->time_base.den * 90;
  last_pts_ = m_pPicture->pts;
  VideoPacket packet;
  if (VSEncodeJpegPicture(m_pCodecCtx, m_pPicture, m_pPacket, "encode failed!") == 0) {
    packet.Size = static_cast<uint32_t>(m_pPacket->size);
    packet.Data = m_pPacket->data;
  }
  // The packet only borrows the codec's buffer, so it is emitted before av_packet_unref gives that
  // buffer up; a receiver must not keep the pointer.
  SignalData.emit(kVSPacketVideo, &packet);
  const int size = static_cast<int>(packet.Size);
  av_packet_unref(m_pPacket);
  return size;
}

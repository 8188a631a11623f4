// The encoder bridge over libx264 (see QVx264Bridge.h for the contract and the
// settings table). Only the eight QVx264Bridge* functions are exported.
#include "media/x264bridge/QVx264Bridge.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

extern "C" {
#include <x264.h>
}

#define QV_BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kFramesPerSecond = 35;
constexpr float kDefaultRfConstant = 27.0f;
constexpr size_t kPictureAlignment = 64;

const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                "medium",    "slow",      "slower",   "veryslow"};
const char* const kPsyTunes[] = {"film", "animation", "grain", "stillimage", "psnr", "ssim"};
const char* const kProfiles[] = {"baseline", "main", "high"};

// One encoder plus the single picture record reused for its frames. pts counts the encode attempts
// and serves as the time stamp.
struct BridgeEncoder {
  QVx264BridgeHandle handle;  // first: the user's pointer is this record's
  x264_t* encoder;
  x264_picture_t picture;
  uint8_t* planes[3];
  int64_t pts;
};

// What Init gave on this thread; an Alloc without an Init uses the defaults.
thread_local bool g_has_param = false;
thread_local QVx264BridgeParam g_param;

// OptionFlags stays zero, so each optional setting is skipped: the result is ultrafast,
// zerolatency, no profile limit, constant rate factor 27 and one thread.
QVx264BridgeParam DefaultParam() {
  QVx264BridgeParam param;
  memset(&param, 0, sizeof(param));
  param.Reserved1 = 1;
  param.RfConstant = kDefaultRfConstant;
  param.Threads = 1;
  return param;
}

bool Has(const QVx264BridgeParam& p, uint32_t bit) { return (p.OptionFlags & bit) != 0; }

// Builds x264's comma-separated tune list, which ends in zerolatency in each case. Tune 3 gives
// "grain,zerolatency", 7 or more gives "fastdecode,zerolatency", and 0 or less gives zerolatency
// alone.
std::string TuneText(const QVx264BridgeParam& p) {
  const int tune = Has(p, kQVx264OptionTune) ? p.Tune : 0;
  if (tune >= 1 && tune <= 6) return std::string(kPsyTunes[tune - 1]) + ",zerolatency";
  if (tune >= 7) return "fastdecode,zerolatency";
  return "zerolatency";
}

const char* PresetText(const QVx264BridgeParam& p) {
  const int speed = Has(p, kQVx264OptionSpeed) ? p.Speed : 0;
  // The table has nine entries: speed 8 is "veryslow", while 9 or a negative value falls back to
  // "ultrafast".
  if (speed < 0 || speed >= static_cast<int>(sizeof(kPresets) / sizeof(kPresets[0]))) {
    return kPresets[0];
  }
  return kPresets[speed];
}

// Profiles count from 1 ("baseline") to 3 ("high"). Null means that MakeX264Param applies no
// profile limit.
const char* ProfileText(const QVx264BridgeParam& p) {
  const int profile = Has(p, kQVx264OptionProfile) ? p.Profile : 0;
  if (profile < 1 || profile > static_cast<int>(sizeof(kProfiles) / sizeof(kProfiles[0]))) {
    return nullptr;
  }
  return kProfiles[profile - 1];
}

// Maps the settings onto x264's parameters for one slice of |width| × |height|;
// false when x264 refuses them.
bool MakeX264Param(const QVx264BridgeParam& p, int width, int height, x264_param_t* out) {
  // Must come first, because it fills the whole parameter set and would overwrite the settings
  // made below.
  if (x264_param_default_preset(out, PresetText(p), TuneText(p).c_str()) < 0) return false;
  out->i_log_level = X264_LOG_ERROR;
  out->i_width = width;
  out->i_height = height;
  out->i_csp = X264_CSP_I420;
  out->i_fps_num = kFramesPerSecond;
  out->i_fps_den = 1;
  out->b_annexb = 1;
  // Repeats the parameter sets before each key frame, so a decoder can join there without a
  // separate header.
  out->b_repeat_headers = 1;
  // One picture in, one access unit out, whatever else is asked.
  out->i_bframe = 0;
  out->rc.i_lookahead = 0;
  // Threads split one frame into slices instead of working on several frames, so more threads add
  // no frame delay.
  out->b_sliced_threads = 1;
  out->i_sync_lookahead = 0;
  // Zero passes through and lets x264 choose the thread count; a negative value becomes 1.
  out->i_threads = p.Threads < 0 ? 1 : p.Threads;

  out->rc.i_rc_method = X264_RC_CRF;
  out->rc.f_rf_constant = p.RfConstant;
  // Later choices win: constant rate factor is the base, RateControl 2 switches to average bit
  // rate, and the QP flag overrides both. With RateControl 2, BitRate 4000 and the QP flag set,
  // the encoder runs at constant QP.
  const int rate_control = Has(p, kQVx264OptionRateControl) ? p.RateControl : 0;
  if (rate_control == 2) {
    out->rc.i_rc_method = X264_RC_ABR;
    out->rc.i_bitrate = Has(p, kQVx264OptionBitRate) ? p.BitRate : 0;
  }
  if (Has(p, kQVx264OptionQP)) {
    out->rc.i_rc_method = X264_RC_CQP;
    out->rc.i_qp_constant = p.QP;
  }
  // x264 refuses an average bit rate without a bit rate, and loses memory doing so.
  if (out->rc.i_rc_method == X264_RC_ABR && out->rc.i_bitrate <= 0) return false;
  // Both values must be positive; one alone is ignored.
  if (p.VbvMaxBitrate > 0 && p.VbvBufferSize > 0) {
    out->rc.i_vbv_max_bitrate = p.VbvMaxBitrate;
    out->rc.i_vbv_buffer_size = p.VbvBufferSize;
  }
  if (Has(p, kQVx264OptionIpFactor)) out->rc.f_ip_factor = p.IpFactor;
  if (Has(p, kQVx264OptionPbFactor)) out->rc.f_pb_factor = p.PbFactor;
  if (Has(p, kQVx264OptionIntraRefresh)) out->b_intra_refresh = p.IntraRefresh != 0;
  if (Has(p, kQVx264OptionDeblocking)) out->b_deblocking_filter = p.Deblocking != 0;

  // Applied last, since it switches off features that the profile lacks and a later setting could
  // bring them back. It fails for lossless settings such as a constant QP of 0.
  const char* profile = ProfileText(p);
  if (profile != nullptr && x264_param_apply_profile(out, profile) < 0) return false;
  return true;
}

}  // namespace

// The settings are stored per thread, so Alloc must run on the thread that called Init. They serve
// each later Alloc there until the next Init; null returns to the defaults but reports -1.
QV_BRIDGE_EXPORT int QVx264BridgeInit(const QVx264BridgeParam* param) {
  if (param == nullptr) {
    g_has_param = false;
    return -1;
  }
  g_param = *param;
  g_has_param = true;
  return 0;
}

QV_BRIDGE_EXPORT QVx264BridgeHandle* QVx264BridgeAlloc(int width, int height) {
  // Chroma planes have half the width and height in I420, so odd sides are refused.
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) return nullptr;
  const QVx264BridgeParam param = g_has_param ? g_param : DefaultParam();
  x264_param_t x264_param;
  if (!MakeX264Param(param, width, height, &x264_param)) {
    x264_param_cleanup(&x264_param);
    return nullptr;
  }
  // The parentheses zero the record: planes stay null until they are set, and pts starts at 0.
  auto* e = new (std::nothrow) BridgeEncoder();
  if (e == nullptr) {
    x264_param_cleanup(&x264_param);
    return nullptr;
  }
  // The encoder keeps a copy of its own.
  e->encoder = x264_encoder_open(&x264_param);
  x264_param_cleanup(&x264_param);
  if (e->encoder == nullptr) {
    delete e;
    return nullptr;
  }
  x264_picture_init(&e->picture);
  e->picture.img.i_csp = X264_CSP_I420;
  e->picture.img.i_plane = 3;
  // Rows are taken as tightly packed, without padding: a width of 1280 means 1280-byte luma rows
  // and 640-byte chroma rows.
  e->picture.img.i_stride[0] = width;
  e->picture.img.i_stride[1] = width / 2;
  e->picture.img.i_stride[2] = width / 2;
  return &e->handle;
}

// Ends the life of the last frame's Data as well. The plane buffers are not freed here; they stay
// with whoever supplied them.
QV_BRIDGE_EXPORT void QVx264BridgeFree(QVx264BridgeHandle* handle) {
  if (handle == nullptr) return;
  auto* e = reinterpret_cast<BridgeEncoder*>(handle);
  x264_encoder_close(e->encoder);
  delete e;
}

QV_BRIDGE_EXPORT int QVx264BridgeSetPlaneBuffer(QVx264BridgeHandle* handle, int plane,
                                                void* address) {
  if (handle == nullptr || plane < 0 || plane > 2) return -1;
  auto* e = reinterpret_cast<BridgeEncoder*>(handle);
  // Kept twice: EncodeFrame tests planes for null, while x264 reads the copy in picture.
  e->planes[plane] = static_cast<uint8_t*>(address);
  e->picture.img.plane[plane] = static_cast<uint8_t*>(address);
  return 0;
}

QV_BRIDGE_EXPORT uint8_t** QVx264BridgeGetPlaneAddr(QVx264BridgeHandle* handle) {
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<BridgeEncoder*>(handle)->planes;
}

QV_BRIDGE_EXPORT int QVx264BridgeEncodeFrame(QVx264BridgeHandle* handle) {
  if (handle == nullptr) return -1;
  auto* e = reinterpret_cast<BridgeEncoder*>(handle);
  // Cleared first, so a failed call or one without output does not leave the previous frame in the
  // handle.
  handle->Size = 0;
  handle->Data = nullptr;
  handle->KeyFlag = 0;
  if (e->planes[0] == nullptr || e->planes[1] == nullptr || e->planes[2] == nullptr) return -1;
  e->picture.i_type = X264_TYPE_AUTO;
  // A request serves one frame and is used up even if encoding then fails. A missing plane returns
  // earlier and leaves it pending.
  if (handle->KeyRequest != 0) {
    handle->KeyRequest = 0;
    e->picture.i_type = X264_TYPE_IDR;
  }
  e->picture.i_pts = e->pts++;
  x264_nal_t* nals = nullptr;
  int nal_count = 0;
  x264_picture_t out;
  const int size = x264_encoder_encode(e->encoder, &nals, &nal_count, &e->picture, &out);
  if (size < 0) return -1;
  // Data points into x264's own memory and holds only until the next encode or free of this
  // handle, so a caller that keeps the frame must copy it. A size of 0 means no output, not an
  // error.
  if (size > 0 && nal_count > 0) {
    // x264 lays the payloads of one call out back to back.
    handle->Data = nals[0].p_payload;
    handle->Size = static_cast<uint32_t>(size);
    handle->KeyFlag = out.b_keyframe != 0 ? 1 : 0;
  }
  return size;
}

QV_BRIDGE_EXPORT void* QVx264BridgeMemMalloc(size_t size) {
  if (size == 0) return nullptr;
  // Rounded up because aligned_alloc expects a multiple of the alignment: 100 bytes become (100 +
  // 63) / 64 * 64 = 128.
  const size_t rounded = (size + kPictureAlignment - 1) / kPictureAlignment * kPictureAlignment;
  return aligned_alloc(kPictureAlignment, rounded);
}

QV_BRIDGE_EXPORT void QVx264BridgeMemFree(void* buffer) { free(buffer); }

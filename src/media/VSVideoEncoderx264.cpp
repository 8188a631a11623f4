/*
 * Encodes each frame as horizontal slices, one bridge handle per slice, all reading bands of one
 * shared planar picture. The filter converts the reader's frame into that picture, then the worker
 * encodes slice 0 while helper threads are set going for the others, and ProcessFrame waits for
 * them before the next frame is converted. HandleConfig builds and releases handles and picture
 * between frames. Frames are encoded only while the filter's output size equals the encoders'
 * size. Init must succeed before a run, since it supplies the bridge table, the board and the
 * slice count.
 */
#include "media/VSVideoEncoderx264.h"

#include <unistd.h>

#include <algorithm>

#include "base/Check.h"
#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "core/Utilities.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "media/VSBulletinBoard.h"
#include "media/VSPFilter.h"
#include "media/VSPacketType.h"
#include "media/VSVideoEncoderx264Configuration.h"
#include "media/VideoPacket.h"
#include "media/x264EncoderHelperThread.h"
#include "player/QVFeatureBulletinBoard.h"
#include "player/QVFeatureTypes.h"

namespace {

constexpr float kDefaultRfConstant = 27.0f;
// Shared out by MakeParam: with 4 slices each encoder gets 1250.
constexpr int32_t kDefaultVbvMaxBitrate = 5000;
// The OEM set's bit rate option adds these flags: rate control, bit rate, VBV pair.
constexpr uint32_t kOEMBitRateFlags = 0xC3;
// The work-around sets speed, tune and profile.
constexpr uint32_t kWorkAroundFlags = 0x7000;

// An option of |set| as an int32 (absent or not a number: 0).
int32_t OptionInt(const Map& set, const char* key) {
  auto it = set.find(key);
  return it != set.end() && it->second.IsNumeric() ? it->second.ToInt32() : 0;
}

float OptionFloat(const Map& set, const char* key) {
  auto it = set.find(key);
  return it != set.end() && it->second.IsNumeric() ? it->second.ToFloat() : 0.0f;
}

// The QVPlayer set's options, each copied when its flag bit is set.
struct IntOption {
  uint32_t bit;
  const char* key;
  int32_t QVx264BridgeParam::*field;
};
struct FloatOption {
  uint32_t bit;
  const char* key;
  float QVx264BridgeParam::*field;
};

constexpr IntOption kIntOptions[] = {
    {kQVx264OptionRateControl, QV_VS_VideoEncoder_Option_RateControl,
     &QVx264BridgeParam::RateControl},
    {kQVx264OptionBitRate, QV_VS_VideoEncoder_Option_BitRate, &QVx264BridgeParam::BitRate},
    {kQVx264OptionQP, QV_VS_VideoEncoder_Option_QP, &QVx264BridgeParam::QP},
    {kQVx264OptionVbvBufferSize, QV_VS_VideoEncoder_Option_vbv_buffer_size,
     &QVx264BridgeParam::VbvBufferSize},
    {kQVx264OptionVbvMaxBitrate, QV_VS_VideoEncoder_Option_vbv_max_bitrate,
     &QVx264BridgeParam::VbvMaxBitrate},
    {kQVx264OptionIntraRefresh, QV_VS_VideoEncoder_Option_intra_refresh,
     &QVx264BridgeParam::IntraRefresh},
    {kQVx264OptionDeblocking, QV_VS_VideoEncoder_Option_deblocking, &QVx264BridgeParam::Deblocking},
    {kQVx264OptionSliceThread, QV_VS_VideoEncoder_Option_bSliceThread,
     &QVx264BridgeParam::SliceThread},
    {kQVx264OptionThreads, QV_VS_VideoEncoder_Option_nThread, &QVx264BridgeParam::Threads},
    {kQVx264OptionTune, QV_VS_VideoEncoder_Option_Tune, &QVx264BridgeParam::Tune},
    {kQVx264OptionSpeed, QV_VS_VideoEncoder_Option_Speed, &QVx264BridgeParam::Speed},
    {kQVx264OptionProfile, QV_VS_VideoEncoder_Option_Profile, &QVx264BridgeParam::Profile},
};
constexpr FloatOption kFloatOptions[] = {
    {kQVx264OptionIpFactor, QV_VS_VideoEncoder_Option_ip_factor, &QVx264BridgeParam::IpFactor},
    {kQVx264OptionPbFactor, QV_VS_VideoEncoder_Option_pb_factor, &QVx264BridgeParam::PbFactor},
    {kQVx264OptionRfConstant, QV_VS_VideoEncoder_Option_rf_constant,
     &QVx264BridgeParam::RfConstant},
};

void SleepMicros(int micros) { usleep(static_cast<useconds_t>(micros)); }

}  // namespace

VSVideoEncoderx264::VSVideoEncoderx264(VSVideoEncoderx264Configuration* configuration)
    : configuration_(configuration != nullptr ? configuration
                                              : VSVideoEncoderx264Configuration::Instance()),
      scripted_(false),
      retry_sleep_(SleepMicros) {}

VSVideoEncoderx264::VSVideoEncoderx264(const QVx264BridgeTable& table,
                                       VSVideoEncoderx264Configuration* configuration)
    : configuration_(configuration != nullptr ? configuration
                                              : VSVideoEncoderx264Configuration::Instance()),
      scripted_(true),
      bridge_(table),
      retry_sleep_(SleepMicros) {}

VSVideoEncoderx264::~VSVideoEncoderx264() {
  // Helpers hold a pointer to this encoder, so they go before the handles are freed. Both steps do
  // nothing when EndRun has already done them.
  DestroyHelpers();
  ReleaseEncoders();
}

void VSVideoEncoderx264::SetRetrySleep(std::function<void(int micros)> sleep) {
  retry_sleep_ = sleep ? std::move(sleep) : std::function<void(int)>(SleepMicros);
}

bool VSVideoEncoderx264::Init() {
  ResetHandOver();
  if (m_pFilter == nullptr) {
    // Without a filter no frame-done token would ever reach the reader.
    LOG(LS_ERROR) << "Init: the H.264 encoder needs a filter";
    return false;
  }
  if (!scripted_) {
    if (!library_.Load(kQVx264BridgeFileName)) return false;
    bridge_ = library_.Table();
  } else if (!bridge_.IsComplete()) {
    LOG(LS_ERROR) << "LoadLibrary fail: the bridge table lacks an entry point";
    return false;
  }
  board_ = static_cast<VSBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kVSBulletinBoardObjectName));
  if (board_ == nullptr || board_->FeatureBoard == nullptr) {
    LOG(LS_ERROR) << "Init: no pipeline board or feature board on this thread";
    board_ = nullptr;
    return false;
  }
  // The product is truncated: a count of 4 gives 6, 3 gives 4.
  m_RetryLimit = static_cast<int>(GetCpuCount() * 1.5);
  const uint32_t slices = board_->SliceCount;
  // At least 1, because MakeParam and CreateEncoders divide by it; a board value of 0 becomes 1.
  m_SliceCount = static_cast<int>(std::clamp<uint32_t>(slices, 1, kMaxSlices));
  if (static_cast<uint32_t>(m_SliceCount) != slices) {
    LOG(LS_WARNING) << "Init: slice count " << slices << " out of 1.." << kMaxSlices << "; using "
                    << m_SliceCount;
  }
  m_Handles.assign(static_cast<size_t>(m_SliceCount), nullptr);
  bits_per_pixel_ = static_cast<uint8_t>(board_->BitsPerPixel);

  const QVFeatureBulletinBoard* feature = board_->FeatureBoard;
  initial_config_ = tVideoConfig();
  initial_config_.SrcWidth = feature->ResolutionWidth;
  initial_config_.SrcHeight = feature->ResolutionHeight;
  initial_config_.OutWidth = feature->ResolutionWidth;
  initial_config_.OutHeight = feature->ResolutionHeight;
  initial_config_.SrcBitsPerPixel = board_->BitsPerPixel;
  initial_config_.Scale = 1.0f;
  m_pFilter->SetConfig(&initial_config_);
  filter_width_ = static_cast<int>(initial_config_.OutWidth);
  filter_height_ = static_cast<int>(initial_config_.OutHeight);
  MarkInitialised();
  return true;
}

void VSVideoEncoderx264::PrepareRun() {
  // Starts at 1 because the worker encodes slice 0 itself: 4 slices need 3 helpers, and 1 slice
  // needs none.
  for (int i = 1; i < m_SliceCount; ++i) {
    auto* helper = new x264EncoderHelperThread(i, this);
    if (helper->Init()) {
      helpers_.push_back(helper);
    } else {
      helper->Destroy(false);
    }
  }
}

void VSVideoEncoderx264::BeginRun() {
  for (x264EncoderHelperThread* helper : helpers_) helper->Start();
}

void VSVideoEncoderx264::EndRun() {
  DestroyHelpers();
  ReleaseEncoders();
}

bool VSVideoEncoderx264::ProcessFrame(void* frame) {
  QV_DCHECK(worker()->IsOwnThread());
  // The filter writes its output size into the picture: only a picture of that
  // size may take it.
  const bool sizes_agree = filter_width_ == m_Width && filter_height_ == m_Height;
  if (m_PlaneArray != nullptr && !sizes_agree && !size_mismatch_logged_) {
    size_mismatch_logged_ = true;
    LOG(LS_ERROR) << "EncodeLoop: the filter converts " << filter_width_ << "x" << filter_height_
                  << " but the encoders take " << m_Width << "x" << m_Height
                  << "; frames are skipped until they agree";
  }
  // Called even when there is no picture to write, since the frame-done token depends on the
  // filter; null withholds the picture while the sizes differ.
  m_pFilter->Process(bits_per_pixel_, frame, sizes_agree ? m_PlaneArray : nullptr);
  // Not a failure: the loop goes on and waits for a configuration that creates encoders or makes
  // the sizes agree.
  if (m_Handles.empty() || m_Handles[0] == nullptr || !sizes_agree) return true;
  for (x264EncoderHelperThread* helper : helpers_) helper->Go();
  int n = Encode_Frame(0, m_Handles[0]);
  // Waits even when slice 0 failed, so that helpers get time to finish before the loop ends and
  // EndRun frees the handles.
  if (!WaitForHelpers()) n = -1;
  if (n < 0) {
    LOG(LS_INFO) << "Encode video frame fail";
    return false;
  }
  // n is the size of slice 0 alone; the helpers' bytes are not part of it.
  m_TotalBytes += n;
  return true;
}

bool VSVideoEncoderx264::WaitForHelpers() {
  bool all = true;
  for (x264EncoderHelperThread* helper : helpers_) {
    // A timeout does not end the loop: the remaining helpers are waited for too, each with its own
    // limit.
    if (!helper->WaitDone(kSliceWaitMs)) {
      LOG(LS_ERROR) << "EncodeLoop: slice " << helper->slice() << " did not finish within "
                    << kSliceWaitMs << " ms";
      all = false;
    }
  }
  return all;
}

void VSVideoEncoderx264::DestroyHelpers() {
  for (x264EncoderHelperThread* helper : helpers_) helper->Destroy(true);
  helpers_.clear();
}

void VSVideoEncoderx264::HandleConfig(tVideoConfig* config) {
  QV_DCHECK(worker()->IsOwnThread());
  if (config == nullptr) return;
  SignalVideoConfig.emit(config);
  // What the filter now converts to (it ignores records out of range).
  if (config->SizesInRange()) {
    filter_width_ = static_cast<int>(config->OutWidth);
    filter_height_ = static_cast<int>(config->OutHeight);
  }
  // Creating over live encoders would leak them: a create releases first.
  if ((config->Type & (kVideoConfigRelease | kVideoConfigCreate)) != 0) ReleaseEncoders();
  if ((config->Type & kVideoConfigCreate) != 0) {
    const QVx264BridgeParam param = MakeParam(*config);
    // Alloc is passed only a size, so the other settings are handed over first.
    bridge_.Init(&param);
    m_Width = static_cast<int>(config->OutWidth);
    m_Height = static_cast<int>(config->OutHeight);
    void* picture = nullptr;
    // When output and current size match, the encoders work directly in the record's buffer; an
    // output of 1280x720 with a current size of 1920x1080 leaves picture null, and CreateEncoders
    // allocates one.
    if (config->OutWidth == config->CurWidth && config->OutHeight == config->CurHeight) {
      picture = config->InputBuffer;
    }
    CreateEncoders(m_Width, m_Height, picture);
  }
  // Comes after the create, so that a record with both bits also marks the new handles. Every
  // slice is asked, as one picture spans them all.
  if ((config->Type & kVideoConfigKeyFrame) != 0) {
    for (QVx264BridgeHandle* handle : m_Handles) {
      if (handle != nullptr) handle->KeyRequest = 1;
    }
  }
}

// Builds the settings in layers, later ones overwriting earlier: defaults and the record's limits,
// then the QVPlayer options or, only if their flags are 0, the OEM options, and last the
// peer-device override.
QVx264BridgeParam VSVideoEncoderx264::MakeParam(const tVideoConfig& config) {
  QVx264BridgeParam p = {};
  const uint32_t slices = static_cast<uint32_t>(m_SliceCount);
  p.Width = static_cast<int32_t>(config.OutWidth);
  p.Height = static_cast<int32_t>(config.OutHeight);
  if (config.MaxBitRate != 0) {
    // Limits are per slice: 8000 over 4 slices gives 2000 each, and with no BufferSize the buffer
    // is half of that, 1000.
    p.VbvMaxBitrate = static_cast<int32_t>(config.MaxBitRate / slices);
    p.VbvBufferSize = static_cast<int32_t>(config.BufferSize != 0 ? config.BufferSize / slices
                                                                  : p.VbvMaxBitrate / 2u);
  } else {
    p.VbvMaxBitrate = static_cast<int32_t>(kDefaultVbvMaxBitrate / slices);
    p.VbvBufferSize = 0;
  }
  p.Reserved0 = 0;
  p.Reserved1 = 1;
  p.RfConstant = kDefaultRfConstant;
  p.Threads = 1;

  const Map player = configuration_->CopyOptionSet(QV_VS_VideoEncoder_OptionSet_QVPlayer);
  uint32_t flags = 0;
  auto it = player.find(QV_VS_VideoEncoder_Option_Flags);
  if (it != player.end() && (it->second.GetType() == OT_U32 || it->second.GetType() == OT_S64)) {
    flags = it->second.ToUInt32();
  }
  if (flags != 0) {
    p.OptionFlags = flags;
    for (const IntOption& option : kIntOptions) {
      // A flagged option that is absent from the set writes 0 over the default, because OptionInt
      // returns 0 for it.
      if ((flags & option.bit) != 0) p.*option.field = OptionInt(player, option.key);
    }
    for (const FloatOption& option : kFloatOptions) {
      if ((flags & option.bit) != 0) p.*option.field = OptionFloat(player, option.key);
    }
  } else {
    const Map oem = configuration_->CopyOptionSet(QV_VS_VideoEncoder_OptionSet_OEM);
    auto oem_flags_it = oem.find(QV_VS_VideoEncoder_Option_Flags);
    const uint32_t oem_flags = oem_flags_it != oem.end() && oem_flags_it->second.IsNumeric()
                                   ? oem_flags_it->second.ToUInt32()
                                   : 0;
    if (oem_flags != 0) {
      p.OptionFlags = oem_flags;
      if ((oem_flags & kQVx264OptionProfile) != 0) {
        p.Profile = OptionInt(oem, QV_VS_VideoEncoder_Option_Profile);
      }
      if ((oem_flags & kQVx264OptionBitRate) != 0) {
        const int32_t bit_rate = OptionInt(oem, QV_VS_VideoEncoder_Option_BitRate);
        p.OptionFlags |= kOEMBitRateFlags;
        p.BitRate = bit_rate;
        p.RateControl = 1;
        // Twice the bit rate, worked out in 64 bits and clamped: 3000 gives 6000, while 1500000000
        // would give 3000000000 and is held at 2147483647.
        p.VbvBufferSize =
            static_cast<int32_t>(std::clamp<int64_t>(2 * int64_t{bit_rate}, INT32_MIN, INT32_MAX));
        p.VbvMaxBitrate = bit_rate;
      }
    }
  }

  const QVPlayerBulletinBoard* player_board = board_ != nullptr && board_->FeatureBoard != nullptr
                                                  ? board_->FeatureBoard->PlayerBoard
                                                  : nullptr;
  // Applied last, so these three values win over both option sets; the flag bits already collected
  // stay set.
  if (player_board != nullptr && player_board->m_PeerDeviceType == kWorkAroundPeerDeviceType) {
    LOG(LS_INFO) << "Try to work around 1185's issue:speed type - 2";
    p.Speed = 2;
    p.Tune = 8;
    p.Profile = 1;
    p.OptionFlags |= kWorkAroundFlags;
  }
  return p;
}

void VSVideoEncoderx264::CreateEncoders(int width, int height, void* picture) {
  LOG(LS_INFO) << "Create encoder, width:" << width << "height:" << height << ", p" << picture;
  if (m_Handles.empty()) return;
  const int slices = m_SliceCount;
  // Rounded down to even, since each chroma row covers two luma rows. For 1080 rows in 8 slices,
  // 135 becomes 134, and the last slice takes the rest, 1080 - 7 * 134 = 142.
  const int a = (height / slices) & ~1;
  const bool sizes_ok = width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0 &&
                        static_cast<uint32_t>(width) <= kVideoConfigMaxSide &&
                        static_cast<uint32_t>(height) <= kVideoConfigMaxSide && a >= 2;
  for (int i = 0; sizes_ok && i < slices; ++i) {
    const int slice_height = i < slices - 1 ? a : height - a * (slices - 1);
    QVx264BridgeHandle* handle = bridge_.Alloc(width, slice_height);
    // Stopping at the first failure leaves the last entry null, so testing back() tells whether
    // all were allocated. This relies on HandleConfig having released the old handles first.
    if (handle == nullptr) break;
    handle->SliceIndex = i;
    m_Handles[static_cast<size_t>(i)] = handle;
  }
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (sizes_ok && m_Handles.back() != nullptr) {
    if (picture != nullptr) {
      m_Picture = static_cast<uint8_t*>(picture);
      m_bOwnPicture = false;
    } else {
      // One and a half bytes per pixel: 1280x720 has 921600 luma bytes and needs 1382400. Even
      // sides make the division exact.
      m_Picture = static_cast<uint8_t*>(bridge_.MemMalloc(luma / 2 * 3));
      m_bOwnPicture = true;
    }
  }
  if (!sizes_ok || m_Handles.back() == nullptr || m_Picture == nullptr) {
    LOG(LS_INFO) << "Create encoder failed!!!";
    ReleaseEncoders();
    return;
  }
  const size_t w = static_cast<size_t>(width);
  for (int i = 0; i < slices; ++i) {
    const size_t row = static_cast<size_t>(i) * static_cast<size_t>(a);
    QVx264BridgeHandle* handle = m_Handles[static_cast<size_t>(i)];
    // Chroma has half the width and half the rows, hence a quarter of the luma offset. For
    // 1280x720 in 2 slices, slice 1 starts at 460800 in luma, at 921600 + 115200 = 1036800 for the
    // second plane and 230400 further, at 1267200, for the third.
    uint8_t* cb = m_Picture + luma + row * w / 4;
    bridge_.SetPlaneBuffer(handle, 0, m_Picture + row * w);
    bridge_.SetPlaneBuffer(handle, 1, cb);
    bridge_.SetPlaneBuffer(handle, 2, cb + luma / 4);
  }
  // Slice 0 starts at row 0, so its planes begin where those of the whole picture do, and the
  // filter can fill all slices through them.
  m_PlaneArray = bridge_.GetPlaneAddr(m_Handles[0]);
  m_pFilter->SetOutputBuffer(m_PlaneArray);
}

void VSVideoEncoderx264::ReleaseEncoders() {
  for (QVx264BridgeHandle*& handle : m_Handles) {
    if (handle != nullptr) bridge_.Free(handle);
    handle = nullptr;
  }
  // A picture taken from a record is only forgotten, not freed.
  if (m_bOwnPicture && m_Picture != nullptr) bridge_.MemFree(m_Picture);
  m_Picture = nullptr;
  m_bOwnPicture = true;
  m_PlaneArray = nullptr;
}

void VSVideoEncoderx264::ApplyHeldConfigs() {
  tVideoConfig config;
  while (TakeHeldBackConfig(&config)) {
    // Goes straight to the filter, without SignalVideoConfig: the pitch concerns reading the
    // source, and the encoders stay as they are.
    if (config.Type == kVideoConfigRowPitch) m_pFilter->OnVideoConfig(&config);
  }
}

QVx264BridgeHandle* VSVideoEncoderx264::SliceHandle(int slice) {
  if (slice < 0 || static_cast<size_t>(slice) >= m_Handles.size()) return nullptr;
  return m_Handles[static_cast<size_t>(slice)];
}

int VSVideoEncoderx264::Encode_Frame(int slice, QVx264BridgeHandle* handle) {
  if (handle == nullptr) return -1;
  bridge_.EncodeFrame(handle);
  int retries = 0;
  // Size 0 means the encoder gave no data yet. The test precedes the increment, so a limit of 6
  // allows 7 repeats, 8 calls in all, before giving up.
  while (handle->Size == 0) {
    if (retries > m_RetryLimit) {
      LOG(LS_ERROR) << "Encode_Frame: Fatal error!!! Stop Encoding!! FrameSize=" << 0
                    << ", Delay=" << m_RetryLimit;
      return -1;
    }
    ++retries;
    LOG(LS_ERROR) << "Encode_Frame: frame delay for threading #" << retries << "/#" << m_RetryLimit;
    retry_sleep_(kRetrySleepUs);
    bridge_.EncodeFrame(handle);
  }
  VideoPacket packet;
  packet.SliceIndex = static_cast<uint32_t>(slice);
  packet.Size = handle->Size;
  packet.Data = handle->Data;
  packet.KeyFlag = handle->KeyFlag != 0 ? 1 : 0;
  if (packet.KeyFlag != 0) LOG(LS_VERBOSE) << "This is I frame!!!";
  {
    // Slices can finish on different threads in no fixed order; the lock gives receivers one
    // packet at a time, and SliceIndex tells them apart.
    std::lock_guard<std::mutex> lock(emit_mutex_);
    SignalData.emit(kVSPacketVideo, &packet);
  }
  // Counted for slice 0 only, so the board counts pictures, not slices.
  if (slice == 0 && board_ != nullptr) ++board_->FramesEncoded;
  // Capped so that a large unsigned size cannot turn negative and pass for a failure.
  return static_cast<int>(std::min<uint32_t>(handle->Size, INT32_MAX));
}

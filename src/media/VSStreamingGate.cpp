/*
 * Carries encoded slices and audio frames from input 1 to the hub's streams, and turns words read
 * back from the receiver into scale records. Init must come before AttachTransport, which takes
 * the slice count from the board that Init found. OnDataReady picks the sender by medium and pace
 * mode; a packet sender first flushes its channel's held remainder, then frames the new packet in
 * the same buffer and writes it through WriteRange. The two reading methods share the first flag
 * and the scale record. MarkStopping sets one flag that senders and readers test around their
 * waits.
 */
#include "media/VSStreamingGate.h"

#include <chrono>
#include <cstring>
#include <ios>
#include <mutex>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "core/QVPropertySheet.h"
#include "core/Utilities.h"
#include "domain/ChannelType.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "domain/QVStreamHub.h"
#include "media/StreamingGateConfiguration.h"
#include "media/VSBulletinBoard.h"
#include "media/VSPacketType.h"
#include "player/QVFeatureBulletinBoard.h"

using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

// Writes byte by byte, so the wire order does not depend on the host: 0x00000102 goes out as 02 01
// 00 00.
void GatePutLE32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GateGetLE32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Clears bit 0, so 683 becomes 682 and an even value stays as it is.
uint32_t GateEvenDown(uint32_t value) { return value & ~1u; }

}  // namespace

VSStreamingGate::VSStreamingGate(StreamingGateConfiguration* configuration)
    : configuration_(configuration != nullptr ? configuration
                                              : StreamingGateConfiguration::Instance()) {
  // Sized once for the 8-byte header and the largest frame; SendAudioFrame drops anything longer,
  // so it never has to grow this buffer.
  audio_.buffer.resize(8 + kAudioFrameCapacity);
}

VSStreamingGate::~VSStreamingGate() = default;

bool VSStreamingGate::Init() {
  board_ = static_cast<VSBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kVSBulletinBoardObjectName));
  if (board_ == nullptr || board_->FeatureBoard == nullptr) {
    LOG(LS_ERROR) << "Init: no pipeline board or feature board on this thread";
    board_ = nullptr;
    return false;
  }
  const QVFeatureBulletinBoard* feature = board_->FeatureBoard;
  lip_sync_ = feature->LipSync;
  heading_ = feature->HeadingVideoFrame;

  uint32_t width = feature->ResolutionWidth;
  uint32_t height = feature->ResolutionHeight;
  // Both sides must exceed the limit: 3840x2160 becomes 1920x1080, while 1920x1200 stays. The
  // capped size serves as the source size too, so later scale words divide it and not the board's
  // size.
  if (configuration_->ScaleDownHiDPI() && width > kHiDPIWidth && height > kHiDPIHeight) {
    width = kHiDPIWidth;
    height = kHiDPIHeight;
  }
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    scale_ = tVideoConfig();
    scale_.SrcWidth = width;
    scale_.SrcHeight = height;
    scale_.SrcBitsPerPixel = board_->BitsPerPixel;
    // x264 takes only even I420 sizes: an odd board size would give no video.
    scale_.OutWidth = GateEvenDown(width);
    scale_.OutHeight = GateEvenDown(height);
    scale_.Scale = 1.0f;
  }

  // The configuration gives the default, and a numeric player property overrides it. The field is
  // a plain integer, so it must be settled before the stage threads read it.
  pace_mode_ = configuration_->PaceControlMode();
  const QVPlayerBulletinBoard* player = feature->PlayerBoard;
  QVObj value;
  if (player != nullptr && player->m_PropertySheet != nullptr &&
      player->m_PropertySheet->GetProperty(QV_VS_PaceControl_Mode, value) && value.IsNumeric()) {
    pace_mode_ = value.ToUInt32();
  }
  return true;
}

bool VSStreamingGate::Init(bool /*video*/, bool data) {
  if (!Init()) return false;
  // Stored only after a successful Init; until then the flag is false and OnDataReady drops every
  // packet.
  data_.store(data);
  return true;
}

void VSStreamingGate::AttachTransport(QVStreamHub* hub) {
  hub_ = hub;
  if (hub == nullptr) return;
  audio_.stream = hub->GetStream(CT_AUDIO);
  pace_ = hub->GetStream(CT_PACE_CONTROL);
  setting_ = hub->GetStream(CT_AUDIO_CONFIG);
  rate_ = hub->GetStream(CT_BITRATE);
  // Without a board, when Init has not run or has failed, one slice channel is assumed.
  int wanted = board_ != nullptr ? board_->FeatureBoard->SliceCount : 1;
  if (wanted > kMaxSliceChannels) {
    LOG(LS_WARNING) << "AttachTransport: slice count " << wanted << " capped at "
                    << kMaxSliceChannels;
    wanted = kMaxSliceChannels;
  }
  // A negative count becomes 0, and SliceFor then drops every video packet.
  slice_count_ = wanted < 0 ? 0 : wanted;
  for (int i = 0; i < slice_count_; ++i) {
    slices_[static_cast<size_t>(i)].stream = hub->GetStream(CT_VIDEO_SLICE_0 << i);
  }
  // The hub emits from its own threads under its signal lock.
  auto connect = [this, hub] {
    hub->SignalOverAliveResponeDelayThreshold.connect(
        sigc::mem_fun(*this, &VSStreamingGate::OnSmallPacket));
  };
  if (std::recursive_mutex* lock = hub->GetSignalLock()) {
    std::lock_guard<std::recursive_mutex> hold(*lock);
    connect();
  } else {
    connect();
  }
}

void VSStreamingGate::OnSmallPacket(bool on) {
  LOG(LS_INFO) << "turn small packet " << (on ? "On" : "Off");
  small_packet_.store(on);
}

void VSStreamingGate::MarkStopping() {
  // The flag must be set before the wakes: a thread that leaves its wait then sees it and returns
  // instead of waiting again.
  stopping_.store(true);
  for (QVStream* stream : {pace_, rate_, setting_, audio_.stream}) {
    if (stream != nullptr) stream->WakeUp();
  }
  for (Outgoing& slice : slices_) {
    if (slice.stream != nullptr) slice.stream->WakeUp();
  }
  // The flag is stored outside this mutex. Taking the mutex before notifying means that a thread
  // in ReadBitRate either still has its check of the flag ahead of it or is already waiting and
  // gets the notification, so the wake is not lost between the two.
  std::lock_guard<std::mutex> lock(pause_mutex_);
  pause_changed_.notify_all();
}

tVideoConfig VSStreamingGate::ScaleRecord() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return scale_;
}

void VSStreamingGate::OnDataReady(int type, void* packet) {
  if (!data_.load() || packet == nullptr) return;
  switch (VSPacketMedium(type)) {
    case kVSPacketVideo:
      // These modes use the framing that keeps the encoder's size word; every other mode sends a
      // plain length.
      if (pace_mode_ == 1 || pace_mode_ == 2) {
        SendVideoFrame(static_cast<VideoPacket*>(packet));
      } else {
        SendVideoPacket(static_cast<VideoPacket*>(packet));
      }
      break;
    case kVSPacketAudio:
      SendAudioFrame(static_cast<AudioPacket*>(packet));
      break;
    default:
      break;
  }
}

void VSStreamingGate::OnControlReady(int /*type*/, void* /*data*/) {}

// ---- reading ----

StreamResult VSStreamingGate::ReadWord(QVStream* stream, uint8_t* partial, size_t* have,
                                       uint32_t* word, int* error) {
  // The bytes read so far stay in the caller's partial and have, so each channel needs its own
  // pair. If a wait ends after 3 bytes, the next call asks for 1 and completes the word, which
  // keeps the stream aligned on 4-byte words.
  size_t read = 0;
  *error = 0;
  const StreamResult result =
      stream->ReadWithTimeout(partial + *have, 4 - *have, &read, error, -1, 0);
  *have += read > 4 - *have ? 4 - *have : read;
  // Four collected bytes count as a word even when the stream reports another result.
  if (result == SR_SUCCESS || *have == 4) {
    *word = GateGetLE32(partial);
    *have = 0;
    return SR_SUCCESS;
  }
  return result;
}

bool VSStreamingGate::ReadPaceControl() {
  if (stopping_.load()) return false;
  uint32_t word = 0;
  if (pace_ != nullptr) {
    // With heading_ set, the first two calls answer go without reading, so two frames can leave
    // before the receiver has asked for any; the third call is the first to wait. Without a pace
    // stream the word stays 0, which asks for nothing but still lets ApplyPaceWord emit the first
    // record.
    if (heading_ && heading_count_ < 2) {
      ++heading_count_;
      word = kPaceGo;
    } else {
      heading_count_ = 2;
      int error = 0;
      const StreamResult result = ReadWord(pace_, pace_partial_, &pace_have_, &word, &error);
      // Tested again after the wait, because MarkStopping's wake would otherwise pass for a held
      // stream and be taken as go.
      if (stopping_.load()) return false;
      if (result == SR_SUCCESS) {
        LOG(LS_SENSITIVE) << std::hex << word;
      } else if (result == SR_BLOCK) {
        LOG(LS_ERROR) << "Wait pacecontrol msg timeout";
        word = kPaceGo;
      } else {
        // SR_ERROR and the end of the stream alike: the receiver is gone.
        LOG(LS_ERROR) << " Read pacecontrol msg error:" << error;
        LOG(LS_ERROR) << "error - read pacecontrol. ret:" << -1;
        return false;
      }
    }
  }
  LOG(LS_SENSITIVE) << "Pacecontrol msg : 0x" << std::hex << word << "...";
  ApplyPaceWord(word);
  return true;
}

// Updates the record first, then emits, all under one lock. A first word of kPaceScale15 on
// 1920x1080 sets 1280x720 and emits a single record with both the release and create bits.
void VSStreamingGate::ApplyPaceWord(uint32_t word) {
  std::lock_guard<std::mutex> lock(config_mutex_);
  bool changed = false;
  // kPaceNothing is numerically above the scale words, so it has to be excluded by name.
  if (word >= kPaceScale10 && word != kPaceNothing) {
    if (word == kPaceScale10) scale_.Scale = 1.0f;
    if (word == kPaceScale15) scale_.Scale = 1.5f;
    if (word == kPaceScale20) scale_.Scale = 2.0f;
    const float factor = scale_.Scale > 0 ? scale_.Scale : 1.0f;
    // Divides the source size, not the last output, so scales do not compound: 1366x768 at 2.0
    // gives 683x384, evened to 682x384, whatever scale came before.
    scale_.OutWidth = GateEvenDown(static_cast<uint32_t>(static_cast<float>(scale_.SrcWidth) / factor));
    scale_.OutHeight =
        GateEvenDown(static_cast<uint32_t>(static_cast<float>(scale_.SrcHeight) / factor));
    scale_.Type = kVideoConfigRelease;
    changed = true;
  }
  // The first record already carries a scale change from the same word, so the two branches
  // exclude each other and the encoder is not set up twice.
  if (first_) {
    EmitFirstLocked();
  } else if (changed) {
    scale_.Type = kVideoConfigRelease | kVideoConfigCreate;
    EmitLocked();
  }
  // Comes last, so a key-frame request that is also the first word emits the creating record and
  // then the request.
  if (word == kPaceKeyFrame) {
    scale_.Type = kVideoConfigKeyFrame;
    EmitLocked();
  }
}

void VSStreamingGate::EmitFirstLocked() {
  first_ = false;
  // Adds to the type instead of replacing it, to keep the release bit that a scale word has just
  // set.
  scale_.Type |= kVideoConfigCreate;
  EmitLocked();
  LOG(LS_SENSITIVE) << "Change scale: src_w=" << scale_.SrcWidth << " h=" << scale_.SrcHeight
                    << " dst_w=" << scale_.OutWidth << " h=" << scale_.OutHeight
                    << " cur_w=" << scale_.CurWidth << " h=" << scale_.CurHeight;
}

void VSStreamingGate::EmitLocked() {
  // The sink gets a mutable pointer, and the copy keeps its writes out of scale_. The lock is held
  // and not recursive, so a sink must not call ScaleRecord or either reading method from here.
  tVideoConfig copy = scale_;
  SignalVideoConfig.emit(&copy);
}

int VSStreamingGate::ReadBitRate(uint32_t* rate) {
  uint32_t ignored = 0;
  if (rate == nullptr) rate = &ignored;
  *rate = 0;
  if (stopping_.load() || rate_ == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    // Whichever of the two reading threads gets here first emits the creating record, so the
    // encoder does not depend on a pace word having arrived. The flag is tested and cleared under
    // the lock, so it goes out once.
    if (first_) EmitFirstLocked();
  }
  uint32_t word = 0;
  int error = 0;
  const StreamResult result = ReadWord(rate_, rate_partial_, &rate_have_, &word, &error);
  if (stopping_.load()) return -1;
  if (result == SR_SUCCESS) {
    LOG(LS_INFO) << std::hex << word;
    *rate = word;
    return 0;
  }
  if (result == SR_BLOCK) {
    LOG(LS_ERROR) << "Wait pacecontrol msg timeout";
    // A held stream answers at once for the whole hold: pause, so that the caller's
    // loop does not spin. MarkStopping ends the pause.
    std::unique_lock<std::mutex> lock(pause_mutex_);
    // The predicate ends the wait at once if stopping has already begun, and ignores spurious
    // wakes.
    pause_changed_.wait_for(lock, std::chrono::milliseconds(kRatePauseMs),
                            [this] { return stopping_.load(); });
    return 1;
  }
  LOG(LS_ERROR) << " Read pacecontrol msg error:" << error;
  return -1;
}

// ---- writing ----

VSStreamingGate::SendOutcome VSStreamingGate::WriteRange(Outgoing* channel, size_t from,
                                                         size_t to, bool pieces) {
  // Offsets count from the buffer's start, so a remainder can be resumed by passing its range.
  // With pieces, 2500 bytes go out as 1024, 1024 and 452.
  size_t offset = from;
  while (offset < to) {
    // Stopping ends the loop like a held write, so the caller gets kHeld and not kFailed.
    if (stopping_.load()) break;
    const size_t piece = pieces && to - offset > kSmallPacketPiece ? kSmallPacketPiece : to - offset;
    size_t written = 0;
    int error = 0;
    // One wait of the stream's own bound per attempt; an attempt that moves bytes
    // earns another, one that moves nothing while held, woken or timed out ends it.
    const StreamResult result =
        channel->stream->WriteWithTimeout(channel->buffer.data() + offset, piece, &written,
                                          &error, 0, 0);
    offset += written > piece ? piece : written;
    if (result == SR_SUCCESS) continue;
    if (result == SR_BLOCK) {
      if (written > 0) continue;
      break;
    }
    // After a stream error the remainder is forgotten, so FlushPending does not try to resume it.
    channel->pending_from = channel->pending_to = 0;
    return SendOutcome::kFailed;
  }
  if (offset >= to) {
    channel->pending_from = channel->pending_to = 0;
    return SendOutcome::kSent;
  }
  // Once a packet has started, its remainder must go before anything else on the
  // channel; a packet of which nothing went is simply dropped.
  if (offset > 0) {
    // If 60 of 108 bytes went out, [60, 108) stays pending, and the buffer must not be overwritten
    // until FlushPending has sent it.
    channel->pending_from = offset;
    channel->pending_to = to;
  } else {
    channel->pending_from = channel->pending_to = 0;
  }
  return SendOutcome::kHeld;
}

VSStreamingGate::SendOutcome VSStreamingGate::FlushPending(Outgoing* channel, bool pieces) {
  if (channel->pending_from >= channel->pending_to) return SendOutcome::kSent;
  // The remainder starts past the packet's first byte, so a held write keeps it.
  return WriteRange(channel, channel->pending_from, channel->pending_to, pieces);
}

VSStreamingGate::Outgoing* VSStreamingGate::SliceFor(const VideoPacket* packet) {
  const uint32_t index = packet->SliceIndex;
  // The index is unsigned, so this one comparison covers every index without a channel.
  if (index >= static_cast<uint32_t>(slice_count_)) {
    if (!bad_slice_logged_.exchange(true)) {
      LOG(LS_WARNING) << "slice " << index << " has no channel (" << slice_count_
                      << " taken): its packets are dropped";
    }
    return nullptr;
  }
  Outgoing* channel = &slices_[index];
  if (channel->stream == nullptr) {
    if (!channel->missing_logged.exchange(true)) {
      LOG(LS_WARNING) << "the hub has no stream for slice " << index
                      << ": its packets are dropped";
    }
    return nullptr;
  }
  return channel;
}

// Must run before the caller frames its packet, because the remainder lies in the same buffer as
// the new packet would.
VSStreamingGate::Outgoing* VSStreamingGate::ReadySlice(const VideoPacket* packet, bool pieces) {
  if (packet == nullptr || stopping_.load()) return nullptr;
  Outgoing* channel = SliceFor(packet);
  if (channel == nullptr) return nullptr;
  const SendOutcome flushed = FlushPending(channel, pieces);
  if (flushed == SendOutcome::kSent) return channel;
  // The remainder is still held (the new packet is dropped whole) or failed.
  ReportSlice(flushed);
  return nullptr;
}

void VSStreamingGate::SendSlice(Outgoing* channel, size_t length, bool pieces) {
  ReportSlice(WriteRange(channel, 0, length, pieces));
}

// A held write costs at most the current packet and the pipeline goes on; a failed one asks for
// the pipeline to stop.
void VSStreamingGate::ReportSlice(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::kSent:
      break;
    case SendOutcome::kHeld:
      if (!stopping_.load()) LOG(LS_ERROR) << "send video frame timeout";
      break;
    case SendOutcome::kFailed:
      VideoSendFailed();
      break;
  }
}

void VSStreamingGate::VideoSendFailed() {
  LOG(LS_ERROR) << "send video frame error";
  // SendAudioFrame tests this flag, so a video failure also ends the audio.
  stopped_.store(true);
  LOG(LS_INFO) << "Streaming Gate exiting";
  ReportExit();
}

void VSStreamingGate::ReportExit() {
  // Several slice threads can fail at the same moment; the exchange lets one of them emit.
  if (!exit_reported_.exchange(true)) SignalEvent.emit(this, kEventExit);
}

void VSStreamingGate::SendVideoPacket(VideoPacket* packet) {
  // Read once, so the remainder and the new packet are cut the same way even if OnSmallPacket runs
  // in between.
  const bool pieces = small_packet_.load();
  Outgoing* channel = ReadySlice(packet, pieces);
  if (channel == nullptr) return;
  const size_t length = 8 + static_cast<size_t>(packet->Size);
  // The buffer only grows and may be longer than this packet, which is why the length is passed on
  // separately.
  if (channel->buffer.size() < length) channel->buffer.resize(length);
  const uint32_t tick = static_cast<uint32_t>(GetMillisecondTick());
  GatePutLE32(channel->buffer.data(), packet->Size);
  GatePutLE32(channel->buffer.data() + 4, tick);
  if (packet->Size > 0) std::memcpy(channel->buffer.data() + 8, packet->Data, packet->Size);
  if (packet->KeyFlag != 0) {
    LOG(LS_VERBOSE) << "This packet is i-frame, size:" << packet->Size << ", timestamp:" << tick;
  }
  SendSlice(channel, length, pieces);
}

void VSStreamingGate::SendVideoFrame(VideoPacket* packet) {
  Outgoing* channel = ReadySlice(packet, false);
  if (channel == nullptr) return;
  // Only the low 24 bits count bytes: a size word of 0x01000400 has 1024 bytes of payload, yet the
  // whole word goes into the header.
  const uint32_t payload = packet->Size & kSizeWordLengthMask;
  const size_t length = 8 + static_cast<size_t>(payload);
  if (channel->buffer.size() < length) channel->buffer.resize(length);
  GatePutLE32(channel->buffer.data(), packet->Size);
  GatePutLE32(channel->buffer.data() + 4, static_cast<uint32_t>(GetMillisecondTick()) & ~1u);
  if (payload > 0) std::memcpy(channel->buffer.data() + 8, packet->Data, payload);
  SendSlice(channel, length, false);
}

void VSStreamingGate::SendAudioFrame(AudioPacket* packet) {
  if (packet == nullptr || stopping_.load()) return;
  const uint32_t size = packet->Size;
  if (size == 0 || stopped_.load() || audio_.stream == nullptr) return;
  if (size > kAudioFrameCapacity) {
    if (!oversize_audio_logged_.exchange(true)) {
      LOG(LS_WARNING) << "audio frame of " << size << " bytes exceeds " << kAudioFrameCapacity
                      << ": dropped";
    }
    return;
  }
  // An audio failure is counted and the frame dropped, but unlike a video failure it does not
  // raise the exit event.
  if (FlushPending(&audio_, false) != SendOutcome::kSent) {
    NoteAudioSendFailure();
    return;
  }
  uint32_t stamp = packet->TimeStemp;
  // Without lip sync the stamps count from the first frame: 5000 and 5010 are sent as 0 and 10. A
  // base of 0 means that none has been taken yet.
  if (!lip_sync_) {
    if (first_audio_stamp_ == 0) first_audio_stamp_ = packet->TimeStemp;
    stamp = packet->TimeStemp - static_cast<uint32_t>(first_audio_stamp_);
  }
  GatePutLE32(audio_.buffer.data(), size);
  GatePutLE32(audio_.buffer.data() + 4, stamp);
  std::memcpy(audio_.buffer.data() + 8, packet->Data, size);
  if (WriteRange(&audio_, 0, 8 + static_cast<size_t>(size), false) != SendOutcome::kSent) {
    NoteAudioSendFailure();
    return;
  }
  // Resets the run on success; a single lost frame gets no second line.
  const uint32_t failed = audio_send_failures_.exchange(0);
  if (failed > 1) LOG(LS_WARNING) << "audio frames sent again after " << failed << " failed";
}

void VSStreamingGate::NoteAudioSendFailure() {
  if (stopping_.load()) return;
  // A receiver that stops reading fails every frame, about a hundred a second:
  // one line per run of failures, and a count when frames pass again.
  if (audio_send_failures_.fetch_add(1) == 0) LOG(LS_ERROR) << "send audio frame error";
}

void VSStreamingGate::SendAudioConfig(tAudioClientSetting* setting) {
  if (setting == nullptr || setting_ == nullptr || stopping_.load()) return;
  // The caller's record stays in host order.
  uint8_t bytes[8];
  // Big-endian, unlike the packet headers: a rate of 48000 goes out as 00 00 BB 80.
  bytes[0] = static_cast<uint8_t>(setting->SampleRate >> 24);
  bytes[1] = static_cast<uint8_t>(setting->SampleRate >> 16);
  bytes[2] = static_cast<uint8_t>(setting->SampleRate >> 8);
  bytes[3] = static_cast<uint8_t>(setting->SampleRate);
  bytes[4] = static_cast<uint8_t>(setting->BitsPerSample >> 8);
  bytes[5] = static_cast<uint8_t>(setting->BitsPerSample);
  bytes[6] = static_cast<uint8_t>(setting->FrameSize >> 8);
  bytes[7] = static_cast<uint8_t>(setting->FrameSize);
  size_t sent = 0;
  StreamResult result = SR_ERROR;
  // A pipeline rebuilt on the same hub may meet a wake its predecessor's teardown
  // left latched on the stream: one retry passes it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_t written = 0;
    int error = 0;
    result = setting_->WriteWithTimeout(bytes + sent, sizeof(bytes) - sent, &written, &error,
                                        kSettingTimeoutSeconds, 0);
    // Carried into the second attempt, which sends only the bytes still missing and does not
    // repeat the start of the record.
    sent += written > sizeof(bytes) - sent ? sizeof(bytes) - sent : written;
    if (result != SR_BLOCK || stopping_.load()) break;
  }
  // A write cut short by MarkStopping is part of the teardown, so it is not reported as a failure.
  if (stopping_.load()) return;
  if (result != SR_SUCCESS) {
    LOG(LS_ERROR) << "send audio config error";
    stopped_.store(true);
    LOG(LS_INFO) << "Streaming Gate exiting";
    ReportExit();
  }
}

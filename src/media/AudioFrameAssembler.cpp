/*
 * Turns reader packets of two separate channel buffers into interleaved stereo frames of fixed
 * size at the output rate, with a time stamp on each. SetFormat and then AllocateBuffer come
 * before Add, which copies or resamples into fifo_, after which EmitFrames hands whole frames to
 * the sink. Packets of size 0 go to AddSilence, which counts frames and carries no samples. Both
 * paths place packets by in_pos_, and StampAt derives stamps from the two latest packet anchors.
 */
#include "media/AudioFrameAssembler.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "base/Logging.h"
#include "media/AudioBufferList.h"

namespace {

// Floor division for a positive divisor, so that stamps before an anchor round
// down like those after it.
int64_t StampFloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

AudioFrameAssembler::~AudioFrameAssembler() { swr_free(&swr_); }

bool AudioFrameAssembler::SetFormat(const AudioConfig& input, int outRate, int frameSamples) {
  if (input.SamplesPerSec < kMinInputRate || input.SamplesPerSec > kMaxInputRate ||
      input.FrameSize <= 0 || outRate <= 0 || frameSamples <= 0) {
    return false;
  }
  in_rate_ = input.SamplesPerSec;
  out_rate_ = outRate;
  frame_samples_ = frameSamples;
  reader_frame_size_ = input.FrameSize;
  bytes_per_sample_ = AudioBytesPerSample(input.PCMFormat);
  stride_ = 2 * bytes_per_sample_;
  frame_bytes_ = frame_samples_ * stride_;
  // Input samples that make about half an output frame, so a converted piece fits in fifo_: a
  // 960-sample frame from 44100 to 48000 Hz gives 480 * 44100 / 48000 = 441.
  piece_ =
      static_cast<int>(std::max<int64_t>(1, int64_t{frame_samples_} / 2 * in_rate_ / out_rate_));
  swr_free(&swr_);
  // Equal rates leave swr_ null, which is how Add knows to copy instead of resample.
  if (in_rate_ == out_rate_) return true;
  const bool is_float = bytes_per_sample_ == 4;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  const int made = swr_alloc_set_opts2(
      &swr_, &stereo, is_float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, out_rate_, &stereo,
      is_float ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16P, in_rate_, 0, nullptr);
  if (made < 0 || swr_ == nullptr || swr_init(swr_) < 0) {
    swr_free(&swr_);
    return false;
  }
  return true;
}

bool AudioFrameAssembler::AllocateBuffer() { return fifo_.SetBufferSize(frame_bytes_) == 0; }

// Callers pass the running total, not one packet's samples, so rounding losses do not add up.
int64_t AudioFrameAssembler::Ideal(int64_t inputSamples) const {
  return inputSamples * out_rate_ / in_rate_;
}

uint32_t AudioFrameAssembler::StampAt(int64_t pos) const {
  // A sample before the current packet's place is one the resampler held back.
  const Anchor& anchor = (pos >= current_.pos || !has_previous_) ? current_ : previous_;
  // With an anchor at 960 stamped 500 and 48000 Hz, position 1440 is 480 samples on and gets 510.
  // A position before the anchor gives a negative ms, and the unsigned addition wraps to the
  // earlier stamp.
  const int64_t ms = StampFloorDiv((pos - anchor.pos) * 1000, out_rate_);
  return anchor.stamp + static_cast<uint32_t>(ms);
}

// Must run before in_pos_ moves past the packet, as the anchor is the output position of its first
// sample.
void AudioFrameAssembler::BeginPacket(uint32_t stamp) {
  if (has_current_) {
    previous_ = current_;
    has_previous_ = true;
  }
  current_ = {Ideal(in_pos_), stamp};
  has_current_ = true;
}

void AudioFrameAssembler::ResetPositions() {
  in_pos_ = 0;
  out_pos_ = 0;
  has_current_ = false;
  has_previous_ = false;
}

// Drops the samples the resampler still holds, so sound from before a silence does not leak into
// what follows.
void AudioFrameAssembler::ResetResampler() {
  if (swr_ == nullptr) return;
  swr_close(swr_);
  if (swr_init(swr_) < 0 && !logged_resample_) {
    logged_resample_ = true;
    LOG(LS_ERROR) << "HandleDoEncode: the resampler could not be reset";
  }
}

void AudioFrameAssembler::Add(const AudioPacket& packet, Sink* sink) {
  if (frame_bytes_ == 0 || fifo_.m_pData == nullptr) return;
  if (packet.Size == 0) {
    AddSilence(packet.TimeStemp, sink);
    return;
  }
  const auto* list = static_cast<const AudioBufferList*>(packet.Data);
  bool uneven = false;
  const int samples = CAudioBuffer::ChannelSamples(list, bytes_per_sample_, &uneven);
  if (samples < 0) {
    if (!logged_list_) {
      logged_list_ = true;
      LOG(LS_ERROR) << "HandleDoEncode: a packet of " << packet.Size
                    << " bytes without two channel buffers; dropped";
    }
    return;
  }
  if (uneven && !logged_uneven_) {
    logged_uneven_ = true;
    LOG(LS_WARNING) << "HandleDoEncode: channel buffers of " << list->Buffers[0].ByteSize << " and "
                    << list->Buffers[1].ByteSize << " bytes; the shorter bounds the samples taken";
  }
  if (samples == 0) return;
  if (silent_) {
    silent_ = false;
    ResetPositions();
  }
  BeginPacket(packet.TimeStemp);
  const auto* left = static_cast<const uint8_t*>(list->Buffers[0].Data);
  const auto* right = static_cast<const uint8_t*>(list->Buffers[1].Data);
  int done = 0;
  while (done < samples) {
    // The stamp belongs to the first sample in fifo_, so an empty one takes the position about to
    // be written.
    if (fifo_.m_nUsed == 0) fifo_.m_nTimeStamp = StampAt(out_pos_);
    // At least one frame's room: every whole frame has gone out.
    const int room = fifo_.Room() / stride_;
    int produced = 0;
    if (swr_ == nullptr) {
      produced = std::min(samples - done, room);
      if (produced <= 0 || fifo_.AddBuffer(list, done, produced, bytes_per_sample_) != 0) {
        if (!logged_add_) {
          logged_add_ = true;
          LOG(LS_ERROR) << "HandleDoEncode: fail to add buffer (" << packet.Size
                        << " bytes) into audio buffer!";
        }
        break;
      }
      done += produced;
    } else {
      const int n = std::min(samples - done, piece_);
      const size_t offset = static_cast<size_t>(done) * bytes_per_sample_;
      const uint8_t* in[2] = {left + offset, right + offset};
      uint8_t* out[1] = {fifo_.Tail()};
      produced = swr_convert(swr_, out, room, in, n);
      if (produced < 0) {
        if (!logged_resample_) {
          logged_resample_ = true;
          LOG(LS_ERROR) << "HandleDoEncode: resampling failed; samples dropped";
        }
        break;
      }
      fifo_.Commit(produced * stride_);
      done += n;
    }
    out_pos_ += produced;
    EmitFrames(sink);
  }
  in_pos_ += samples;
}

void AudioFrameAssembler::EmitFrames(Sink* sink) {
  while (fifo_.m_nUsed >= frame_bytes_) {
    // The sink gets a pointer into fifo_, so it must use or copy the bytes before returning.
    sink->OnAudioFrame(fifo_.m_pData, fifo_.m_nTimeStamp);
    fifo_.Consume(frame_bytes_);
    // out_pos_ already counts the new samples: at 1160 with 200 left over, the next frame starts
    // at 960.
    if (fifo_.m_nUsed > 0) fifo_.m_nTimeStamp = StampAt(out_pos_ - fifo_.m_nUsed / stride_);
  }
}

void AudioFrameAssembler::AddSilence(uint32_t stamp, Sink* sink) {
  if (!silent_) {
    silent_ = true;
    fifo_.Clear();
    ResetResampler();
    ResetPositions();
    BeginPacket(stamp);
    silent_frames_ = sink->OnSilenceBegins(stamp);
  } else {
    BeginPacket(stamp);
  }
  in_pos_ += reader_frame_size_;
  // At equal rates, 480-sample packets and 960-sample frames make 0 frames due after the first
  // packet and 1 after the second. If the count began at 0, that frame's position 0 lies before
  // the current anchor, so it takes the first packet's stamp.
  const int64_t due = Ideal(in_pos_) / frame_samples_;
  while (silent_frames_ < due) {
    sink->OnSilentFrame(StampAt(silent_frames_ * frame_samples_));
    ++silent_frames_;
  }
}

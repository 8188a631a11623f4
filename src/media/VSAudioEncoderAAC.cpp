/*
 * Turns PCM packets into ADTS-framed AAC. Init opens the codec first, because the AVFrame copies
 * its channel layout from the context. Each input packet then goes to the assembler, which calls
 * back through the Sink methods. OnAudioFrame and OnSilenceBegins fill the one shared AVFrame, and
 * EncodeFrame sends it, drains the codec and emits each result before returning.
 */
#include "media/VSAudioEncoderAAC.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include "base/Logging.h"
#include "media/AdtsHeader.h"

namespace {

std::string AacErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return text;
}

}  // namespace

VSAudioEncoderAAC::VSAudioEncoderAAC() = default;

VSAudioEncoderAAC::~VSAudioEncoderAAC() {
  // Init may have stopped at any step, so draining needs a context, a packet and an opened codec.
  // The free calls below accept null pointers.
  if (m_pContext != nullptr && m_pPacket != nullptr && avcodec_is_open(m_pContext) != 0) {
    // Drains what the encoder still holds (nothing is emitted any more), so it
    // closes empty.
    if (avcodec_send_frame(m_pContext, nullptr) >= 0) {
      while (avcodec_receive_packet(m_pContext, m_pPacket) >= 0) av_packet_unref(m_pPacket);
    }
  }
  av_packet_free(&m_pPacket);
  av_frame_free(&m_pFrame);
  avcodec_free_context(&m_pContext);
}

bool VSAudioEncoderAAC::OpenEncoder() {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (codec != nullptr) m_pContext = avcodec_alloc_context3(codec);
  // The ADTS header stores the rate as a table index, so a rate without one is refused before the
  // codec is opened.
  if (m_pContext == nullptr || AdtsSampleRateIndex(m_AudioConfig.SamplesPerSec) < 0) {
    LOG(LS_ERROR) << "Init: AAC open fail";
    return false;
  }
  m_pContext->sample_rate = m_AudioConfig.SamplesPerSec;
  m_pContext->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&m_pContext->ch_layout, 2);
  m_pContext->bit_rate = kBitRate;
  m_pContext->profile = FF_PROFILE_AAC_LOW;
  m_pContext->time_base = {1, 1000};
  // TNS is a private option of this codec, hence priv_data, and it has to be set before
  // avcodec_open2 configures the encoder.
  if (av_opt_set_int(m_pContext->priv_data, "aac_tns", 1, 0) < 0) {
    LOG(LS_ERROR) << "Init: AAC set configuration fail";
    return false;
  }
  const int opened = avcodec_open2(m_pContext, codec, nullptr);
  // The codec sets frame_size while opening. The assembler and the AVFrame are both sized by
  // kFrameSamples, so any other value would feed it frames of the wrong length.
  if (opened < 0 || m_pContext->frame_size != kFrameSamples) {
    LOG(LS_ERROR) << "Init: AAC open fail" << (opened < 0 ? " (" + AacErrorText(opened) + ")" : "");
    return false;
  }
  return true;
}

bool VSAudioEncoderAAC::Init() {
  if (!CheckInputLayout() || !OpenEncoder()) return false;
  if (!m_Assembler.SetFormat(m_AudioConfig, m_AudioConfig.SamplesPerSec, kFrameSamples) ||
      !m_Assembler.AllocateBuffer()) {
    LOG(LS_ERROR) << "Init: set CAudioBuffer buffer size fail, out of memory";
    return false;
  }
  m_nFrameBytes = m_Assembler.FrameBytes();
  m_pFrame = av_frame_alloc();
  m_pPacket = av_packet_alloc();
  if (m_pFrame != nullptr) {
    m_pFrame->nb_samples = kFrameSamples;
    m_pFrame->format = AV_SAMPLE_FMT_FLTP;
    m_pFrame->sample_rate = m_AudioConfig.SamplesPerSec;
  }
  // The order matters: av_frame_get_buffer sizes the planes from the sample count, format and
  // channel layout, so all three must be set before it runs.
  if (m_pFrame == nullptr || m_pPacket == nullptr ||
      av_channel_layout_copy(&m_pFrame->ch_layout, &m_pContext->ch_layout) < 0 ||
      av_frame_get_buffer(m_pFrame, 0) < 0) {
    LOG(LS_ERROR) << "Init: set CAudioBuffer buffer size fail, out of memory";
    return false;
  }
  m_pOutput = std::make_unique<uint8_t[]>(kMaxOutputBytes);
  return true;
}

VSAudioOutputConfig VSAudioEncoderAAC::GetOutputConfig() const {
  return {kVSAudioCodecAAC, m_AudioConfig.SamplesPerSec, kFrameSamples};
}

void VSAudioEncoderAAC::OnDataReady(int type, void* packet) {
  HandleDoEncode(static_cast<const AudioPacket*>(packet));
}

void VSAudioEncoderAAC::HandleDoEncode(const AudioPacket* packet) {
  QV_DCHECK_RUN_ON(&delivering_thread_);
  // Init allocates m_pOutput last, so a null here means Init did not finish, and the input is
  // ignored.
  if (packet == nullptr || m_pOutput == nullptr) return;
  m_Assembler.Add(*packet, this);
}

void VSAudioEncoderAAC::OnAudioFrame(const uint8_t* samples, uint32_t stamp) {
  // The encoder may still hold a reference to the buffer of the previous frame. Making the frame
  // writable gives it a fresh buffer in that case; if that fails, this frame is dropped.
  if (av_frame_make_writable(m_pFrame) < 0) return;
  CAudioBuffer::ToPlanarFloat(samples, kFrameSamples, m_Assembler.BytesPerSample(),
                              reinterpret_cast<float*>(m_pFrame->data[0]),
                              reinterpret_cast<float*>(m_pFrame->data[1]));
  EncodeFrame(stamp);
}

// Returns 1 for the zeros frame it fed, or 0 when no writable buffer could be had and nothing was
// encoded.
int VSAudioEncoderAAC::OnSilenceBegins(uint32_t stamp) {
  if (av_frame_make_writable(m_pFrame) < 0) return 0;
  std::memset(m_pFrame->data[0], 0, kFrameSamples * sizeof(float));
  std::memset(m_pFrame->data[1], 0, kFrameSamples * sizeof(float));
  EncodeFrame(stamp);
  return 1;
}

void VSAudioEncoderAAC::EncodeFrame(uint32_t stamp) {
  if (has_pts_) {
    // The unsigned difference, read as signed, survives the wrap. With a last stamp of 4294967290
    // and a new one of 10 the step is 16, so pts_ becomes 4294967306, and the cast to 32 bits on
    // output gives 10 again. A stamp that goes back gives a negative step.
    pts_ += static_cast<int32_t>(stamp - last_stamp_);
  } else {
    pts_ = stamp;
    has_pts_ = true;
  }
  last_stamp_ = stamp;
  m_pFrame->pts = pts_;
  int result = avcodec_send_frame(m_pContext, m_pFrame);
  // Receiving until the codec has nothing left keeps it ready to accept the next frame.
  while (result >= 0) {
    result = avcodec_receive_packet(m_pContext, m_pPacket);
    if (result < 0) break;
    const int payload = m_pPacket->size;
    // The header is tried before the copy, so a payload too big for an ADTS frame is never written
    // to the output buffer.
    if (WriteAdtsHeader(m_pOutput.get(), m_AudioConfig.SamplesPerSec, 2, payload)) {
      std::memcpy(m_pOutput.get() + kAdtsHeaderBytes, m_pPacket->data, payload);
      // Success rearms the log, so a run of failures is reported once and a later run again.
      encode_failure_logged_ = false;
      EmitOutput(static_cast<uint32_t>(payload + kAdtsHeaderBytes),
                 static_cast<uint32_t>(m_pPacket->pts), m_pOutput.get());
    } else if (!encode_failure_logged_) {
      encode_failure_logged_ = true;
      LOG(LS_ERROR) << "HandleDoEncode: an AAC frame of " << payload
                    << " bytes does not fit an ADTS frame; dropped";
    }
    av_packet_unref(m_pPacket);
  }
  // EAGAIN: the encoder wants the next frame first (its first frame gives nothing).
  if (result != AVERROR(EAGAIN) && result < 0 && !encode_failure_logged_) {
    encode_failure_logged_ = true;
    LOG(LS_ERROR) << "HandleDoEncode: encoding failed (" << AacErrorText(result)
                  << "); frame dropped";
  }
}

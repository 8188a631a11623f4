/*
 * Encodes PCM packets with libopus, one packet for each frame of 480 samples at 48000 Hz, which is
 * 10 ms. Init creates the encoder before the assembler allocates its buffer; input then goes to
 * the assembler, which calls OnAudioFrame with each full frame. A non-null m_pEncoder doubles as
 * the sign that input may be processed.
 */
#include "media/VSAudioEncoderCelt.h"

#include <opus/opus.h>

#include <algorithm>

#include "base/Logging.h"

VSAudioEncoderCelt::VSAudioEncoderCelt(int outputBlockBytes)
    : m_nOutputBlockBytes(outputBlockBytes) {}

VSAudioEncoderCelt::~VSAudioEncoderCelt() {
  if (m_pEncoder != nullptr) opus_encoder_destroy(m_pEncoder);
}

bool VSAudioEncoderCelt::CeltLoad() {
  // The resampler into the encoder's 48000 Hz and 480-sample frames stands where a
  // CELT mode for the reader's rate and frame size stood.
  if (!m_Assembler.SetFormat(m_AudioConfig, kSampleRate, kFrameSamples)) {
    LOG(LS_ERROR) << "CeltLoad: celt_mode_create() fail";
    return false;
  }
  int error = OPUS_OK;
  // Restricted low delay keeps libopus to its CELT layer, without the speech modes and their extra
  // delay.
  m_pEncoder = opus_encoder_create(kSampleRate, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  if (m_pEncoder == nullptr || error != OPUS_OK) {
    LOG(LS_ERROR) << "CeltLoad: celt_encoder_create() fail";
    return false;
  }
  if (opus_encoder_ctl(m_pEncoder, OPUS_SET_BITRATE(kBitRate)) != OPUS_OK ||
      opus_encoder_ctl(m_pEncoder, OPUS_SET_VBR(1)) != OPUS_OK) {
    LOG(LS_ERROR) << "CeltLoad: celt_encoder_ctl() fail";
    return false;
  }
  return true;
}

bool VSAudioEncoderCelt::Init() {
  if (!CheckInputLayout()) return false;
  if (!CeltLoad()) {
    LOG(LS_ERROR) << "Init: can not init celt";
    // CeltLoad can fail after the encoder exists, for instance on the bit rate. Nulling the
    // pointer makes HandleDoEncode ignore input and keeps the destructor from destroying the
    // encoder twice.
    if (m_pEncoder != nullptr) opus_encoder_destroy(m_pEncoder);
    m_pEncoder = nullptr;
    return false;
  }
  m_nFrameBytes = m_Assembler.FrameBytes();
  if (!m_Assembler.AllocateBuffer()) {
    LOG(LS_ERROR) << "Init: set CAudioBuffer buffer size fail, out of memory";
    opus_encoder_destroy(m_pEncoder);
    m_pEncoder = nullptr;
    return false;
  }
  // The clamp keeps a zero or negative block size from becoming an invalid array length.
  m_pOutput = std::make_unique<uint8_t[]>(std::max(m_nOutputBlockBytes, 1));
  return true;
}

VSAudioOutputConfig VSAudioEncoderCelt::GetOutputConfig() const {
  return {kVSAudioCodecOpus, kSampleRate, kFrameSamples};
}

void VSAudioEncoderCelt::OnDataReady(int type, void* packet) {
  HandleDoEncode(static_cast<const AudioPacket*>(packet));
}

void VSAudioEncoderCelt::HandleDoEncode(const AudioPacket* packet) {
  QV_DCHECK_RUN_ON(&delivering_thread_);
  if (packet == nullptr || m_pEncoder == nullptr) return;
  m_Assembler.Add(*packet, this);
}

void VSAudioEncoderCelt::OnAudioFrame(const uint8_t* samples, uint32_t stamp) {
  // Four-byte samples are taken as float, others as 16-bit integers. The count is per channel, so
  // a stereo frame of 480 reads 960 interleaved values.
  const int result = m_Assembler.BytesPerSample() == 4
                         ? opus_encode_float(m_pEncoder, reinterpret_cast<const float*>(samples),
                                             kFrameSamples, m_pOutput.get(), m_nOutputBlockBytes)
                         : opus_encode(m_pEncoder, reinterpret_cast<const opus_int16*>(samples),
                                       kFrameSamples, m_pOutput.get(), m_nOutputBlockBytes);
  // Zero is refused too, because a packet of Size 0 would tell the receiver that the frame is
  // silent.
  if (result <= 0) {
    // A negative result is an error, not a size: the frame is dropped.
    if (!encode_failure_logged_) {
      encode_failure_logged_ = true;
      LOG(LS_ERROR) << "HandleDoEncode: encoding failed (" << opus_strerror(result)
                    << "); frame dropped";
    }
    return;
  }
  encode_failure_logged_ = false;
  EmitOutput(static_cast<uint32_t>(result), stamp, m_pOutput.get());
}

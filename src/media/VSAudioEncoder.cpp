/*
 * Holds the two steps the encoders share: a format gate run before any codec is opened, and an
 * emit that refills one member packet, which the next call overwrites.
 */
#include "media/VSAudioEncoder.h"

#include "base/Logging.h"
#include "media/VSPacketType.h"

bool VSAudioEncoder::CheckInputLayout() const {
  if (m_AudioConfig.Channels != 2) {
    LOG(LS_ERROR) << "Init: Channels number " << m_AudioConfig.Channels << " is not supported";
    return false;
  }
  if (m_AudioConfig.FrameSize <= 0) {
    LOG(LS_ERROR) << "Init: frame size " << m_AudioConfig.FrameSize << " is not supported";
    return false;
  }
  return true;
}

void VSAudioEncoder::EmitOutput(uint32_t size, uint32_t stamp, uint8_t* data) {
  m_OutputPacket.Size = size;
  m_OutputPacket.TimeStemp = stamp;
  // A stale pointer must not travel with a silent packet.
  m_OutputPacket.Data = size == 0 ? nullptr : data;
  SignalData.emit(kVSPacketAudio, &m_OutputPacket);
}

#include "media/VSAudioEncoder.h"

#include "base/Logging.h"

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

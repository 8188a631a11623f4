/*
 * Ties the stage to one frame reader at a time, from Init until the destructor or the next Init.
 */
#include "media/VSVideoReader.h"

#include "base/Logging.h"
#include "media/VideoFrameReader.h"

VSVideoReader::~VSVideoReader() { DetachFrameReader(); }

bool VSVideoReader::Init(VideoFrameReader* source) {
  if (source == nullptr) {
    LOG(LS_ERROR) << "Init: no frame reader";
    return false;
  }
  // Must come before the pointer changes, since the disconnect goes through the old reader.
  DetachFrameReader();
  m_pFrameReader = source;
  reconfig_connection_ =
      source->ConnectReconfig(sigc::mem_fun(*this, &VSVideoReader::OnReaderSignal));
  return true;
}

void VSVideoReader::DetachFrameReader() {
  if (m_pFrameReader != nullptr && reconfig_connection_.connected()) {
    m_pFrameReader->DisconnectReconfig(reconfig_connection_);
  }
}

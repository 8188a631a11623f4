/*
 * Makes the camera and microphone readers on first request, keeps them and reports the stream
 * size. A reader is built on the devices given at construction or, where those are null, comes
 * from the facility registry. Callers get borrowed pointers that end with this object.
 */
#include "features/CamMac.h"

#include <utility>

#include "core/FacilityRegistry.h"
#include "features/CamMacAudioReader.h"
#include "features/MacCamVideoFrameReader.h"
#include "media/AudioReader.h"

CamMac::CamMac(CamMacPlatform platform) : platform_(std::move(platform)) {}

CamMac::~CamMac() {
  m_pAudioReader.reset();
  m_pVideoFrameReader.reset();
}

VideoFrameReader* CamMac::GetVideoFrameReader() {
  if (m_pVideoFrameReader) return m_pVideoFrameReader.get();
  std::unique_ptr<VideoFrameReader> made(
      platform_.cameras != nullptr
          ? new MacCamVideoFrameReader(platform_.cameras)
          : static_cast<VideoFrameReader*>(
                DefaultFacilityRegistry()->CreateFacility(kVideoFrameReaderCamMacName)));
  auto* camera = dynamic_cast<MacCamVideoFrameReader*>(made.get());
  // The cast gives null for a missing or foreign reader alike. A reader that fails here is freed
  // and not stored, so the next call tries again.
  if (camera == nullptr || !camera->init()) return nullptr;
  m_pVideoFrameReader = std::move(made);
  return m_pVideoFrameReader.get();
}

AudioReader* CamMac::GetAudioReader() {
  if (!m_pAudioReader) {
    if (platform_.audio != nullptr) {
      m_pAudioReader = std::make_unique<CamMacAudioReader>(platform_.audio);
    } else {
      m_pAudioReader.reset(static_cast<AudioReader*>(
          DefaultFacilityRegistry()->CreateFacility(kAudioReaderCamMacName)));
    }
  }
  return m_pAudioReader.get();
}

void CamMac::Query(const std::string& name, QVSRect* rect) {
  if (name != "Resolution") return;
  *rect = {0, 0, kWidth, kHeight};
}

/*
 * Ties the reader's name to its construction through one static object that registers itself with
 * the facility registry.
 */
#include "features/CamMacAudioReaderFactory.h"

#include "core/FacilityRegistry.h"
#include "features/CamMacAudioReader.h"

CamMacAudioReaderFactory::CamMacAudioReaderFactory() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory(kAudioReaderCamMacName, this);
}

CamMacAudioReaderFactory::~CamMacAudioReaderFactory() {
  // An object whose registration was refused leaves the name's entry alone.
  if (registered_) DefaultFacilityRegistry()->UnregisterFactory(kAudioReaderCamMacName);
}

void* CamMacAudioReaderFactory::Create(const std::string& name) {
  if (name != kAudioReaderCamMacName) return nullptr;
  // The reader has two base classes, so the void* must hold exactly the AudioReader address that
  // callers cast back to.
  return static_cast<AudioReader*>(new CamMacAudioReader());
}

namespace {
CamMacAudioReaderFactory g_cam_mac_audio_reader_factory;
}  // namespace

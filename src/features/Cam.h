// The platform camera of the camera features: its frame reader and microphone
// reader (owner side), its renderers (joiner side) and the size it streams at.
// The features make one by facility id kCamFacilityId and call, in order: Query,
// Init, AttachTransport, the reader or renderer getters, Start, Stop, delete.
//
// The bodies here are the answers of a camera that has none of these; a platform
// camera overrides what it provides.
//
// Threading: as the implementation says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Sigslot.h"
#include "features/DisplayController.h"
#include "media/QVSRect.h"

class AudioReader;
class AudioRender;
class QVStreamHub;

inline constexpr int32_t kCamFacilityId = 21;

class Cam {
 public:
  Cam() = default;
  virtual ~Cam() = default;
  Cam(const Cam&) = delete;
  Cam& operator=(const Cam&) = delete;

  virtual bool Prepare() { return false; }
  // |mode| 0 owner side, 1 joiner side.
  virtual bool Init(int mode) { return Prepare(); }
  virtual bool Start() { return false; }
  virtual bool Stop() { return false; }
  // Keeps |hub| (not owned).
  virtual void AttachTransport(QVStreamHub* hub) { m_pStreamHub = hub; }
  // Readers and renderers stay the camera's.
  virtual VideoFrameReader* GetVideoFrameReader() { return nullptr; }
  // The display controller's renderer; null without one.
  virtual VideoFrameRender* GetVideoRender() {
    return m_pDisplayController ? m_pDisplayController->GetVideoRender() : nullptr;
  }
  virtual AudioRender* GetAudioRender() { return nullptr; }
  virtual AudioReader* GetAudioReader() { return nullptr; }
  // Writes what |name| asks for ("Resolution") into |rect|; other names leave it.
  virtual void Query(const std::string& name, QVSRect* rect) = 0;

  // (camera, status code): the features connect their exit handler.
  sigslot::signal2<void*, int> SignalStatus;

 protected:
  QVStreamHub* m_pStreamHub = nullptr;
  std::unique_ptr<DisplayController> m_pDisplayController;
};

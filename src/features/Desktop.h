// The platform desktop of the desktop features: which display is shared, its
// screen reader and system-sound reader (owner side), its renderers (joiner side),
// the remote input replayed on it and the resolution it streams at. The features
// make one by facility id kDesktopFacilityId and call, in order: Query, Init,
// AttachTransport, the reader or renderer getters, Start, Stop, delete.
//
// The bodies here are the answers of a desktop that has none of these; a platform
// desktop overrides what it provides.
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

inline constexpr int32_t kDesktopFacilityId = 19;

class Desktop {
 public:
  Desktop() = default;
  virtual ~Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  virtual bool CreateDisplayController() { return true; }
  // |joinerSide|: the peer's input is not replayed here.
  virtual bool Init(bool joinerSide) { return CreateDisplayController(); }
  virtual bool Start() { return true; }
  virtual bool Stop() { return true; }
  // Keeps |hub| (not owned).
  virtual void AttachTransport(QVStreamHub* hub) { m_pStreamHub = hub; }
  // Readers and renderers stay the desktop's.
  virtual VideoFrameReader* GetVideoFrameReader() {
    return m_pDisplayController ? m_pDisplayController->GetVideoFrameReader() : nullptr;
  }
  virtual VideoFrameReader* GetCurrentFrameReader() {
    return m_pDisplayController ? m_pDisplayController->GetCurrentFrameReader() : nullptr;
  }
  virtual VideoFrameRender* GetVideoRender() {
    return m_pDisplayController ? m_pDisplayController->GetVideoRender() : nullptr;
  }
  virtual AudioRender* GetAudioRender() { return nullptr; }
  virtual AudioReader* GetAudioReader() { return nullptr; }
  virtual DisplayController* GetDisplayController() { return m_pDisplayController.get(); }
  // "Resolution" or "PresetResolution" into |rect|; with |adjust| the display may
  // first be switched to the receiver's preset.
  virtual void Query(const std::string& name, QVSRect* rect, bool adjust) = 0;
  virtual bool CheckUpperBoundRes() { return false; }
  virtual bool SetReconstructMark(bool mark) { return false; }
  virtual bool GetDesktopFlag() { return false; }
  virtual int32_t GetDesktopParam1() { return 0; }
  virtual int32_t GetDesktopParam2() { return 0; }

  // (desktop, event code): the features connect their exit handler.
  sigslot::signal2<void*, int> SignalEvent;

 protected:
  std::unique_ptr<DisplayController> m_pDisplayController;
  QVStreamHub* m_pStreamHub = nullptr;
};

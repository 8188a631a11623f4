// The display controller of the platform desktop: chooses at construction the
// display it mirrors (the second display when extended; else the main display when
// mirroring it; else the second, or the main one when only one is online), makes
// the screen reader over it and the video renderer into the feature's display
// view, and forwards the platform's reconfigurations of that display to the reader
// and to SignalResolution.
//
// Readers: over a platform the caller gives, the reader is a VideoFrameReaderCG on
// it; without one it is made by facility name ("VideoFrameReader_Desktop_CoreGraphic")
// over the process-wide platform. The renderer is made by facility id 22.
//
// Threading: construction, Init, the getters, Deinit and destruction run on the
// thread that builds the feature, one at a time. The reconfiguration callback runs
// on the platform's watcher thread: it only forwards to the reader and emits
// SignalResolution there. Deinit and destruction remove the callback first (the
// removal waits for a call in flight), so the reader outlives every forward.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Sigslot.h"
#include "features/DisplayController.h"
#include "features/FeatureSupport.h"
#include "features/MacDisplays.h"

class DisplayPlatform;
class DisplayServices;
class RenderHostView;
class MacDisplayView;
struct QVFeatureBulletinBoard;

inline constexpr int32_t kVideoFrameRenderFacilityId = 22;

class MacDisplayController : public DisplayController {
 public:
  static constexpr size_t kMaxOnlineDisplays = 8;

  // Over |platform|; null takes the process-wide one (readers by facility name).
  explicit MacDisplayController(std::shared_ptr<DisplayPlatform> platform = nullptr);
  ~MacDisplayController() override;

  // Takes the feature's board published on this thread and asks the producer for
  // the row-pitch filter; true.
  bool Init() override;
  // Stops the renderer and the reader and removes the reconfiguration callback.
  void Deinit() override;
  VideoFrameReader* GetVideoFrameReader() override;
  VideoFrameRender* GetVideoRender() override;
  void Start() override {}
  void GetDisplaySize(uint32_t displayId, int32_t* width, int32_t* height) override;

  uint32_t DisplayID() const { return m_DisplayID; }
  const MacDisplays& Displays() const { return m_Displays; }
  RenderHostView* DisplayView() const { return m_pDisplayView; }
  MacDisplayView* RenderView() const { return m_pRenderView; }

  // (display id, reconfiguration flags) of the mirrored display; emitted on the
  // platform's watcher thread.
  sigslot::signal2<unsigned int, unsigned int> SignalResolution;

 private:
  void OnDisplayReconfigured(uint32_t displayId, uint32_t flags);
  // A new, initialised reader over the platform; null, logged, when none.
  VideoFrameReader* NewReader();
  void RemoveCallback();

  const bool own_platform_;
  std::shared_ptr<DisplayPlatform> platform_;
  DisplayServices* const services_;
  RenderHostView* m_pDisplayView = nullptr;
  uint32_t m_DisplayID = 0;
  QVFeatureBulletinBoard* m_pBulletinBoard = nullptr;
  MacDisplayView* m_pRenderView = nullptr;
  bool m_bExtended = false;
  bool m_bMirrorMain = true;
  MacDisplays m_Displays;
  uint64_t callback_token_ = 0;
};

// The platform desktop's display controller: holds the screen reader and the video
// renderer of one desktop and follows the display it mirrors. Readers and
// renderers are made on first request and live until the controller is deleted.
//
// Threading: as the implementation says.
#pragma once

#include <cstdint>
#include <memory>

#include "media/VideoFrameReader.h"
#include "media/VideoFrameRender.h"

class DisplayController {
 public:
  DisplayController() = default;
  virtual ~DisplayController() = default;
  DisplayController(const DisplayController&) = delete;
  DisplayController& operator=(const DisplayController&) = delete;

  virtual bool Init() = 0;
  virtual void Deinit() = 0;
  // The reader, made on first request; null when it cannot be made.
  virtual VideoFrameReader* GetVideoFrameReader() { return m_pFrameReader.get(); }
  // The reader when one was made; never makes one.
  virtual VideoFrameReader* GetCurrentFrameReader() { return m_pFrameReader.get(); }
  // The renderer, made on first request; null when it cannot be made.
  virtual VideoFrameRender* GetVideoRender() { return m_pRender.get(); }
  virtual void Start() = 0;
  // The size in pixels of |displayId| (0: the mirrored display); 0 × 0 when it is
  // not online.
  virtual void GetDisplaySize(uint32_t displayId, int32_t* width, int32_t* height) = 0;

 protected:
  std::unique_ptr<VideoFrameReader> m_pFrameReader;
  std::unique_ptr<VideoFrameRender> m_pRender;
};

// The platform's video render interface: a renderer shows the pictures given to
// RenderFrame in a view it places into a host view. Every operation of this base
// throws InternalInconsistencyException ("You must override <name> in a
// subclass"); a platform renderer overrides what it provides.
//
// Order of use: create through the facility registry, Init with the host's bounds,
// GetRenderView with the host, then Start, Suspend/Resume, RenderFrame, Stop.
#pragma once

#include "media/ImageData.h"
#include "media/QVSRect.h"

class MacDisplayView;
class RenderHostView;

class VideoFrameRender {
 public:
  VideoFrameRender() = default;
  virtual ~VideoFrameRender() = default;
  VideoFrameRender(const VideoFrameRender&) = delete;
  VideoFrameRender& operator=(const VideoFrameRender&) = delete;

  // Prepares the renderer for a view of |rect|; false when it cannot (the caller
  // then deletes it).
  virtual bool Init(const QVSRect& rect);
  virtual void Start();
  virtual void Stop();
  virtual void Suspend();
  virtual void Resume();
  virtual void PrepareRenderingImage(ImageData* image);
  virtual bool RenderFrame(ImageData* image);
  virtual MacDisplayView* GetRenderView();
  // Places the renderer's view into |host| and answers it.
  virtual MacDisplayView* GetRenderView(RenderHostView* host);
  virtual bool Restart();
};

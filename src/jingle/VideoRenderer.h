// Where a media session's video frames would be drawn. Nothing in this system draws
// them: the peer service gives a video session two renderers that only log the size.
//
// Threading: as the caller's (the video channel's).
#pragma once

namespace qvjingle {

class VideoRenderer {
 public:
  virtual ~VideoRenderer() = default;
  // The size of the frames that follow; true when the renderer takes it.
  virtual bool SetSize(int width, int height, int reserved) = 0;
  // One frame (opaque to the renderer interface); true when it was taken.
  virtual bool RenderFrame(const void* frame) = 0;
};

}  // namespace qvjingle

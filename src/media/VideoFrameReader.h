// The platform capture interface through which a video reader stage pulls pictures
// into frame buffers (a screen reader, a camera reader). The reader owns its frame
// buffer list; the stage sizes it (Allocate) and captures into its buffers.
//
// What a reader must provide is pure; the other operations keep these answers: no
// frame buffer list, every capture refused, blank frames not supported, scaling into
// the frame buffer supported.
//
// Codes on SignalReconfig (code, data):
//   kReconfigBegin    100  display configuration begins (data null): stop capturing
//   kReconfigEnd      104  it ended (data null); the frame size may have changed
//   kReconfigRowPitch 107  the destination row pitch changed (data: uint32_t* pitch,
//                          valid during the emission)
//
// Threading: captures run on the stage's thread; reconfiguration comes from the
// capture itself and from the display-change thread. A libsigc++ signal must not be
// emitted from two threads at once, so implementations emit through EmitReconfig,
// which serialises the emissions, and stages connect and disconnect through
// ConnectReconfig and DisconnectReconfig, which take the same lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/Sigslot.h"
#include "media/QVSRect.h"

class VSFrameBuffer;
class VSFrameBufferList;

class VideoFrameReader {
 public:
  static constexpr int kReconfigBegin = 100;
  static constexpr int kReconfigEnd = 104;
  static constexpr int kReconfigRowPitch = 107;

  VideoFrameReader() = default;
  virtual ~VideoFrameReader() = default;
  VideoFrameReader(const VideoFrameReader&) = delete;
  VideoFrameReader& operator=(const VideoFrameReader&) = delete;

  // Sent by the stage when its work starts and ends.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // {0, 0, width, height} of the source in pixels.
  virtual QVSRect GetFrameSize() = 0;
  // The reader's own list (it owns it), or null.
  virtual VSFrameBufferList* GetFrameBufferList() { return nullptr; }
  // Draws the part |srcRect| of the source into |buffer|: 1:1 at the origin when
  // the source and destination sizes agree, otherwise scaled into |drwRect|. Only
  // |dstRect|'s size is used. False when no frame was drawn.
  virtual bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer, const QVSRect& dstRect,
                                         const QVSRect& srcRect, const QVSRect& drwRect) {
    return false;
  }
  virtual void Reconfigure(uint32_t displayId, uint32_t flags) {}
  // A display reconfiguration for |displayId| with the platform's change flags.
  virtual void OnReconfigure(uint32_t displayId, uint32_t flags) = 0;
  virtual void Reconfigure() = 0;
  // Whether the reader accepted the blank-frame setting.
  virtual bool EnableBlankFrame(bool enable) { return false; }
  virtual bool DoesSupportFrameBufferScaled() { return true; }

  // Connects or disconnects a listener under the emission lock, so a stage may come
  // or go while another thread emits.
  sigc::connection ConnectReconfig(const sigc::slot<void(int, void*)>& slot);
  void DisconnectReconfig(sigc::connection& connection);

  sigslot::signal2<int, void*> SignalReconfig;

 protected:
  // Emits SignalReconfig, one emission at a time whatever the calling thread.
  void EmitReconfig(int code, void* data);

 private:
  // Recursive: a listener may cause a further emission on the same thread.
  std::recursive_mutex emit_mutex_;
};

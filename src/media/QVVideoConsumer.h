// The receiving pipeline owner of a joiner-side feature (facility
// "VideoStreamer_Consumer"): it takes the peer's media from the stream hub's
// channels and feeds the renderers. No platform provides one yet: nothing is
// registered under that name. The factory answers a QVVideoConsumer* in the void*.
//
// Lifetime: as the producer: Init, AttachTransport, Start, Stop; Stop ends the
// run and disposes of the object. SignalEvent reports 1007 on failure or end.
#pragma once

#include "media/QVVideoStreamer.h"

class AudioRender;
class VideoFrameRender;

class QVVideoConsumer : public QVVideoStreamer {
 public:
  using QVVideoStreamer::Init;
  // Prepares the pipeline for |video| and |audio| (null: no sound).
  virtual bool Init(VideoFrameRender* video, AudioRender* audio) = 0;
  // A consumer has no sources.
  bool Init(VideoFrameReader* video, AudioReader* audio) override { return false; }
};

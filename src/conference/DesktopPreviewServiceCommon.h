// What the conference playback controller asks of a desktop preview service: it
// makes one when its thread starts (see DesktopPreviewServiceFactoryBase), Init's it
// with that thread and its command and data services, Starts it, and Stops and
// deletes it when the thread ends.
//
// Threading: all three calls come from the controller's thread.
#pragma once

namespace talk_base {
class Thread;
}
class CommandService;
class DataService;

class DesktopPreviewServiceCommon {
 public:
  virtual ~DesktopPreviewServiceCommon() = default;

  // Neither the thread nor the services are owned; any may be null.
  virtual bool Init(talk_base::Thread* thread, CommandService* commands, DataService* data) = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
};

// Receiver of a data service's events for one ticket, and of its channel failures
// when registered as an error observer.
//
// Threading: events come on the thread named by each event's contract (see
// DataService.h): received data and receive failures on the thread that signals the
// data-receive stream, sent events on the service thread, send errors on the
// sending thread.
#pragma once

class QVDataHandler {
 public:
  enum Event : int {
    kEventDataReceived = 2,
    kEventSent = 4,
    kEventError = 8,
  };

  virtual ~QVDataHandler() = default;
  // |data| (only with event 2) is valid during the call only; |result| is 1 for
  // received and sent data, else the failing stream result (0 for a channel
  // failure).
  virtual void OnDataEvent(unsigned ticket, int event, unsigned char* data, unsigned length,
                           int result) = 0;
};

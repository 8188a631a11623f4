// The return handler of one command that a conference controller sends its peer
// and waits for (the remote-call pattern of PBCConferenceService). Each call has
// its own handler, so its return slot is watched only by its own wait: a late
// return cannot complete a later call, and a call nested in another's wait cannot
// overwrite the outer one's return.
//
// The slot takes the first return; once the call has ended (Close), later returns
// are dropped.
//
// Threading: OnCommand and Store on the command service's delivery thread; the
// rest on the controller's thread. The slot is locked.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/Map.h"
#include "services/QVCommandHandler.h"

class PBCConferenceService;

class CSCommandReturnHandler : public QVCommandHandler {
 public:
  // What the slot holds when the call ends.
  struct Outcome {
    bool returned = false;  // a return arrived
    bool valid = false;     // it held a numeric "ErrorCode"
    int32_t errorCode = 0;
    Map values;  // the whole return
  };

  explicit CSCommandReturnHandler(PBCConferenceService* owner) : m_Owner(owner) {}

  // A return: handed to the owner's CaptureCommandReturn.
  void OnCommand(const std::string& name, Map* returns, Map* unused) override;

  // Fills the slot; false (nothing kept) when it was filled before or the call has
  // ended.
  bool Store(bool valid, int32_t errorCode, const Map& values);
  bool Returned() const;
  // Ends the call: the outcome as it stands; later returns are dropped.
  Outcome Close();

 private:
  PBCConferenceService* const m_Owner;
  mutable std::mutex m_Lock;
  bool m_Closed = false;  // guarded by m_Lock
  Outcome m_Outcome;      // guarded by m_Lock
};

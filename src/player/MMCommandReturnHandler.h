// The return handler of one stream-mode switch: hands the peer's returns of
// "SetStreamModeBegin" and "SetStreamModeDone" to the controller, which keeps the
// "ErrorCode" and wakes its waiting thread. Returns of other names are ignored.
//
// Ownership: made by the controller for one switch and deleted when the switch
// ends, after the command service has let go of the command's executor.
//
// Threading: OnCommand runs on the thread that reads the command-receive stream.
#pragma once

#include <string>

#include "services/QVCommandHandler.h"

class PBCMultiMode;

class MMCommandReturnHandler : public QVCommandHandler {
 public:
  explicit MMCommandReturnHandler(PBCMultiMode* controller) : m_pController(controller) {}

  void OnCommand(const std::string& name, Map* arguments, Map* returns) override;

 private:
  PBCMultiMode* const m_pController;
};

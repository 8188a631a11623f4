/*
 * Forwards the two stream-mode returns to the controller, whose OnTransactionReturn ends the wait
 * in Transact.
 */
#include "player/MMCommandReturnHandler.h"

#include "player/PBCMultiMode.h"

void MMCommandReturnHandler::OnCommand(const std::string& name, Map* arguments, Map*) {
  if (name != PBCMultiMode::kCmdSetStreamModeBegin && name != PBCMultiMode::kCmdSetStreamModeDone) {
    return;
  }
  m_pController->OnTransactionReturn(name, arguments);
}

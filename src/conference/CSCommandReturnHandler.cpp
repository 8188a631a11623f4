/*
 * Passes each return to the owner together with this handler, and keeps a slot that is filled at
 * most once, and only before Close.
 */
#include "conference/CSCommandReturnHandler.h"

#include "conference/PBCConferenceService.h"

void CSCommandReturnHandler::OnCommand(const std::string& name, Map* returns, Map*) {
  m_Owner->CaptureCommandReturn(this, name, returns);
}

bool CSCommandReturnHandler::Store(bool valid, int32_t errorCode, const Map& values) {
  std::lock_guard<std::mutex> lock(m_Lock);
  // Tested under the lock that Close takes, so a return is either in the outcome Close copies or
  // refused.
  if (m_Closed || m_Outcome.returned) return false;
  m_Outcome.returned = true;
  m_Outcome.valid = valid;
  m_Outcome.errorCode = errorCode;
  m_Outcome.values = values;
  return true;
}

bool CSCommandReturnHandler::Returned() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Outcome.returned;
}

CSCommandReturnHandler::Outcome CSCommandReturnHandler::Close() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Closed = true;
  return m_Outcome;
}

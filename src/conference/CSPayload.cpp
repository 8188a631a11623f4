/*
 * Carries answers back to posters: error codes become a map passed to the return handler, while a
 * synchronous result is stored under a lock before its event wakes the waiter.
 */
#include "conference/CSPayload.h"

#include "conference/CSCommandNames.h"
#include "core/QVObj.h"
#include "services/QVCommandHandler.h"
#include "services/QVSError.h"

void CSReturnPayload::Answer(Map& result) {
  QVCommandHandler* handler = m_pHandler;
  // Cleared before the call, so the destructor's Drop finds null and cannot answer twice.
  m_pHandler = nullptr;
  if (handler != nullptr) handler->OnCommand(m_Command + "Return", &result, nullptr);
}

void CSAttributesRequest::Drop() {
  Map result;
  result[kQVSErrorCodeKey] = QVObj(kDroppedReturnCode);
  result[kArgNoReturn] = QVObj(true);
  // Dropped only by the controller's end (or a controller that never ran).
  result[kArgControllerEnding] = QVObj(true);
  Answer(result);
}

void CSReturnPayload::AnswerError(int32_t code) {
  Map result;
  result[kQVSErrorCodeKey] = QVObj(code);
  Answer(result);
}

void CSSyncCall::Finish(int32_t result) {
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    // After Finish(0), the record's destructor calls Finish(-5); the result stays 0.
    if (m_Finished) return;
    m_Finished = true;
    m_Result = result;
  }
  m_Done.Set();
}

bool CSSyncCall::Wait(int ms, int32_t* result) {
  // On a timeout |result| keeps the caller's value.
  if (!m_Done.Wait(ms)) return false;
  std::lock_guard<std::mutex> lock(m_Lock);
  if (result != nullptr) *result = m_Result;
  return true;
}

/*
 * Hands events to the job implementation, a type the header only forward-declares.
 */
#include "services/QVJob.h"

#include "services/QVJobImpl.h"

void QVJob::NotifyEvent(Map& args, Map& returns) {
  if (m_pJobImpl != nullptr) m_pJobImpl->OnEvent(args, returns);
}

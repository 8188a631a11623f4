// A conference controller for tests: the real PBCConferenceService with its
// posting and its controller-thread state within reach.
//
// Threading: Post and PostSync from any thread; the exchange lists only after a
// barrier (ThreadTasks::Flush on GetThread()) while nothing else runs there.
#pragma once

#include <memory>
#include <vector>

#include "conference/CSPayload.h"
#include "conference/PBCConferenceService.h"

namespace qvtest {

class ConferenceServiceProbe : public PBCConferenceService {
 public:
  using PBCConferenceService::PBCConferenceService;

  // PostMessage.
  bool Post(uint32_t id, CSPayload* payload) { return PostMessage(id, payload); }
  // PostSynchronous.
  bool PostSync(uint32_t id, const std::shared_ptr<CSSyncCall>& call, int ms) {
    return PostSynchronous(id, call, ms);
  }
  std::vector<uint32_t> MessageExchanges() const { return m_MsgExchangeIDs; }
  std::vector<uint32_t> DataExchanges() const { return m_DataExchangeIDs; }
};

}  // namespace qvtest

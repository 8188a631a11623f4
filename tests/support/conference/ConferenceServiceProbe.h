// A conference controller for tests: the real PBCConferenceService with its
// posting and its controller-thread state within reach.
//
// Threading: Post and PostSync from any thread; Call on the controller's thread; the exchange lists only after a
// barrier (ThreadTasks::Flush on GetThread()) while nothing else runs there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "conference/CSPayload.h"
#include "conference/PBCConferenceService.h"

namespace qvtest {

class ConferenceServiceProbe : public PBCConferenceService {
 public:
  using PBCConferenceService::PBCConferenceService;
  // The thread ends before this subclass goes: its messages are dispatched through
  // the object's virtual table, which the base's destructor would change under it.
  ~ConferenceServiceProbe() override { Stop(); }

  // PostMessage.
  bool Post(uint32_t id, CSPayload* payload) { return PostMessage(id, payload); }
  // PostSynchronous.
  bool PostSync(uint32_t id, const std::shared_ptr<CSSyncCall>& call, int ms) {
    return PostSynchronous(id, call, ms);
  }
  // RemoteCall; on the controller's thread only (ThreadTasks).
  int32_t Call(const std::string& name, Map& args, int32_t failureCode, Map* returned) {
    return RemoteCall(name, args, failureCode, returned);
  }
  std::vector<uint32_t> MessageExchanges() const { return m_MsgExchangeIDs; }
  std::vector<uint32_t> DataExchanges() const { return m_DataExchangeIDs; }
};

}  // namespace qvtest

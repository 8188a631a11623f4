/*
 * Turns exchange events into a posted leave, a wake-up of the thread in WaitOnline, or just a log
 * line.
 */
#include "conference/CSExchangeEventHandler.h"

#include "base/Logging.h"
#include "conference/PBCConferenceService.h"
#include "core/Map.h"
#include "core/QVObj.h"

CSExchangeEventHandler::CSExchangeEventHandler(PBCConferenceService* owner, bool data)
    : m_Owner(owner), m_bData(data) {}

void CSExchangeEventHandler::OnExchangeEvent(unsigned exchangeId, int event, Map* info) {
  switch (event) {
    case kEventIncomplete:
      LOG(LS_INFO) << "Exchange offline - exchange id:" << exchangeId;
      // The awaited id plays no part here: an exchange that goes offline while it is still being
      // opened is posted as well.
      if (m_bData) {
        m_Owner->PostLeaveDataExchange(exchangeId);
      } else {
        m_Owner->PostLeaveExchange(exchangeId);
      }
      break;
    case kEventComplete:
      LOG(LS_INFO) << "Exchange online - exchange id:" << exchangeId;
      // Other exchanges report to the same observer, so only the awaited id may end the wait:
      // after Arm(7), an online event for 5 is logged and nothing more.
      if (exchangeId == m_AwaitedExchangeID.load()) m_OnlineEvent.Set();
      break;
    case kEventJointJoined: {
      std::string name;
      uint32_t count = 0;
      // Both fields are optional and checked for their kind; a missing or unsuitable one is logged
      // as an empty name or a count of 0.
      if (info != nullptr) {
        auto joint = info->find("JointName");
        if (joint != info->end() && joint->second.GetType() == OT_STR) {
          name = joint->second.ToCString();
        }
        auto current = info->find("CurrentJointCount");
        if (current != info->end() && current->second.IsNumeric()) {
          count = current->second.ToUInt32();
        }
      }
      LOG(LS_INFO) << "Exchange jointed - exchange id:" << exchangeId << ", joint name:" << name
                   << ", current count:" << count;
      break;
    }
    default:
      break;
  }
}

/*
 * Opens message and data exchanges in both directions. Requests from the GUI are sent on to the
 * peer, and its result becomes the answer. For a command from the peer, the joiners are read, an
 * exchange is created, the joiners are asked in and the thread waits until it is online, first for
 * messages and then, if wanted, for data. The ids travel to the controller's thread in a
 * CSExchangesOpened record, which stays answerable for leaving the exchanges until they are
 * entered in the joined lists.
 */
#include "conference/CSExchanges.h"

#include <memory>
#include <utility>

#include "base/Logging.h"
#include "conference/CSInfo.h"
#include "conference/CSMessageId.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceService.h"
#include "conference/QVConferenceHost.h"
#include "player/ServiceBinding.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "services/CommandService.h"
#include "services/DataService.h"
#include "services/QVDataExchangeManager.h"
#include "services/QVMessageExchangeManager.h"
#include "services/QVSError.h"

namespace {

constexpr char kExchangeTypeKey[] = "ExchangeType";
constexpr char kExchangeJoinerCountKey[] = "JoinerCount";
// Completed by an index from 0: a JoinerCount of 2 reads "JoinerID_0" and "JoinerID_1".
constexpr char kExchangeJoinerIdKey[] = "JoinerID_";

// An unsigned 32-bit number under |key|; false when absent or of another kind.
bool ExchangeUInt32(const Map& args, const char* key, uint32_t* out) {
  auto it = args.find(key);
  if (it == args.end() || !it->second.IsInteger()) return false;
  // Kept in 64 bits for the range test; narrowed first, -1 would pass as 4294967295 and 4294967296
  // as 0. |out| is written only on success.
  const int64_t value = it->second.ToInt64();
  if (value < 0 || value > 0xFFFFFFFFll) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// Undoes whatever part of an opening took place: an id of 0 means that exchange was never made.
// Each one is left with the same service, joint name and observer it was created with. The flag
// makes a second call do nothing.
void CSExchangesOpened::Leave() {
  if (settled) return;
  settled = true;
  if (msgId != 0 && commands != nullptr) {
    if (QVMessageExchangeManager* manager = GetMessageExchangeManager()) {
      manager->LeaveExchange(msgId, commands, joint, msgObserver);
    }
  }
  if (dataId != 0 && data != nullptr) {
    if (QVDataExchangeManager* manager = GetDataExchangeManager()) {
      manager->LeaveExchange(dataId, data, joint, dataObserver);
    }
  }
}

CSExchanges::CSExchanges(PBCConferenceService& owner) : m_Owner(owner) {}

// ---- The GUI's openings (messages 17, 18) ----

void CSExchanges::execOpenExchange(CSCommandRequest& request) {
  LOG(LS_INFO) << "OpenExchange - send command to peer";
  Map args = request.arguments != nullptr ? *request.arguments : Map();
  // The null last argument means no return map is collected, so the GUI gets the error code alone
  // and not the peer's "ExchangeID".
  const int32_t code =
      m_Owner.RemoteCall(kOpenExchange, args, PBCConferenceService::kRemoteCallFailed, nullptr);
  if (code != 0) LOG(LS_ERROR) << "OpenExchange - send command to peer failed";
  request.AnswerError(code);
}

void CSExchanges::execOpenMsgDataExchange(CSCommandRequest& request) {
  LOG(LS_INFO) << "OpenMsgDataExchange - send command to peer";
  Map args = request.arguments != nullptr ? *request.arguments : Map();
  Map returned;
  const int32_t code = m_Owner.RemoteCall(kOpenMsgDataExchange, args,
                                          PBCConferenceService::kRemoteCallFailed, &returned);
  // |returned| is used only after a call that gave 0; otherwise the answer is built from the code.
  if (code != 0) {
    LOG(LS_ERROR) << "OpenMsgDataExchange - send command to peer failed";
    request.AnswerError(code);
    return;
  }
  // The peer's whole return: its "ErrorCode" and both exchange ids.
  request.Answer(returned);
}

// ---- The peer's openings (delivery thread) ----

bool CSExchanges::OnPeerCommand(const std::string& name, const Map& args, Map* returns) {
  const bool withData = name == kOpenMsgDataExchange;
  // False means the name is neither of the two commands and |returns| is untouched. A refused or
  // failed opening still returns true, with its code in |returns|.
  if (!withData && name != kOpenExchange) return false;
  auto opened = std::make_unique<CSExchangesOpened>();
  int32_t code = kFailed;
  // The role tested is this controller's own, and only in host mode. A refusal leaves |code| at
  // its initial kFailed.
  if (m_Owner.IsHostMode() && m_Owner.GetRoleType() != CSInfo::kRoleAdministrator) {
    LOG(LS_WARNING) << name << " refused: joiner " << m_Owner.GetJoinerID()
                    << " is not the administrator";
  } else {
    // Holds up the delivery thread for as long as one online wait, or two when |withData| is set,
    // besides the time the requests take.
    code = OpenExchanges(args, withData, opened.get());
  }
  returns->clear();
  (*returns)[kQVSErrorCodeKey] = QVObj(code);
  // Nothing is left open at this point: OpenExchanges has either made no exchange or already left
  // what it made, so the record can simply be dropped.
  if (code != 0) return true;
  if (withData) {
    (*returns)["MsgExchangeID"] = QVObj(opened->msgId);
    (*returns)["DataExchangeID"] = QVObj(opened->dataId);
  } else {
    (*returns)["ExchangeID"] = QVObj(opened->msgId);
  }
  // Recorded on the controller's thread, which alone keeps the joined lists; a
  // controller that ends first leaves them (the record's drop).
  m_Owner.PostMessage(kCSMsg_ExchangeOpened, opened.release());
  return true;
}

// On false, |joiners| may already hold the earlier entries: with a count of 3 and "JoinerID_1"
// missing, it holds one. The caller then discards the list.
bool CSExchanges::ReadJoiners(const Map& args, uint32_t* type,
                              std::vector<std::string>* joiners) const {
  uint32_t count = 0;
  if (!ExchangeUInt32(args, kExchangeTypeKey, type) ||
      !ExchangeUInt32(args, kExchangeJoinerCountKey, &count)) {
    LOG(LS_ERROR) << "OpenExchange: no " << kExchangeTypeKey << " or "
                  << kExchangeJoinerCountKey;
    return false;
  }
  // Checked before the loop, because the count comes with the command and decides how many keys
  // are read.
  if (count < 1 || count > kMaxJoiners) {
    LOG(LS_ERROR) << "OpenExchange: " << kExchangeJoinerCountKey << " " << count
                  << " outside 1.." << kMaxJoiners;
    return false;
  }
  const std::string& own = m_Owner.GetJoinerID();
  for (uint32_t i = 0; i < count; ++i) {
    const std::string key = kExchangeJoinerIdKey + std::to_string(i);
    LOG(LS_INFO) << "Exchange role:" << key;
    auto it = args.find(key);
    if (it == args.end() || it->second.GetType() != OT_STR) {
      LOG(LS_ERROR) << "OpenExchange: " << key << " missing";
      return false;
    }
    std::string joiner = it->second.ToCString();
    // This side's own id goes to CreateExchange as the joint name, so the list may name only
    // others.
    if (joiner.empty() || joiner == own) {
      LOG(LS_ERROR) << "OpenExchange: " << key << " names no other joiner";
      return false;
    }
    joiners->push_back(std::move(joiner));
  }
  return true;
}

int32_t CSExchanges::OpenExchanges(const Map& args, bool withData, CSExchangesOpened* opened) {
  uint32_t type = 0;
  std::vector<std::string> joiners;
  if (!ReadJoiners(args, &type, &joiners)) return kFailed;
  // Both uses last until the function returns, and so span the creations, the requests and the
  // waits.
  ServiceBinding<CommandService>::Use commands(m_Owner.m_CommandService);
  ServiceBinding<DataService>::Use data(m_Owner.m_DataService);
  QVMessageExchangeManager* msgManager = GetMessageExchangeManager();
  QVDataExchangeManager* dataManager = GetDataExchangeManager();
  // The data side is required only with |withData|; without it |data| may be null, which Leave
  // allows for.
  if (!commands || msgManager == nullptr || (withData && (!data || dataManager == nullptr))) {
    LOG(LS_ERROR) << "OpenExchange: no service or exchange manager";
    return kFailed;
  }
  // Filled in before the first creation, so that Leave has what it needs at every later failure.
  opened->commands = commands.get();
  opened->data = data.get();
  opened->joint = m_Owner.GetJoinerID();
  opened->msgObserver = m_Owner.m_MsgExchangeHandler.get();
  opened->dataObserver = m_Owner.m_DataExchangeHandler.get();
  QVConferenceHost* host = QVConferenceHost::GetInstance();
  const int boundMs = m_Owner.m_Timings.exchange_online_ms;

  opened->msgId = msgManager->CreateExchange(type, commands.get(), opened->joint,
                                             opened->msgObserver);
  if (opened->msgId == 0) {
    LOG(LS_ERROR) << "OpenExchange: no message exchange made";
    opened->Leave();
    return kFailed;
  }
  m_Owner.m_MsgExchangeHandler->Arm(opened->msgId);
  // If the request cannot be sent, the wait is skipped and the opening fails at once, under the
  // same log line as a timeout.
  if (!host->SendExchangeRequest(opened->msgId, joiners) ||
      !m_Owner.m_MsgExchangeHandler->WaitOnline(boundMs)) {
    LOG(LS_ERROR) << "OpenExchange: message exchange " << opened->msgId
                  << " not online within " << boundMs << " ms";
    opened->Leave();
    return kFailed;
  }
  if (!withData) return 0;

  // Started only once the message exchange is online, and given a full bound of its own: at 5000
  // ms each, the two waits can add up to 10 seconds.
  opened->dataId = dataManager->CreateExchange(type, data.get(), opened->joint,
                                               opened->dataObserver);
  if (opened->dataId == 0) {
    LOG(LS_ERROR) << "OpenMsgDataExchange: no data exchange made";
    // Also leaves the message exchange that is already online, so the command ends with both
    // exchanges or with neither.
    opened->Leave();
    return kFailed;
  }
  // The data exchange has its own handler and event, so a message exchange coming online cannot
  // end this wait.
  m_Owner.m_DataExchangeHandler->Arm(opened->dataId);
  if (!host->SendDataExchangeRequest(opened->dataId, joiners) ||
      !m_Owner.m_DataExchangeHandler->WaitOnline(boundMs)) {
    LOG(LS_ERROR) << "OpenMsgDataExchange: data exchange " << opened->dataId
                  << " not online within " << boundMs << " ms";
    opened->Leave();
    return kFailed;
  }
  return 0;
}

void CSExchanges::execExchangesOpened(CSExchangesOpened& opened) {
  // A plain OpenExchange has a data id of 0, which must not enter the list.
  if (opened.msgId != 0) m_Owner.m_MsgExchangeIDs.push_back(opened.msgId);
  if (opened.dataId != 0) m_Owner.m_DataExchangeIDs.push_back(opened.dataId);
  // From here the joined lists account for the exchanges; without this mark, a later Leave on the
  // record would leave exchanges the controller still counts as joined.
  opened.settled = true;
}

// The conference controller's exchange openings: the GUI's "QV_PBC_CMD_OpenExchange"
// and "QV_PBC_CMD_OpenMsgDataExchange" (messages 17, 18), which ask the peer to open
// an exchange by a remote call, and the peer's own "OpenExchange" and
// "OpenMsgDataExchange", which open a message exchange (and then a data exchange)
// under this controller's joiner id, ask the conference host to make the named
// joiners join, and wait for each to come online.
//
// Peer arguments: "ExchangeType" (an unsigned number), "JoinerCount" 1..kMaxJoiners,
// every "JoinerID_<i>" a non-empty name other than this controller's joiner id; in
// host mode only a peer holding role 2 may open one (the exchanges relay commands,
// previews included, to the joiners named). Otherwise -1, nothing made.
//
// Waits: each online wait lasts at most the exchange bound (ConferenceTimings); past
// it the answer is -1 and what was made is left. The online event is re-armed per
// wait, so an exchange that came online after an earlier wait gave up ends no
// later wait.
//
// Threading: the exec* calls on the controller's thread; the intakes on the command
// service's delivery thread, which they hold while they wait (bounded). The joined
// ids are settled on the controller's thread (kCSMsg_ExchangeOpened); when the
// controller ends first, what was opened is left instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conference/CSPayload.h"

class CommandService;
class DataService;
class PBCConferenceService;
class QVExchangeObserver;
struct CSCommandRequest;

// Exchanges an intake opened, for the controller's thread to record as joined.
// Unless settled, they are left when the record goes (dropped at the controller's
// end, refused, or never posted).
struct CSExchangesOpened : CSPayload {
  ~CSExchangesOpened() override { Leave(); }
  void Drop() override { Leave(); }
  void Refuse() override { Leave(); }
  void Leave();

  CommandService* commands = nullptr;
  DataService* data = nullptr;
  std::string joint;
  QVExchangeObserver* msgObserver = nullptr;
  QVExchangeObserver* dataObserver = nullptr;
  uint32_t msgId = 0;
  uint32_t dataId = 0;
  bool settled = false;
};

class CSExchanges {
 public:
  static constexpr int32_t kFailed = -1;
  static constexpr uint32_t kMaxJoiners = 64;
  static constexpr char kOpenExchange[] = "OpenExchange";
  static constexpr char kOpenMsgDataExchange[] = "OpenMsgDataExchange";

  explicit CSExchanges(PBCConferenceService& owner);
  CSExchanges(const CSExchanges&) = delete;
  CSExchanges& operator=(const CSExchanges&) = delete;

  // The peer's intakes; true when |name| is one of them (|returns| answered).
  bool OnPeerCommand(const std::string& name, const Map& args, Map* returns);

  // Messages 17 and 18.
  void execOpenExchange(CSCommandRequest& request);
  void execOpenMsgDataExchange(CSCommandRequest& request);
  // The controller's thread: records opened exchanges as joined.
  void execExchangesOpened(CSExchangesOpened& opened);

 private:
  // Reads the peer's arguments; false (logged) when they are refused.
  bool ReadJoiners(const Map& args, uint32_t* type, std::vector<std::string>* joiners) const;
  // Opens the exchanges into |opened|; 0, or kFailed with what was made left.
  int32_t OpenExchanges(const Map& args, bool withData, CSExchangesOpened* opened);

  PBCConferenceService& m_Owner;
};

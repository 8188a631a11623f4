// The exchange observer of a conference controller: one for its message exchanges
// and one for its data exchanges (PBCConferenceService::MessageExchangeEventHandler
// and ::DataExchangeEventHandler), alike but for the leave message they post.
//
// Events: 4 (offline) posts the leave of that exchange to the controller's thread;
// 3 (online) sets the online event when it is the exchange awaited; 1 (a joint
// joined) is logged; others are ignored.
//
// Threading: OnExchangeEvent runs on the exchange managers' worker thread; it only
// logs, sets its event and posts. SetAwaitedExchangeID and WaitOnline come from
// the thread that opens an exchange.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Event.h"
#include "services/QVExchangeObserver.h"

class PBCConferenceService;

class CSExchangeEventHandler : public QVExchangeObserver {
 public:
  // |data|: posts the data exchange's leave (message 21) instead of the message
  // exchange's (20). |owner| is not owned and outlives the handler.
  CSExchangeEventHandler(PBCConferenceService* owner, bool data);

  void OnExchangeEvent(unsigned exchangeId, int event, Map* info) override;

  void SetAwaitedExchangeID(uint32_t exchangeId) { m_AwaitedExchangeID.store(exchangeId); }
  // Awaits |exchangeId| with the online event cleared: an exchange that came online
  // after an earlier wait gave up does not end the next one. Before the joiners are
  // asked to join, so its own online event cannot come first.
  void Arm(uint32_t exchangeId) {
    m_AwaitedExchangeID.store(exchangeId);
    m_OnlineEvent.Reset();
  }
  uint32_t GetAwaitedExchangeID() const { return m_AwaitedExchangeID.load(); }
  // Waits up to |ms| for the awaited exchange to come online.
  bool WaitOnline(int ms) { return m_OnlineEvent.Wait(ms); }

 private:
  PBCConferenceService* const m_Owner;
  const bool m_bData;
  talk_base::Event m_OnlineEvent{false, false};
  std::atomic<uint32_t> m_AwaitedExchangeID{0};
};

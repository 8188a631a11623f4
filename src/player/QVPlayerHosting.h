// The player's road of hosting: peers that connect to this computer through a
// logged-in domain while the service runs (StartService .. StopService). It answers
// the broker's host-side slots (the credential check, the peer-request check, the
// hand-over to the exec thread, authorised commands), hosts an accepted peer on
// the exec thread (a controller the peer named, or the feature alone, published by
// the player) and ends the features it hosts alone.
//
// A checked request travels in a HostingRecord. The request check makes the
// feature (and the controller the peer named) into a record held in the
// pending-host slot; the domain request moves the record to m_Hostings, posts
// message 12 with pointers into it and waits, bounded, for the exec thread's
// answer. The exec thread finds the record by the posted request pointer and works
// only on the record; a reception that stopped waiting marks the record cancelled,
// and whatever the record still holds is disposed of with it.
//
// After the answer the hosting waits for its peer's channels on a thread of its
// own (a ChannelWait), so the exec thread answers the next log-in meanwhile. That
// thread first waits for the broker's word that the answer reached the peer: a
// peer that left before it (its reception connection closed) gets no channel wait
// at all. Then it opens the channels (QVBroker::OpenStream, bounded by the
// domain) and posts message 15; the exec thread makes the services and starts
// what it hosts. At most the channel-wait limit wait at once (a wait counts until
// the domain has accepted the last channel it expects, before the peer hears so,
// or, from a domain that does not tell it, until its thread has the channels or
// knows they will not come; never until the exec thread takes its message); a
// log-in beyond it is refused at once (3), as is one whose domain drew a token
// another wait holds.
//
// A feature hosted without a controller ends by its own report (1007), when the
// service stops, or when its peer's session ends: a failure of its command or data
// service (its channels closed or broke) counts as its end.
//
// Ownership: owns the features it hosts without a controller and the pending
// records; a hosted controller goes to the connector's running list.
//
// Threading: the broker's slots run on the reception threads; StartService and
// StopService post; exec* on the exec thread; each channel wait on its own thread.
// Each lock guards what its comment says and is never held while calling out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "wire/Broker_MSG_Auth.h"

class QVBroker;
class QVCommandManager;
class QVLiveDomain;
class QVPlaybackController;
class QVPlayerChannels;
class QVPlayerConnector;
class QVPlayerExec;
class QVPlayerFeature;
class QVPlayerLiveSet;
class QVStreamHub;
struct QVPacketHeader;
struct QVPlayerBulletinBoard;

class QVPlayerHosting {
 public:
  using AuthRequestType = Broker_MSG_Auth::PayloadType::AuthRequestType;
  using AuthResponseType = Broker_MSG_Auth::PayloadType::AuthResponseType;

  static constexpr int kDefaultHostingWaitMs = 10000;
  static constexpr int kDefaultChannelWaitLimit = 4;

  QVPlayerHosting(const QVPlayerExec& exec, QVPlayerLiveSet* live, QVPlayerChannels* channels,
                  QVPlayerConnector* connector, QVBroker* broker, QVCommandManager* commands,
                  QVPlayerBulletinBoard* board);
  // Stops listening first, then ends the features hosted without a controller and
  // disposes of the requests still pending.
  ~QVPlayerHosting();
  QVPlayerHosting(const QVPlayerHosting&) = delete;
  QVPlayerHosting& operator=(const QVPlayerHosting&) = delete;

  // Broker slots (reception threads); see QVPlayer.h.
  void OnCheckAuthRequest(AuthRequestType* request, bool* accept);
  void CheckPeerCredentials(unsigned char* user, unsigned char* password, bool* accept);
  void OnPeerRequestCheck(AuthRequestType* request, AuthResponseType* response, int* result);
  void OnDomainAuthRequest(QVLiveDomain* domain, AuthRequestType* request,
                           AuthResponseType* response, int* result);
  void OnPeerAuthorizedCommand(QVPacketHeader& header, unsigned char* body, int length,
                               unsigned char** reply, int& replyLength);
  // Whether the answer that gave |token| of |domain| to its peer reached it.
  void OnAuthAnswered(QVLiveDomain* domain, uint32_t token, bool delivered);

  // Post message 7 (unless requested already) and 8 (when requested).
  void StartService();
  void StopService();

  void execStartService();
  void execStopService();
  void execOnPeerHosting(QVLiveDomain* domain, AuthRequestType* request);
  // Exec side: the end (1007) of a hosted feature that the live set has retired.
  void execFeatureExiting(QVPlayerFeature* feature);
  // Exec side: the channel wait |serial| has ended (message 15).
  void execHostChannels(uint64_t serial);

  // How long a reception waits for the exec thread's answer (ms); a request that
  // gets no answer in time is refused.
  void SetHostingWaitMs(int ms) { m_HostingWaitMs = ms; }
  // How many hostings may wait for their peers' channels at once.
  void SetChannelWaitLimit(int limit) { m_ChannelWaitLimit = limit; }
  // Tests: runs on the exec thread once the services of a feature hosted alone are
  // bound, before its session watch listens. Set before the service starts.
  void SetBeforeSessionWatch(std::function<void(QVPlayerFeature*)> hook) {
    m_BeforeSessionWatch = std::move(hook);
  }

 private:
  struct HostingRecord;
  struct ChannelWait;
  class SessionWatch;

  // The credential check of both broker slots; never logs the values.
  bool CheckCredentials(const std::string& user, const std::string& password);
  // Waits (bounded) for the pending-host slot and takes it for |request|.
  bool ClaimHostSlot(const AuthRequestType* request);
  void ReleaseHostSlot(const AuthRequestType* request);
  // The record posted for |request| (message 12), taken out of m_Hostings; null
  // when there is none.
  std::shared_ptr<HostingRecord> TakeHosting(const AuthRequestType* request);
  // The channel wait's thread: word of the answer's delivery, then the channels.
  void WaitForChannels(const std::shared_ptr<ChannelWait>& wait);
  // Lists |wait|; false when another wait holds its domain and token.
  bool AddChannelWait(const std::shared_ptr<ChannelWait>& wait);
  // Takes |serial| out of either list, waiting or ended.
  std::shared_ptr<ChannelWait> TakeChannelWait(uint64_t serial);
  // Moves |serial| to the ended waits, which the limit does not count. Any thread;
  // a serial already moved or taken is left alone.
  void EndChannelWait(uint64_t serial);
  // The hostings still waiting (for word of delivery or for their channels).
  size_t ChannelWaitCount();
  // Takes every channel wait, ends it (bounded by the domain's wait) and disposes
  // of its hosting. Exec thread, or after it stopped.
  void EndChannelWaits();
  // What follows the channels: make and bind the services on |hub| (null: the
  // channels failed), start the controller or the feature. False on failure; the
  // caller then disposes of the objects, the services and the hub.
  bool StartHostedPeer(QVPlaybackController* controller, QVPlayerFeature* feature,
                       QVStreamHub* hub);
  // Disposes of a hosting that did not come about: the controller with its
  // feature, or the feature (withdrawn), the services made on |hub| and the hub.
  void DropHosting(QVPlaybackController* controller, QVPlayerFeature* feature,
                   QVStreamHub* hub);
  // Ends a feature hosted without a controller: no longer live, channels closed,
  // stopped, services removed, its session no longer watched, withdrawn, deleted.
  // |exiting| reports it to the user interface (checkpoint 5).
  void StopHostedFeature(QVPlayerFeature* feature, bool exiting);
  // Forgets the session watch of |feature| once its services are gone.
  void DropSessionWatch(QVPlayerFeature* feature);

  const QVPlayerExec& m_Exec;
  QVPlayerLiveSet* const m_pLive;
  QVPlayerChannels* const m_pChannels;
  QVPlayerConnector* const m_pConnector;
  QVBroker* const m_pBroker;
  QVCommandManager* const m_pCommandManager;
  QVPlayerBulletinBoard* const m_pBoard;

  bool m_bListening = false;  // exec thread
  std::atomic<bool> m_bServiceRequested{false};

  // The pending-host slot: one checked request at a time, from the request check
  // until its hosting has answered (or the wait ended).
  std::mutex m_HostSlotLock;
  std::condition_variable m_HostSlotFree;
  bool m_bHostSlotTaken = false;                      // guarded by m_HostSlotLock
  const AuthRequestType* m_pHostSlotOwner = nullptr;  // guarded by m_HostSlotLock
  std::shared_ptr<HostingRecord> m_pHostPending;      // guarded by m_HostSlotLock
  // Records posted to the exec thread, by the request pointer the message carries.
  std::mutex m_HostingsLock;
  std::map<const AuthRequestType*, std::shared_ptr<HostingRecord>> m_Hostings;
  std::atomic<int> m_HostingWaitMs{kDefaultHostingWaitMs};
  std::atomic<int> m_ChannelWaitLimit{kDefaultChannelWaitLimit};
  // The hostings whose channels are awaited, by serial; and those whose wait
  // ended, kept until the exec thread takes them (message 15) or the player ends.
  std::mutex m_ChannelWaitsLock;
  std::map<uint64_t, std::shared_ptr<ChannelWait>> m_ChannelWaits;       // guarded
  std::map<uint64_t, std::shared_ptr<ChannelWait>> m_EndedChannelWaits;  // guarded
  uint64_t m_ChannelWaitSerial = 0;                                       // guarded

  // The session watches of the features hosted without a controller; exec thread.
  std::map<QVPlayerFeature*, std::unique_ptr<SessionWatch>> m_SessionWatches;
  std::function<void(QVPlayerFeature*)> m_BeforeSessionWatch;  // exec thread
};

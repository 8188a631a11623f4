// The player's road of connecting: Connect builds the feature a found receiver's
// record asks for and the playback controller named by the caller, logs in through
// the broker, sets up the channels, binds the services and starts the controller;
// Disconnect asks a controller to stop. It also keeps the running controllers (every
// controller any road started, hosted ones and the media controller included) and
// takes a controller down when it reports its end (1007).
//
// Ownership: owns every controller in the running list (each with its feature);
// the destructor stops and deletes those still running, removes their services and
// gives their hubs back. The broker, the board and the shared parts are not owned.
//
// Threading: Connect (and the media road's play through a controller) runs on the
// caller's thread, serialised by the log-in lock, which every client-side log-in
// of the player holds since they share the broker's target and signals. Disconnect
// and OnControllerState post; exec* run on the exec thread. m_PBCListLock guards
// the running list and is never held while a controller is called.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "base/CriticalSection.h"
#include "wire/Broker_MSG_Auth.h"

namespace talk_base {
class Thread;
}

class BelongingsRecord;
class QVBroker;
class QVPlaybackController;
class QVPlayerChannels;
class QVPlayerExec;
class QVPlayerFeature;
class QVPlayerLiveSet;
class QVStreamHub;
struct QVPlayerBulletinBoard;

class QVPlayerConnector {
 public:
  using AuthResponseType = Broker_MSG_Auth::PayloadType::AuthResponseType;

  // What a play through a controller does around its start (the media road):
  // |starting| just before the controller starts, with its feature and code, so
  // that an end it reports at once finds the play; |start_failed| when it did not
  // start.
  struct StartHooks {
    std::function<void(QVPlaybackController*, QVPlayerFeature*, uint32_t)> starting;
    std::function<void(QVPlaybackController*)> start_failed;
  };

  QVPlayerConnector(const QVPlayerExec& exec, QVPlayerLiveSet* live, QVPlayerChannels* channels,
                    QVBroker* broker, QVPlayerBulletinBoard* board);
  ~QVPlayerConnector();
  QVPlayerConnector(const QVPlayerConnector&) = delete;
  QVPlayerConnector& operator=(const QVPlayerConnector&) = delete;

  // QVPlayer::Connect's road under the log-in lock (see QVPlayer.h for results).
  int Connect(const BelongingsRecord& record, const std::string& pbcName,
              QVPlaybackController** controller);
  // The same road for a caller that holds the log-in lock; |op| names it in the
  // log lines; |hooks| may be null.
  int ConnectLocked(const BelongingsRecord& record, const std::string& pbcName,
                    QVPlaybackController** controller, const char* op, const StartHooks* hooks);
  std::unique_lock<std::mutex> LockLogIn() { return std::unique_lock<std::mutex>(m_LoginLock); }

  void Disconnect(QVPlaybackController* controller);
  // The broker's answer of a log-in: keeps its Token and VideoPort.
  void OnAuthResponse(AuthResponseType* response);
  // Slot of every started controller's SignalStatus (any thread): message 14.
  void OnControllerState(void* controller, int state);

  // Starts a controller whose hub and services are set: observes its status,
  // lists it (live) and starts it. False when Start failed; it is then unlisted
  // and the caller disposes of it.
  bool StartController(QVPlaybackController* controller);
  // A snapshot of the running list, in start order.
  std::list<QVPlaybackController*> GetPlaybackControllers();
  bool IsRunningController(QVPlaybackController* controller);

  // Takes down a controller that failed before it ran: services unbound and
  // removed (those made on |hub|), deleted with its feature, hub back.
  void DiscardController(QVPlaybackController* controller, QVStreamHub* hub);

  // Exec side: message 10 for a live controller.
  void execDisconnect(QVPlaybackController* controller, talk_base::Thread* callerThread);
  // Exec side: the end of a controller that the live set has retired: unbinds and
  // removes its services, unlists and deletes it, gives its hub back.
  void execControllerFinished(QVPlaybackController* controller);

 private:
  void AddRunningController(QVPlaybackController* controller);
  bool RemoveRunningController(QVPlaybackController* controller);

  const QVPlayerExec& m_Exec;
  QVPlayerLiveSet* const m_pLive;
  QVPlayerChannels* const m_pChannels;
  QVBroker* const m_pBroker;
  QVPlayerBulletinBoard* const m_pBoard;

  std::mutex m_LoginLock;
  // The last accepted log-in's Token and VideoPort; guarded by m_LoginLock.
  int32_t m_ChannelToken = 0;
  int32_t m_ChannelPort = 0;

  talk_base::CriticalSection m_PBCListLock;
  std::list<QVPlaybackController*> m_PBCList;  // guarded by m_PBCListLock
};

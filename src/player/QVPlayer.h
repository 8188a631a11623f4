// The single core object of the application: it owns the authentication broker,
// the command and data managers, the belongings manager and the display-view pool,
// keeps the transport domains it logged in to, the media it plays itself and the
// running playback controllers, and carries the local player identity in its
// bulletin board (the process-wide board while the player lives).
//
// Roads: LoginDomain / LogoutDomain / GetDomain (domains), Connect / Disconnect (a
// receiver through a playback controller), PlayMedia / PlayMediaWithPlayback /
// BroadcastMedia / StopMedia (media played by the player itself), StartService /
// StopService (hosting peers that connect here), Command (user-interface command
// relay). Checkpoints go out as "Notification_CheckPoints" {"CHECKPOINT": n}.
//
// Ownership: the player owns its managers, its domains (with their infos), the
// media feature of a direct play or broadcast, the media controller and every
// controller in the running list (deleted when it reports 1007, or by the
// destructor). Hubs go back to their domains through the broker.
//
// Threading: the exec thread ("QVPlayer_ExecThread", not owned) runs OnMessage and
// every exec* operation. LoginDomain, LogoutDomain, Disconnect, StopMedia,
// StartService and StopService post to it and return at once. Connect, the plays,
// GetDomain, Suspend/ResumeMedia and Command run on the caller's thread; Connect
// and the plays make the exec thread the calling OS thread's current thread and
// are serialised among themselves (m_LoginLock). The broker's host-side slots run
// on the reception threads; OnDomainAuthRequest blocks its caller until the exec
// thread has prepared the hosting, at most the hosting wait (10 s by default). The
// domain maps, the running list, the live set, the services and the media state
// each have their own lock (below); none is held while calling out to a controller,
// a feature or a domain. Destroy the player after its exec thread has stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/CriticalSection.h"
#include "base/Event.h"
#include "base/MessageArgs.h"
#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "player/QVFeatureTypes.h"
#include "player/LiveDomainInfo.h"
#include "services/QVCommandHandler.h"
#include "wire/Broker_MSG_Auth.h"

namespace talk_base {
class Thread;
}

class BelongingsManager;
class BelongingsRecord;
class CommandServiceImp;
class DataManager;
class DataService;
class QVBroker;
class QVChannelFlagCollector;
class QVCommandManager;
class QVDisplayViewManager;
class QVLiveDomain;
class QVLiveDomainGroup;
class QVPlaybackController;
class QVPlayerFeature;
class QVStreamHub;
struct QVPacketHeader;
struct QVVariant;

// Message ids posted to the exec thread.
enum QVPlayerMessage : uint32_t {
  kQVPlayerMsg_LoginDomain = 1,
  kQVPlayerMsg_LogoutDomain = 2,
  kQVPlayerMsg_StopMedia = 6,
  kQVPlayerMsg_StartService = 7,
  kQVPlayerMsg_StopService = 8,
  kQVPlayerMsg_Disconnect = 10,
  kQVPlayerMsg_DomainStatus = 11,
  kQVPlayerMsg_PeerHosting = 12,
  kQVPlayerMsg_FeatureState = 13,
  kQVPlayerMsg_ControllerState = 14,
};

// Results of Connect and the plays (the broker's verdicts and the domain's channel
// errors pass through unchanged).
enum QVPlayerResult : int32_t {
  kQVPlayer_OK = 0,
  kQVPlayer_NotSupported = 1,
  kQVPlayer_ChannelFailed = 2,
  kQVPlayer_InitFailed = 7,
};

// Checkpoint values posted by the player.
enum QVPlayerCheckPoint : int32_t {
  kQVCheckPoint_Initialised = 0,
  kQVCheckPoint_Listening = 1,
  kQVCheckPoint_StoppedListening = 2,
  kQVCheckPoint_FeatureExiting = 5,
};

inline constexpr char kNotificationCheckPoints[] = "Notification_CheckPoints";
inline constexpr char kNotificationCommand[] = "Notification_Command";

class QVPlayer : public talk_base::MessageHandler,
                 public sigslot::has_slots<sigslot::single_threaded>,
                 public QVCommandHandler {
 public:
  using AuthRequestType = Broker_MSG_Auth::PayloadType::AuthRequestType;
  using AuthResponseType = Broker_MSG_Auth::PayloadType::AuthResponseType;

  // Payloads of the exec thread's messages. Messages naming a controller or a
  // feature carry its live generation (see TrackLive): the exec side uses the
  // object only while that generation is still live.
  using LoginDomainArgs = talk_base::MessageArg4<std::string, std::string, std::string, std::string>;
  using LogoutDomainArgs = talk_base::MessageArg1<std::string>;
  using DisconnectArgs = talk_base::MessageArg3<QVPlaybackController*, talk_base::Thread*, uint64_t>;
  using DomainStatusArgs = talk_base::MessageArg2<QVLiveDomain*, int32_t>;
  using PeerHostingArgs =
      talk_base::MessageArg4<QVLiveDomain*, AuthRequestType*, AuthResponseType*, int*>;
  using ObjectStateArgs = talk_base::MessageArg3<void*, int32_t, uint64_t>;  // 13 and 14

  // Installs the board as the process-wide player board.
  QVPlayer();
  // Stops the running controllers and anything hosted or played, gives every hub
  // back, then deletes (in this order) the broker, the belongings manager, the
  // command and data managers, the display-view pool and last the domains; clears
  // the process-wide board. The exec thread must have stopped.
  ~QVPlayer() override;
  QVPlayer(const QVPlayer&) = delete;
  QVPlayer& operator=(const QVPlayer&) = delete;

  // Start-up with the exec thread (not started yet, or not yet serving the player):
  // logging, the log file, the broker and managers, the configuration observer,
  // the supported features; posts CHECKPOINT 0. Returns true.
  bool Init(talk_base::Thread* execThread);
  // What the facade does with a new exec thread: names it "QVPlayerExecThread",
  // Init, starts it, renames it "QVPlayer_ExecThread" (the OS thread takes the
  // name cut to 15 characters). False when Init or the start fails.
  bool InitAndStart(talk_base::Thread* execThread);

  // talk_base::MessageHandler; exec thread.
  void OnMessage(talk_base::Message* msg) override;
  // QVCommandHandler: the player's system commands ("QVS_Command_Cal_Statistics",
  // "QVS_Command_Launch_Iperf"); writes nothing into |returns|. Runs on the
  // command-dispatching thread.
  void OnCommand(const std::string& name, Map* arguments, Map* returns) override;

  BelongingsManager* GetBelongingsManager() const { return m_pBelongingsManager; }
  QVCommandManager* GetCommandManager() const { return m_pCommandManager; }
  DataManager* GetDataManager() const { return m_pDataManager; }
  QVDisplayViewManager* GetDisplayViewManager() const { return m_pDisplayViewManager; }
  QVBroker* GetBroker() const { return m_pBroker; }
  QVPlayerBulletinBoard* GetBulletinBoard() { return &m_BulletinBoard; }
  talk_base::Thread* GetExecThread() const { return m_pExecThread; }
  // A snapshot of the running controllers, in start order.
  std::list<QVPlaybackController*> GetPlaybackControllers();

  // ---- Domains ----

  // Posts the log-in to the exec thread; returns at once. The password is never
  // logged.
  void LoginDomain(const std::string& name, const std::string& user,
                   const std::string& password, const std::string& notification);
  void LogoutDomain(const std::string& name);
  // The pending or logged-in domain of that registry name, or a new one (created,
  // Init'ed, observed, pending, not logged in); null when it cannot be made.
  // Caller's thread.
  QVLiveDomain* GetDomain(const std::string& name, const std::string& notification);
  // Slot of every created domain's SignalDomainState (any thread).
  void OnDomainStatus(QVLiveDomain* domain, int status);

  // ---- Connecting ----

  // Builds the feature of record.m_WantedFeature and the controller named
  // |pbcName|, authenticates, sets up the channels, binds the services, starts the
  // controller. 0: *controller holds the started controller (also in the running
  // list). Otherwise *controller is untouched and nothing of the attempt remains:
  // 1 feature or controller not supported, 7 an Init/SetupFeature/Start failed, 2
  // no stream hub (or the domain's own positive error), or the broker's verdict.
  // Caller's thread; blocks for the broker's handshake and the channel set-up.
  int Connect(const BelongingsRecord& record, const std::string& pbcName,
              QVPlaybackController** controller);
  // Asks the exec thread to stop |controller|; it leaves the running list when it
  // reports 1007. A controller that is not running is ignored.
  void Disconnect(QVPlaybackController* controller);
  // Broker slot during Connect: keeps the response's Token and VideoPort.
  void OnAuthResponse(BelongingsRecord* target, AuthResponseType* response);
  // Slot of every started controller's SignalStatus (any thread): posts message 14.
  void OnControllerState(void* controller, int state);

  // ---- Media (QVPlayerMedia.cpp) ----

  int PlayMedia(const BelongingsRecord& record);
  int PlayMediaWithPlayback(const BelongingsRecord& record, const std::string& pbcName);
  int BroadcastMedia(QVLiveDomainGroup* group);
  void StopMedia();
  void SuspendMedia();
  void ResumeMedia();
  bool IsMediaPlaying() const { return m_bMediaPlaying.load(); }
  // Broker slots of a direct play.
  void OnPrepareAuthRequest(BelongingsRecord* target, AuthRequestType* request);
  void OnAuthDone(BelongingsRecord* target, AuthResponseType* response);
  // Slot of every feature played directly, broadcast or hosted without a
  // controller (any thread): posts message 13 (see PostObjectState).
  void OnFeatureState(void* feature, int state);

  // ---- Hosting peers (QVPlayerHosting.cpp); broker slots on reception threads ----

  void OnCheckAuthRequest(AuthRequestType* request, bool* accept);
  void CheckPeerCredentials(unsigned char* user, unsigned char* password, bool* accept);
  void OnPeerRequestCheck(AuthRequestType* request, AuthResponseType* response, int* result);
  void OnDomainAuthRequest(QVLiveDomain* domain, AuthRequestType* request,
                           AuthResponseType* response, int* result);
  void OnPeerAuthorizedCommand(QVPacketHeader& header, unsigned char* body, int length,
                               unsigned char** reply, int& replyLength);

  // ---- Services and commands ----

  // Posts message 7 unless the service is requested already; true.
  bool StartService();
  // Posts message 8 when the service is requested.
  void StopService();
  // Posts "Notification_Command" {"CMD": command[, "VALUE": value]} on the
  // caller's thread; |value| null means none. True.
  bool Command(int32_t command, const QVVariant* value);

  // Posts "Notification_CheckPoints" {"CHECKPOINT": value} on the calling thread.
  static void PostCheckpoint(int32_t value);
  // The channel types a feature's service-channel flags ask for.
  static uint32_t ChannelMaskFor(uint32_t serviceFlags);

 private:
  // Kinds of objects in the live set.
  enum class LiveKind { kController, kMediaFeature, kHostedFeature };

  // ---- Exec side (exec thread) ----
  // Makes, Init's, observes and lists a pending domain; null when it cannot be
  // made. When another thread listed that name first, answers that domain
  // (*created false).
  QVLiveDomain* CreateDomain(const std::string& name, const std::string& notification,
                             const char* op, bool* created);
  void execLoginDomain(const std::string& name, const std::string& user,
                       const std::string& password, const std::string& notification);
  void execLogoutDomain(const std::string& name);
  void execDomainStatus(QVLiveDomain* domain, int status);
  void execDisconnect(QVPlaybackController* controller, talk_base::Thread* callerThread);
  void execControllerFinished(void* controller, int state);
  void execStartService();
  void execStopService();
  // Removes the feature's registry entry when the entry is this feature.
  static void WithdrawOwnEntry(QVPlayerFeature* feature);
  // ShutDownFeature, then deletes the feature.
  void StopHostedFeature(QVPlayerFeature* feature);
  // Untracks the feature, closes its streams, stops it, unbinds and removes the
  // services made on its hub and gives the hub back.
  void ShutDownFeature(QVPlayerFeature* feature);
  // QVPlayerMedia.cpp / QVPlayerHosting.cpp.
  int execPlayMedia(const BelongingsRecord& record);
  int execBroadcastMedia(QVLiveDomainGroup* group);
  void execStopMedia();
  void execFeatureExiting(void* feature, int state);
  void execOnPeerHosting(QVLiveDomain* domain, AuthRequestType* request,
                         AuthResponseType* response, int* result);

  // ---- Shared helpers (QVPlayer.cpp), used by the media and hosting roads too ----

  // Connect's road; with |asMedia| the feature and controller become the media
  // feature and media controller and media playing is set, just before the
  // controller starts (undone when it fails), so that its end always finds them
  // (PlayMediaWithPlayback). Caller holds m_LoginLock.
  int DoConnect(const BelongingsRecord& record, const std::string& pbcName,
                QVPlaybackController** controller, bool asMedia);
  // A new controller from a playback-controller factory of that name; null when
  // none (a facility of another kind is refused).
  static QVPlaybackController* CreateController(const std::string& name);
  // Makes the command and data services on |hub| (under m_ServiceLock); a service
  // that cannot be made is logged ("No command service", "No Data service") and
  // comes back null.
  void MakeServices(QVStreamHub* hub, CommandServiceImp** command, DataService** data);
  // Binds the services by the feature's flags: first to the feature, then to the
  // controller when given.
  static void BindServices(QVPlayerFeature* feature, QVPlaybackController* controller,
                           uint32_t serviceFlags, CommandServiceImp* command, DataService* data);
  // Removes the command and data services made on |hub| (null ignored).
  void RemoveServices(QVStreamHub* hub);
  // Gives |hub| back to its owner through the broker (null ignored).
  void ReleaseHub(QVStreamHub* hub);
  // Appends to / removes from the running list under its lock, tracking the
  // controller as live, with the "PBCList add/remove - PBCList count:" lines.
  // Remove answers whether it was listed.
  void AddRunningController(QVPlaybackController* controller);
  bool RemoveRunningController(QVPlaybackController* controller);
  bool IsRunningController(QVPlaybackController* controller);

  // The live set: controllers and features whose state messages may still arrive.
  // TrackLive answers the object's generation (a new one unless already live);
  // UntrackLive before deleting the object; LiveGeneration is 0 when not live.
  uint64_t TrackLive(void* object, LiveKind kind);
  void UntrackLive(void* object);
  uint64_t LiveGeneration(void* object);
  std::vector<void*> LiveObjects(LiveKind kind);
  // Posts message 13 or 14 for a live object (nothing for one that is not live).
  void PostObjectState(uint32_t id, void* object, int state);

  void OnPlayerConfigChanged(const std::string& key, QVObj& value);
  // Opens |path| truncated as the only file sink (severity 2 and up); an empty path
  // changes nothing; a failure leaves file logging off.
  static void OpenLogFile(const std::string& path);
  void SetSupportedFeatureBits(uint32_t bits, bool on);
  bool IsOnExecThread() const;

  // ---- Members ----

  QVPlayerBulletinBoard m_BulletinBoard;
  QVBroker* m_pBroker = nullptr;
  BelongingsManager* m_pBelongingsManager = nullptr;
  QVCommandManager* m_pCommandManager = nullptr;
  DataManager* m_pDataManager = nullptr;
  QVDisplayViewManager* m_pDisplayViewManager = nullptr;
  // The feature of the current media play; owned by the player for a direct play
  // or broadcast, by m_pMediaController otherwise. Guarded by m_MediaLock.
  QVPlayerFeature* m_pMediaFeature = nullptr;
  uint32_t m_MediaFeatureCode = 0;
  // Guarded by m_DomainLock.
  std::map<QVLiveDomain*, LiveDomainInfo*> m_LoggedInDomains;
  std::map<QVLiveDomain*, LiveDomainInfo*> m_PendingDomains;
  talk_base::Thread* m_pExecThread = nullptr;
  talk_base::Thread* m_pStopMediaThread = nullptr;
  bool m_bListening = false;  // exec thread
  std::atomic<bool> m_bServiceRequested{false};
  std::atomic<bool> m_bMediaPlaying{false};
  QVPlaybackController* m_pMediaController = nullptr;  // guarded by m_MediaLock
  talk_base::CriticalSection m_PBCListLock;
  std::list<QVPlaybackController*> m_PBCList;  // guarded by m_PBCListLock
  int32_t m_ChannelToken = 0;
  int32_t m_ChannelPort = 0;

  // Guards the two domain maps (GetDomain runs on the caller's thread).
  talk_base::CriticalSection m_DomainLock;
  // Guards the data manager (not locked itself) and pairs service creation with
  // removal.
  std::recursive_mutex m_ServiceLock;
  // Guards m_pMediaFeature, m_MediaFeatureCode and m_pMediaController.
  talk_base::CriticalSection m_MediaLock;
  // Serialises the client-side log-ins (Connect and the plays), which share the
  // broker's target and its request/response signals.
  std::mutex m_LoginLock;
  struct LiveEntry {
    uint64_t generation;
    LiveKind kind;
  };
  std::mutex m_LiveLock;
  std::map<void*, LiveEntry> m_Live;  // guarded by m_LiveLock
  uint64_t m_NextGeneration = 1;      // guarded by m_LiveLock

  // ---- Playing and hosting (QVPlayerMedia.cpp, QVPlayerHosting.cpp) ----
  // Private helpers and members of the media and hosting roads go here.
  // Contract with QVPlayer.cpp: a feature whose SignalStatus reaches
  // OnFeatureState is tracked (TrackLive, kMediaFeature or kHostedFeature once
  // started) and untracked before it is deleted; OnFeatureState posts through
  // PostObjectState; OnMessage calls execFeatureExiting only for a live feature.
  // Hosted controllers join the running list with AddRunningController. Services
  // go through MakeServices / RemoveServices, hubs back through ReleaseHub. Plays
  // hold m_LoginLock; media members are read and written under m_MediaLock.
  // PlayMediaWithPlayback's road is DoConnect(..., true).

  // One checked peer request on its way to the exec thread (QVPlayerHosting.cpp).
  // Shared by the reception thread and the exec thread, so that a hosting that
  // runs after the reception stopped waiting writes only into this record.
  struct HostingRecord;
  static constexpr int kDefaultHostingWaitMs = 10000;

  // Media road helpers (QVPlayerMedia.cpp).
  // The network part of a direct play or broadcast, once the feature is made and
  // the broker's target chosen: authenticate, set up the channels (*hub gets the
  // hub), bind the services, Init and Play. Returns the play's result. Caller
  // holds m_LoginLock; the feature is the media feature.
  int PlayRecordedFeature(QVPlayerFeature* feature, QVChannelFlagCollector* flags,
                          QVStreamHub** hub);
  // Undoes a failed play: the feature (when it is still the media feature), the
  // services made on |hub| and the hub.
  void DiscardFailedPlay(QVPlayerFeature* feature, QVStreamHub* hub);
  // Marks the media play running and watches its feature (before its Play).
  // Until FinishPlayCall, an end the feature reports is held back: the caller's
  // thread is still inside the feature's Play.
  void StartWatchingMediaFeature(QVPlayerFeature* feature);
  // Called once the feature's Play has returned: an end held back meanwhile is
  // posted again, so the exec thread retires the feature now.
  void FinishPlayCall(QVPlayerFeature* feature);
  // Suspend or Resume on the feature of the current play, if any.
  void WithMediaFeature(void (QVPlayerFeature::*call)());
  // Connects |feature|'s SignalStatus to OnFeatureState (tracked by the player).
  void WatchFeatureState(QVPlayerFeature* feature);

  // The feature whose Play runs on a caller's thread, and whether it reported its
  // end meanwhile; guarded by m_MediaLock.
  QVPlayerFeature* m_pFeatureInPlay = nullptr;
  bool m_bExitDuringPlay = false;

  // Hosting helpers (QVPlayerHosting.cpp).
  // The credential check of both broker slots; never logs the values.
  bool CheckCredentials(const std::string& user, const std::string& password);
  // Waits (bounded) for the pending-host slot and takes it for |request|.
  bool ClaimHostSlot(const AuthRequestType* request);
  void ReleaseHostSlot(const AuthRequestType* request);
  // The record posted for |request| (message 12), taken out of m_Hostings; null
  // when there is none.
  std::shared_ptr<HostingRecord> TakeHosting(const AuthRequestType* request);
  // What follows the peer's answer: open the channels (*hub gets the hub), make
  // and bind the services, start the controller or the feature. False on failure;
  // the caller then disposes of the objects, the services and the hub.
  bool StartHostedPeer(QVLiveDomain* domain, uint32_t token, QVPlaybackController* controller,
                       QVPlayerFeature* feature, QVStreamHub** hub);

  // The pending-host slot: one checked request at a time, from the request check
  // until its hosting has answered (or the wait ended).
  std::mutex m_HostSlotLock;
  std::condition_variable m_HostSlotFree;
  bool m_bHostSlotTaken = false;                    // guarded by m_HostSlotLock
  const AuthRequestType* m_pHostSlotOwner = nullptr;  // guarded by m_HostSlotLock
  std::shared_ptr<HostingRecord> m_pHostPending;    // guarded by m_HostSlotLock
  // Records posted to the exec thread, by the request pointer the message carries.
  std::mutex m_HostingsLock;
  std::map<const AuthRequestType*, std::shared_ptr<HostingRecord>> m_Hostings;
  // How long a reception waits for the exec thread's answer (ms); a request that
  // gets no answer in time is refused.
  std::atomic<int> m_HostingWaitMs{kDefaultHostingWaitMs};

  friend class QVPlayerHostingTestPeer;
};

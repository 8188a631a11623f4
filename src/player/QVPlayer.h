// The single core object of the application: it owns the authentication broker,
// the command and data managers, the belongings manager and the display-view pool,
// keeps the transport domains it logged in to, the media it plays itself and the
// running playback controllers, and carries the local player identity in its
// bulletin board (the process-wide board while the player lives).
//
// Roads, each a part of its own with its own state and lock (QVPlayer forwards):
// QVPlayerDomains (LoginDomain / LogoutDomain / GetDomain and the domains'
// statuses), QVPlayerConnector (Connect / Disconnect and the end of every running
// controller), QVPlayerMedia (PlayMedia / PlayMediaWithPlayback / BroadcastMedia /
// StopMedia / Suspend / Resume), QVPlayerHosting (StartService / StopService and
// the peers that connect here). They share QVPlayerExec (posting to the exec
// thread), QVPlayerLiveSet (the objects whose state messages may still arrive) and
// QVPlayerChannels (services and hubs). Command relays the user interface's
// commands; checkpoints go out as "Notification_CheckPoints" {"CHECKPOINT": n}.
//
// Ownership: the player owns its managers and its parts, made by Init and
// destroyed in the reverse order of their declaration (see the members): the
// hosting first (it stops listening), then the media play, the running controllers,
// the shared parts, the broker and the managers, the domains, which the others
// reach into, and last the belongings manager, into which the domains' tracers
// report until the domains end them. Hubs go back to their domains through the
// broker.
//
// Threading: the exec thread ("QVPlayer_ExecThread", not owned) runs OnMessage and
// every exec* operation. LoginDomain, LogoutDomain, Disconnect, StopMedia,
// StartService and StopService post to it and return at once. Connect, the plays,
// GetDomain, Suspend/ResumeMedia and Command run on the caller's thread; Connect
// and the plays make the exec thread the calling OS thread's current thread and
// are serialised among themselves. The broker's host-side slots run on the
// reception threads; OnDomainAuthRequest blocks its caller until the exec thread
// has prepared the hosting, at most the hosting wait (10 s by default). No lock is
// held while calling out to a controller, a feature or a domain. The player never
// stops its exec thread; destroy the player after the exec thread has stopped.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "base/MessageArgs.h"
#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerExec.h"
#include "player/QVPlayerLiveSet.h"
#include "services/QVCommandHandler.h"
#include "wire/Broker_MSG_Auth.h"

namespace talk_base {
class Thread;
}

class BelongingsManager;
class BelongingsRecord;
class DataManager;
class QVBroker;
class QVCommandManager;
class QVDisplayViewManager;
class QVLiveDomain;
class QVLiveDomainGroup;
class QVPlaybackController;
class QVPlayerChannels;
class QVPlayerConnector;
class QVPlayerDomains;
class QVPlayerFeature;
class QVPlayerHosting;
class QVPlayerMedia;
struct QVPacketHeader;
struct QVVariant;

// Results of Connect and the plays (the broker's verdicts and the domain's channel
// errors pass through unchanged).
enum QVPlayerResult : int32_t {
  kQVPlayer_OK = 0,
  kQVPlayer_NotSupported = 1,
  kQVPlayer_ChannelFailed = 2,
  kQVPlayer_InitFailed = 7,
};

inline constexpr char kNotificationCommand[] = "Notification_Command";
// The "CMD" of a "Notification_Command" that stops this computer's sending of its
// own feature at once, before the receiver answers the stop ("VALUE": the
// feature's bit, kQVFeature_Desktop or kQVFeature_Cam): the feature's producer
// stops its stages and its device stops; the feature's channels stay open until
// the stop ends the feature. Local: nothing of it goes to a peer.
inline constexpr int32_t kPlayerCmd_HaltOwnStream = 110;

class QVPlayer : public talk_base::MessageHandler,
                 public sigslot::has_slots<sigslot::single_threaded>,
                 public QVCommandHandler {
 public:
  using AuthRequestType = Broker_MSG_Auth::PayloadType::AuthRequestType;
  using AuthResponseType = Broker_MSG_Auth::PayloadType::AuthResponseType;

  // Payloads of the exec thread's messages. Messages naming a controller or a
  // feature carry its live generation (see QVPlayerLiveSet): the exec side uses the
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
  // Takes the parts down in the reverse order of the members (see above) and
  // clears the process-wide board last. The exec thread must have stopped.
  ~QVPlayer() override;
  QVPlayer(const QVPlayer&) = delete;
  QVPlayer& operator=(const QVPlayer&) = delete;

  // Start-up with the exec thread (not started yet, or not yet serving the player):
  // logging, the log file, the broker and managers, the parts, the configuration
  // observer, the supported features; posts CHECKPOINT 0. Returns true.
  bool Init(talk_base::Thread* execThread);
  // What the facade does with a new exec thread: names it "QVPlayerExecThread",
  // Init, starts it, renames it "QVPlayer_ExecThread" (the OS thread takes the
  // name cut to 15 characters). False when Init or the start fails.
  bool InitAndStart(talk_base::Thread* execThread);

  // talk_base::MessageHandler; exec thread: hands each message to its part.
  void OnMessage(talk_base::Message* msg) override;
  // QVCommandHandler: the player's system commands ("QVS_Command_Cal_Statistics",
  // "QVS_Command_Launch_Iperf"); writes nothing into |returns|. Runs on the
  // command-dispatching thread.
  void OnCommand(const std::string& name, Map* arguments, Map* returns) override;

  BelongingsManager* GetBelongingsManager() const { return m_pBelongingsManager.get(); }
  QVCommandManager* GetCommandManager() const { return m_pCommandManager.get(); }
  DataManager* GetDataManager() const { return m_pDataManager.get(); }
  QVDisplayViewManager* GetDisplayViewManager() const { return m_pDisplayViewManager.get(); }
  QVBroker* GetBroker() const { return m_pBroker.get(); }
  QVPlayerBulletinBoard* GetBulletinBoard() { return &m_BulletinBoard; }
  talk_base::Thread* GetExecThread() const { return m_Exec.GetThread(); }
  // A snapshot of the running controllers, in start order.
  std::list<QVPlaybackController*> GetPlaybackControllers();

  // A call into a running controller (or a played feature) from a thread of the
  // user interface's facade: while an entry is held the player does not take the
  // object down, and an end it reports meanwhile takes effect once the entry goes.
  // Empty (false) when the object is not live, or not under |generation| (0: any),
  // so a deleted object, or a new one at its address, is never entered.
  class LiveEntry {
   public:
    LiveEntry(QVPlayer* player, void* object, uint64_t generation = 0);
    ~LiveEntry();
    LiveEntry(const LiveEntry&) = delete;
    LiveEntry& operator=(const LiveEntry&) = delete;
    explicit operator bool() const { return m_pLive != nullptr; }

   private:
    QVPlayerLiveSet* m_pLive = nullptr;
    void* const m_pObject;
  };
  // The generation under which |object| is live; 0 when it is not.
  uint64_t GetLiveGeneration(void* object) { return m_Live.Generation(object); }

  // ---- Domains (QVPlayerDomains) ----

  // Posts the log-in to the exec thread; returns at once. The password is never
  // logged.
  void LoginDomain(const std::string& name, const std::string& user,
                   const std::string& password, const std::string& notification);
  void LogoutDomain(const std::string& name);
  // The pending or logged-in domain of that registry name, or a new one (created,
  // observed, Init'ed, pending, not logged in); null when it cannot be made.
  // Caller's thread.
  QVLiveDomain* GetDomain(const std::string& name, const std::string& notification);
  // Slot of every created domain's SignalDomainState (any thread).
  void OnDomainStatus(QVLiveDomain* domain, int status);

  // ---- Connecting (QVPlayerConnector) ----

  // Builds the feature of record.m_WantedFeature and the controller named
  // |pbcName|, authenticates, sets up the channels, binds the services, starts the
  // controller. 0: *controller holds the started controller (also in the running
  // list). Otherwise *controller is untouched and nothing of the attempt remains:
  // 1 feature or controller not supported, 7 an Init/SetupFeature/Start failed (or
  // no Init yet), 2 no stream hub (or the domain's own positive error), or the
  // broker's verdict. Caller's thread; blocks for the broker's handshake and the
  // channel set-up.
  int Connect(const BelongingsRecord& record, const std::string& pbcName,
              QVPlaybackController** controller);
  // Asks the exec thread to stop |controller|; it leaves the running list when it
  // reports 1007. A controller that is not running is ignored.
  void Disconnect(QVPlaybackController* controller);
  // The broker's answer of a log-in: keeps the response's Token and VideoPort.
  void OnAuthResponse(BelongingsRecord* target, AuthResponseType* response);
  // Slot of every started controller's SignalStatus (any thread): posts message 14.
  void OnControllerState(void* controller, int state);

  // ---- Media (QVPlayerMedia) ----

  int PlayMedia(const BelongingsRecord& record);
  int PlayMediaWithPlayback(const BelongingsRecord& record, const std::string& pbcName);
  int BroadcastMedia(QVLiveDomainGroup* group);
  void StopMedia();
  // Suspend or Resume on the play's feature, called with no lock held; a stop or
  // an end that comes meanwhile takes effect once the call has returned.
  void SuspendMedia();
  void ResumeMedia();
  bool IsMediaPlaying() const;
  // Broker slots of a direct play.
  void OnPrepareAuthRequest(BelongingsRecord* target, AuthRequestType* request);
  void OnAuthDone(BelongingsRecord* target, AuthResponseType* response);
  // Slot of every feature played directly, broadcast or hosted without a
  // controller (any thread): posts message 13 while the feature is live.
  void OnFeatureState(void* feature, int state);

  // ---- Hosting peers (QVPlayerHosting); broker slots on reception threads ----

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
  // Makes the board the process-wide player board while it lives; declared right
  // after the board, so it is cleared after every other part has gone.
  class BoardInstallation {
   public:
    explicit BoardInstallation(QVPlayerBulletinBoard* board);
    ~BoardInstallation();
    BoardInstallation(const BoardInstallation&) = delete;
    BoardInstallation& operator=(const BoardInstallation&) = delete;

   private:
    QVPlayerBulletinBoard* const m_pBoard;
  };

  void OnPlayerConfigChanged(const std::string& key, QVObj& value);
  void SetSupportedFeatureBits(uint32_t bits, bool on);
  // The end (1007) of a live feature or controller (messages 13 and 14).
  void execObjectState(uint32_t id, void* object, int state, uint64_t generation);

  // ---- Members, destroyed last-first ----

  QVPlayerBulletinBoard m_BulletinBoard;
  BoardInstallation m_BoardInstallation{&m_BulletinBoard};
  QVPlayerExec m_Exec{this};
  // Outlives the domains: their tracers' threads report into it, and a sweep's
  // thread is still inside it (and its receivers' slots) just after its last
  // report; deleting a domain joins those threads.
  std::unique_ptr<BelongingsManager> m_pBelongingsManager;
  // The domains go after the rest: the broker reaches into them.
  std::unique_ptr<QVPlayerDomains> m_pDomains;
  std::unique_ptr<QVDisplayViewManager> m_pDisplayViewManager;
  std::unique_ptr<DataManager> m_pDataManager;
  std::unique_ptr<QVCommandManager> m_pCommandManager;
  std::unique_ptr<QVBroker> m_pBroker;
  // Shared by the roads below, so declared before them.
  QVPlayerLiveSet m_Live{m_Exec};
  std::unique_ptr<QVPlayerChannels> m_pChannels;
  // Every running controller (hosted ones and the media controller included) is
  // stopped and deleted while services, hubs and domains still exist.
  std::unique_ptr<QVPlayerConnector> m_pConnector;
  // A direct play's or broadcast's feature.
  std::unique_ptr<QVPlayerMedia> m_pMedia;
  // First to go: it stops listening, so no reception calls in while the rest goes.
  std::unique_ptr<QVPlayerHosting> m_pHosting;

  friend class QVPlayerHostingTestPeer;
};

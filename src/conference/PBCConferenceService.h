// The conference playback controller "PBC_ConferenceService": it serves one
// conference peer on a thread of its own. Outgoing: the windows log in to a
// receiver through it (host flag false). Host mode: the player makes it for a peer
// that connected to this computer (host flag true); it then registers the peer as
// a joiner of the conference host when its thread starts and unregisters it when
// the thread ends.
//
// Life: made by the factory; Init, SetStreamHub, SetServiceProvider on the calling
// (connecting) thread; Start runs the base feature and the controller's thread.
// The thread ends when asked to quit: Stop, Quit (the conference host's kick), a
// failed command service, or the base feature's exit (1007); a failed scheduler
// start or joiner registration skips the message loop. Its end procedure leaves
// the exchanges, withdraws every handler from the command service, answers the
// messages still queued (CSPayload: Drop), stops the preview service, closes the
// channels, stops and deletes the features, unregisters the joiner, tells the GUI
// delegate 1004 (its info holds "PeerSilent" true when the outer hub's keep-alive
// last reported the peer over its answer delay: the peer had stopped answering;
// "PeerEnded" true when that hub reported that the peer ended the session),
// posts {"CHECKPOINT": 7} and emits 1007 on SignalStatus, once
// each, in that order; after that the thread only returns. The player then
// releases the hub and the services and deletes the controller.
//
// Per-thread slots: Init names the controller the calling thread's controller
// (PBCConferenceServiceFactory) and publishes its SchedulerContext there; Start,
// and the destructor when it runs there, put the previous values back. Its own
// thread sets both while it runs.
//
// Ownership: owns its thread, its scheduler and context, the inner hub (a
// ProxyStreamHub over the outer hub), the preview service, its running features
// (with the base feature, through the base) and the two exchange observers. The
// outer hub, the services and the GUI delegate are not owned. The player removes
// the services before it deletes the controller.
//
// Threading: Init, SetStreamHub (first call), SetServiceProvider and Start on the
// connecting thread; OnAuthRequest on the player's exec thread; Run, OnMessage and
// every exec* on the controller's thread (checked by OS thread); OnCommand and
// OnServiceError on the command service's delivery thread; Stop and Quit from any
// thread (Stop from the controller's own thread only quits); posting is safe from
// any thread. The running features' registry has a lock of its own, never held
// while a feature is called. The services are ServiceBindings: letting go of one waits
// (bounded) until the uses that began before have ended. Host mode: a peer's
// "SetAttributes" that comes before the joiner is registered waits for the
// registration (m_JoinLock), at most the remote-call bound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/CriticalSection.h"
#include "base/Sigslot.h"
#include "base/Thread.h"
#include "conference/CSExchangeEventHandler.h"
#include "conference/CSExchanges.h"
#include "conference/CSFeatureRegistry.h"
#include "conference/CSFeatureStops.h"
#include "conference/CSFeatureChannels.h"
#include "conference/CSFeatureStarts.h"
#include "conference/CSStreamMode.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "player/ServiceBinding.h"
#include "player/ThreadedPlaybackController.h"
#include "player/VRAdapterController.h"
#include "services/QVCommandHandler.h"

class CommandService;
class CSCommandReturnHandler;
class CSPayload;
class CSReturnPayload;
struct CSAttributesRequest;
struct CSStartRequest;
class CSSyncCall;
class DataService;
class DesktopPreviewServiceCommon;
class QVScheduler;
struct SchedulerContext;
class VRVideoPumper;

class PBCConferenceService : public ThreadedPlaybackController<PBCConferenceService>,
                             public QVCommandHandler,
                             public VRAdapterController {
  friend class CSFeatureStops;
  friend class CSFeatureStarts;
  friend class CSStreamMode;

 public:
  class MessageExchangeEventHandler : public CSExchangeEventHandler {
   public:
    explicit MessageExchangeEventHandler(PBCConferenceService* owner)
        : CSExchangeEventHandler(owner, false) {}
  };
  class DataExchangeEventHandler : public CSExchangeEventHandler {
   public:
    explicit DataExchangeEventHandler(PBCConferenceService* owner)
        : CSExchangeEventHandler(owner, true) {}
  };

  // The checkpoint posted when the controller has ended.
  static constexpr int32_t kCheckPointControllerExited = 7;
  // The ten peer commands the controller takes from its command service.
  static const std::vector<std::string>& PeerCommandNames();

  explicit PBCConferenceService(const ConferenceTimings& timings = ConferenceTimings());
  // Stops the thread (its end procedure runs if it ran), answers what is still
  // queued, puts the Init thread's slots back when it runs there, deletes what it
  // owns.
  ~PBCConferenceService() override;

  // QVPlaybackController
  void OnMessage(talk_base::Message* msg) override;
  // The base's Init; then stream mode 1, the video settings in the board's sheet,
  // the own thread as the controller's thread, the slot and the SchedulerContext
  // of the calling thread.
  bool Init(talk_base::Thread* thread, QVPlayerFeature* feature, uint32_t kind,
            QVPlayerBulletinBoard* playerBoard, bool hostMode) override;
  bool SetupFeature(QVPlayerFeature* feature) override;
  // The base feature until the end procedure retires it (it stays valid until the
  // controller is deleted).
  QVPlayerFeature* GetFeature() override;
  // A new inner hub over |outer| for the current stream mode (presentation: a
  // ProxyStreamHub; video: a VRStreamHub over a new video pumper), given to the
  // base feature and every running feature before the previous hub goes; an old
  // pumper is stopped first and deleted with its hub.
  QVStreamHub* SetStreamHub(QVStreamHub* outer) override;
  QVStreamHub* GetInnerStreamHub() override;
  QVStreamHub* GetOuterStreamHub() override;
  // Binds "PlayerService_CommandService" (registers the ten peer commands and the
  // error observer; a replaced service loses them) or "PlayerService_DataService"
  // (its send completions come to the controller's thread; a replaced one is
  // released from it). Letting go of a service (or of one the end procedure took)
  // returns once no use of it runs on another thread (bounded, logged): the
  // caller may delete it then. True for any name.
  bool SetServiceProvider(const std::string& name, void* service) override;
  bool GetServiceProvider(const std::string& name, void** out) override;
  // Client side: asks for the conference information feature under this client's
  // joiner id (the record's owner id, else the board's name, cut to the field at a
  // character boundary), which also becomes m_JoinerID.
  void PrepareAuthRequest(const BelongingsRecord& target, AuthRequestType& request) override;
  // Client side: the peer's device type into the board; "AdminExist" 255 disables
  // conference control, any other value sets "IsAdminExist".
  void OnAuthDone(const BelongingsRecord& target, const AuthResponseType& response) override;
  // Host side: accepts (unless the peer sent no PeerName), takes the peer's
  // PeerName as the joiner id and FeatureFlag as the default feature (0 counts as
  // 1), answers the administrator state of the conference host.
  void OnAuthRequest(AuthRequestType& request, AuthResponseType& response, bool* accepted) override;
  // A GUI command ("QV_PBC_CMD_..."): reads its arguments and posts its message
  // with copies of them; the message's transaction answers |handler| later. False
  // (nothing posted, |handler| never called) for an unknown name, an unknown
  // "FeatureID", an argument missing or of the wrong kind, or once the end
  // procedure has begun. Any thread.
  bool Command(const std::string& name, Map& args, QVCommandHandler* handler) override;
  bool IssueCommand2Peer(const std::string& name, Map& args, QVCommandHandler* handler,
                         int exchangeId) override;
  QVJob* IssueJob2Peer(const std::string& name, Map& args, QVJobEventHandler* handler) override;
  // "IsAdminExist" and "IsConferenceControlDisable" (bool); others false.
  bool GetProperty(const std::string& name, QVObj& out) override;
  // The base feature's reports: its exit (1007) asks the thread to quit (the
  // controller then ends through its end procedure); the rest go as a running
  // feature's (CSFeatureStops). Running features report through
  // OnRunningFeatureEvent instead.
  void OnFeatureEvent(void* feature, int state) override;
  // A running feature's report, with the name and entry serial that
  // CSFeatureStops::ConnectFeatureStatus bound in. The emitting thread.
  void OnRunningFeatureEvent(void* feature, int state, const std::string& name,
                             CSFeatureRegistry::Serial serial);

  // Tests: runs |feature| under |name| as a start would leave it (reserved,
  // published unless it publishes itself, its status connected, installed); its
  // entry serial, or kNone when the name is taken. Any thread.
  // |displayed|: as the joiner side of a start leaves it (the peer presents).
  CSFeatureRegistry::Serial InstallFeatureForTesting(const std::string& name,
                                                     std::unique_ptr<QVPlayerFeature> feature,
                                                     bool displayed = false);
  // Tests: the stream mode the next SetStreamHub builds for (2: a pumper), as a
  // controller that is rebuilt in video mode would hold it. Before Start only.
  void SetStreamModeForTesting(int32_t mode) { m_StreamMode.store(mode); }

  // QVCommandHandler: a peer command. "StopFeature" leaves |returns| untouched;
  // "SetAttributes" is answered here; unknown commands and arguments of the wrong
  // kind are answered {"ErrorCode": -1}.
  void OnCommand(const std::string& name, Map* arguments, Map* returns) override;
  // An empty name: the command service failed; the thread quits.
  void OnServiceError(const std::string& name, int code) override;

  // Tests: the preview service made when the thread started; its thread only.
  DesktopPreviewServiceCommon* GetPreviewServiceForTesting() const { return m_PreviewService.get(); }

  // Tests: called by the end procedure on the controller's thread while it holds
  // the services it took, before it leaves the exchanges and withdraws from them.
  // Set before Start.
  void SetWithdrawHookForTesting(std::function<void()> hook) { m_WithdrawHook = std::move(hook); }

  // Post message 16 (19) with the exchange id to |controller| when it is a
  // conference controller; true then.
  static bool RequestJoinExchange(QVPlaybackController* controller, uint32_t exchangeId);
  static bool RequestJoinDataExchange(QVPlaybackController* controller, uint32_t exchangeId);
  // Post message 20 (21): the exchange went offline.
  void PostLeaveExchange(uint32_t exchangeId);
  void PostLeaveDataExchange(uint32_t exchangeId);
  // Posts the two above for the ids that are not 0; true.
  bool LeaveExchanges(uint32_t msgExchangeId, uint32_t dataExchangeId) override;

  // The channel types of a feature's channel |mask| in the order they are visited:
  // 0x4; with 0x1 the slices 0x80 << i below the highest slice bit set; 0x2.
  static std::vector<unsigned> FeatureChannelTypes(uint32_t mask);

  // A feature's channels, set up through m_FeatureChannels (CSFeatureChannels says
  // how; the controller's thread, the slots on the hub's accepting thread). The
  // start transactions that answer the peer first arm the wait before the answer
  // (FeatureChannels().Arm) and wait after it.
  bool SetupNewChannels(uint32_t extraMask) { return m_FeatureChannels.SetupNewChannels(extraMask); }
  bool WaitChannelsConnected(uint32_t extraMask) {
    return m_FeatureChannels.WaitChannelsConnected(extraMask);
  }
  void PrepareExpectedChannels(uint32_t mask) { m_FeatureChannels.PrepareExpectedChannels(mask); }
  void OnStreamRequest(unsigned channelType, bool* accept, QVStream::OperationMode* mode,
                       int kind) {
    m_FeatureChannels.OnStreamRequest(channelType, accept, mode, kind);
  }
  void OnStreamAccepted(QVStream* stream, unsigned channelType, int kind) {
    m_FeatureChannels.OnStreamAccepted(stream, channelType, kind);
  }
  bool AcceptExpectedChannel(unsigned channelType, bool* accept) {
    return m_FeatureChannels.AcceptExpectedChannel(channelType, accept);
  }
  uint32_t GetAcceptedChannels() const { return m_FeatureChannels.GetAcceptedChannels(); }
  CSFeatureChannels& FeatureChannels() { return m_FeatureChannels; }
  // Close, or give back, the outer hub's stream of each type of |mask| (types
  // without a stream are skipped).
  void CloseFeatureChannels(uint32_t mask);
  void ReturnFeatureChannels(uint32_t mask);

  // A return of a peer command that a transaction of this controller sent: kept in
  // |call|'s slot (a return without a numeric "ErrorCode" counts as missing), and
  // the controller's thread is woken (message 22). Returns of other names, and
  // those whose call has ended, are dropped. The delivery thread.
  void CaptureCommandReturn(CSCommandReturnHandler* call, const std::string& name, Map* returns);

  // Runs |operation| for |feature| on "GUIThreadExecutor": |effect| runs there,
  // with this controller as the thread's current controller, and answers the
  // operation's "ErrorCode". Waits at most the GUI operation bound: 0 on success;
  // -1 when the effect failed, no single executor took the operation, or it did
  // not end in time (a late run then does nothing). The controller's thread.
  int32_t RunFeatureOperation(const std::string& operation, QVPlayerFeature* feature,
                              std::function<int32_t(QVPlayerFeature*)> effect);
  // Before |feature| goes: its operations not begun will do nothing, and one
  // running is awaited (bounded by the GUI operation bound; false, logged, when it
  // still runs: the feature must then be kept).
  bool CancelFeatureOperations(QVPlayerFeature* feature);

  // What the peer last set with its "SetAttributes".
  int32_t GetRoleType() const;
  std::string GetUserName() const;

  // The answer of a peer command not sent, not answered in time, or answered
  // without a numeric "ErrorCode".
  static constexpr int32_t kRemoteCallFailed = -6;

  // Stream mode: the relay's view of this controller (VRAdapterController), the
  // current mode, and the transaction (CSStreamMode).
  VRVideoPumper* GetVideoPumper() override { return m_VideoPumper.load(); }
  // The relay's settings from the conference configuration, read at each call.
  VRTransmitAdapterSettings GetTransmitAdapterSettings() override;
  int32_t GetStreamMode() const { return m_StreamMode.load(); }
  CSStreamMode& StreamModes() { return m_StreamModes; }

  // Set by OnAuthRequest (host mode) before the thread starts.
  std::string GetJoinerID() const { return m_JoinerID; }
  int32_t GetDefaultFeature() const { return m_DefaultFeature; }

 protected:
  // Posts |payload| (owned from here on) as message |id| to the controller's
  // thread. Once the end procedure has begun nothing more is posted: the payload
  // is dropped (CSPayload::Drop) and false is answered.
  bool PostMessage(uint32_t id, CSPayload* payload);
  // Posts |call| as synchronous message |id| (24 or 25) and waits up to |waitMs|
  // for its answer; the call holds the answer, also for a poster that gave up.
  // False when it was not answered in time.
  bool PostSynchronous(uint32_t id, const std::shared_ptr<CSSyncCall>& call, int waitMs);

  // Like PostMessage, but a record that is not posted is deleted unanswered: its
  // poster hears false instead.
  bool PostCommand(uint32_t id, CSReturnPayload* payload);

  // Controller's thread: dispatches the thread's messages and runs the scheduler's
  // timers until |call| has its return (true), |timeoutMs| has passed (negative:
  // no limit), the thread is quitting or |service| (when given) is no longer the
  // bound command service (false). Transactions may nest here.
  bool ProcessMessagesBeforeRemoteCallReturn(int timeoutMs, const CSCommandReturnHandler& call,
                                             const CommandService* service = nullptr);
  // Controller's thread, the remote-call pattern of every transaction: sends |name|
  // with |args| to the peer and waits (above) at most the timings' remote_call_ms.
  // Answers 0 with the peer's return in |returned|; the peer's non-zero
  // "ErrorCode"; or |failureCode| when the command was not sent, its return did
  // not come in time or had no numeric "ErrorCode", or the thread quits.
  // |sent| (when given) tells a command not sent from one not answered;
  // |answered| (when given) tells whether the peer's return came.
  int32_t RemoteCall(const std::string& name, Map& args, int32_t failureCode, Map* returned,
                     bool* sent = nullptr, bool* answered = nullptr);

  // Message handlers (controller's thread).
  void execSetAttributes(CSAttributesRequest& request);
  // The start transactions (CSFeatureStarts).
  void execStartFeature(CSStartRequest& request) { m_Starts.execStartFeature(request); }
  void execHostStartFeature(CSStartRequest& request) { m_Starts.execHostStartFeature(request); }
  void execHostChannel_StartFeature(const std::string& name, uint64_t serial) {
    m_Starts.execHostChannel_StartFeature(name, serial);
  }
  void execSetupChannel_StartFeature(const std::string& name, uint64_t serial) {
    m_Starts.execSetupChannel_StartFeature(name, serial);
  }
  bool execHostChannel_StartFeatureJoiner(const std::string& name, QVPlayerFeature* feature,
                                          CSFeatureRegistry::Serial serial) {
    return m_Starts.execHostChannel_StartFeatureJoiner(name, feature, serial);
  }
  void execEnableBlankDesktop(bool enable);
  void execSetFPS(int32_t fps);
  void execJoinExchange(uint32_t exchangeId);
  void execJoinDataExchange(uint32_t exchangeId);
  void execLeaveExchange(uint32_t exchangeId);
  void execLeaveDataExchange(uint32_t exchangeId);

  // Controller's thread: the exchanges it takes part in, in joining order.
  std::vector<uint32_t> m_MsgExchangeIDs;
  std::vector<uint32_t> m_DataExchangeIDs;

 private:

  // The thread's body.
  void Run() override;
  // Dispatches messages and runs the scheduler's timers until the queue quits.
  bool ProcessMessagesWithScheduler();
  // Host mode, on the controller's thread: kicks an older controller of the same
  // joiner id, then joins the conference; false when the id stays taken.
  bool RegisterJoiner();
  void ConfigDesktopPreviewService();
  void ConfigVideoStream();
  void EndProcedure();
  // Sets |key| in the controller board's property sheet.
  void SetBoardProperty(const char* key, const QVObj& value);
  // The peer's "SetAttributes" (delivery thread).
  void OnSetAttributes(const Map& args, Map* returns);
  // Removes every message of this controller from the queue and drops it.
  void DrainQueue();
  // Withdraws the peer commands and the error observer from |service|.
  void WithdrawPeerCommands(CommandService* service);
  // Host mode: the registration has been tried (joined or not), or the joiner
  // leaves; wakes a "SetAttributes" waiting for it.
  void SettleJoin(bool joined);
  // Host mode, delivery thread: waits at most |ms| while the registration is
  // pending; true when the joiner is registered.
  bool WaitJoined(int ms);
  // Follows |outer|'s keep-alive verdict into m_PeerSilent and its word that the
  // peer ended the session into m_PeerEnded (the former hub's watch ended first);
  // EndPeerSilenceWatch lets go of both.
  void WatchPeerSilence(QVStreamHub* outer);
  void EndPeerSilenceWatch();

  const ConferenceTimings m_Timings;

  std::atomic<QVStreamHub*> m_InnerStreamHub{nullptr};  // owned
  std::atomic<QVStreamHub*> m_OuterStreamHub{nullptr};
  // The outer hub's keep-alive verdict, from its event thread; the connection is
  // made and ended under that hub's signal lock (the first SetStreamHub, the end).
  std::atomic<bool> m_PeerSilent{false};
  sigc::connection m_SilenceWatch;
  // The outer hub's word that the peer ended the session; watched like the
  // keep-alive verdict.
  std::atomic<bool> m_PeerEnded{false};
  sigc::connection m_PeerEndWatch;
  ServiceBinding<CommandService> m_CommandService{"command service"};
  ServiceBinding<DataService> m_DataService{"data service"};
  std::atomic<QVPlayerFeature*> m_BaseFeature{nullptr};

  std::string m_JoinerID;        // written before Start
  int32_t m_DefaultFeature = 1;  // written before Start
  std::atomic<bool> m_IsAdminExist{false};
  std::atomic<bool> m_IsConferenceControlDisable{false};
  std::atomic<int32_t> m_StreamMode{0};

  // What the peer set with "SetAttributes": written on the delivery thread, read on
  // the controller's.
  mutable std::mutex m_AttributeLock;
  int32_t m_RoleType = 0;  // guarded by m_AttributeLock
  std::string m_UserName;  // guarded by m_AttributeLock

  // The running features (owned), by name and entry serial.
  CSFeatureRegistry m_Features;
  // The stop, suspend, resume and status family.
  CSFeatureStops m_Stops{*this};

  std::unique_ptr<DesktopPreviewServiceCommon> m_PreviewService;  // controller's thread
  std::unique_ptr<MessageExchangeEventHandler> m_MsgExchangeHandler;
  std::unique_ptr<DataExchangeEventHandler> m_DataExchangeHandler;
  // The exchange openings, the GUI's and the peer's.
  friend class CSExchanges;
  CSExchanges m_Exchanges{*this};
  // The preview service's command handler while it runs: withdrawn with the peer
  // commands from every command service the controller lets go of. The service
  // uses the data service through the binding (friend).
  friend class DesktopPreviewService;
  std::atomic<QVCommandHandler*> m_PreviewCommands{nullptr};
  bool m_bJoined = false;  // controller's thread: registered with the host

  // Host mode: where the joiner's registration stands, for the peer's
  // "SetAttributes" on the delivery thread.
  enum class JoinState { kPending, kJoined, kNotJoined };
  std::mutex m_JoinLock;
  std::condition_variable m_JoinSettled;
  JoinState m_JoinState = JoinState::kPending;  // guarded by m_JoinLock

  std::function<void()> m_WithdrawHook;  // set before Start

  // After the hub pointer and the signals it uses; disarmed on the controller's
  // thread before the controller goes.
  CSFeatureChannels m_FeatureChannels;
  // The start transactions and intakes; holds nothing but the controller.
  CSFeatureStarts m_Starts{*this};

  // Video mode's pumper (owned; replaced with the inner hub, deleted after the
  // features). Last: its alarm, which posts to the thread, goes first.
  std::atomic<VRVideoPumper*> m_VideoPumper{nullptr};
  CSStreamMode m_StreamModes{*this};

};

// The multi-mode playback controller "PBC_MultiMode": it serves one peer on a
// thread of its own (which also carries its timer scheduler) and can switch the
// stream to the peer between the presentation mode (the feature's pipeline sends on
// the peer's channels through a proxy hub) and the video mode (the pipeline's
// output goes to the relay transmitter, paced by a video pumper that a VRStreamHub
// serves as the pace-control channel).
//
// A switch is a transaction with the peer. The side whose user interface asks for
// it ("QV_PBC_CMD_Set_StreamMode" with "Mode" 1 presentation, 2 video, 3 restart in
// the current mode) holds its streams, sends "SetStreamModeBegin", stops its
// feature, continues the streams, sends "SetStreamModeDone" {"Mode"}, then rebuilds
// its hub for the new mode and restarts the feature through the operation
// "Restart_Feature" on "GUIThreadExecutor". The peer's side answers
// "SetStreamModeBegin" by holding its streams, stopping its feature and arming a
// transaction alarm; "SetStreamModeDone" continues the streams, writes the mode's
// board settings and restarts the feature, which disarms the alarm. An alarm that
// expires ends the controller.
//
// Every wait of a switch is bounded by the transaction time-out (10000 ms unless
// given): a peer return that does not come in time fails the switch with
// kTransactionFailed and ends the controller, as a refused switch does.
//
// Per-thread slot: the controller stores itself with
// VRAdapterController::SetForCurrentThread on Init's caller (Start puts the
// previous value back), on its own thread and on the GUI executor's thread while it
// restarts the feature, so the relay transmitter built there finds it.
//
// Ownership: owns its thread, its scheduler and context, the inner hub, the video
// pumper and a running transaction alarm; the feature through the base. The outer
// hub, the services and the GUI delegate are not owned. The feature is stopped
// before the pumper it may read from is deleted.
//
// Threading: Init, SetStreamHub, SetServiceProvider and Start on the connecting
// thread; Run, OnMessage and the switch on the controller's thread; OnCommand and
// OnServiceError on the command service's delivery thread; the return handler on
// the command-receive thread; the feature's restart on the GUI executor's thread; the
// alarm's expiry on the alarm's thread; Command, Stop and Quit from any thread.
// The hubs, the pumper, the data service and the stream mode are atomics; the
// command service is a ServiceBinding (unbinding it waits, bounded, until the
// switch or the end procedure using it has let go); the alarm pointer is guarded
// by m_AlarmLock. No lock is held while the feature is rebuilt or another
// thread's executor is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Event.h"
#include "base/Thread.h"
#include "player/ServiceBinding.h"
#include "player/ThreadedPlaybackController.h"
#include "player/VRAdapterController.h"
#include "services/QVCommandHandler.h"

class CommandService;
class DataService;
class QVScheduler;
class TransactionAlarm;
struct SchedulerContext;

class PBCMultiMode : public ThreadedPlaybackController<VRAdapterController>,
                     public QVCommandHandler,
                     public VRAdapterController {
 public:
  // QVStreamMode, and the no-peer video mode of SetupFeature.
  static constexpr int32_t kModePresentation = 1;
  static constexpr int32_t kModeVideo = 2;
  static constexpr int32_t kModeRestart = 3;
  static constexpr int32_t kModeVideoNoPeer = 4;

  static constexpr int kDefaultTransactionTimeoutMs = 10000;
  // The GUI's answer for a mode it may not ask for.
  static constexpr int32_t kModeRefused = -3;
  // The answer of the peer side to a command it refuses.
  static constexpr int32_t kPeerRefused = -1;
  // The GUI's answer when a peer command was not sent or not answered in time.
  static constexpr int32_t kTransactionFailed = -6;

  static constexpr char kCmdSetStreamMode[] = "QV_PBC_CMD_Set_StreamMode";
  static constexpr char kCmdSetStreamModeBegin[] = "SetStreamModeBegin";
  static constexpr char kCmdSetStreamModeDone[] = "SetStreamModeDone";
  static constexpr char kOpRestartFeature[] = "Restart_Feature";
  static constexpr char kGUIThreadExecutor[] = "GUIThreadExecutor";
  static constexpr int32_t kCheckPointStreamModeSwitch = 6;

  explicit PBCMultiMode(int transactionTimeoutMs = kDefaultTransactionTimeoutMs);
  // Waits for a feature rebuild running on the GUI executor (it uses the
  // feature, the hubs and the pumper; no time limit, logged when slow), then stops
  // the thread (its end procedure runs if it ran) and deletes the features, the
  // scheduler, the pumper, the inner hub and a running alarm.
  ~PBCMultiMode() override;

  // QVPlaybackController
  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread* thread, QVPlayerFeature* feature, uint32_t kind,
            QVPlayerBulletinBoard* playerBoard, bool hostMode) override;
  // The no-peer video mode: requirement 0x2000, the preset size, the default
  // options. False (logged) when the feature refuses the requirement.
  bool SetupFeature(QVPlayerFeature* feature) override;
  // Replaces the inner hub (and the pumper) for the current stream mode; a feature
  // that held the old hub gets the new one before the old one goes.
  QVStreamHub* SetStreamHub(QVStreamHub* outer) override;
  QVStreamHub* GetInnerStreamHub() override;
  QVStreamHub* GetOuterStreamHub() override;
  // "PlayerService_CommandService": the peer's half of a switch is registered
  // with the new service; letting go of the old one (or of the one the end
  // procedure took) returns once no use of it runs on another thread (bounded,
  // logged), so the caller may delete it then.
  bool SetServiceProvider(const std::string& name, void* service) override;
  bool GetServiceProvider(const std::string& name, void** out) override;
  // "QV_PBC_CMD_Set_StreamMode": posts the switch with a copy of |args|; |handler|
  // (may be null) hears "QV_PBC_CMD_Set_StreamModeReturn" with {"ErrorCode"} when
  // it ends. True for every name; other names do nothing.
  bool Command(const std::string& name, Map& args, QVCommandHandler* handler) override;
  // The feature's exit (1007) ends the controller.
  void OnFeatureEvent(void* feature, int state) override;

  // QVCommandHandler: the peer's half of a switch.
  void OnCommand(const std::string& name, Map* arguments, Map* returns) override;
  // An empty name: the command service failed; the controller ends.
  void OnServiceError(const std::string& name, int code) override;

  // VRAdapterController
  VRVideoPumper* GetVideoPumper() override;
  VRTransmitAdapterSettings GetTransmitAdapterSettings() override;

  // A peer return of the running switch (MMCommandReturnHandler).
  void OnTransactionReturn(const std::string& name, Map* returns);

  int32_t GetStreamMode() const { return m_StreamMode.load(); }
  bool IsInTransaction();
  bool GetRestartSucceeded() const { return m_bRestartSucceeded.load(); }

  // Tests: called by the end procedure on the controller's thread while it holds
  // the command service it took, before it withdraws from it. Set before Start.
  void SetWithdrawHookForTesting(std::function<void()> hook) { m_WithdrawHook = std::move(hook); }

 private:
  struct SetStreamModeRequest;

  void Run() override;
  void EndProcedure();
  // Message 1: the GUI's switch.
  void execSetStreamMode(SetStreamModeRequest& request);
  // The peer transaction of a switch to |mode|; 0 or the code the GUI hears.
  int32_t RunSwitch(int32_t mode, const Map& args, QVCommandHandler* returnHandler);
  // Sends |name| through the bound command service and waits (bounded) for its
  // return: 0, the peer's code, or kTransactionFailed.
  int32_t Transact(const std::string& name, Map& args, QVCommandHandler* returnHandler,
                   int settleMs);
  // Waits at most the transaction time-out for |event|; false on time-out, when
  // the thread is quitting or when |service| (if given) is no longer bound.
  bool WaitBounded(talk_base::Event& event, CommandService* service = nullptr);
  // Runs "Restart_Feature" on the GUI executor; waits (bounded) when |wait|.
  bool RequestRestart(bool wait);
  // "Restart_Feature" on the GUI executor's thread (the link puts the controller
  // in the per-thread slot around it), then its result.
  void execRestartFeature(Map& results);
  void OnRestartReturn(const Map& results);
  void OnAlarmExpired(TransactionAlarm* alarm);
  // Takes the running alarm out and stops and deletes it.
  void StopTransactionAlarm();
  void ApplyPresentationSettings();
  void ApplyVideoSettings();
  void SetBoardProperty(const char* key, const QVObj& value);
  void StartVideoPumper();
  void WithdrawFromCommandService(CommandService* service);
  void DrainQueue();

  const int m_TransactionTimeoutMs;

  std::atomic<QVStreamHub*> m_InnerStreamHub{nullptr};  // owned
  std::atomic<QVStreamHub*> m_OuterStreamHub{nullptr};
  std::atomic<VRVideoPumper*> m_pVideoPumper{nullptr};  // owned
  // The feature given to Init, for the threads other than the controller's (the
  // base's field is the connecting and controller thread's); null once retired.
  std::atomic<QVPlayerFeature*> m_BaseFeature{nullptr};
  std::atomic<int32_t> m_StreamMode{0};
  ServiceBinding<CommandService> m_CommandService{"command service"};
  std::atomic<DataService*> m_DataService{nullptr};
  talk_base::Event m_TransactionEvent{false, false};
  std::atomic<int32_t> m_LastErrorCode{0};
  std::atomic<bool> m_bRestartSucceeded{false};

  std::mutex m_AlarmLock;
  TransactionAlarm* m_pTransactionAlarm = nullptr;  // owned; guarded by m_AlarmLock

  std::function<void()> m_WithdrawHook;  // set before Start

};

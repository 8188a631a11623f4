// The one object through which the windows reach a found receiver: it logs in with
// the conference playback controller, logs out, starts, stops, suspends and resumes
// this client's feature, changes the stream mode and video size, and turns the
// controller's delegate calls and the receiver's commands into status changes and
// events. While this client is a conference's administrator it also keeps the
// joiner list and starts and stops the joiners' features.
//
// Statuses: connect 0 connected, 1 idle, 2 connecting, 3 logging out; feature 0
// before the first login, 1 starting, 2 running, 3 suspended, 4 stopping, 5 idle;
// control mode 0 normal, 1 conference control. A setter raises its event with
// [server, old, new] only on a change. A FeatureStatusChanged observer may veto a
// start or stop while the status becomes 1 or 4 with CancelOperation (negative).
//
// Results: 0 success, -1 refused by a precondition, -10 no answer (not sent, not
// answered within its bound, cancelled), else the receiver's "ErrorCode".
//
// The user's stop of this client's feature halts what leaves this computer at the
// click (HaltOwnStream, from the feature's OnFeatureStop); the stop job's answer is
// waited for Options::stopAnswerWaitSeconds, and the channels close by its outcome.
//
// A receiver that accepts a job and does not follow it is not waited for without
// end: a start that has not run Options::startRunWaitSeconds after the job's answer
// is given up (feature status 5, FeatureNotStartedEvent; a start of that feature
// reported within Options::jobLimitSeconds after is stopped at once, as is one
// after a start job left unanswered within its bound), and a feature the receiver
// has not ended Options::stopEndWaitSeconds after the stop job's answer has its
// channels closed from this side, which ends it through the controller's own
// report (or, when that does not come within the same time, the stopped context
// runs without it). A
// suspend (resume) job answered 0 whose feature is still running (suspended)
// Options::suspendFollowWaitSeconds later raises FeatureNotSuspendedEvent
// (FeatureNotResumedEvent); the status stays what the receiver left it. The
// suspend and resume jobs' answers are waited for as long: one not answered by
// then raises the same event and fails with -10 (FeatureNotResumedEvent's second
// value, true, says the presentation ends with it). A failed suspend changes
// nothing; a failed resume or stop (refused or not answered) ends the feature
// here: its channels are closed as the stop's bound closes them and the status
// becomes 5 (a failed stop then raises FeatureNotStoppedEvent).
// Either counts as done when the receiver carried it out meanwhile.
//
// Threading: every public operation, every status change, every event and every
// touch of the joiner list run on the main thread. Controller delegate calls, the
// receiver's commands and command returns arrive on other threads and hand over to
// the main thread: waiting (bounded by Options::mainThreadWaitMs) where the caller
// must see the change before it goes on, else posted. The logged-out context ends
// every hand-off still waiting, so unregistering a handler or the delegate never
// waits for a thread that waits for the main thread. Waits on the main thread keep
// its run loop turning (RunLoopWaitUntil), each with a bound. StartLogin runs the
// player's connect on a login thread of its own ("OVCServerLogin"), which touches
// nothing of the server; the destructor cuts the connect's socket waits short
// (SocketAbort) and joins it.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/OVCFeature.h"
#include "app/OVCServerOptions.h"
#include "app/OVCStatus.h"
#include "app/PBCCommandAssistant.h"
#include "app/QVPBCGUIDelegateApple.h"

class BelongingsRecordApple;
class OVCJoiner;
class QVPBCAppleTranslator;
class QVPlayerAppleTranslator;

// JoinersChanged's argument, [server, kind, {joiner id: joiner}]: the ids of the
// joiners that came (kind 0) or went (kind 1).
struct OVCJoinersChange {
  int32_t kind = 0;
  QStringList joinerIds;
};
// Absent unless |argument| is such a list with a whole-number kind and a map.
std::optional<OVCJoinersChange> DecodeJoinersChange(const QVariant& argument);

class OVCServer : public QVPBCGUIDelegateApple, public std::enable_shared_from_this<OVCServer> {
 public:
  using JoinerMap = std::map<QString, std::shared_ptr<OVCJoiner>>;

  // |player| is not owned and outlives the server.
  static std::shared_ptr<OVCServer> Create(QVPlayerAppleTranslator* player,
                                           const OVCServerOptions& options = OVCServerOptions());
  // The process-wide server over the process-wide system object (made first when
  // there is none; null when that fails), with the system's login port.
  static std::shared_ptr<OVCServer> defaultOVCServer();
  static void releaseDefaultOVCServer();

  ~OVCServer() override;
  OVCServer(const OVCServer&) = delete;
  OVCServer& operator=(const OVCServer&) = delete;

  // 0 logged in; 3 when not idle; else the player's connect code, or -10 when the
  // controller ended before the server became its delegate. |record| is changed:
  // valid, the login port, wanted feature 128.
  int32_t Login(BelongingsRecordApple* record);
  // The same login with its blocking part (the player's connect: the receiver's
  // connect, handshake and channels, each bounded) on a thread of its own, so that
  // the main loop keeps running meanwhile. |done| gets Login's result on the main
  // thread: at once for a refusal (3, -1), else posted once the connect ended. A
  // server that goes first drops it (cutting the connect short, and ending a
  // connect made meanwhile). The connect status is 2 while it runs, so a second
  // login is refused with 3.
  void StartLogin(std::unique_ptr<BelongingsRecordApple> record, std::function<void(int32_t)> done);
  // Only when connected and the feature is idle; returns once the controller
  // reported its end or the logout bound passed.
  void Logout();
  // The program's Exit ends the session; its steps and their conditions are here:
  // the presentation is stopped (this client's own, or |presenterJoiner|'s when
  // this client presents as an attendee); one still starting or stopping, or one
  // whose stop did not take, is ended here (its channels closed); then the session
  // logs out, so that the receiver hears it whatever it answered before. Each wait
  // lasts at most the Exit's bound (ProgramExitBegun).
  void EndSessionForExit(const std::shared_ptr<OVCJoiner>& presenterJoiner);
  const BelongingsRecordApple* GetCurrentLoginRecord() const { return m_CurrentLoginRecord.get(); }
  // How the last session ended when it ended by itself (the controller reported its
  // end while connected): the receiver ended it (it closed the connection in order
  // and refused to carry it on), the receiver stopped answering (its keep-alive went
  // unanswered) or the connection was lost otherwise. kNone after a logout or a
  // failed login; set before the connect status becomes 1.
  enum class SessionEnd { kNone, kReceiverStoppedAnswering, kConnectionLost, kReceiverEnded };
  SessionEnd LastSessionEnd() const { return m_LastSessionEnd; }

  int32_t StartFeature(const std::shared_ptr<OVCFeature>& feature);
  int32_t StartFeature(const std::shared_ptr<OVCFeature>& feature, const QVariantMap& options);
  int32_t StopFeature(const std::shared_ptr<OVCFeature>& feature);
  int32_t SuspendFeature(const std::shared_ptr<OVCFeature>& feature);
  int32_t ResumeFeature(const std::shared_ptr<OVCFeature>& feature);
  int32_t ChangeStreamMode(const std::shared_ptr<OVCFeature>& feature, int32_t mode);
  int32_t ChangeVideoDimension(const std::shared_ptr<OVCFeature>& feature, int32_t width,
                               int32_t height);
  void EnableBlankView(bool enable);
  void CancelOperation(int32_t code);
  // What leaves this computer for |feature| stops now: its producer's stages and
  // device, through the player's command, before the receiver answers the stop.
  // Only while this client's stop of its current feature is under way and not
  // vetoed (the feature's OnFeatureStop hook calls it); sends nothing to the
  // receiver and leaves the channels to the stop's outcome.
  void HaltOwnStream(const OVCFeature* feature);

  // The administration. EnableConferenceControl answers 0 or 1 (the role taken),
  // -1 (refused, also by the state of the conference), another negative code of
  // the receiver's own, or PBCCommandAssistant::kNoAnswer (-10) when this side
  // failed: the request not sent, not answered in time, or its wait cancelled
  // (below, or by the session's end). A request that the controller's end cut
  // short returns only once that end has run here (or its bound passed), so the
  // caller's session check sees it; DisableConferenceControl likewise.
  int32_t EnableConferenceControl(const QString& userName, const QString& password);
  // Ends an open EnableConferenceControl's wait for the receiver's answer to the
  // role request as not answered (its user gave up); nothing when none waits.
  // A login given up so, or by a bound (this side's or the controller's), is
  // followed by the role's leave ("RoleType" 1) once the controller answered the
  // request, whatever it answered: the receiver may grant it after all.
  void CancelConferenceControlLogin();
  int32_t DisableConferenceControl();
  // Either may be null (absent).
  int32_t ChangeAdminPassword(const QString& oldPassword, const QString& newPassword);
  int32_t ResetAdminPassword();
  int32_t StartJoinerFeature(const std::shared_ptr<OVCJoiner>& joiner,
                             const std::shared_ptr<OVCFeature>& feature);
  int32_t StartJoinerFeature(const std::shared_ptr<OVCJoiner>& joiner,
                             const std::shared_ptr<OVCFeature>& feature,
                             const QVariantMap& options);
  int32_t StopJoinerFeature(const std::shared_ptr<OVCJoiner>& joiner,
                            const std::shared_ptr<OVCFeature>& feature);

  int32_t ConnectStatus() const { return m_ConnectStatus; }
  // Sessions ended so far (moves to idle from connected or logging out), counted
  // before the change is raised: a road that turned the GUI loop compares it to
  // the count it began with, and shows nothing for a session that ended meanwhile.
  uint64_t SessionEnds() const { return m_SessionEnds; }
  int32_t FeatureStatus() const { return m_FeatureStatus; }
  int32_t CurrentControlMode() const { return m_CurrentControlMode; }
  bool isAdm() const { return m_isAdm; }
  bool isConferenceControlDisable() const { return m_isConferenceControlDisable; }
  const std::shared_ptr<OVCFeature>& CurrentFeature() const { return m_CurrentFeature; }
  void setCurrentFeature(std::shared_ptr<OVCFeature> feature) {
    m_CurrentFeature = std::move(feature);
  }
  // Read-only view of the joiner list.
  const JoinerMap& Joiners() const { return m_Joiners; }
  std::shared_ptr<OVCJoiner> Self() const { return m_Self; }
  // The translator of the current login; null while logged out.
  QVPBCAppleTranslator* PlaybackController() const { return m_CSPBC.get(); }
  // Joiner previews: the same translator, held weakly (a previewer outliving the
  // login reaches nothing).
  std::weak_ptr<QVPBCAppleTranslator> WeakPlaybackController() const { return m_CSPBC; }
  // This client's joiner id: the login record's owner id (empty while logged out).
  QString OwnJoinerID() const;
  const OVCServerOptions& Options() const { return m_Options; }

  OVCEvent& ConnectStatusChanged() { return m_ConnectStatusChanged; }
  OVCEvent& FeatureStatusChanged() { return m_FeatureStatusChanged; }
  OVCEvent& CurrentControlModeChanged() { return m_CurrentControlModeChanged; }
  OVCEvent& JoinersChanged() { return m_JoinersChanged; }
  OVCEvent& FeatureIncomingEvent() { return m_FeatureIncomingEvent; }
  OVCEvent& StartFeatureRequestEvent() { return m_StartFeatureRequestEvent; }
  OVCEvent& JoinerFeatureIncomingEvent() { return m_JoinerFeatureIncomingEvent; }
  // [server]: the receiver accepted the start job but did not start the feature
  // within its bound; raised after the status went back to 5.
  OVCEvent& FeatureNotStartedEvent() { return m_FeatureNotStartedEvent; }
  // [server]: the receiver accepted the suspend (resume) job but did not suspend
  // (resume) the feature within its bound, or did not answer the job within it;
  // raised while the feature status is still the one the job found (a resume
  // not answered then ends the feature).
  OVCEvent& FeatureNotSuspendedEvent() { return m_FeatureNotSuspendedEvent; }
  OVCEvent& FeatureNotResumedEvent() { return m_FeatureNotResumedEvent; }
  // [server]: the stop job of this client's feature failed (refused with any
  // code, not sent or not answered); the feature was ended here (its channels
  // closed, status 5) before it is raised.
  OVCEvent& FeatureNotStoppedEvent() { return m_FeatureNotStoppedEvent; }

  // QVPBCGUIDelegateApple, on the controller's thread.
  bool CanFeatureStart(const QString& featureName) override;
  void OnFeatureStatusChanged(const QString& featureName, void* handle, uint32_t state,
                              const QVariantMap& info) override;
  void OnPBCStatusChanged(void* handle, uint32_t state, const QVariantMap& info) override;

 private:
  struct CallCompletion;
  struct PendingLogin;
  // The bounds on a receiver that accepted a job of this client's feature.
  enum class FeatureBound { kStart, kStop, kStopClosed, kSuspend, kResume };
  // What tells a suspend from a resume: one road runs both.
  struct SuspensionRoad;
  static const SuspensionRoad kSuspendRoad;
  static const SuspensionRoad kResumeRoad;

  OVCServer(QVPlayerAppleTranslator* player, const OVCServerOptions& options);

  // Login's steps: the checks and status 2 before the player's connect (0: go
  // on, else the result), and everything after it on |code| and |made|.
  int32_t BeginLogin(BelongingsRecordApple* record);
  int32_t FinishLogin(BelongingsRecordApple* record, int32_t code,
                      std::unique_ptr<QVPBCAppleTranslator> made);
  void OnLoginConnected(const std::shared_ptr<PendingLogin>& pending);
  // Waits for the thread of the last StartLogin (bounded by the connect's waits).
  void JoinLoginThread();

  void setConnectStatus(OVCConnectStatus status);
  void setFeatureStatus(OVCFeatureStatus status);
  void setCurrentControlMode(int32_t value);

  // Runs |task| on the main thread and waits for it (inline on the main thread);
  // false when it did not run (refused, past the bound, or ended by the
  // logged-out context, which cancels m_Hops until the next login).
  bool PerformOnMain(std::function<void()> task);
  void PostOnMain(std::function<void()> task);
  // |task| as handed to the main thread: it holds the server weakly and runs only
  // while the server lives.
  std::function<void()> MainThreadTask(std::function<void()> task);

  int32_t StartFeatureSelf(const std::shared_ptr<OVCFeature>& feature, const QVariantMap& options);
  int32_t StopFeatureSelf(const std::shared_ptr<OVCFeature>& feature);
  // SuspendFeature's and ResumeFeature's checks, then the job when it is due.
  int32_t RequestFeatureSuspension(const std::shared_ptr<OVCFeature>& feature, const SuspensionRoad& road);
  // Issues |road|'s job for the running (suspended) feature and waits for its
  // answer within Options::suspendFollowWaitSeconds; the receiver's report then
  // changes the status.
  int32_t ChangeFeatureSuspension(const std::shared_ptr<OVCFeature>& feature, const SuspensionRoad& road);
  int32_t SendStreamMode(const std::shared_ptr<OVCFeature>& feature, const QVariantMap& arg);
  QVariantMap OwnJobArguments(const char* jobName, const std::shared_ptr<OVCFeature>& feature);
  void FailOwnFeature();
  // The Exit's end of a feature that is not idle (its channels closed, if it has
  // them); the road that waits for it below finds it gone.
  void EndFeatureForExit();
  // After a wait that turned the GUI loop: true while the session, the feature and
  // the road (|serial|) it began with are still the current ones. A session end
  // inside the wait may have logged in again and started another feature there.
  bool StillOwnRoad(const std::shared_ptr<QVPBCAppleTranslator>& pbc,
                    const std::shared_ptr<OVCFeature>& feature, uint64_t serial) const;
  // The session ended inside the wait and none began: the feature and road are
  // still current, in no session; forgetting it here touches no other's.
  bool LeftBySession(const std::shared_ptr<OVCFeature>& feature, uint64_t serial) const;
  // Runs OnFeatureBound for the current start, stop, suspend or resume when
  // |bound| has passed.
  void ArmFeatureBound(FeatureBound bound);
  void CancelFeatureBound();
  void OnFeatureBound(uint64_t serial, FeatureBound bound);
  // Asks the controller to close the channels of this client's feature |name| and
  // stop it (its end is then reported as the receiver's would be). False when no
  // controller took it.
  bool CloseFeatureHere(const QString& name);

  // Refuses the late start of the start given up now (|featureId|, translated).
  void RefuseLateStart(int32_t featureId);
  void EndLateStartRefusal();

  void SetOutContextInMainThread();
  void SetScreenMirroringContextInMainThread(const QString& name, void* handle);
  void SetScreenMirrorStoppedContextInMainThread();
  void SetModeContextInMainThread(int32_t mode);
  bool CheckAdminExist(const std::shared_ptr<QVPBCAppleTranslator>& pbc);

  // Sends "QV_PBC_CMD_Set_Attributes" and waits for its return (bounded).
  int32_t SetAttributes(const std::shared_ptr<QVPBCAppleTranslator>& pbc, int32_t roleType,
                        const QString& userName, const QString& password);
  // Gives up the administrator role on the receiver without waiting, for a login
  // this side gave up (Cancel, a bound) that the receiver may have granted later;
  // nothing when |pbc| is no longer the session's or the role is held here again,
  // and after the role request that waits now.
  void SendOwedLeave(const std::shared_ptr<QVPBCAppleTranslator>& pbc);
  void RegisterLoginHandlers();
  void RegisterAdminHandlers();
  void UnregisterAdminHandlers();
  void UnregisterAll();
  void* AddHandler(const char* name, void (OVCServer::*handler)(const QVariantMap& args));
  void RemoveHandler(const char* name, void** handle);
  void GiveUpRole();
  void FillJoinerList(const QVariantMap& list);
  std::shared_ptr<OVCJoiner> MakeJoiner(const QString& joinerId);
  // Drops |joiner| from the server's reach: its relay, its waits, the working mark.
  void ReleaseJoiner(const std::shared_ptr<OVCJoiner>& joiner);
  void RemoveAllJoiners();
  std::shared_ptr<OVCJoiner> WorkingJoinerFor(const std::shared_ptr<OVCJoiner>& joiner);
  void OnJoinersFeatureIncoming(const QVariant& argument);

  // Receiver commands, on the delivering thread.
  void OnChangeToConfCtrl(const QVariantMap& args);
  void OnChangeToNormal(const QVariantMap& args);
  void OnStartFeatureRequest(const QVariantMap& args);
  void OnAddJoiner(const QVariantMap& args);
  void OnRemoveJoiner(const QVariantMap& args);
  void OnUpdateAdmUIPlay(const QVariantMap& args);
  void OnUpdateAdmUIStop(const QVariantMap& args);
  void OnUpdateAdmUI(const QVariantMap& args, int32_t state);

  QVariant Sender();

  const OVCServerOptions m_Options;
  QVPlayerAppleTranslator* const m_pPlayer;
  std::shared_ptr<QVPBCAppleTranslator> m_CSPBC;
  void* m_hCSPBC = nullptr;
  bool m_LogoutComplete = false;
  void* m_hFeatureDT = nullptr;
  QString m_FeatureNameDT;  // the name the controller reported with m_hFeatureDT
  // Each start, stop, suspend and resume of this client's feature; a bound of an
  // earlier one is void.
  uint64_t m_FeatureSerial = 0;
  uint64_t m_FeatureBoundTimer = 0;
  // A start this side gave up (its job not answered within its bound, or accepted
  // and not run within Options::startRunWaitSeconds): the receiver's late start of
  // that feature, reported while this client runs none, is stopped at once. It
  // covers one such start, and only until Options::jobLimitSeconds after the
  // give-up or this client's next start: a start the conference's administrator
  // orders later presents.
  struct LateStartRefusal {
    bool active = false;
    int32_t featureId = 0;  // the given-up job's "FeatureID"
    uint64_t timer = 0;
    uint64_t serial = 0;  // of the refusal the timer ends
  };
  LateStartRefusal m_LateStartRefusal;
  void* cmdHandleChangeToConfCtrl = nullptr;
  void* cmdHandleChangeToNormal = nullptr;
  void* cmdHandleStartFeatureRequest = nullptr;
  void* cmdHandleAddJoiner = nullptr;
  void* cmdHandleRemoveJoiner = nullptr;
  void* cmdHandleUpdateAdmUIPlay = nullptr;
  void* cmdHandleUpdateAdmUIStop = nullptr;
  int32_t m_ConnectStatus = 1;
  SessionEnd m_LastSessionEnd = SessionEnd::kNone;
  uint64_t m_SessionEnds = 0;
  int32_t m_FeatureStatus = 0;
  int32_t m_CurrentControlMode = 0;
  bool m_isAdm = false;
  bool m_isConferenceControlDisable = false;
  std::shared_ptr<OVCFeature> m_CurrentFeature;
  std::unique_ptr<BelongingsRecordApple> m_CurrentLoginRecord;
  std::shared_ptr<CallCompletion> m_CallCompletion;  // the Set_Attributes wait in progress
  bool m_EnablingControl = false;                     // and it is EnableConferenceControl's
  bool m_LeaveOwed = false;  // a given-up login's leave waits for that wait's end
  JoinerMap m_Joiners;
  // This object's handler on each joiner's incoming-feature event, kept as m_Joiners is.
  std::map<const OVCJoiner*, OVCEvent::Subscription> m_JoinerIncoming;
  std::shared_ptr<OVCJoiner> m_Self;
  std::weak_ptr<OVCJoiner> m_WorkingJoiner;
  // The "GetJoinerList" return fills the list only while its wait runs.
  uint64_t m_JoinerListFill = 0;
  bool m_JoinerListOpen = false;
  OVCEvent m_ConnectStatusChanged;
  OVCEvent m_FeatureStatusChanged;
  OVCEvent m_CurrentControlModeChanged;
  OVCEvent m_JoinersChanged;
  OVCEvent m_FeatureIncomingEvent;
  OVCEvent m_StartFeatureRequestEvent;
  OVCEvent m_JoinerFeatureIncomingEvent;
  OVCEvent m_FeatureNotStartedEvent;
  OVCEvent m_FeatureNotSuspendedEvent;
  OVCEvent m_FeatureNotResumedEvent;
  OVCEvent m_FeatureNotStoppedEvent;
  PBCCommandAssistant m_CommandAssistant;
  int32_t m_OperationError = 0;

  // The connect of StartLogin: its thread, and what it hands back.
  std::thread m_LoginThread;
  std::shared_ptr<PendingLogin> m_PendingLogin;

  GuiThread::Canceller m_Hops;  // the hand-offs another thread waits for
};

Q_DECLARE_METATYPE(OVCServer*)

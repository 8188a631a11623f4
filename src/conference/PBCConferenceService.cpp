/*
 * Runs one conference session as a message loop on its own thread. Init, SetStreamHub and
 * SetServiceProvider bind features, hubs and services; Command turns a user interface call into a
 * payload and posts it, OnCommand answers the peer on the thread that delivers the command, and
 * OnMessage does the posted work. A remote call pumps the same queue while it waits, so messages
 * can run nested inside it. Services are used through bindings, so that an unbinding waits for
 * uses under way. Run registers a host-mode joiner, makes the preview service, loops, and ends in
 * EndProcedure, which shuts sources of calls before releasing what they use.
 */
#include "conference/PBCConferenceService.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/Message.h"
#include "base/TimeUtils.h"
#include "conference/CSCommandNames.h"
#include "conference/CSCommandReturnHandler.h"
#include "conference/CSInfo.h"
#include "conference/CSMessageId.h"
#include "conference/CSPayload.h"
#include "conference/DesktopPreviewService.h"
#include "conference/DesktopPreviewServiceCommon.h"
#include "conference/DesktopPreviewServiceFactoryBase.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/QVConferenceHost.h"
#include "core/Map.h"
#include "core/NumBaseException.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "core/QVPropertySheet.h"
#include "core/QVScheduler.h"
#include "core/SchedulerContext.h"
#include "domain/BelongingsRecord.h"
#include "domain/ChannelType.h"
#include "domain/ProxyStreamHub.h"
#include "player/VRStreamHub.h"
#include "player/VRVideoPumper.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "domain/QVStreamHub.h"
#include "player/QVFeatureBulletinBoardConfiguration.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPBCGUIDelegate.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerFeature.h"
#include "services/CommandService.h"
#include "services/DataService.h"
#include "services/QVDataExchangeManager.h"
#include "services/QVMessageExchangeManager.h"
#include "services/QVSError.h"
#include "wire/WireFields.h"

namespace {

// QVStreamMode.
constexpr int32_t kStreamModePresentation = 1;
// The frame rate written when the feature configuration holds none.
constexpr int32_t kDefaultFrameRate = 35;

constexpr char kPropertyIsAdminExist[] = "IsAdminExist";
constexpr char kPropertyIsConferenceControlDisable[] = "IsConferenceControlDisable";
// The peer command whose reply is left as the service made it.
constexpr char kPeerStopFeature[] = "StopFeature";
constexpr char kPeerSetAttributes[] = "SetAttributes";
// The property-sheet keys of messages 13 and 14.
constexpr char kBlankDesktopKey[] = "QV_DESKTOP_CONFIG_BlankDesktop";
// "AdminExist" of an authentication response: conference control is disabled.
constexpr uint8_t kAdminExistControlDisabled = 255;
// What a client asks for at authentication: the conference information feature.
constexpr uint32_t kConferenceRequestFeature = kQVFeature_ConferenceInfo;

// The peer commands whose returns a transaction waits for.
bool IsCapturedReturnName(const std::string& name) {
  // "StopFeature" is registered among PeerCommandNames but is not listed here, so
  // CaptureCommandReturn ignores its reply and no remote call is woken by it.
  static const char* const kNames[] = {
      "SetAttributes",      "StartFeature",       "HostStartFeature",
      "HostSuspendFeature", "HostResumeFeature",  "SetStreamModeBegin",
      "SetStreamModeDone",  "OpenExchange",       "OpenMsgDataExchange",
  };
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// Reads command arguments without throwing: an optional argument that is absent
// or nil keeps its default; a required one that is absent, or any of the wrong
// kind, fails the reading (the first such key is kept for the log line).
class ConferenceArgReader {
 public:
  // Holds a reference, not a copy: the map must outlive the reader, which is why it is made on the
  // stack inside the function that was given the map.
  explicit ConferenceArgReader(const Map& args) : m_Args(args) {}

  // A nil value counts as absent, so a caller may pass an explicit nil for an optional argument
  // and still get its default.
  bool Has(const char* key) const {
    auto it = m_Args.find(key);
    return it != m_Args.end() && it->second.GetType() != OT_NIL;
  }
  // The conversion runs while the arguments of Read are evaluated, so by the time Read is entered
  // the value has been taken or not, and Read just judges that outcome.
  void Int32(const char* key, int32_t* out, bool required = false) {
    Read(key, required, QVPlaybackController::GetInt32Arg(m_Args, key, out));
  }
  void UInt32(const char* key, uint32_t* out, bool required = false) {
    Read(key, required, QVPlaybackController::GetUInt32Arg(m_Args, key, out));
  }
  void Bool(const char* key, bool* out, bool required = false) {
    Read(key, required, QVPlaybackController::GetBoolArg(m_Args, key, out));
  }
  void String(const char* key, std::string* out, bool required = false) {
    Read(key, required, QVPlaybackController::GetStringArg(m_Args, key, out));
  }
  bool ok() const { return m_FailedKey.empty(); }
  const std::string& failedKey() const { return m_FailedKey; }

 private:
  void Read(const char* key, bool required, bool read) {
    // An optional "Width" that is missing gives read false and Has false, and passes. The same key
    // holding a value of the wrong kind gives read false but Has true, and fails the whole command
    // instead of silently using the default.
    if (read || (!required && !Has(key))) return;
    if (m_FailedKey.empty()) m_FailedKey = key;
  }

  const Map& m_Args;
  // Empty means success as well as "no key yet", so the keys handed to the reader must not be
  // empty strings.
  std::string m_FailedKey;
};

// The facility name of a "FeatureID"; empty for an id outside the table.
std::string ConferenceFeatureNameOf(uint32_t id) {
  switch (id) {
    case kQVFeature_Desktop:
      return kQVFeatureName_Desktop;
    case kQVFeature_Cam:
      return kQVFeatureName_Cam;
    case kQVFeature_PushDesktop:
      return kQVFeatureName_PushDesktop;
    case kQVFeature_PushCam:
      return kQVFeatureName_PushCam;
    case kQVFeature_ImageCast:
      return kQVFeatureName_ImageCast;
    default:
      return std::string();
  }
}

// The feature a GUI command names: "FeatureName", or else "FeatureID" through the
// table (only "FeatureID" with |byIdOnly|). Empty when neither gives one.
std::string ConferenceFeatureOf(ConferenceArgReader& reader, bool byIdOnly) {
  std::string name;
  // A name that is present decides, even when it is empty or of the wrong kind: the id is not
  // tried as a second choice, and the empty result makes Command refuse.
  if (!byIdOnly && reader.Has(kArgFeatureName)) {
    reader.String(kArgFeatureName, &name, true);
    return name;
  }
  // Read as required, so a command with neither key fails the reader here and takes the early
  // return, without the "names no feature" line meant for unknown ids.
  uint32_t id = 0;
  reader.UInt32(kArgFeatureID, &id, true);
  if (!reader.ok()) return std::string();
  name = ConferenceFeatureNameOf(id);
  if (name.empty()) LOG(LS_ERROR) << "Command: FeatureID " << id << " names no feature";
  return name;
}

// A wait in milliseconds from the scheduler's answer: negative means none pending.
int WaitFromSchedule(int next) { return next < 0 ? talk_base::kForever : next; }

template <class Record>
Record* PayloadOf(talk_base::Message* msg) {
  // Gives null for a message without data and for data of another type, so a case of OnMessage
  // that gets an unexpected payload does nothing instead of reading it wrongly.
  return dynamic_cast<Record*>(msg->pdata);
}

// Joins |service| to exchange |id| of |manager| and records it in |ids|. A join
// that failed is left at once (unless the exchange was joined before): one that
// the worker began after the caller gave up must not keep the observer.
template <class Manager, class Service>
void JoinExchangeOf(Manager* manager, Service* service, uint32_t id, const std::string& joint,
                    QVExchangeObserver* observer, std::vector<uint32_t>* ids) {
  // The service comes from a binding that may be empty by the time the posted join runs. Nothing
  // is recorded then, so no leave is attempted later for this join.
  if (manager == nullptr || service == nullptr) {
    LOG(LS_ERROR) << "JoinExchange: no exchange manager or service for exchange " << id;
    return;
  }
  if (manager->JoinExchange(id, service, joint, observer)) {
    // Repeated joins are recorded once each. After two joins of exchange 5 the list is [5, 5], and
    // one leave makes it [5], which the end procedure still finds and leaves.
    ids->push_back(id);
    return;
  }
  LOG(LS_ERROR) << "JoinExchange: joining exchange " << id << " failed";
  // An exchange joined before stays joined.
  if (std::find(ids->begin(), ids->end(), id) == ids->end()) {
    manager->LeaveExchange(id, service, joint, observer);
  }
}

// Leaves exchange |id| when |ids| lists it, and forgets its first occurrence.
template <class Manager, class Service>
void LeaveExchangeOf(Manager* manager, Service* service, uint32_t id, const std::string& joint,
                     QVExchangeObserver* observer, std::vector<uint32_t>* ids) {
  auto it = std::find(ids->begin(), ids->end(), id);
  if (it == ids->end()) return;
  // Forgotten before the manager is called, and also when there is no manager, so one recorded
  // join leads to at most one leave.
  ids->erase(it);
  if (manager != nullptr) manager->LeaveExchange(id, service, joint, observer);
}

}  // namespace

const std::vector<std::string>& PBCConferenceService::PeerCommandNames() {
  // Registration in SetServiceProvider and removal in WithdrawPeerCommands both walk this list, so
  // the two cannot drift apart. A name added here also needs something in OnCommand that takes it,
  // or the peer is refused.
  static const std::vector<std::string> names = {
      "SetAttributes",      "StartFeature",        "HostStartFeature",   "StopFeature",
      "HostSuspendFeature", "HostResumeFeature",   "SetStreamModeBegin", "SetStreamModeDone",
      "OpenExchange",       "OpenMsgDataExchange",
  };
  return names;
}

// The feature channels are given functions instead of values: the outer hub is bound after
// construction and may be replaced, and the thread's quitting flag changes later, so both have to
// be read at the moment of use.
PBCConferenceService::PBCConferenceService(const ConferenceTimings& timings)
    // A rebuilt pipeline's relay takes its controller from the thread's slot.
    : ThreadedPlaybackController(kPBCConferenceServiceName, this,
                                 &PBCConferenceServiceFactory::GetCurrentController,
                                 [](PBCConferenceService* controller) {
                                   PBCConferenceServiceFactory::SetCurrentController(controller);
                                 }),
      m_Timings(timings),
      m_MsgExchangeHandler(std::make_unique<MessageExchangeEventHandler>(this)),
      m_DataExchangeHandler(std::make_unique<DataExchangeEventHandler>(this)),
      m_FeatureChannels([this] { return m_OuterStreamHub.load(); }, SignalCollectChannelFlags,
                        SignalPeerChannelFlags, timings,
                        // A start waiting for channels gives up when the controller ends.
                        [this] { return m_Thread.IsQuitting(); }) {}

PBCConferenceService::~PBCConferenceService() {
  // The end procedure, when the thread ran, has run once this returns.
  Stop();
  // No operation reaches the controller or its features from now on.
  m_GuiLink->Clear();
  CloseQueue();
  // A "SetAttributes" of a controller that never ran waits no longer.
  SettleJoin(false);
  // A controller that never ran still holds its services.
  if (CommandService* service = m_CommandService.Exchange(nullptr)) WithdrawPeerCommands(service);
  if (DataService* data = m_DataService.Exchange(nullptr)) data->SetThread(nullptr);
  // Comes after both services have been let go, because until then they could still cause messages
  // to be queued. The payloads are answered while this object still exists.
  DrainQueue();
  m_InitSlots.Restore(this);

  for (std::unique_ptr<QVPlayerFeature>& feature : m_Features.TakeAll()) {
    WithdrawFeature(feature.get());
  }
  m_BaseFeature.store(nullptr);
  EndPeerSilenceWatch();
  // The features go before the hub they may hold.
  ReleaseFeatures();
  delete m_InnerStreamHub.exchange(nullptr);
  // A VRStreamHub is built over this pumper, so the hub above is deleted first and the pumper
  // after it, in the same order as in SetStreamHub.
  if (VRVideoPumper* pumper = m_VideoPumper.exchange(nullptr)) {
    pumper->Stop();
    delete pumper;
  }
  m_PreviewService.reset();
  m_InitSlots.Reset();
}

// ---- Set-up (calling thread) ----

bool PBCConferenceService::Init(talk_base::Thread* thread, QVPlayerFeature* feature, uint32_t kind,
                                QVPlayerBulletinBoard* playerBoard, bool hostMode) {
  m_BaseFeature.store(feature);
  if (!QVPlaybackController::Init(thread, feature, kind, playerBoard, hostMode)) return false;
  // Sets the mode that SetStreamHub reads to choose the inner hub, so a hub bound right after Init
  // becomes a ProxyStreamHub without a pumper.
  m_StreamMode = kStreamModePresentation;
  ConfigVideoStream();
  AdoptOwnThread();
  return true;
}

void PBCConferenceService::ConfigVideoStream() {
  QVPropertySheet* sheet =
      m_pBulletinBoard != nullptr ? m_pBulletinBoard->m_PropertySheet : nullptr;
  if (sheet == nullptr) return;
  int32_t fps = QVFeatureBulletinBoardConfiguration::Instance()->GetVideoFPS();
  // The configuration answers with a marker when no rate is set. The marker itself must not reach
  // the property sheet: it becomes 35, while a configured rate such as 20 is written unchanged.
  if (fps == QVFeatureBulletinBoardConfiguration::kNoFrameRate) fps = kDefaultFrameRate;
  sheet->SetProperty("QV_VSP_VSMainTransmitter_Name", QVObj("Default"));
  sheet->SetProperty(QV_Feature_Video_FPS, QVObj(fps));
  sheet->SetProperty("QV_VS_AudioReader_Option_SilencePacket", QVObj(true));
  sheet->SetProperty("QV_VS_Config_Stream_Mode", QVObj(int32_t{0}));
  sheet->SetProperty("QV_VS_PaceControl_Mode", QVObj(int32_t{0}));
}

bool PBCConferenceService::SetupFeature(QVPlayerFeature*) { return false; }

QVPlayerFeature* PBCConferenceService::GetFeature() { return m_BaseFeature.load(); }

// Makes the new inner hub, publishes it, hands it to the base feature and the running features,
// and deletes the old hub last, so that those features are not left with a dead pointer. The
// returned hub stays owned by this controller; the caller must not delete it.
QVStreamHub* PBCConferenceService::SetStreamHub(QVStreamHub* outer) {
  // A pipeline may still read the old pumper: it ends its reads before it goes.
  VRVideoPumper* oldPumper = m_VideoPumper.load();
  if (oldPumper != nullptr) oldPumper->Stop();
  QVStreamHub* inner = nullptr;
  VRVideoPumper* pumper = nullptr;
  // Presentation mode wraps the outer hub in a proxy and leaves the pumper null, which is why Run
  // and EndProcedure test it. In another mode the hub reads through a pumper of its own,
  // initialised before the hub is built on it.
  if (m_StreamMode.load() == kStreamModePresentation) {
    inner = new ProxyStreamHub(outer, this);
  } else {
    pumper = new VRVideoPumper();
    pumper->Init();
    inner = new VRStreamHub(pumper, outer, this);
  }
  // Must precede the store below: ending the old watch finds the old hub, and its signal lock,
  // through m_OuterStreamHub. With the store first, the new hub would be locked while slots of the
  // old one are disconnected. Binding the same hub again keeps its watch.
  if (outer != nullptr && m_OuterStreamHub.load() != outer) WatchPeerSilence(outer);
  m_OuterStreamHub.store(outer);
  m_VideoPumper.store(pumper);
  QVStreamHub* old = m_InnerStreamHub.exchange(inner);
  if (old != nullptr) {
    // Whoever holds the old hub gets the new one before it goes.
    if (QVPlayerFeature* base = m_BaseFeature.load()) base->SetStreamHub(inner);
    for (QVPlayerFeature* feature : m_Features.Running()) feature->SetStreamHub(inner);
    delete old;
  }
  // Stopped at the top but kept until here, since the old hub was built over it. It is null when
  // the old mode was presentation, and deleting null does nothing.
  delete oldPumper;
  return inner;
}

VRTransmitAdapterSettings PBCConferenceService::GetTransmitAdapterSettings() {
  VRTransmitAdapterSettings settings;
  settings.OutputFileName =
      PBCConferenceServiceConfiguration::GetInstance()->GetString(kVSTransmitterVRAdapterOutputFileName);
  return settings;
}

void PBCConferenceService::WatchPeerSilence(QVStreamHub* outer) {
  EndPeerSilenceWatch();
  const auto connect = [this, outer] {
    // The slots just set flags that EndProcedure reports to the delegate. Silence follows the
    // latest signal, so true followed by false leaves no silence, while the peer's end is not
    // taken back once it is set.
    m_SilenceWatch = outer->SignalOverAliveResponeDelayThreshold.connect(
        [this](bool over) { m_PeerSilent.store(over); });
    m_PeerEndWatch = outer->SignalPeerEndedSession.connect([this] { m_PeerEnded.store(true); });
  };
  // The signals can be emitted from another thread, so the slot lists are changed under the hub's
  // own lock when it offers one. The same pairing of lock and plain path is used for
  // disconnecting.
  if (std::recursive_mutex* lock = outer->GetSignalLock()) {
    std::lock_guard<std::recursive_mutex> hold(*lock);
    connect();
  } else {
    connect();
  }
}

void PBCConferenceService::EndPeerSilenceWatch() {
  QVStreamHub* outer = m_OuterStreamHub.load();
  // With neither connection alive there is nothing to undo, so the destructor may call this again
  // after EndProcedure has already done it.
  if (outer == nullptr || (!m_SilenceWatch.connected() && !m_PeerEndWatch.connected())) return;
  if (std::recursive_mutex* lock = outer->GetSignalLock()) {
    std::lock_guard<std::recursive_mutex> hold(*lock);
    m_SilenceWatch.disconnect();
    m_PeerEndWatch.disconnect();
  } else {
    m_SilenceWatch.disconnect();
    m_PeerEndWatch.disconnect();
  }
}

QVStreamHub* PBCConferenceService::GetInnerStreamHub() { return m_InnerStreamHub.load(); }

QVStreamHub* PBCConferenceService::GetOuterStreamHub() { return m_OuterStreamHub.load(); }

// Rebinds a service in a fixed order: swap the pointer, wait until earlier uses have ended, detach
// from the old service, then attach to the new one. After it returns the owner may delete the old
// service. A null service unbinds, and an unknown name changes nothing but still gives true.
bool PBCConferenceService::SetServiceProvider(const std::string& name, void* service) {
  if (name == kPlayerService_CommandService) {
    auto* commands = static_cast<CommandService*>(service);
    CommandService* old = m_CommandService.Exchange(commands);
    // Binding the same service again keeps its handlers and observer instead of removing and
    // adding them, which would leave a gap in which peer commands find no handler.
    if (old == commands && commands != nullptr) return true;
    // A remote call waiting on the old service wakes and lets go of it. Waited for
    // also when nothing was bound any more: the end procedure may have taken the
    // service and still use it.
    if (old != nullptr) PostMessage(kCSMsg_CommandReturned, nullptr);
    // A RemoteCall holds its use of the binding until its executor is released, and the message
    // posted above is what makes it notice the swap early. Waiting before that post could last for
    // the call's whole timeout.
    m_CommandService.WaitEarlierUses();
    if (old != nullptr) WithdrawPeerCommands(old);
    if (commands != nullptr) {
      for (const std::string& command : PeerCommandNames()) {
        commands->AddCommandHandler(command, this, true);
      }
      commands->AddErrorObserver(this);
    }
  } else if (name == kPlayerService_DataService) {
    auto* data = static_cast<DataService*>(service);
    DataService* old = m_DataService.Exchange(data);
    if (old == data && data != nullptr) return true;
    m_DataService.WaitEarlierUses();
    if (old != nullptr) old->SetThread(nullptr);
    // The service receives a pointer to the thread member itself, so SetThread(nullptr) has to
    // reach it before this controller goes. The swap above, the end procedure and the destructor
    // each do that for the service they take out.
    if (data != nullptr) data->SetThread(&m_Thread);
  }
  return true;
}

// The pointer handed out is not covered by a use of the binding, so it does not hold off an
// unbinding: the caller must know that the service stays bound while using it. Nothing bound gives
// null and false.
bool PBCConferenceService::GetServiceProvider(const std::string& name, void** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (name == kPlayerService_CommandService) {
    *out = m_CommandService.Peek();
  } else if (name == kPlayerService_DataService) {
    *out = m_DataService.Peek();
  } else {
    return false;
  }
  return *out != nullptr;
}

// Handlers are removed before the wait. Once they are gone no new command can be handed over, so
// the wait has just the one already running to cover; in the opposite order another could start
// between the two steps.
void PBCConferenceService::WithdrawPeerCommands(CommandService* service) {
  for (const std::string& command : PeerCommandNames()) {
    service->RemoveCommandHandler(command, this, true);
  }
  service->RemoveErrorObserver(this);
  // A command already handed to this controller finishes before it may go.
  service->WaitHandlerIdle(this);
  // The preview service registers its own two commands on the same command service, so they have
  // to leave with it. The pointer is null until ConfigDesktopPreviewService has made a service,
  // and again once EndProcedure has stopped it.
  if (QVCommandHandler* preview = m_PreviewCommands.load()) {
    service->RemoveCommandHandler(kQVDTSCmdGetPreview, preview, true);
    service->RemoveCommandHandler(kQVDTSCmdGetPreview2, preview, true);
    service->WaitHandlerIdle(preview);
  }
}

// Answers the peer's authentication and keeps two values for later: the joiner id, which
// RegisterJoiner enters at the conference host, and the default feature, which goes into the same
// record. A refusal is told twice, to the peer in the response and to the caller through
// |accepted|, which may be null.
void PBCConferenceService::OnAuthRequest(AuthRequestType& request, AuthResponseType& response,
                                         bool* accepted) {
  bool accept = true;
  response.Accept = kAuthAcceptAccepted;
  response.DeviceID =
      m_pBulletinBoard != nullptr ? static_cast<uint16_t>(m_pBulletinBoard->m_DeviceType) : 0;
  response.Requirements = request.Requirements;
  response.ReservedA = 1;
  response.ReservedB = 0;

  // Read as the client wrote it: the bytes before the terminator, never past the
  // field.
  m_JoinerID = std::string(WireFields::FieldText(request.PeerName));
  // The conference host keys its joiners by this id: an empty one could be neither
  // told apart from another nameless joiner nor addressed by the administrator.
  if (m_JoinerID.empty()) {
    LOG(LS_ERROR) << "OnAuthRequest: the peer gave no PeerName; refused";
    accept = false;
    response.Accept = kAuthAcceptNotAccepted;
  }
  // A flag of 0 means that the client chose nothing and becomes 1; any other value, say 4, is kept
  // as it came.
  m_DefaultFeature = request.FeatureFlag != 0 ? static_cast<int32_t>(request.FeatureFlag) : 1;
  LOG(LS_INFO) << "m_DefaultFeature from client is " << m_DefaultFeature;
  if (m_bHostMode) {
    // Outside host mode the field keeps what the caller put there. OnAuthDone reads a nonzero
    // value as an existing administrator, with the exception of 255, which means that conference
    // control is disabled.
    response.AdminExist = QVConferenceHost::GetInstance()->IsAdminExist() ? 1 : 0;
  }
  if (accepted != nullptr) *accepted = accept;
}

// The asking side of OnAuthRequest: fills the request from the target's record and takes over the
// joiner id as it stands in the wire field, so that both ends use the same id even when the name
// had to be cut.
void PBCConferenceService::PrepareAuthRequest(const BelongingsRecord& target,
                                              AuthRequestType& request) {
  request.Requirements = 0;
  request.Options = 0;
  request.RequestFeature = kConferenceRequestFeature;
  request.DeviceID =
      m_pBulletinBoard != nullptr ? static_cast<uint16_t>(m_pBulletinBoard->m_DeviceType) : 0;
  std::string peerName = target.m_OwnerID;
  // The owner's id comes first and this device's host name is the substitute. If both are empty
  // the field stays empty, and a peer running OnAuthRequest refuses the connection.
  if (peerName.empty() && m_pBulletinBoard != nullptr) peerName = m_pBulletinBoard->m_HostName;
  if (WireFields::StoreText(peerName, request.PeerName, /*utf8=*/true)) {
    LOG(LS_WARNING) << "PrepareAuthRequest: the joiner id is cut to the PeerName field";
  }
  // The joiner id is what the peer reads back from the field.
  m_JoinerID = std::string(WireFields::FieldText(request.PeerName));
  request.Default = 0;
  WireFields::StoreText(GetName(), request.PBCName, /*utf8=*/true);
  request.FeatureFlag = target.m_DefaultFeature;
}

void PBCConferenceService::OnAuthDone(const BelongingsRecord&, const AuthResponseType& response) {
  if (m_pBulletinBoard != nullptr) m_pBulletinBoard->m_PeerDeviceType = response.DeviceID;
  // The value 255 sets the disabled flag and leaves the administrator flag as it was. Of the other
  // values, 0 clears the administrator flag and the rest set it. Both are atomic because
  // GetProperty reads them for other callers.
  if (response.AdminExist == kAdminExistControlDisabled) {
    m_IsConferenceControlDisable.store(true);
  } else {
    m_IsAdminExist.store(response.AdminExist != 0);
  }
}

// ---- Calls from the user interface and the services ----

bool PBCConferenceService::Command(const std::string& name, Map& args, QVCommandHandler* handler) {
  // Checks and packs the arguments on the caller's thread and leaves the work to OnMessage. True
  // therefore means that the command was queued, not that it succeeded; for commands with a return
  // payload the result reaches |handler| later.
  ConferenceArgReader reader(args);
  const auto refused = [&] {
    LOG(LS_ERROR) << "Command: " << name << " - argument " << reader.failedKey()
                  << " missing or of the wrong kind";
    return false;
  };
  std::unique_ptr<CSReturnPayload> payload;
  uint32_t id = 0;
  if (name == kCmdSetAttributes) {
    auto request = std::make_unique<CSAttributesRequest>(name, handler);
    reader.Int32(kArgRoleType, &request->roleType);
    reader.String(kArgUserName, &request->userName);
    reader.String(kArgPassword, &request->password);
    payload = std::move(request);
    id = kCSMsg_SetAttributes;
  } else if (name == kCmdStartFeature) {
    auto request = std::make_unique<CSStartRequest>(name, handler);
    request->featureName = ConferenceFeatureOf(reader, false);
    if (request->featureName.empty()) return false;
    reader.UInt32("DisplayMode", &request->displayMode);
    reader.UInt32("DisplayID", &request->displayId);
    reader.Bool("UseHostResolution", &request->useHostResolution);
    reader.UInt32("Left", &request->left);
    reader.UInt32("Top", &request->top);
    reader.UInt32("Width", &request->width);
    reader.UInt32("Height", &request->height);
    reader.Int32("RTD1185_ResIndex", &request->resolutionIndex);
    payload = std::move(request);
    // One user interface command has two procedures: a host-mode controller runs
    // execHostStartFeature and the other side execStartFeature, both with the same request record.
    id = m_bHostMode ? kCSMsg_HostStartFeature : kCSMsg_StartFeature;
  } else if (name == kCmdStopFeature || name == kCmdSuspendFeature || name == kCmdResumeFeature) {
    const std::string feature = ConferenceFeatureOf(reader, false);
    if (feature.empty()) return false;
    payload = std::make_unique<CSNamedRequest>(name, handler, feature);
    id = name == kCmdStopFeature      ? kCSMsg_StopFeature
         : name == kCmdSuspendFeature ? kCSMsg_HostSuspendFeature
                                      : kCSMsg_HostResumeFeature;
  } else if (name == kCmdSetStreamMode) {
    const std::string feature = ConferenceFeatureOf(reader, true);
    if (feature.empty()) return false;
    payload = std::make_unique<CSStreamModeRequest>(name, handler, args, feature);
    id = kCSMsg_SetStreamMode;
  } else if (name == kCmdOpenExchange || name == kCmdOpenMsgDataExchange) {
    payload = std::make_unique<CSCommandRequest>(name, handler, args);
    id = name == kCmdOpenExchange ? kCSMsg_OpenExchange : kCSMsg_OpenMsgDataExchange;
  } else if (name == kCmdEnableBlankDesktop) {
    bool enable = false;
    reader.Bool("Enable", &enable, true);
    if (!reader.ok()) return refused();
    // This payload and the one of the frame rate and bitrate commands carry no handler, so the
    // return value of Command is the only answer their caller gets.
    return PostMessage(kCSMsg_EnableBlankDesktop, new CSFlag(enable));
  } else if (name == kCmdSetFPS || name == kCmdSetBitrate) {
    int32_t value = 0;
    // The command's own name is also the key of its single argument, so one branch can serve both
    // commands without a table.
    reader.Int32(name.c_str(), &value, true);
    if (!reader.ok()) return refused();
    return PostMessage(name == kCmdSetFPS ? kCSMsg_SetFPS : kCSMsg_SetBitrate,
                       new CSNumber(value));
  } else {
    LOG(LS_WARNING) << "Command: " << name << " is not a command of this controller";
    return false;
  }
  // One check covers the branches above that build a return payload, since the reader remembers
  // its first failure. The payload is disarmed before it is destroyed, so that the false return
  // remains the caller's only answer.
  if (!reader.ok()) {
    payload->Disarm();
    return refused();
  }
  return PostCommand(id, payload.release());
}

bool PBCConferenceService::IssueCommand2Peer(const std::string& name, Map& args,
                                             QVCommandHandler* handler, int exchangeId) {
  // The use lives until the command has been issued, so SetServiceProvider cannot finish letting
  // go of the service in the middle of the call. IssueJob2Peer works the same way.
  ServiceBinding<CommandService>::Use service(m_CommandService);
  if (!service) return false;
  return service->IssueCommand(name, &args, handler, static_cast<unsigned>(exchangeId), nullptr);
}

QVJob* PBCConferenceService::IssueJob2Peer(const std::string& name, Map& args,
                                           QVJobEventHandler* handler) {
  ServiceBinding<CommandService>::Use service(m_CommandService);
  return service ? service->IssueJob(name, &args, handler) : nullptr;
}

bool PBCConferenceService::GetProperty(const std::string& name, QVObj& out) {
  if (name == kPropertyIsAdminExist) {
    out = QVObj(m_IsAdminExist.load());
    return true;
  }
  if (name == kPropertyIsConferenceControlDisable) {
    out = QVObj(m_IsConferenceControlDisable.load());
    return true;
  }
  return false;
}

void PBCConferenceService::OnFeatureEvent(void* feature, int state) {
  QVPlayerFeature* base = m_BaseFeature.load();
  if (!IsSender(feature, base)) return;
  // The base feature carries the session, so its exit ends the controller. The exit of another
  // running feature arrives in OnRunningFeatureEvent, which passes it on without quitting.
  if (state == kQVFeatureState_Exit) {
    LOG(LS_INFO) << "The conference feature exited; PBC quits";
    Quit();
  }
  // The base feature is held apart from the registry and has no serial there, hence kNone. Events
  // of registered features carry the serial given at their reservation.
  m_Stops.OnFeatureStatus(feature, state, base->GetName(), CSFeatureRegistry::kNone);
}

void PBCConferenceService::OnRunningFeatureEvent(void* feature, int state, const std::string& name,
                                                 CSFeatureRegistry::Serial serial) {
  m_Stops.OnFeatureStatus(feature, state, name, serial);
}

CSFeatureRegistry::Serial PBCConferenceService::InstallFeatureForTesting(
    const std::string& name, std::unique_ptr<QVPlayerFeature> feature, bool displayed) {
  const CSFeatureRegistry::Serial serial = m_Features.Reserve(name);
  if (serial == CSFeatureRegistry::kNone || feature == nullptr) return CSFeatureRegistry::kNone;
  if (displayed) m_Features.MarkDisplayed(serial);
  // Published and connected before it is installed, so that a status sent as soon as the registry
  // holds the feature already has a receiver. A failed installation takes back the publication and
  // then the reservation.
  PublishFeature(feature.get());
  m_Stops.ConnectFeatureStatus(feature.get(), name, serial);
  QVPlayerFeature* raw = feature.get();
  if (!m_Features.Install(serial, feature)) {
    WithdrawFeature(raw);
    m_Features.Remove(serial);
    return CSFeatureRegistry::kNone;
  }
  return serial;
}

// Takes the peer's commands directly on the delivering thread, because |returns| has to be filled
// before this returns. Handlers that need the controller's thread must go there themselves, as
// with PostSynchronous. A name that nothing takes is answered with the refused code.
void PBCConferenceService::OnCommand(const std::string& name, Map* arguments, Map* returns) {
  if (name == kPeerStopFeature) return;
  // Null maps are replaced by local ones, so the handlers can read and write without null checks.
  // An answer written to the local map is lost when this returns, as the caller asked for none.
  Map scratch;
  if (returns == nullptr) returns = &scratch;
  const Map noArguments;
  const Map& args = arguments != nullptr ? *arguments : noArguments;
  if (name == CSFeatureStops::kHostSuspendFeature) return m_Stops.OnHostSuspend(args, returns);
  if (name == CSFeatureStops::kHostResumeFeature) return m_Stops.OnHostResume(args, returns);
  if (name == "StartFeature") return m_Starts.OnStartFeature(args, returns);
  if (name == "HostStartFeature") return m_Starts.OnHostStartFeature(args, returns);
  if (name == CSStreamMode::kBegin) return m_StreamModes.OnBegin(args, returns);
  if (name == CSStreamMode::kDone) return m_StreamModes.OnDone(args, returns);
  if (m_Exchanges.OnPeerCommand(name, args, returns)) return;
  try {
    if (name == kPeerSetAttributes) {
      OnSetAttributes(args, returns);
      return;
    }
  } catch (const NumBaseException&) {
    // A peer value of a kind the intake did not expect: refused, never dropped.
    LOG(LS_ERROR) << "OnCommand: " << name << " - an argument of the wrong kind; refused";
    // The handler may have written some values before the exception; they are removed so that the
    // peer sees a plain refusal and not a mix of both.
    returns->clear();
    (*returns)[kQVSErrorCodeKey] = QVObj(CSPayload::kRefusedCode);
    return;
  }
  LOG(LS_WARNING) << "OnCommand: " << name << " is not a command of this controller; refused";
  (*returns)[kQVSErrorCodeKey] = QVObj(CSPayload::kRefusedCode);
}

// Checks before it changes: first the kinds of the arguments, then the role, then in host mode the
// consent of the conference host. This controller's own role and name are written last, so a
// refused request leaves both as they were.
void PBCConferenceService::OnSetAttributes(const Map& args, Map* returns) {
  ConferenceArgReader reader(args);
  // Presence is kept apart from the values, because an absent role reads as 0 and an absent name
  // as an empty string. Just the attributes that were given are checked, passed to the host and
  // stored.
  const bool hasRole = reader.Has(kArgRoleType);
  const bool hasName = reader.Has(kArgUserName);
  int32_t role = 0;
  std::string userName;
  std::string password;
  reader.Int32(kArgRoleType, &role);
  reader.String(kArgUserName, &userName);
  reader.String(kArgPassword, &password);
  if (!reader.ok()) {
    LOG(LS_ERROR) << "SetAttributes: argument " << reader.failedKey()
                  << " of the wrong kind; refused";
    (*returns)[kQVSErrorCodeKey] = QVObj(CSPayload::kRefusedCode);
    return;
  }
  if (hasRole && role != CSInfo::kRoleNormal && role != CSInfo::kRoleAdministrator) {
    LOG(LS_ERROR) << "SetAttributes: role " << role << " refused";
    (*returns)[kQVSErrorCodeKey] = QVObj(CSPayload::kRefusedCode);
    return;
  }
  // The password is never logged.
  LOG(LS_INFO) << "SetAttributes; RoleType:" << (hasRole ? std::to_string(role) : "-")
               << "; UserName:" << (hasName ? userName : "-");

  bool firstAuth = false;
  if (m_bHostMode) {
    // The peer may speak as soon as its channels are up, before the controller's
    // thread has registered it: its attributes wait for the registration.
    const bool joined = WaitJoined(m_Timings.remote_call_ms);
    QVConferenceHost* host = QVConferenceHost::GetInstance();
    CSInfo info;
    info.JoinerID = m_JoinerID;
    info.RoleType = role;
    info.UserName = userName;
    // The mask tells the host which fields count. A request that gives just "UserName" carries
    // role 0 in the record, and without the mask that 0 would be indistinguishable from a real
    // role.
    if (hasRole) info.FieldMask |= CSInfo::kFieldRoleType;
    if (hasName) info.FieldMask |= CSInfo::kFieldUserName;
    // A step up to administrator needs the password claim. A peer that already holds the role and
    // sends it again takes the plain update below, so it is not asked to claim twice.
    if (hasRole && role == CSInfo::kRoleAdministrator && role != GetRoleType()) {
      // Not registered: another controller's entry of the same id (one being
      // kicked) must not take the claim; refused as the host refuses an unknown id.
      const int32_t code = joined ? host->ClaimAdministrator(info, password)
                                  : QVConferenceHost::kClaimWrongPassword;
      if (code != 0) {
        LOG(LS_ERROR) << "SetAttributes: the administrator role is refused (" << code << ")";
        (*returns)[kQVSErrorCodeKey] = QVObj(code);
        return;
      }
    } else if (info.FieldMask != 0 && joined) {
      host->UpdateJoiner(info);
    }
    firstAuth = host->IsFirstAuth();
  }
  {
    // Written here on the delivery thread while execSetAttributes and the getters read from
    // others. Both values change under one lock, so a reader that takes both together cannot get
    // the new role with the old name.
    std::lock_guard<std::mutex> lock(m_AttributeLock);
    if (hasRole) m_RoleType = role;
    if (hasName) m_UserName = userName;
  }
  (*returns)[kQVSErrorCodeKey] = QVObj(int32_t{0});
  (*returns)[kArgFirstAuth] = QVObj(firstAuth);
}

int32_t PBCConferenceService::GetRoleType() const {
  std::lock_guard<std::mutex> lock(m_AttributeLock);
  return m_RoleType;
}

std::string PBCConferenceService::GetUserName() const {
  std::lock_guard<std::mutex> lock(m_AttributeLock);
  return m_UserName;
}

void PBCConferenceService::CaptureCommandReturn(CSCommandReturnHandler* call,
                                                const std::string& name, Map* returns) {
  if (call == nullptr || !IsCapturedReturnName(name)) return;
  const Map noValues;
  const Map& values = returns != nullptr ? *returns : noValues;
  int32_t code = kRemoteCallFailed;
  // A reply without a numeric "ErrorCode" is still stored, marked invalid, so that the waiting
  // call ends now instead of running into its timeout. RemoteCall then returns its caller's
  // failure code.
  const bool valid = QVPlaybackController::GetInt32Arg(values, kQVSErrorCodeKey, &code);
  if (!valid) {
    LOG(LS_ERROR) << "CaptureCommandReturn: the return of " << name
                  << " has no numeric ErrorCode; counted as missing";
  }
  if (!call->Store(valid, valid ? code : kRemoteCallFailed, values)) {
    LOG(LS_WARNING) << "CaptureCommandReturn: a return of " << name
                    << " after its call ended; dropped";
    return;
  }
  // Posted after the reply is stored. The waiting loop looks at the stored state once per message,
  // so a wake-up sent first could find nothing there and let the thread sleep again.
  PostMessage(kCSMsg_CommandReturned, nullptr);
}

// An error with a name concerns one command and is left to that command's own handling. An empty
// name is taken as the failure of the whole service, without which the session cannot go on.
void PBCConferenceService::OnServiceError(const std::string& name, int) {
  if (!name.empty()) return;
  LOG(LS_ERROR) << "Command service error, PBC quit!!!";
  Quit();
}

// ---- Posting ----

bool PBCConferenceService::PostMessage(uint32_t id, CSPayload* payload) {
  // The payload belongs to the queue once posted; a refused one is answered as dropped and deleted
  // here. Either way the caller must not touch it afterwards. Null is allowed, for messages that
  // just wake the thread.
  if (PostUnlessEnding(id, payload)) return true;
  if (payload != nullptr) payload->Drop();
  delete payload;
  return false;
}

// Takes ownership like PostMessage, but a refused payload is disarmed instead of dropped, because
// the false return already tells the caller of Command. |payload| must not be null: its command
// name is read for the log.
bool PBCConferenceService::PostCommand(uint32_t id, CSReturnPayload* payload) {
  if (PostUnlessEnding(id, payload)) return true;
  LOG(LS_WARNING) << "Command: the controller is ending; " << payload->command() << " refused";
  payload->Disarm();
  delete payload;
  return false;
}

// Lets another thread have a step done on the controller's thread and wait up to |waitMs| for it.
// The call object is shared by the waiter and the queued request, so it is still alive for the
// request when the waiter has given up.
bool PBCConferenceService::PostSynchronous(uint32_t id, const std::shared_ptr<CSSyncCall>& call,
                                           int waitMs) {
  // The controller's own thread cannot wait for itself.
  if (call == nullptr || IsOwnThread()) return false;
  PostMessage(id, new CSSynchronousRequest(call));
  return call->Wait(waitMs, nullptr);
}

// True means that |controller| is a conference controller and was asked, not that the exchange was
// joined: the join runs later on its thread, and a post refused at the end is not reported. Null
// or another kind of controller gives false.
bool PBCConferenceService::RequestJoinExchange(QVPlaybackController* controller,
                                               uint32_t exchangeId) {
  auto* conference = dynamic_cast<PBCConferenceService*>(controller);
  if (conference == nullptr) return false;
  conference->PostMessage(kCSMsg_JoinExchange, new CSExchangeNumber(exchangeId));
  return true;
}

bool PBCConferenceService::RequestJoinDataExchange(QVPlaybackController* controller,
                                                   uint32_t exchangeId) {
  auto* conference = dynamic_cast<PBCConferenceService*>(controller);
  if (conference == nullptr) return false;
  conference->PostMessage(kCSMsg_JoinDataExchange, new CSExchangeNumber(exchangeId));
  return true;
}

void PBCConferenceService::PostLeaveExchange(uint32_t exchangeId) {
  PostMessage(kCSMsg_LeaveExchange, new CSExchangeNumber(exchangeId));
}

void PBCConferenceService::PostLeaveDataExchange(uint32_t exchangeId) {
  PostMessage(kCSMsg_LeaveDataExchange, new CSExchangeNumber(exchangeId));
}

// An id of 0 stands for no exchange. With (7, 0) just message exchange 7 is left; with (7, 9) two
// independent messages are posted, one for each kind.
bool PBCConferenceService::LeaveExchanges(uint32_t msgExchangeId, uint32_t dataExchangeId) {
  if (msgExchangeId != 0) PostLeaveExchange(msgExchangeId);
  if (dataExchangeId != 0) PostLeaveDataExchange(dataExchangeId);
  return true;
}

// ---- The controller's thread ----

void PBCConferenceService::Run() {
  // |go| turns false at the first failed step and skips the later set-up and the loop, but not
  // EndProcedure: a controller that could not enter its thread or register its joiner still
  // withdraws its handlers, answers its queue and signals its exit.
  bool go = EnterOwnThread();
  if (go) {
    if (VRVideoPumper* pumper = m_VideoPumper.load()) pumper->Start();
  }
  if (go && m_bHostMode) go = RegisterJoiner();
  // Settled whatever the outcome, so a "SetAttributes" blocked in WaitJoined is released now and
  // not at its timeout. Outside host mode this settles as not joined, which disturbs nothing since
  // OnSetAttributes waits in host mode alone.
  SettleJoin(m_bJoined);
  // Comes after the registration, so that a joiner who was turned away is given no preview
  // service, and before the loop, on the thread that the preview service is to work with.
  if (go) ConfigDesktopPreviewService();
  LOG(LS_INFO) << "PBC operation start";
  if (go) {
    while (!m_Thread.IsQuitting()) ProcessMessagesWithScheduler();
  }
  EndProcedure();
}

// Alternates between messages and scheduled work until the thread quits. The scheduler's answer
// bounds the sleep: 40 waits at most 40 ms for a message, while a negative answer means nothing is
// pending and the thread sleeps until a message comes.
bool PBCConferenceService::ProcessMessagesWithScheduler() {
  QV_DCHECK_MSG(IsOwnThread(), "the message loop runs on the controller's thread");
  QVScheduler* scheduler = m_InitSlots.Scheduler();
  int wait = WaitFromSchedule(scheduler->ProcessDue());
  LOG(LS_INFO) << "ProcessMessagesWithScheduler start - m_Scheduler Next Schedule : " << wait;
  for (;;) {
    talk_base::Message msg;
    if (m_Thread.Get(&msg, wait, true)) {
      m_Thread.Dispatch(&msg);
    } else if (m_Thread.IsQuitting()) {
      return true;
    }
    // Also reached when the wait ran out without a message, which is how scheduled work gets its
    // turn. It is asked again after each message because a handler may have added or removed work.
    wait = WaitFromSchedule(scheduler->ProcessDue());
  }
}

// Keeps the controller working while a peer's answer is awaited: messages are dispatched from
// here, so OnMessage is entered again and may start another remote call. Code that calls
// RemoteCall must expect state to have changed when it returns. False covers a timeout, a quitting
// thread and an unbound service alike.
bool PBCConferenceService::ProcessMessagesBeforeRemoteCallReturn(
    int timeoutMs, const CSCommandReturnHandler& call, const CommandService* service) {
  QV_DCHECK_MSG(IsOwnThread(), "a remote call waits on the controller's thread");
  // A negative timeout waits without a deadline; the wait then ends through a return, the thread's
  // end or the unbinding of the service.
  const bool bounded = timeoutMs >= 0;
  const uint32_t deadline = talk_base::TimeAfter(bounded ? timeoutMs : 0);
  QVScheduler* scheduler = m_InitSlots.Scheduler();
  int next = scheduler != nullptr ? scheduler->ProcessDue() : -1;
  LOG(LS_INFO) << "ProcessMessagesBeforeRemoteCallReturn start - m_Scheduler Next Schedule : "
               << next;
  for (;;) {
    // A return that came before the wait, or during a nested one, ends it here.
    if (call.Returned()) return true;
    if (m_Thread.IsQuitting()) return false;
    // Unbinding wakes the thread (message 22) and waits for this call to let go.
    if (service != nullptr && m_CommandService.Peek() != service) return false;
    int wait = WaitFromSchedule(next);
    if (bounded) {
      const int left = talk_base::TimeUntil(deadline);
      if (left <= 0) return false;
      // Sleeps for the shorter of the two limits. With 50 ms left, scheduled work due in 200 ms
      // gives 50 and work due in 20 ms gives 20. kForever is tested by itself because it is a
      // marker and not a length to compare.
      if (wait == talk_base::kForever || wait > left) wait = left;
    }
    talk_base::Message msg;
    if (m_Thread.Get(&msg, wait, true)) {
      m_Thread.Dispatch(&msg);
    } else if (m_Thread.IsQuitting()) {
      return false;
    }
    next = scheduler != nullptr ? scheduler->ProcessDue() : -1;
  }
}

// Returns 0 on success, the peer's own nonzero code when it refused, and |failureCode| when there
// was no service, no sending, no answer or no numeric code in it. |sent| and |answered| tell those
// cases apart. |returned| is filled on success alone; each of the three pointers may be null.
int32_t PBCConferenceService::RemoteCall(const std::string& name, Map& args, int32_t failureCode,
                                         Map* returned, bool* sent, bool* answered) {
  QV_DCHECK_MSG(IsOwnThread(), "a remote call runs on the controller's thread");
  if (sent != nullptr) *sent = false;
  if (answered != nullptr) *answered = false;
  // Held until the executor is released: an unbinding waits for it.
  ServiceBinding<CommandService>::Use service(m_CommandService);
  if (!service) {
    LOG(LS_ERROR) << "RemoteCall: no command service for " << name;
    return failureCode;
  }
  // The slot is armed before the command goes: an immediate return is kept.
  auto call = std::make_unique<CSCommandReturnHandler>(this);
  CommandExecutor* executor = nullptr;
  if (!service->IssueCommand(name, &args, call.get(), 0, &executor)) {
    LOG(LS_ERROR) << "RemoteCall: " << name << " was not sent";
    return failureCode;
  }
  if (sent != nullptr) *sent = true;
  ProcessMessagesBeforeRemoteCallReturn(m_Timings.remote_call_ms, *call, service.get());
  // Closed before the executor is released, so that a reply arriving from now on is turned away by
  // Store and the outcome read here is final.
  const CSCommandReturnHandler::Outcome outcome = call->Close();
  // The service may be handing a return to the handler right now: it is done with
  // it once this returns, and only then may the handler go.
  service->ReleaseExecutor(executor);
  call.reset();
  if (answered != nullptr) *answered = outcome.returned;

  if (!outcome.returned || !outcome.valid) {
    LOG(LS_ERROR) << "RemoteCall: " << name
                  << (outcome.returned ? " returned no ErrorCode" : " was not answered");
    return failureCode;
  }
  if (outcome.errorCode != 0) return outcome.errorCode;
  if (returned != nullptr) *returned = outcome.values;
  return 0;
}

void PBCConferenceService::execSetAttributes(CSAttributesRequest& request) {
  LOG(LS_INFO) << "Command, SetAttributes; RoleType:" << request.roleType
               << "; UserName:" << request.userName;
  int32_t currentRole = 0;
  std::string currentName;
  {
    // Copied out and the lock let go at once: the remote call below can wait for a long time, and
    // OnSetAttributes needs the same lock on the delivery thread meanwhile.
    std::lock_guard<std::mutex> lock(m_AttributeLock);
    currentRole = m_RoleType;
    currentName = m_UserName;
  }
  // Role 0 and an empty name mean "not asked for", and values equal to those held are not sent.
  // With role 0 and a new name just the name goes to the peer; with nothing new the request is
  // answered with 0 at once.
  const bool sendRole = request.roleType != 0 && request.roleType != currentRole;
  const bool sendName = !request.userName.empty() && request.userName != currentName;
  Map answer;
  if (!sendRole && !sendName) {
    answer[kQVSErrorCodeKey] = QVObj(int32_t{0});
    request.Answer(answer);
    return;
  }
  Map args;
  if (sendRole) args[kArgRoleType] = QVObj(request.roleType);
  if (sendName) args[kArgUserName] = QVObj(request.userName);
  args[kArgPassword] = QVObj(request.password);
  Map returned;
  bool answered = false;
  const int32_t code = RemoteCall(kPeerSetAttributes, args, kRemoteCallFailed, &returned, nullptr, &answered);
  answer[kQVSErrorCodeKey] = QVObj(code);
  // The same number as a peer's refusal: the caller learns that nobody refused,
  // and whether this controller's end cut the wait short.
  if (!answered) {
    answer[kArgNoReturn] = QVObj(true);
    if (m_Thread.IsQuitting() || m_CommandService.Peek() == nullptr) answer[kArgControllerEnding] = QVObj(true);
  }
  // A refusing peer sends no "FirstAuth", and the returned map is filled for code 0 alone, so the
  // flag is passed on just then and otherwise stays absent from the answer.
  if (code == 0) {
    auto it = returned.find(kArgFirstAuth);
    if (it != returned.end()) answer[kArgFirstAuth] = it->second;
  }
  request.Answer(answer);
}

void PBCConferenceService::execEnableBlankDesktop(bool enable) {
  SetBoardProperty(kBlankDesktopKey, QVObj(enable));
}

void PBCConferenceService::execSetFPS(int32_t fps) {
  SetBoardProperty(QV_Feature_Video_FPS, QVObj(fps));
}

void PBCConferenceService::SetBoardProperty(const char* key, const QVObj& value) {
  QVPropertySheet* sheet =
      m_pBulletinBoard != nullptr ? m_pBulletinBoard->m_PropertySheet : nullptr;
  // Without a board or a sheet the value is dropped silently; the commands that end here have no
  // handler that could be told.
  if (sheet != nullptr) sheet->SetProperty(key, value);
}

// Enters the joiner at the conference host before the message loop starts. It may sleep while an
// older controller with the same id leaves, and messages posted meanwhile stay queued until the
// loop runs.
bool PBCConferenceService::RegisterJoiner() {
  QVConferenceHost* host = QVConferenceHost::GetInstance();
  if (m_JoinerID.empty()) {
    LOG(LS_ERROR) << "ConferenceService-register joiner: no joiner id";
    return false;
  }
  QVStreamHub* outer = m_OuterStreamHub.load();
  const talk_base::SocketAddress address =
      outer != nullptr ? outer->GetPeerAddress() : talk_base::SocketAddress();
  if (host->IsJoinerExist(m_JoinerID)) {
    // The id is the peer's own choice: only the joiner's own host may take it over
    // (a reconnect), never a newcomer from elsewhere claiming it.
    if (!host->IsJoinerFrom(m_JoinerID, address)) {
      LOG(LS_ERROR) << "Joiner," << m_JoinerID << " exists from another address";
      return false;
    }
    LOG(LS_INFO) << "Joiner," << m_JoinerID
                 << " exist!!! Need to kick out the joiner with the same id";
    // If the kick itself gives false there is nothing to wait for, and the procedure goes straight
    // on to Join, whose result then decides.
    if (host->KickJoiner(m_JoinerID)) {
      // The older controller leaves from its own thread's end; a bounded wait, cut
      // short when this controller is asked to end meanwhile.
      int polls = 0;
      while (host->IsJoinerExist(m_JoinerID)) {
        // The counter is compared before it grows, so a cap of 50 with an interval of 100 ms would
        // allow 50 sleeps, about 5 seconds, and fail on the next look. A joiner who leaves during
        // the last sleep is still noticed, because the loop condition is tested first.
        if (polls++ >= m_Timings.kick_poll_cap || m_Thread.IsQuitting()) {
          LOG(LS_ERROR) << "Joiner," << m_JoinerID << " did not leave in time; registration failed";
          return false;
        }
        talk_base::Thread::SleepMs(m_Timings.kick_poll_ms);
      }
      LOG(LS_INFO) << "Joiner," << m_JoinerID << " leave";
    }
  }
  LOG(LS_INFO) << "ConferenceService-register joiner:" << m_JoinerID;
  CSInfo info;
  // A joiner enters with the normal role whatever it wants to be; the administrator role is
  // reached later through the password claim in OnSetAttributes.
  info.RoleType = CSInfo::kRoleNormal;
  info.JoinerID = m_JoinerID;
  info.DefaultFeature = m_DefaultFeature;
  info.Controller = this;
  info.PeerAddress = address;
  if (!host->Join(info)) {
    LOG(LS_ERROR) << "Join conference failed!!! ";
    return false;
  }
  // Set after Join has succeeded, so EndProcedure calls Leave for a joiner that this controller
  // really entered and not for one that was turned away.
  m_bJoined = true;
  return true;
}

void PBCConferenceService::ConfigDesktopPreviewService() {
  const std::string name =
      PBCConferenceServiceConfiguration::GetInstance()->GetString(kQVDesktopPreviewServiceName);
  if (name.empty()) {
    LOG(LS_INFO) << "PBCConferenceService::ConfigDesktopPreviewService-none";
    return;
  }
  if (name == PBCConferenceServiceConfiguration::kDefaultPreviewServiceName) {
    LOG(LS_INFO) << "PBCConferenceService::ConfigDesktopPreviewService-default";
  } else {
    LOG(LS_INFO) << "PBCConferenceService::ConfigDesktopPreviewService-android";
  }
  // Null when the configured name stands for no preview service. That is not an error of the
  // session: the controller goes on, and the peer's preview commands have no handler from here.
  m_PreviewService.reset(DesktopPreviewServiceFactoryBase::CreateService(name));
  if (m_PreviewService == nullptr) {
    LOG(LS_WARNING) << "No desktop preview service \"" << name << "\" here";
    return;
  }
  m_PreviewService->Init(&m_Thread, m_CommandService.Peek(), m_DataService.Peek());
  m_PreviewService->Start();
  // Kept as a second, atomic pointer because WithdrawPeerCommands reads it on whichever thread
  // unbinds the command service. A preview service that is no command handler gives null here, and
  // then nothing is withdrawn for it.
  m_PreviewCommands = dynamic_cast<QVCommandHandler*>(m_PreviewService.get());
}

// Takes the controller apart in an order that matters: end posting, detach from the services,
// answer the queue, stop the preview service, close the channels, release the features, leave the
// conference host, tell the delegate, and signal the exit. Sources of calls are shut before the
// objects that those calls would use.
void PBCConferenceService::EndProcedure() {
  LOG(LS_INFO) << "PBC end procedure start";
  // From here on nothing more is posted; what was posted is answered below.
  BeginEndProcedure();
  // The joiner leaves below: a "SetAttributes" from here on leaves the host alone.
  SettleJoin(false);

  {
    // Held until withdrawn and the preview service (which uses them) is stopped:
    // an unbinding meanwhile waits, so neither service is deleted under us.
    ServiceBinding<CommandService>::Use commands(m_CommandService,
                                                 ServiceBinding<CommandService>::kTake);
    ServiceBinding<DataService>::Use data(m_DataService, ServiceBinding<DataService>::kTake);
    if (m_WithdrawHook) m_WithdrawHook();
    // Walks a copy, because LeaveExchangeOf erases from the member list and would otherwise
    // invalidate the iteration. An id recorded twice is met twice and left twice.
    for (uint32_t id : std::vector<uint32_t>(m_MsgExchangeIDs)) {
      LeaveExchangeOf(GetMessageExchangeManager(), commands.get(), id, m_JoinerID,
                      m_MsgExchangeHandler.get(), &m_MsgExchangeIDs);
    }
    for (uint32_t id : std::vector<uint32_t>(m_DataExchangeIDs)) {
      LeaveExchangeOf(GetDataExchangeManager(), data.get(), id, m_JoinerID,
                      m_DataExchangeHandler.get(), &m_DataExchangeIDs);
    }

    // No service calls this controller, nor posts to its thread, after this.
    if (commands) WithdrawPeerCommands(commands.get());
    if (data) data->SetThread(nullptr);
    DrainQueue();

    if (m_PreviewService != nullptr) {
      m_PreviewService->Stop();
      // Cleared before the object is deleted, so a later WithdrawPeerCommands, for instance from
      // the destructor, finds null and not a handler that is gone.
      m_PreviewCommands = nullptr;
      m_PreviewService.reset();
    }
  }
  // No expiry acts after this; the pumper's reader ends its wait.
  m_StreamModes.End();
  // Stopped but not deleted: the inner hub is still built over it and features may hold that hub.
  // Both go in the destructor, after the features have been released.
  if (VRVideoPumper* pumper = m_VideoPumper.load()) pumper->Stop();
  // The verdict is kept from here on: closing the channels is no peer's silence.
  EndPeerSilenceWatch();
  if (QVStreamHub* outer = m_OuterStreamHub.load()) {
    outer->CloseAllStreams();
    LOG(LS_INFO) << "Outer streamHub all channel closed!!!";
  }
  CloseAllChannels();

  // No operation on the user interface's thread uses a feature once it goes.
  m_GuiLink->Clear();
  m_Stops.ReleaseKept();
  for (std::unique_ptr<QVPlayerFeature>& feature : m_Features.TakeAll()) {
    feature->Stop();
    WithdrawFeature(feature.get());
  }
  // Retired, not deleted: a caller of GetFeature on another thread may still hold
  // it; it goes with the controller.
  if (QVPlayerFeature* base = m_BaseFeature.exchange(nullptr)) RetireFeature(base);

  if (m_bJoined) {
    CSInfo info;
    info.JoinerID = m_JoinerID;
    // The id alone would not do: in a takeover an older and a newer controller share it, so the
    // record also says which controller is leaving.
    info.Controller = this;
    QVConferenceHost::GetInstance()->Leave(info);
    m_bJoined = false;
  }

  LOG(LS_INFO) << "PBC Stopped and notify UI";
  if (QVPBCGUIDelegate* delegate = TakeDelegateForEnd()) {
    Map info;
    // The keys are present just when true, so a delegate that finds neither knows of no silence
    // and no ending by the peer; it need not look for a false value.
    if (m_PeerSilent.load()) info["PeerSilent"] = QVObj(true);
    if (m_PeerEnded.load()) info["PeerEnded"] = QVObj(true);
    delegate->OnPBCStatusChanged(this, kQVFeatureState_Stopped, info);
  }
  LOG(LS_INFO) << "CurrentPresenter exit PBC";
  LOG(LS_INFO) << "Player notify UI PBC exiting";
  PostPlayerCheckpoint(kCheckPointControllerExited);

  LeaveOwnThread();
  LOG(LS_INFO) << "PBC Conference Service exited!!!";
  // The last act: the player may delete the controller as soon as it hears this.
  SignalStatus(this, kQVFeatureState_Exit);
}

// The latest call counts. Run may settle as joined and EndProcedure later turns that to not
// joined, after which OnSetAttributes leaves the conference host alone. All waiters are woken,
// since several commands may be waiting.
void PBCConferenceService::SettleJoin(bool joined) {
  std::lock_guard<std::mutex> lock(m_JoinLock);
  m_JoinState = joined ? JoinState::kJoined : JoinState::kNotJoined;
  m_JoinSettled.notify_all();
}

bool PBCConferenceService::WaitJoined(int ms) {
  std::unique_lock<std::mutex> lock(m_JoinLock);
  if (m_JoinState == JoinState::kPending) {
    LOG(LS_INFO) << "SetAttributes: waits for joiner " << m_JoinerID << " to be registered";
  }
  // The condition is tested before sleeping, so a registration that is already settled costs no
  // wait. A negative |ms| is raised to 0 and amounts to a single look at the state.
  if (!m_JoinSettled.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                              [this] { return m_JoinState != JoinState::kPending; })) {
    LOG(LS_ERROR) << "SetAttributes: joiner " << m_JoinerID << " not registered after " << ms
                  << " ms";
    return false;
  }
  if (m_JoinState != JoinState::kJoined) {
    LOG(LS_WARNING) << "SetAttributes: joiner " << m_JoinerID
                    << " is not registered; the conference host is left alone";
    return false;
  }
  return true;
}

void PBCConferenceService::DrainQueue() {
  talk_base::MessageList removed;
  // Takes just the messages addressed to this controller. Those queued on the same thread for
  // another handler, such as the preview service, remain for their own owner.
  m_Thread.Clear(this, talk_base::MQID_ANY, &removed);
  if (!removed.empty()) {
    LOG(LS_INFO) << "PBC end: " << removed.size() << " queued message(s) answered as dropped";
  }
  for (talk_base::Message& msg : removed) {
    // Clearing into a list leaves the data to the caller, so each piece is deleted here. Drop
    // comes first to let a payload tell whoever waits for it; data that is no CSPayload is simply
    // deleted.
    if (auto* payload = dynamic_cast<CSPayload*>(msg.pdata)) payload->Drop();
    delete msg.pdata;
  }
}

void PBCConferenceService::OnMessage(talk_base::Message* msg) {
  QV_DCHECK_MSG(IsOwnThread(), "controller messages run on the controller's thread");
  // A case must name the payload type that its poster used: Command posts a CSNumber for
  // kCSMsg_SetFPS, so that case reads a CSNumber. A mismatch compiles, but the cast gives null and
  // the message is passed over without a log line.
  switch (msg->message_id) {
    case kCSMsg_SetAttributes:
      if (auto* p = PayloadOf<CSAttributesRequest>(msg)) execSetAttributes(*p);
      return;
    case kCSMsg_EnableBlankDesktop:
      if (auto* p = PayloadOf<CSFlag>(msg)) execEnableBlankDesktop(p->value);
      return;
    case kCSMsg_SetFPS:
      if (auto* p = PayloadOf<CSNumber>(msg)) execSetFPS(p->value);
      return;
    case kCSMsg_JoinExchange:
      if (auto* p = PayloadOf<CSExchangeNumber>(msg)) execJoinExchange(p->exchangeId);
      return;
    case kCSMsg_JoinDataExchange:
      if (auto* p = PayloadOf<CSExchangeNumber>(msg)) execJoinDataExchange(p->exchangeId);
      return;
    case kCSMsg_LeaveExchange:
      if (auto* p = PayloadOf<CSExchangeNumber>(msg)) execLeaveExchange(p->exchangeId);
      return;
    case kCSMsg_LeaveDataExchange:
      if (auto* p = PayloadOf<CSExchangeNumber>(msg)) execLeaveDataExchange(p->exchangeId);
      return;
    case kCSMsg_OpenExchange:
      if (auto* p = PayloadOf<CSCommandRequest>(msg)) m_Exchanges.execOpenExchange(*p);
      return;
    case kCSMsg_OpenMsgDataExchange:
      if (auto* p = PayloadOf<CSCommandRequest>(msg)) m_Exchanges.execOpenMsgDataExchange(*p);
      return;
    case kCSMsg_ExchangeOpened:
      if (auto* p = PayloadOf<CSExchangesOpened>(msg)) m_Exchanges.execExchangesOpened(*p);
      return;
    case kCSMsg_StopFeature:
      if (auto* p = PayloadOf<CSNamedRequest>(msg)) m_Stops.execStopFeature(p->featureName, p);
      return;
    case kCSMsg_FeatureStatus:
      if (auto* p = PayloadOf<CSFeatureStatus>(msg)) m_Stops.execFeatureStatus(*p);
      return;
    case kCSMsg_HostSuspendFeature:
      if (auto* p = PayloadOf<CSNamedRequest>(msg)) m_Stops.execHostSuspendFeature(*p);
      return;
    case kCSMsg_HostResumeFeature:
      if (auto* p = PayloadOf<CSNamedRequest>(msg)) m_Stops.execHostResumeFeature(*p);
      return;
    case kCSMsg_SuspendFeature:
      if (auto* p = PayloadOf<CSFeatureName>(msg)) m_Stops.execSuspendFeature(*p);
      return;
    case kCSMsg_ResumeFeature:
      if (auto* p = PayloadOf<CSFeatureName>(msg)) m_Stops.execResumeFeature(*p);
      return;
    case kCSMsg_StartFeature:
      if (auto* p = PayloadOf<CSStartRequest>(msg)) execStartFeature(*p);
      return;
    case kCSMsg_HostStartFeature:
      if (auto* p = PayloadOf<CSStartRequest>(msg)) execHostStartFeature(*p);
      return;
    case kCSMsg_HostChannelStartFeature:
      if (auto* p = PayloadOf<CSFeatureHandOver>(msg)) {
        execHostChannel_StartFeature(p->featureName, p->serial);
      }
      return;
    case kCSMsg_SetupChannelStartFeature:
      if (auto* p = PayloadOf<CSFeatureHandOver>(msg)) {
        execSetupChannel_StartFeature(p->featureName, p->serial);
      }
      return;
    case kCSMsg_ArmFeatureChannels:
      if (auto* p = PayloadOf<CSArmChannelsRequest>(msg)) m_Starts.execArmFeatureChannels(*p);
      return;
    case kCSMsg_SetStreamMode:
      if (auto* p = PayloadOf<CSStreamModeRequest>(msg)) m_StreamModes.execSetStreamMode(*p);
      return;
    case kCSMsg_TransactionTimeout:
      if (auto* p = PayloadOf<CSAlarmExpiry>(msg)) m_StreamModes.OnTransactionTimeout(p->serial);
      return;
    case kCSMsg_RxSetStreamConfigBegin:
      if (auto* p = PayloadOf<CSSynchronousRequest>(msg)) {
        m_StreamModes.execRxSetStreamConfigBegin(*p);
      }
      return;
    case kCSMsg_RxSetStreamConfigDone:
      if (auto* p = PayloadOf<CSSynchronousRequest>(msg)) m_StreamModes.execRxSetStreamConfigDone(*p);
      return;
    case kCSMsg_SetBitrate:
    // Has no data and needs no action: its arrival is enough to end the sleep in
    // ProcessMessagesBeforeRemoteCallReturn, which then looks again at the call and at the
    // binding.
    case kCSMsg_CommandReturned:
      return;
    default:
      break;
  }
  LOG(LS_WARNING) << "OnMessage: message " << msg->message_id << " is not handled here";
  // An id without a case still has its payload refused, so that a request behind it gets an answer
  // instead of disappearing in the log.
  if (auto* payload = dynamic_cast<CSPayload*>(msg->pdata)) payload->Refuse();
}

void PBCConferenceService::execJoinExchange(uint32_t exchangeId) {
  QV_DCHECK_MSG(IsOwnThread(), "exchanges change on the controller's thread");
  // Held until the join has ended, so an unbinding on another thread waits for it. With nothing
  // bound, JoinExchangeOf logs the missing service and records nothing.
  ServiceBinding<CommandService>::Use service(m_CommandService);
  JoinExchangeOf(GetMessageExchangeManager(), service.get(), exchangeId, m_JoinerID,
                 m_MsgExchangeHandler.get(), &m_MsgExchangeIDs);
}

void PBCConferenceService::execJoinDataExchange(uint32_t exchangeId) {
  QV_DCHECK_MSG(IsOwnThread(), "exchanges change on the controller's thread");
  // Data exchanges have their own service, manager, observer and list, so the same number can be
  // in use for a message exchange and a data exchange without the two being confused.
  ServiceBinding<DataService>::Use service(m_DataService);
  JoinExchangeOf(GetDataExchangeManager(), service.get(), exchangeId, m_JoinerID,
                 m_DataExchangeHandler.get(), &m_DataExchangeIDs);
}

void PBCConferenceService::execLeaveExchange(uint32_t exchangeId) {
  QV_DCHECK_MSG(IsOwnThread(), "exchanges change on the controller's thread");
  // Unlike a join, a leave is not given up when no service is bound any more: the recorded id is
  // forgotten and the manager is still told.
  ServiceBinding<CommandService>::Use service(m_CommandService);
  LeaveExchangeOf(GetMessageExchangeManager(), service.get(), exchangeId, m_JoinerID,
                  m_MsgExchangeHandler.get(), &m_MsgExchangeIDs);
}

void PBCConferenceService::execLeaveDataExchange(uint32_t exchangeId) {
  QV_DCHECK_MSG(IsOwnThread(), "exchanges change on the controller's thread");
  ServiceBinding<DataService>::Use service(m_DataService);
  LeaveExchangeOf(GetDataExchangeManager(), service.get(), exchangeId, m_JoinerID,
                  m_DataExchangeHandler.get(), &m_DataExchangeIDs);
}

// ---- Feature channels ----

std::vector<unsigned> PBCConferenceService::FeatureChannelTypes(uint32_t mask) {
  return CSFeatureChannels::ChannelTypesOf(mask);
}

// Acts on the outer hub, which owns the channel streams that the mask is translated to. A type
// without a stream is skipped, so closing channels that were not all opened is allowed.
void PBCConferenceService::CloseFeatureChannels(uint32_t mask) {
  QVStreamHub* hub = m_OuterStreamHub.load();
  if (hub == nullptr) return;
  for (unsigned type : FeatureChannelTypes(mask)) {
    if (QVStream* stream = hub->GetStream(type)) stream->Close();
  }
}

// Takes the same mask as CloseFeatureChannels but hands each stream back to the outer hub instead
// of closing it. Without a hub, or for a type that has no stream, nothing happens.
void PBCConferenceService::ReturnFeatureChannels(uint32_t mask) {
  QVStreamHub* hub = m_OuterStreamHub.load();
  if (hub == nullptr) return;
  for (unsigned type : FeatureChannelTypes(mask)) {
    if (QVStream* stream = hub->GetStream(type)) hub->ReturnConnectedStream(stream);
  }
}

// ---- Operations on the user interface's thread ----

int32_t PBCConferenceService::RunFeatureOperation(
    const std::string& operation, QVPlayerFeature* feature,
    std::function<int32_t(QVPlayerFeature*)> effect) {
  // Posts |effect| to the user interface's thread and blocks this one for its result. The posted
  // function holds a bare pointer to the feature, so the feature must not go while the operation
  // can still run; the value that |effect| returns becomes the "ErrorCode" of the results.
  std::shared_ptr<GuiOperationLink::Call> call = m_GuiLink->Post(
      kGUIThreadExecutorName, operation, feature,
      [feature, effect = std::move(effect)](Map&, Map& results) {
        results[kQVSErrorCodeKey] = QVObj(effect(feature));
      });
  if (!call->Handed()) {
    LOG(LS_ERROR) << operation << ": no single " << kGUIThreadExecutorName;
    return GuiOperationLink::kFailed;
  }
  // The end procedure does not wait for the user interface's thread.
  if (!call->Wait(m_Timings.gui_operation_ms, [this] { return m_Thread.IsQuitting(); })) {
    // A late run does nothing.
    call->Abandon();
    LOG(LS_ERROR) << operation << ": the operation did not end within "
                  << m_Timings.gui_operation_ms << " ms";
    return GuiOperationLink::kFailed;
  }
  // Different failure codes of the effect are folded into one, so callers have two outcomes to
  // handle: 0 and kFailed.
  return call->ResultCode() == 0 ? 0 : GuiOperationLink::kFailed;
}

bool PBCConferenceService::CancelFeatureOperations(QVPlayerFeature* feature) {
  // To be called before a feature is deleted, because operations already posted for it hold its
  // bare pointer. The wait has the same limit as RunFeatureOperation, so a user interface thread
  // that does not respond cannot block the caller for ever.
  return m_GuiLink->Cancel(feature, m_Timings.gui_operation_ms);
}

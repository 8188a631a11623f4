/*
 * Turns a start request, from the peer or from the local GUI, into a running feature. A peer's
 * command is negotiated on the thread that delivers it: Intake makes the feature, settles
 * requirement, options and size, puts it into the registry and posts a message, and the
 * controller's thread then gets the channels and restarts it. A GUI request does its work on the
 * controller's thread, asks the peer by remote call and installs the feature last. Both kinds
 * share the registry's reservations, the one channel wait and the steps AttachAndRestart and
 * Discard. The channel step has to run inside a ChannelLink, through which the feature learns its
 * result.
 */
#include "conference/CSFeatureStarts.h"

#include <sstream>
#include <utility>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/TimeUtils.h"
#include "conference/CSCommandNames.h"
#include "conference/CSMessageId.h"
#include "conference/CSPayload.h"
#include "conference/PBCConferenceService.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "media/tVideoConfig.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPBCGUIDelegate.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerFeatureFactory.h"
#include "services/CommandService.h"
#include "services/DataService.h"
#include "services/QVSError.h"

namespace {

constexpr char kPeerStartFeature[] = "StartFeature";
constexpr char kPeerHostStartFeature[] = "HostStartFeature";
constexpr char kOpRestartJoiner[] = "Restart_Feature_Joiner";
constexpr char kOpRestartHoster[] = "Restart_Feature_Hoster";
// These keys serve both ways: in a command they carry what the asker wants, in the reply what was
// granted. Intake and ApplyReturn therefore have to agree on each key and on the kind of its
// value.
constexpr char kStartArgRequirement[] = "Requirement";
constexpr char kStartArgOptions[] = "Options";
constexpr char kStartArgWidth[] = "VideoWidth";
constexpr char kStartArgHeight[] = "VideoHeight";
constexpr char kStartArgHostResolution[] = "HostResolution";
constexpr char kStartArgResIndex[] = "rtd1185ResIndex";
constexpr char kResIndexNotification[] = "QV_Desktop_RTD1185_Res";
// The option bits a feature grants itself; the rest ("HostStartFeature": display
// mode and id) pass as the requester put them.
constexpr uint32_t kFeatureOptionBits = 0xFFFF;
// How often an intake waiting for the controller's thread looks whether it ends.
constexpr int kArmPollMs = 100;

std::string Hex(uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// Reads a start command's values; an absent one keeps its default, one of the
// wrong kind fails the reading.
class StartArgReader {
 public:
  explicit StartArgReader(const Map& args) : m_Args(args) {}
  // A nil value counts as absent, so a peer may send the key without a value and still get the
  // default.
  bool Has(const char* key) const {
    auto it = m_Args.find(key);
    return it != m_Args.end() && it->second.GetType() != OT_NIL;
  }
  void UInt32(const char* key, uint32_t* out) {
    Note(key, QVPlaybackController::GetUInt32Arg(m_Args, key, out));
  }
  void Int32(const char* key, int32_t* out) {
    Note(key, QVPlaybackController::GetInt32Arg(m_Args, key, out));
  }
  void Bool(const char* key, bool* out) {
    Note(key, QVPlaybackController::GetBoolArg(m_Args, key, out));
  }
  void String(const char* key, std::string* out) {
    Note(key, QVPlaybackController::GetStringArg(m_Args, key, out));
  }
  bool ok() const { return m_Failed.empty(); }
  const std::string& failed() const { return m_Failed; }

 private:
  // A failed read matters only when the key is there, and the first such key is kept. A reader
  // used in stages, as in Intake, thus stays failed and names the earliest bad argument.
  void Note(const char* key, bool read) {
    if (!read && Has(key) && m_Failed.empty()) m_Failed = key;
  }
  // Held by reference: the map has to outlive the reader.
  const Map& m_Args;
  std::string m_Failed;
};

// The peer's sizes: one outside 1..kVideoConfigMaxSide counts as absent; one log
// line for the message.
void CheckPeerSizes(const char* where, uint32_t* width, uint32_t* height) {
  // Each side is judged alone. A plain 0 is already absent and logs nothing, so 1x0 passes
  // silently, while 1 x (kVideoConfigMaxSide + 1) becomes 1x0 with one warning that shows both
  // original values.
  const uint32_t w = CSFeatureStarts::ValidSide(*width);
  const uint32_t h = CSFeatureStarts::ValidSide(*height);
  if ((w != *width && *width != 0) || (h != *height && *height != 0)) {
    LOG(LS_WARNING) << where << ": video size " << *width << "x" << *height
                    << " outside 1.." << kVideoConfigMaxSide << "; taken as absent";
  }
  *width = w;
  *height = h;
}

// Clears first, so a refusal carries the error code and no value granted earlier. It returns void,
// which lets callers refuse and leave in one statement.
void Refuse(Map* returns, const char* reason) {
  LOG(LS_ERROR) << "OnCommand: " << reason;
  returns->clear();
  (*returns)[kQVSErrorCodeKey] = QVObj(CSFeatureStarts::kFailed);
}

}  // namespace

// Both ends are inclusive: 1 and kVideoConfigMaxSide pass, 0 and kVideoConfigMaxSide + 1 give 0.
uint32_t CSFeatureStarts::ValidSide(uint32_t side) {
  return side >= 1 && side <= kVideoConfigMaxSide ? side : 0;
}

// Ask after SetOptions: the callers arm or narrow the channel wait with this mask, and it has to
// match the options in force at that moment.
uint32_t CSFeatureStarts::ChannelMaskOf(QVPlayerFeature* feature) {
  uint32_t mask = 0;
  feature->GetChannelTypes(&mask);
  return mask;
}

// The feature answers the controller's channel-type query and hears its channel
// result while this lives.
class CSFeatureStarts::ChannelLink {
 public:
  // The slots call straight into the feature, so the callers keep the link in an inner block that
  // closes before the feature can be discarded.
  ChannelLink(PBCConferenceService& owner, QVPlayerFeature* feature) {
    m_Collect = owner.SignalCollectChannelFlags.connect(
        sigc::mem_fun(*feature, &QVPlayerFeature::GetChannelTypes));
    m_Result = owner.SignalPeerChannelFlags.connect(
        sigc::mem_fun(*feature, &QVPlayerFeature::SetPeerChannelFlags));
  }
  ~ChannelLink() {
    m_Collect.disconnect();
    m_Result.disconnect();
  }
  // A copied sigc::connection refers to the same slot, so a copy that died would cut off the
  // original's feature.
  ChannelLink(const ChannelLink&) = delete;
  ChannelLink& operator=(const ChannelLink&) = delete;

 private:
  sigc::connection m_Collect;
  sigc::connection m_Result;
};

// ---- Peer intakes (delivery thread) ----

void CSFeatureStarts::OnStartFeature(const Map& args, Map* returns) {
  Intake(args, returns, false);
}

void CSFeatureStarts::OnHostStartFeature(const Map& args, Map* returns) {
  Intake(args, returns, true);
}

// Everything that can refuse comes before the message is posted. The feature is in the registry by
// then, so the serial in the message can be looked up, and the reply is filled in last.
void CSFeatureStarts::Intake(const Map& args, Map* returns, bool host) {
  PBCConferenceService& owner = m_Owner;
  StartArgReader reader(args);
  std::string name;
  reader.String(kArgFeatureName, &name);
  // An absent name does not fail the reader but stays empty, so both tests are needed to catch a
  // wrong kind and a missing name.
  if (!reader.ok() || name.empty()) return Refuse(returns, "Feature name error");
  // A joiner's "StartFeature" makes this computer send its screen unasked, and no
  // GUI is there to veto it: only the administrator may.
  if (!host && owner.m_bHostMode && owner.GetRoleType() != kRoleAllowedToStart) {
    LOG(LS_ERROR) << "OnCommand: StartFeature from joiner " << owner.GetJoinerID() << " (role "
                  << owner.GetRoleType() << ") refused: only an administrator may";
    returns->clear();
    (*returns)[kQVSErrorCodeKey] = QVObj(kFailed);
    return;
  }
  const CSFeatureRegistry::Serial serial = owner.m_Features.Reserve(name);
  if (serial == CSFeatureRegistry::kNone) return Refuse(returns, "Feature running");
  // From here on every refusal drops the reservation (and the feature made).
  std::unique_ptr<QVPlayerFeature> feature;
  // The feature is deleted before its name is freed, so a new start of that name does not meet the
  // old object. Usable up to a successful Install; after that the registry owns the feature and
  // the entry has to be removed instead.
  const auto refuse = [&](const char* reason) {
    feature.reset();
    owner.m_Features.Remove(serial);
    Refuse(returns, reason);
  };
  if (host) {
    QVPBCGUIDelegate* delegate = owner.GetGUIDelegate();
    if (delegate != nullptr && !delegate->CanFeatureStart(name)) {
      return refuse("GUI prevent feature from starting!!!");
    }
  }
  uint32_t requirement = 0;
  uint32_t options = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool hostResolution = false;
  // -1 means no index. The GUI road leaves the key out for -1, so both ends read the same meaning
  // from an absent key.
  int32_t resIndex = -1;
  reader.UInt32(kStartArgRequirement, &requirement);
  reader.UInt32(kStartArgOptions, &options);
  reader.UInt32(kStartArgWidth, &width);
  reader.UInt32(kStartArgHeight, &height);
  reader.Bool(kStartArgHostResolution, &hostResolution);
  if (host) reader.Int32(kStartArgResIndex, &resIndex);
  if (!reader.ok()) {
    LOG(LS_ERROR) << "OnCommand: argument " << reader.failed() << " of the wrong kind";
    return refuse("Start arguments refused");
  }
  CheckPeerSizes(host ? kPeerHostStartFeature : kPeerStartFeature, &width, &height);
  if (host && resIndex != -1 && reader.Has(kStartArgResIndex)) {
    Map info;
    info["VALUE"] = QVObj(resIndex);
    DefaultNotificationManager()->PostNotification(kResIndexNotification, info);
  }

  feature.reset(QVPlayerFeatureFactory::CreateFeature(name));
  if (feature == nullptr) return refuse("Feature not support");
  feature->SetBulletinBoard(owner.GetBulletinBoard());
  int presetWidth = static_cast<int>(width);
  int presetHeight = static_cast<int>(height);
  // The feature gets the peer's size by pointer and can replace it. The result decides whether the
  // reply below names a size or 0x0.
  const bool preset = feature->GetPresetResolution(hostResolution, &presetWidth, &presetHeight);
  const uint32_t supported = feature->GetSupportedOptions();
  // With options 0x120003 and supported 0x1, a host's command is granted 0x120001: the low half is
  // cut to what the feature supports and the high half passes unchanged. The same value in a
  // joiner's command gives 0x1.
  const uint32_t granted = host ? ((options & supported & kFeatureOptionBits) |
                                   (options & ~kFeatureOptionBits))
                                : (options & supported);
  uint32_t agreed = 0;
  // |agreed| goes back to the peer, which applies it to its own feature in ApplyReturn.
  if (!feature->SetRequirement(requirement, &agreed)) {
    return refuse("Requirement not matching");
  }
  feature->SetOptions(granted);
  feature->SetVideoSize(presetWidth, presetHeight);
  // Read after SetOptions, so that it reflects the granted options, and before Install, which
  // hands the feature to the registry.
  const uint32_t channels = ChannelMaskOf(feature.get());

  if (!owner.m_Features.Install(serial, feature)) return refuse("Feature entry gone");
  // The peer connects the channels as soon as it has the answer: listen first.
  if (!host && !ArmFromIntake(serial, channels)) {
    // With the entry removed, an arm request still in the queue finds no serial and answers
    // kFailed instead of arming. The feature is deleted when |taken| goes out of scope.
    std::unique_ptr<QVPlayerFeature> taken = owner.m_Features.Remove(serial);
    Refuse(returns, "Feature channels not armed");
    return;
  }
  // The message carries name and serial rather than a pointer, because the feature may be stopped
  // and deleted before the controller's thread gets to it.
  owner.PostMessage(host ? kCSMsg_SetupChannelStartFeature : kCSMsg_HostChannelStartFeature,
                    new CSFeatureHandOver(name, serial));

  // The casts below keep each value in the kind that the peer's reader expects. Without a preset
  // both sides are 0, which ApplyReturn on the other end takes as no size.
  returns->clear();
  (*returns)[kQVSErrorCodeKey] = QVObj(int32_t{0});
  (*returns)[kStartArgRequirement] = QVObj(agreed);
  (*returns)[kStartArgOptions] = QVObj(granted);
  (*returns)[kStartArgHostResolution] = QVObj(preset);
  (*returns)[kStartArgWidth] = QVObj(preset ? static_cast<uint32_t>(presetWidth) : 0u);
  (*returns)[kStartArgHeight] = QVObj(preset ? static_cast<uint32_t>(presetHeight) : 0u);
}

// Hands the arming to the controller's thread and waits for its answer, because the peer may
// connect as soon as the intake replies.
bool CSFeatureStarts::ArmFromIntake(CSFeatureRegistry::Serial serial, uint32_t mask) {
  PBCConferenceService& owner = m_Owner;
  // Posting from the controller's own thread and then waiting would block the very thread that has
  // to handle the message.
  if (owner.IsOwnThread()) {
    owner.FeatureChannels().Arm(mask);
    return true;
  }
  // Shared with the request: when this wait gives up, the queued message still holds the call and
  // can finish it without touching a dead object.
  auto call = std::make_shared<CSSyncCall>(std::string(), Map());
  // Queued behind the controller's earlier messages: a wait still pending for an
  // earlier start ends before this one is armed.
  owner.PostMessage(kCSMsg_ArmFeatureChannels, new CSArmChannelsRequest(call, serial, mask));
  const auto deadline = talk_base::TimeAfter(owner.m_Timings.remote_call_ms);
  int32_t result = kFailed;
  for (;;) {
    // Waiting in slices lets a quitting thread be noticed early. The deadline is looked at only
    // between slices: with remote_call_ms at 250, the looks after 100 and 200 ms go on and the one
    // after about 300 ms gives up.
    if (call->Wait(kArmPollMs, &result)) return result == 0;
    if (owner.m_Thread.IsQuitting() || talk_base::TimeUntil(deadline) <= 0) {
      LOG(LS_ERROR) << "OnCommand: the controller's thread did not arm the channel wait";
      return false;
    }
  }
}

// Both ways out finish the call; a path without Finish would leave the intake waiting until its
// deadline.
void CSFeatureStarts::execArmFeatureChannels(CSArmChannelsRequest& request) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "the channel wait is armed on the controller's thread");
  if (m_Owner.m_Features.FindSerial(request.serial) == nullptr) {
    // The intake gave up (or the feature went): nobody waits for this.
    request.call->Finish(kFailed);
    return;
  }
  // Arm before Finish: finishing wakes the intake, which then answers the peer, and the peer's
  // channels may arrive at once.
  m_Owner.FeatureChannels().Arm(request.mask);
  request.call->Finish(0);
}

// ---- Shared steps (controller's thread) ----

int32_t CSFeatureStarts::AttachAndRestart(QVPlayerFeature* feature, const std::string& name,
                                          CSFeatureRegistry::Serial serial,
                                          const std::string& operation, bool ownerSide) {
  PBCConferenceService& owner = m_Owner;
  // Hub, services and the status slot are set before the restart, so Reinit finds them in place
  // and a state it reports already has a listener.
  feature->SetStreamHub(owner.GetInnerStreamHub());
  feature->SetServiceProvider(kPlayerService_CommandService,
                              static_cast<void*>(owner.m_CommandService.Peek()));
  feature->SetServiceProvider(kPlayerService_DataService,
                              static_cast<void*>(owner.m_DataService.Peek()));
  // Its reports name its entry, so a late one of a gone feature finds nothing.
  owner.m_Stops.ConnectFeatureStatus(feature, name, serial);
  // A feature this side displays is never rebuilt as the presenting side.
  if (!ownerSide) owner.m_Features.MarkDisplayed(serial);
  talk_base::Thread* thread = &owner.m_Thread;
  // The lambda copies what it needs, since the operation may run on the user interface's thread
  // and can still be running after this call has given up on it. Reinit's false becomes kFailed,
  // the same non-zero kind of answer the callers test for.
  return owner.RunFeatureOperation(operation, feature,
                                   [thread, ownerSide](QVPlayerFeature* f) -> int32_t {
                                     return f->Reinit(thread, ownerSide) ? 0 : kFailed;
                                   });
}

// The channels are closed first and given back last, after the feature has been deleted or
// retired, so they do not return to the controller while this feature may still use them. A mask
// of 0 means the caller has already dealt with them.
void CSFeatureStarts::Discard(std::unique_ptr<QVPlayerFeature> feature, uint32_t channels) {
  PBCConferenceService& owner = m_Owner;
  // Remove gives null when the entry has gone. |channels| is then left alone, as StopEntry closes
  // and returns the channels of an entry it removes.
  if (feature == nullptr) return;
  owner.CloseFeatureChannels(channels);
  owner.WithdrawFeature(feature.get());
  // True means that no operation holds the feature any longer, which is the condition for deleting
  // it here.
  if (owner.CancelFeatureOperations(feature.get())) {
    feature.reset();
  } else {
    // An operation still runs on it: it goes with the controller.
    owner.RetireFeature(feature.release());
  }
  owner.ReturnFeatureChannels(channels);
}

// Runs after the peer has answered with success, so a value of the wrong kind is logged and does
// not fail the start, unlike in Intake. The sizes go out through |width| and |height| as well, for
// the GUI's answer.
void CSFeatureStarts::ApplyReturn(QVPlayerFeature* feature, const Map& returned, uint32_t* width,
                                  uint32_t* height) {
  StartArgReader reader(returned);
  uint32_t requirement = 0;
  uint32_t options = 0;
  bool hostResolution = false;
  reader.UInt32(kStartArgRequirement, &requirement);
  reader.UInt32(kStartArgOptions, &options);
  reader.UInt32(kStartArgWidth, width);
  reader.UInt32(kStartArgHeight, height);
  reader.Bool(kStartArgHostResolution, &hostResolution);
  if (!reader.ok()) LOG(LS_WARNING) << "Start return: " << reader.failed() << " of the wrong kind";
  CheckPeerSizes("Start return", width, height);
  uint32_t agreed = 0;
  feature->SetRequirement(requirement, &agreed);
  feature->SetOptions(options);
  feature->SetVideoSize(static_cast<int>(*width), static_cast<int>(*height));
}

// ---- Peer-ordered roads (messages 5 and 6) ----

void CSFeatureStarts::execHostChannel_StartFeature(const std::string& name,
                                                   CSFeatureRegistry::Serial serial) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "start transactions run on the controller's thread");
  LOG(LS_INFO) << "execHostChannel_StartFeature - start";
  QVPlayerFeature* feature = m_Owner.m_Features.FindSerial(serial);
  if (feature == nullptr) {
    LOG(LS_WARNING) << "execHostChannel_StartFeature: " << name << " has gone; nothing to start";
    // Its wait was armed by the intake: listen no longer, and close and give back
    // what the peer connected for it meanwhile (no feature will).
    const uint32_t accepted = m_Owner.FeatureChannels().Disarm();
    m_Owner.CloseFeatureChannels(accepted);
    m_Owner.ReturnFeatureChannels(accepted);
    return;
  }
  bool connected = false;
  {
    // The link spans the wait, so the feature hears which channels the peer connected, and ends
    // before the feature is restarted or discarded.
    ChannelLink link(m_Owner, feature);
    // Armed by the intake before it answered.
    connected = m_Owner.FeatureChannels().Wait(m_Owner.m_Timings.channel_wait_ms);
    // Done after a good wait and a timed-out one alike, so the next start does not find this one
    // still armed.
    m_Owner.FeatureChannels().Disarm();
  }
  FinishPeerOrdered(name, serial, feature, connected, "execHostChannel_StartFeature");
}

void CSFeatureStarts::execSetupChannel_StartFeature(const std::string& name,
                                                    CSFeatureRegistry::Serial serial) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "start transactions run on the controller's thread");
  LOG(LS_INFO) << "execSetupChannel_StartFeature - start";
  QVPlayerFeature* feature = m_Owner.m_Features.FindSerial(serial);
  if (feature == nullptr) {
    LOG(LS_WARNING) << "execSetupChannel_StartFeature: " << name << " has gone; nothing to start";
    return;
  }
  bool connected = false;
  {
    // SetupNewChannels is not told which feature it works for. The link's slots bring in the
    // feature's channel types and carry the result back to it.
    ChannelLink link(m_Owner, feature);
    connected = m_Owner.SetupNewChannels(0);
  }
  FinishPeerOrdered(name, serial, feature, connected, "execSetupChannel_StartFeature");
}

// The peer has already been told that the start succeeded, so a failure here has nobody to answer:
// it is logged and the feature is discarded.
void CSFeatureStarts::FinishPeerOrdered(const std::string& name, CSFeatureRegistry::Serial serial,
                                        QVPlayerFeature* feature, bool channels,
                                        const char* transaction) {
  if (channels) {
    if (AttachAndRestart(feature, name, serial, kOpRestartHoster, true) == 0) {
      LOG(LS_INFO) << transaction << ": " << name << " started";
      return;
    }
    LOG(LS_ERROR) << transaction << ": " << name << " did not restart";
  } else {
    LOG(LS_ERROR) << transaction << ": " << name << " got no channels";
  }
  // Read before the feature is taken out and deleted; Discard knows the channels from this mask
  // alone.
  const uint32_t flags = feature->GetPeerChannelFlags();
  Discard(m_Owner.m_Features.Remove(serial), flags);
}

// ---- GUI roads (messages 2 and 4) ----

CSFeatureRegistry::Serial CSFeatureStarts::ReserveForGui(CSStartRequest& request, bool host) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "start transactions run on the controller's thread");
  LOG(LS_INFO) << (host ? "Command, Host StartFeature; FeatureName:"
                        : "Command, StartFeature; FeatureName:")
               << request.featureName;
  const CSFeatureRegistry::Serial serial = m_Owner.m_Features.Reserve(request.featureName);
  if (serial == CSFeatureRegistry::kNone) {
    LOG(LS_ERROR) << (host ? "execHostStartFeature" : "execStartFeature") << ": Feature running";
    request.AnswerError(host ? kRunningHost : kFailed);
  }
  return serial;
}

// The registry holds just the reservation until the final Install, and the feature belongs to this
// call. Each way out after a reservation answers the request once and, unless Install succeeded,
// removes the reservation.
void CSFeatureStarts::execStartFeature(CSStartRequest& request) {
  const CSFeatureRegistry::Serial serial = ReserveForGui(request, false);
  // ReserveForGui has answered the request already; answering again here would make two answers
  // for one request.
  if (serial == CSFeatureRegistry::kNone) return;
  PBCConferenceService& owner = m_Owner;
  const std::string& name = request.featureName;
  const auto finish = [&request](int32_t code) { request.AnswerError(code); };
  std::unique_ptr<QVPlayerFeature> feature(QVPlayerFeatureFactory::CreateFeature(name));
  if (feature == nullptr) {
    LOG(LS_ERROR) << "execStartFeature: Feature not support";
    owner.m_Features.Remove(serial);
    return finish(kFailed);
  }
  feature->SetBulletinBoard(owner.GetBulletinBoard());
  Map args;
  int width = 0;
  int height = 0;
  // The feature's own size is the default and each side is replaced on its own: with 1024x768
  // here, a request of 800x0 asks the peer for 800x768.
  feature->GetVideoSize(&width, &height);
  if (request.width != 0) width = static_cast<int>(request.width);
  if (request.height != 0) height = static_cast<int>(request.height);
  args[kArgFeatureName] = QVObj(name);
  args[kStartArgRequirement] = QVObj(static_cast<uint32_t>(feature->GetRequirement()));
  args[kStartArgOptions] = QVObj(feature->GetSupportedOptions());
  args[kStartArgHostResolution] = QVObj(request.useHostResolution);
  args[kStartArgWidth] = QVObj(static_cast<uint32_t>(width));
  args[kStartArgHeight] = QVObj(static_cast<uint32_t>(height));

  Map returned;
  // kRemoteCallFailed is the code for a call that brought no answer. An error code from the peer
  // is passed on to the requester as it is.
  const int32_t code =
      owner.RemoteCall(kPeerStartFeature, args, PBCConferenceService::kRemoteCallFailed, &returned);
  // Nothing is connected or attached yet, so dropping the reservation is enough and the unique_ptr
  // deletes the feature.
  if (code != 0) {
    owner.m_Features.Remove(serial);
    return finish(code);
  }
  LOG(LS_INFO) << "CS_CMD_StartFeature succeed!!";
  uint32_t gotWidth = 0;
  uint32_t gotHeight = 0;
  ApplyReturn(feature.get(), returned, &gotWidth, &gotHeight);

  bool channels = false;
  {
    ChannelLink link(owner, feature.get());
    channels = owner.SetupNewChannels(0);
  }
  int32_t result = kFailed;
  if (!channels) {
    LOG(LS_ERROR) << "execStartFeature: channel set-up failed";
  } else if (AttachAndRestart(feature.get(), name, serial, kOpRestartJoiner, false) != 0) {
    LOG(LS_ERROR) << "execStartFeature: restart failed";
  } else {
    result = 0;
  }
  // Install takes |feature| by reference and fails when the reservation has gone meanwhile. The
  // steps below therefore test the pointer before they use it.
  if (result == 0 && owner.m_Features.Install(serial, feature)) return finish(0);
  const uint32_t flags = feature != nullptr ? feature->GetPeerChannelFlags() : 0;
  owner.m_Features.Remove(serial);
  Discard(std::move(feature), flags);
  finish(kFailed);
}

void CSFeatureStarts::execHostStartFeature(CSStartRequest& request) {
  const CSFeatureRegistry::Serial serial = ReserveForGui(request, true);
  if (serial == CSFeatureRegistry::kNone) return;
  PBCConferenceService& owner = m_Owner;
  const std::string& name = request.featureName;
  Map answer;
  // Sizes are put into |answer| just before finish(0), so a failed start answers with the error
  // code alone.
  const auto finish = [&](int32_t code) {
    answer[kQVSErrorCodeKey] = QVObj(code);
    request.Answer(answer);
  };
  // The reservation covers this controller alone. The facility registry also shows a feature of
  // that name published elsewhere, and asking it first avoids creating one in vain.
  if (DefaultFacilityRegistry()->GetObject(name) != nullptr) {
    LOG(LS_ERROR) << "Create Feature failed!! This feature won't allow concurrent instance!!";
    owner.m_Features.Remove(serial);
    return finish(kRunningHost);
  }
  std::unique_ptr<QVPlayerFeature> feature(QVPlayerFeatureFactory::CreateFeature(name));
  if (feature == nullptr) {
    LOG(LS_ERROR) << "execHostStartFeature: Feature not support";
    owner.m_Features.Remove(serial);
    return finish(kNotSupportedHost);
  }
  // Published now, so another controller's start of the name is refused from here.
  if (!feature->IsPublished() && !owner.PublishFeature(feature.get())) {
    LOG(LS_ERROR) << "Create Feature failed!! This feature won't allow concurrent instance!!";
    owner.m_Features.Remove(serial);
    return finish(kRunningHost);
  }
  feature->SetBulletinBoard(owner.GetBulletinBoard());
  // Supported options 0x3, display mode 2 and display id 1 give 0x3 | 0x20000 | 0x100000 =
  // 0x120003. The mode has four bits, so it has to stay within 0..15: 16 would read as display id
  // 1.
  const uint32_t offered = feature->GetSupportedOptions() | (request.displayMode << 16) |
                           (request.displayId << 20);
  LOG(LS_INFO) << "SupportOptions:" << Hex(offered);
  int width = 0;
  int height = 0;
  feature->GetVideoSize(&width, &height);
  if (request.width != 0) width = static_cast<int>(request.width);
  if (request.height != 0) height = static_cast<int>(request.height);
  Map args;
  args[kArgFeatureName] = QVObj(name);
  args[kStartArgRequirement] = QVObj(static_cast<uint32_t>(feature->GetRequirement()));
  args[kStartArgOptions] = QVObj(offered);
  args[kStartArgHostResolution] = QVObj(request.useHostResolution);
  args[kStartArgWidth] = QVObj(static_cast<uint32_t>(width));
  args[kStartArgHeight] = QVObj(static_cast<uint32_t>(height));
  if (request.resolutionIndex != -1) args[kStartArgResIndex] = QVObj(request.resolutionIndex);

  // The peer connects the channels as soon as it has answered: listen before the
  // command goes, for what the offered options need.
  feature->SetOptions(offered);
  owner.FeatureChannels().Arm(ChannelMaskOf(feature.get()));
  LOG(LS_INFO) << "execHostStartFeature waits for command return - Start";
  Map returned;
  const int32_t code = owner.RemoteCall(kPeerHostStartFeature, args,
                                        PBCConferenceService::kRemoteCallFailed, &returned);
  uint32_t gotWidth = 0;
  uint32_t gotHeight = 0;
  bool started = false;
  if (code != 0) {
    // The wait was armed before the command went. A failed call does not reach the joiner half,
    // which would disarm it, so it ends here.
    owner.FeatureChannels().Disarm();
    LOG(LS_ERROR) << "execHostStartFeature waits for command return - "
                  << (code == PBCConferenceService::kRemoteCallFailed ? "no reponse!!!"
                                                                      : "error occuried!!!");
  } else {
    LOG(LS_INFO) << "CS_CMD_StartFeature succeed!!";
    // Has to come before Narrow: it replaces the offered options with the granted ones, from which
    // the narrower mask is derived.
    ApplyReturn(feature.get(), returned, &gotWidth, &gotHeight);
    LOG(LS_INFO) << "ResponseOptions:" << Hex(feature->GetOptions());
    // Only what the peer granted is waited for; the rest is given back.
    owner.FeatureChannels().Narrow(ChannelMaskOf(feature.get()));
    started = execHostChannel_StartFeatureJoiner(name, feature.get(), serial);
  }
  if (started && owner.m_Features.Install(serial, feature)) {
    // The size the peer returned, not the one asked for; 0 when the peer named no preset.
    answer[kStartArgWidth] = QVObj(gotWidth);
    answer[kStartArgHeight] = QVObj(gotHeight);
    return finish(0);
  }
  owner.m_Features.Remove(serial);
  // Its channels were closed and given back by the joiner half.
  Discard(std::move(feature), 0);
  // A failed call keeps its own code. A failure after a good answer has code 0, which would read
  // as success, so it becomes kFailed.
  finish(code != 0 ? code : kFailed);
}

// The feature stays with the caller, which installs or discards it. When this half fails it
// settles the channels itself, so the caller must not pass their mask on a second time.
bool CSFeatureStarts::execHostChannel_StartFeatureJoiner(const std::string& name,
                                                         QVPlayerFeature* feature,
                                                         CSFeatureRegistry::Serial serial) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "start transactions run on the controller's thread");
  PBCConferenceService& owner = m_Owner;
  LOG(LS_INFO) << "execHostChannel_StartFeatureJoiner - start";
  bool connected = false;
  {
    ChannelLink link(owner, feature);
    connected = owner.FeatureChannels().Wait(owner.m_Timings.channel_wait_ms);
    owner.FeatureChannels().Disarm();
  }
  // Without channels the restart is not tried, and the feature goes back to the caller neither
  // attached nor marked as displayed.
  if (connected && AttachAndRestart(feature, name, serial, kOpRestartJoiner, false) == 0) {
    return true;
  }
  LOG(LS_ERROR) << "execHostChannel_StartFeatureJoiner: " << name
                << (connected ? " did not restart" : " got no channels");
  const uint32_t flags = feature->GetPeerChannelFlags();
  owner.CloseFeatureChannels(flags);
  owner.ReturnFeatureChannels(flags);
  return false;
}

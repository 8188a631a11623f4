/*
 * Holds one feature at a time and carries it from log-in to exit. Init takes the feature over,
 * gives the controller its own board and publishes the feature; the authentication methods then
 * settle options, requirements and video size; StartFeature begins listening for the feature's
 * exit. That exit leads through OnFeatureEvent and HandleFeatureExit to RetireFeature, which lists
 * the feature instead of deleting it, because the exit may be reported from inside the feature
 * itself. The list is emptied by a message on the controller's thread or by ReleaseFeatures at
 * destruction.
 */
#include "player/QVPlaybackController.h"

#include <algorithm>
#include <cstring>

#include "base/Logging.h"
#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "core/QVPropertySheet.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "domain/QVStreamHub.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPBCGUIDelegate.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerFeature.h"
#include "wire/WireFields.h"

namespace {

// Options with the low 16 bits limited to |supported| and the high 16 unchanged.
uint32_t LimitOptions(uint32_t options, uint32_t supported) {
  // With options 0x00030206 and supported 0x136, the low half becomes 0x0006 and the result is
  // 0x00030006.
  return (options & 0xFFFF0000u) | (options & supported & 0xFFFFu);
}

}  // namespace

// Deletes retired features on the controller's thread, after the dispatch that
// retired them has returned.
class QVPlaybackController::FeatureReaper : public talk_base::MessageHandler {
 public:
  explicit FeatureReaper(QVPlaybackController* owner) : m_pOwner(owner) {}
  void OnMessage(talk_base::Message*) override { m_pOwner->DeleteRetiredFeatures(); }

 private:
  QVPlaybackController* m_pOwner;
};

QVPlaybackController::QVPlaybackController() : m_pReaper(std::make_unique<FeatureReaper>(this)) {}

QVPlaybackController::~QVPlaybackController() {
  // Features go first, since they may still point to the board; the property sheet goes last,
  // because the board points to it.
  ReleaseFeatures();
  delete m_pBulletinBoard;
  m_pBulletinBoard = nullptr;
  m_pPropertySheet.reset();
}

// The controller owns the feature from this call on, even when the result is false: a refused
// feature stays held until it is replaced, retired or released with the controller.
bool QVPlaybackController::Init(talk_base::Thread* thread, QVPlayerFeature* feature, uint32_t kind,
                                QVPlayerBulletinBoard* playerBoard, bool hostMode) {
  m_pThread = thread;
  if (m_pFeature != nullptr && m_pFeature != feature) {
    // The old feature's signal is cut and its registry entry withdrawn before the delete, so
    // neither can lead to a dead object.
    m_FeatureConnection.disconnect();
    WithdrawFeature(m_pFeature);
    delete m_pFeature;
  }
  m_pFeature = feature;
  m_FeatureKind = kind;

  // The controller works on a copy with a property sheet of its own, so what it writes later, such
  // as the peer's device type, does not reach the player's board.
  auto board = new QVPlayerBulletinBoard();
  if (playerBoard != nullptr) {
    board->m_DeviceType = playerBoard->m_DeviceType;
    board->m_Name = playerBoard->m_Name;
    board->m_SupportedFeatures = playerBoard->m_SupportedFeatures;
    board->m_HostName = playerBoard->m_HostName;
    std::memcpy(board->m_UserID, playerBoard->m_UserID, sizeof(board->m_UserID));
  }
  auto sheet = std::make_unique<QVPropertySheet>();
  board->m_PropertySheet = sheet.get();
  delete m_pBulletinBoard;
  m_pBulletinBoard = board;
  m_pPropertySheet = std::move(sheet);
  LOG(LS_INFO) << "QVPlaybackController::m_pBulletinBoard" << static_cast<const void*>(board);

  m_bHostMode = hostMode;

  QVPBCGUIDelegate* delegate = m_pGUIDelegate.load();
  // The delegate is asked before publishing, so a feature it refuses is not entered in the
  // registry by this call.
  if (delegate != nullptr && feature != nullptr && !delegate->CanFeatureStart(feature->GetName())) {
    LOG(LS_INFO) << "GUI prevent the feature from starting";
    return false;
  }
  if (feature != nullptr) PublishFeature(feature);
  return true;
}

QVPlayerFeature* QVPlaybackController::GetFeature() { return m_pFeature; }

QVPlayerFeature* QVPlaybackController::GetFeatureByName(const std::string& name) {
  if (m_pFeature != nullptr && m_pFeature->GetName() == name) return m_pFeature;
  return nullptr;
}

bool QVPlaybackController::SetServiceProvider(const std::string&, void*) { return false; }

bool QVPlaybackController::GetServiceProvider(const std::string&, void**) { return false; }

talk_base::Thread* QVPlaybackController::GetThread() { return m_pThread; }

QVPlayerBulletinBoard* QVPlaybackController::GetBulletinBoard() { return m_pBulletinBoard; }

void QVPlaybackController::PrepareAuthRequest(const BelongingsRecord& target,
                                              AuthRequestType& request) {
  request.Default = 0;
  request.UsingServerVideoDim = 0;
  if (m_pFeature != nullptr) {
    request.Requirements = m_pFeature->GetRequirement();
    // The target may ask for more than the feature can do; unsupported low bits are cleared before
    // the peer sees them.
    request.Options = LimitOptions(target.m_FeatureOptions, m_pFeature->GetSupportedOptions());
    int width = 0;
    int height = 0;
    m_pFeature->GetVideoSize(&width, &height);
    request.VideoWidth = static_cast<uint16_t>(width);
    request.VideoHeight = static_cast<uint16_t>(height);
  }
  switch (m_FeatureKind) {
    case kQVFeature_Desktop:
    case kQVFeature_Cam:
    case kQVFeature_PushDesktop:
    case kQVFeature_ImageCast:
    case kQVFeature_FileTransporter:
      request.RequestFeature = m_FeatureKind;
      break;
    case kQVFeature_PushCam:
      // Push camera (8) is requested from the peer as push desktop (4).
      request.RequestFeature = kQVFeature_PushDesktop;
      break;
    default:
      // Kinds without a case of their own, such as conference information (128), are sent as 0.
      request.RequestFeature = 0;
      break;
  }
  if (m_pBulletinBoard != nullptr) {
    request.DeviceID = static_cast<uint16_t>(m_pBulletinBoard->m_DeviceType);
    WireFields::StoreText(m_pBulletinBoard->m_Name, request.PeerName, /*utf8=*/true);
  }
  WireFields::StoreText(m_Name, request.PBCName, /*utf8=*/true);
}

void QVPlaybackController::OnAuthDone(const BelongingsRecord&, const AuthResponseType& response) {
  // The size carries the width in the high half: 0x07800438 gives 1920 x 1080. A size of 0 skips
  // only the log line; the feature is still handed 0 x 0.
  int width = static_cast<int>(response.VideoSize >> 16);
  int height = static_cast<int>(response.VideoSize & 0xFFFF);
  if (response.VideoSize != 0) {
    LOG(LS_INFO) << "OnAuthDone: Authentication - Video Resolution: Using peer's resolution "
                 << width << " x " << height;
  }
  if (m_pFeature != nullptr) {
    uint32_t agreed = 0;
    m_pFeature->SetRequirement(response.Requirements, &agreed);
    m_pFeature->SetOptions(response.Options);
    m_pFeature->SetVideoSize(width, height);
  }
  if (m_pBulletinBoard != nullptr) m_pBulletinBoard->m_PeerDeviceType = response.DeviceID;
}

// Answers a peer's request and also rewrites it: the size, and with Default set the options, are
// replaced by what the feature decided. The verdict goes out through |accepted|, while
// response.Accept stays 0 here.
void QVPlaybackController::OnAuthRequest(AuthRequestType& request, AuthResponseType& response,
                                         bool* accepted) {
  bool ok = true;
  response.Accept = 0;
  response.DeviceID =
      m_pBulletinBoard != nullptr ? static_cast<uint16_t>(m_pBulletinBoard->m_DeviceType) : 0;
  response.ReservedA = 1;
  response.ReservedB = 0;
  if (m_pFeature == nullptr) {
    if (accepted != nullptr) *accepted = false;
    return;
  }

  int width = request.VideoWidth;
  int height = request.VideoHeight;
  // Width and height go in as the peer's wish and may come back changed; the values left in them
  // are written to the request and later given to the feature.
  if (m_pFeature->GetPresetResolution(request.UsingServerVideoDim != 0, &width, &height)) {
    response.VideoSize =
        (static_cast<uint32_t>(width & 0xFFFF) << 16) | static_cast<uint32_t>(height & 0xFFFF);
  } else {
    response.VideoSize = 0;
  }
  request.VideoWidth = static_cast<uint16_t>(width);
  request.VideoHeight = static_cast<uint16_t>(height);

  // A peer that asks for defaults gets the feature's own option word unfiltered; otherwise its
  // wish is cut down to what is supported.
  if (request.Default != 0) {
    request.Options = m_pFeature->GetDefaultOptions();
    response.Options = request.Options;
  } else {
    response.Options = LimitOptions(request.Options, m_pFeature->GetSupportedOptions());
  }

  uint32_t agreed = 0;
  // Requirements are settled first: if the feature refuses them, its options and video size stay
  // untouched and the request is turned down.
  if (m_pFeature->SetRequirement(request.Requirements, &agreed)) {
    response.Requirements = agreed;
    m_pFeature->SetOptions(response.Options);
    m_pFeature->SetVideoSize(request.VideoWidth, request.VideoHeight);
  } else {
    ok = false;
  }
  if (accepted != nullptr) *accepted = ok;
}

bool QVPlaybackController::IssueCommand2Peer(const std::string&, Map&, QVCommandHandler*, int) {
  return false;
}

QVJob* QVPlaybackController::IssueJob2Peer(const std::string&, Map&, QVJobEventHandler*) {
  return nullptr;
}

bool QVPlaybackController::SetGUIDelegate(QVPBCGUIDelegate* delegate) {
  std::lock_guard<std::mutex> lock(m_DelegateLock);
  // Null is accepted even after the end, so an interface can always detach itself.
  if (delegate != nullptr && m_bEndTold) {
    LOG(LS_WARNING) << "SetGUIDelegate: the controller's end was told already; the delegate is refused";
    return false;
  }
  m_pGUIDelegate = delegate;
  return true;
}

QVPBCGUIDelegate* QVPlaybackController::TakeDelegateForEnd() {
  std::lock_guard<std::mutex> lock(m_DelegateLock);
  // The mark is set and the delegate read under the same lock as SetGUIDelegate, so a delegate is
  // either returned here and told of the end, or refused there.
  m_bEndTold = true;
  return m_pGUIDelegate.load();
}

bool QVPlaybackController::GetProperty(const std::string&, QVObj&) { return false; }

bool QVPlaybackController::LeaveExchanges(uint32_t, uint32_t) { return false; }

void QVPlaybackController::OnFeatureEvent(void* feature, int state) {
  if (state != kQVFeatureState_Exit) return;
  // An exit may come from a feature that has been replaced or retired meanwhile; it must not end
  // the one held now.
  if (m_pFeature == nullptr || !IsSender(feature, m_pFeature)) {
    LOG(LS_WARNING) << "OnFeatureEvent: exit of a feature this controller does not hold";
    return;
  }
  HandleFeatureExit(m_pFeature);
}

// The order matters: streams close before the feature stops, the delegate is told while the
// feature is still held, and the exit status goes out last, when GetFeature already returns null.
void QVPlaybackController::HandleFeatureExit(QVPlayerFeature* feature) {
  if (feature == nullptr) return;
  QVStreamHub* hub = feature->GetStreamHub();
  if (hub != nullptr) hub->CloseAllStreams();
  LOG(LS_INFO) << "All Channels closed!";
  feature->Stop();

  // The controller ends with this exit (1007 below): a delegate set from here on
  // would hear nothing more, so it is refused.
  if (QVPBCGUIDelegate* delegate = TakeDelegateForEnd()) {
    Map info;
    delegate->OnFeatureStatusChanged(feature->GetName(), feature, kQVFeatureState_Stopped, info);
  }
  LOG(LS_INFO) << "Player notify UI feature exiting";
  PostPlayerCheckpoint(kQVCheckPoint_FeatureExiting);

  RetireFeature(feature);
  SignalStatus(this, kQVFeatureState_Exit);
}

bool QVPlaybackController::IsSender(void* sender, QVPlayerFeature* feature) {
  if (sender == nullptr || feature == nullptr) return false;
  // A void pointer loses its type, and with several bases one object has several addresses. If the
  // feature part lies 16 bytes into an object at 0x1000, both 0x1010 and 0x1000 count as the
  // sender.
  return sender == static_cast<void*>(feature) || sender == dynamic_cast<void*>(feature);
}

bool QVPlaybackController::StartFeature() {
  if (m_pFeature == nullptr) return false;
  // Dropping the old connection first keeps a repeated start from delivering each exit twice. The
  // new one is made before Start, so an exit reported during Start is heard.
  m_FeatureConnection.disconnect();
  m_FeatureConnection =
      m_pFeature->SignalStatus.connect(sigc::mem_fun(*this, &QVPlaybackController::OnFeatureEvent));
  m_pFeature->Start();
  return true;
}

// Closes and stops like an exit, but does not itself tell the delegate or retire the feature,
// which stays held.
void QVPlaybackController::CloseAllChannels() {
  if (m_pFeature == nullptr) return;
  QVStreamHub* hub = m_pFeature->GetStreamHub();
  if (hub != nullptr) hub->CloseAllStreams();
  LOG(LS_INFO) << "All Channels closed!";
  m_pFeature->Stop();
}

bool QVPlaybackController::PublishFeature(QVPlayerFeature* feature) {
  if (feature == nullptr || feature->IsPublished()) return false;
  int type = feature->GetType();
  std::string name = feature->GetName();
  std::lock_guard<std::mutex> lock(m_PublishedLock);
  for (const Published& entry : m_Published) {
    // Publishing the same feature again succeeds without a second entry.
    if (entry.feature == feature) return true;
  }
  if (!DefaultFacilityRegistry()->RegisterObject(type, name, static_cast<void*>(feature))) {
    // Another feature of that name runs (another controller's): leave its entry.
    LOG(LS_WARNING) << "PublishFeature: " << name << " is published already";
    return false;
  }
  m_Published.push_back(Published{feature, type, name});
  return true;
}

void QVPlaybackController::WithdrawFeature(QVPlayerFeature* feature) {
  Published entry{};
  {
    std::lock_guard<std::mutex> lock(m_PublishedLock);
    auto it = std::find_if(m_Published.begin(), m_Published.end(),
                           [feature](const Published& p) { return p.feature == feature; });
    if (it == m_Published.end()) return;
    // The entry is copied so that the registry is called after the lock is released, with the type
    // and name used at publishing.
    entry = *it;
    m_Published.erase(it);
  }
  DefaultFacilityRegistry()->UnregisterObjectIf(entry.type, entry.name,
                                                static_cast<void*>(feature));
}

void QVPlaybackController::RetireFeature(QVPlayerFeature* feature) {
  if (feature == nullptr) return;
  WithdrawFeature(feature);
  if (feature == m_pFeature) {
    m_FeatureConnection.disconnect();
    m_pFeature = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(m_RetiredLock);
    // A feature listed twice would be deleted twice.
    if (std::find(m_Retired.begin(), m_Retired.end(), feature) != m_Retired.end()) return;
    m_Retired.push_back(feature);
  }
  // The caller may be inside the feature's own SignalStatus: deleting it now would
  // pull the object from under that emission. A message to this thread runs after
  // the current dispatch has returned.
  if (m_pThread != nullptr && m_pThread->IsOwnThread() && m_pReaper != nullptr) {
    // From another thread nothing is posted; the feature then waits in the list for a later reap
    // or for ReleaseFeatures.
    m_pThread->Post(m_pReaper.get());
  }
}

void QVPlaybackController::ReleaseFeatures() {
  m_FeatureConnection.disconnect();
  if (m_pFeature != nullptr) {
    QVPlayerFeature* feature = m_pFeature;
    // The member is cleared before the delete, so code reached from the feature's destructor no
    // longer finds it here.
    m_pFeature = nullptr;
    WithdrawFeature(feature);
    delete feature;
  }
  // Purges a pending reap first, so each retired feature is deleted once, here.
  m_pReaper.reset();
  DeleteRetiredFeatures();
}

void QVPlaybackController::DeleteRetiredFeatures() {
  std::vector<QVPlayerFeature*> doomed;
  {
    std::lock_guard<std::mutex> lock(m_RetiredLock);
    // The list is emptied under the lock but the features are deleted outside it, so a destructor
    // that retires something cannot block on this lock.
    doomed.swap(m_Retired);
  }
  for (QVPlayerFeature* feature : doomed) delete feature;
}

// A missing or non-numeric argument gives false and leaves |out| untouched, so a default placed
// there beforehand survives. A null |out| only tests for the argument.
bool QVPlaybackController::GetInt32Arg(const Map& args, const std::string& name, int32_t* out) {
  auto it = args.find(name);
  if (it == args.end() || !it->second.IsNumeric()) return false;
  if (out != nullptr) *out = it->second.ToInt32();
  return true;
}

bool QVPlaybackController::GetUInt32Arg(const Map& args, const std::string& name, uint32_t* out) {
  auto it = args.find(name);
  if (it == args.end() || !it->second.IsNumeric()) return false;
  if (out != nullptr) *out = it->second.ToUInt32();
  return true;
}

bool QVPlaybackController::GetBoolArg(const Map& args, const std::string& name, bool* out) {
  auto it = args.find(name);
  // Numbers count as flags here too, through the value's own conversion.
  if (it == args.end() || !it->second.IsNumeric()) return false;
  if (out != nullptr) *out = it->second.ToBool();
  return true;
}

bool QVPlaybackController::GetStringArg(const Map& args, const std::string& name,
                                        std::string* out) {
  auto it = args.find(name);
  // Only a text is accepted; a number is refused rather than converted.
  if (it == args.end() || it->second.GetType() != OT_STR) return false;
  if (out != nullptr) *out = it->second.ToCString();
  return true;
}

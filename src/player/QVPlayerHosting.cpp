#include "player/QVPlayerHosting.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "base/Logging.h"
#include "base/MessageDigest.h"
#include "base/Thread.h"
#include "base/TypedMessageData.h"
#include "core/FacilityRegistry.h"
#include "domain/QVLiveDomain.h"
#include "domain/QVStreamHub.h"
#include "player/QVAuthVideoSize.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlaybackControllerFactory.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerChannels.h"
#include "player/QVPlayerConfiguration.h"
#include "player/QVPlayerConnector.h"
#include "player/QVPlayerExec.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerFeatureFactory.h"
#include "player/QVPlayerLiveSet.h"
#include "services/CommandServiceImp.h"
#include "services/DataService.h"
#include "services/QVBroker.h"
#include "services/QVChannelFlagCollector.h"
#include "services/QVCommandHandler.h"
#include "services/QVCommandManager.h"
#include "services/QVDataHandler.h"
#include "services/QVSError.h"
#include "wire/Broker_MSG_Auth.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"
#include "wire/WireFields.h"

namespace {

// Peer-type bit of each DeviceID; a DeviceID past the table has none.
constexpr uint32_t kPeerTypeBits[] = {4, 4, 4, 4, 1, 2, 16, 16, 16, 8, 8};

// A request waits this much longer than a hosting may take for the slot, so a
// request queued behind a hosting that times out still gets its turn.
constexpr int kSlotWaitMarginMs = 2000;

// Compares without an early exit, so the time taken tells nothing of a secret.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// How a RequestFeature is served: the busy test (a registry entry by id, or by
// name when |busy_name| is set) and how the feature is made.
struct HostedFeatureKind {
  uint32_t code;
  int32_t busy_id;
  const char* busy_name;
  int32_t create_id;  // made by id when |create_name| is null
  const char* create_name;
};

constexpr HostedFeatureKind kHostedFeatures[] = {
    {kQVFeature_Desktop, kQVFeatureType_Desktop, nullptr, kQVFeatureType_Desktop, nullptr},
    {kQVFeature_Cam, kQVFeatureType_Cam, nullptr, kQVFeatureType_Cam, nullptr},
    {kQVFeature_PushDesktop, kQVFeatureType_Desktop, nullptr, 0, kQVFeatureName_PushDesktop},
    {kQVFeature_PushCam, kQVFeatureType_Cam, nullptr, 0, kQVFeatureName_PushCam},
    {kQVFeature_ImageCast, 0, kQVFeatureName_ImageCast, kQVFeatureType_ImageCast, nullptr},
    {kQVFeature_ConferenceInfo, 0, kQVFeatureName_ConferenceInfo, 0,
     kQVFeatureName_ConferenceInfo},
    {kQVFeature_FileTransporter, 0, kQVFeatureName_FileTransporter, 0,
     kQVFeatureName_FileTransporter},
};

const HostedFeatureKind* FindHostedFeature(uint32_t code) {
  for (const HostedFeatureKind& kind : kHostedFeatures) {
    if (kind.code == code) return &kind;
  }
  return nullptr;
}

bool IsBusy(const HostedFeatureKind& kind) {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  return kind.busy_name != nullptr ? registry->GetObject(kind.busy_name) != nullptr
                                   : registry->GetObject(kind.busy_id) != nullptr;
}

QVPlayerFeature* CreateHostedFeature(const HostedFeatureKind& kind) {
  return kind.create_name != nullptr ? QVPlayerFeatureFactory::CreateFeature(kind.create_name)
                                     : QVPlayerFeatureFactory::CreateFeature(kind.create_id);
}

}  // namespace

// A hosting whose peer has its answer: its thread waits for word that the answer
// reached the peer, then for the peer's channels, and posts message 15.
struct QVPlayerHosting::ChannelWait {
  enum Delivery { kUnknown, kDelivered, kGone };

  // Written on the exec thread before the thread starts; |hub| and
  // |openedTypes| by the thread before its post. The exec thread reads them after
  // joining it. Only the exec thread calls the feature.
  uint64_t serial = 0;  // its key and the payload of its message 15
  QVLiveDomain* domain = nullptr;
  uint32_t token = 0;
  uint32_t serviceFlags = 0;
  uint32_t collectedTypes = 0;  // the feature's channel types
  uint32_t openedTypes = 0;
  QVPlaybackController* controller = nullptr;
  QVPlayerFeature* feature = nullptr;
  QVStreamHub* hub = nullptr;
  std::thread waiter;

  std::mutex mutex;
  std::condition_variable changed;
  Delivery delivery = kUnknown;  // guarded by mutex
};

struct QVPlayerHosting::HostingRecord {
  // Written by the reception thread before the post; afterwards the exec thread's
  // until |answered|, then read by the reception thread only.
  QVLiveDomain* domain = nullptr;
  AuthRequestType request{};
  AuthResponseType response{};
  int result = kAuthAcceptNotSupported;

  // What the check prepared; the hosting takes them out. Whatever is left when
  // the record dies is disposed of with it.
  QVPlaybackController* controller = nullptr;
  QVPlayerFeature* feature = nullptr;  // published by the player when no controller
  uint32_t feature_code = 0;

  std::mutex mutex;
  std::condition_variable answered_cv;
  bool answered = false;   // guarded by mutex
  bool cancelled = false;  // guarded by mutex

  HostingRecord() = default;
  HostingRecord(const HostingRecord&) = delete;
  HostingRecord& operator=(const HostingRecord&) = delete;

  ~HostingRecord() {
    // A controller that was never Init'ed does not own the feature yet.
    delete controller;
    if (feature != nullptr) {
      QVPlayerChannels::WithdrawOwnEntry(feature);
      delete feature;
    }
  }

  // Hands |verdict| (and the record's response) to the waiting reception. False
  // when the reception stopped waiting: nothing reaches the peer, the caller
  // disposes of what it prepared.
  bool Answer(int verdict) {
    std::lock_guard<std::mutex> lock(mutex);
    if (cancelled) return false;
    result = verdict;
    answered = true;
    answered_cv.notify_all();
    return true;
  }
};

// The services of a feature hosted without a controller report their failure
// here: the peer's session is over, which ends the feature (message 13 for the
// generation it had when its hosting began). Reports come on the threads that
// serve the peer's channels; the watch lives until the services are removed.
class QVPlayerHosting::SessionWatch : public QVCommandHandler, public QVDataHandler {
 public:
  SessionWatch(QVPlayerLiveSet* live, QVPlayerFeature* feature)
      : m_pLive(live), m_pFeature(feature), m_Generation(live->Generation(feature)) {}

  void OnCommand(const std::string&, Map*, Map*) override {}
  void OnServiceError(const std::string&, int) override { SessionEnded(); }
  void OnDataEvent(unsigned, int event, unsigned char*, unsigned, int) override {
    if (event == kEventError) SessionEnded();
  }

 private:
  void SessionEnded() {
    m_pLive->PostState(kQVPlayerMsg_FeatureState, m_pFeature, kQVFeatureState_Exit,
                       m_Generation);
  }

  QVPlayerLiveSet* const m_pLive;
  QVPlayerFeature* const m_pFeature;
  const uint64_t m_Generation;
};

QVPlayerHosting::QVPlayerHosting(const QVPlayerExec& exec, QVPlayerLiveSet* live,
                                 QVPlayerChannels* channels, QVPlayerConnector* connector,
                                 QVBroker* broker, QVCommandManager* commands,
                                 QVPlayerBulletinBoard* board)
    : m_Exec(exec),
      m_pLive(live),
      m_pChannels(channels),
      m_pConnector(connector),
      m_pBroker(broker),
      m_pCommandManager(commands),
      m_pBoard(board) {}

QVPlayerHosting::~QVPlayerHosting() {
  // Nothing may call in from the broker's receptions while the player goes.
  m_pBroker->StopListen();
  // The exec thread has stopped: what the channel waits post is never run. Each
  // ends within its bound (a delivery wait at once, a domain's wait at its end).
  EndChannelWaits();
  for (void* object : m_pLive->Objects(QVPlayerLiveSet::Kind::kHostedFeature)) {
    StopHostedFeature(static_cast<QVPlayerFeature*>(object), false);
  }
  std::shared_ptr<HostingRecord> pending;
  {
    std::lock_guard<std::mutex> lock(m_HostSlotLock);
    pending = std::move(m_pHostPending);
  }
  std::map<const AuthRequestType*, std::shared_ptr<HostingRecord>> hostings;
  {
    std::lock_guard<std::mutex> lock(m_HostingsLock);
    hostings.swap(m_Hostings);
  }
  // |pending| and |hostings| dispose of what their records still hold.
}

// ---- Credentials ----

bool QVPlayerHosting::CheckCredentials(const std::string& user, const std::string& password) {
  QVPlayerConfiguration* config = QVPlayerConfiguration::GetInstance();
  const std::string account = config->GetString(kQVDesktopUserName);
  const std::string accountPassword = config->GetString(kQVDesktopPassword);
  const std::string tester = config->GetString(kQVDesktopTesterName);
  const std::string testerPassword = config->GetString(kQVDesktopTesterPassword);

  // An account that is not set up matches nobody: an empty user name or password
  // never logs a peer in.
  if (user.empty() || password.empty()) return false;
  const bool knownUser = (!account.empty() && SameText(user, account)) ||
                         (!tester.empty() && SameText(user, tester));
  if (!knownUser) return false;
  if (!accountPassword.empty() &&
      (SameText(password, accountPassword) ||
       SameText(password, talk_base::MD5Hex(accountPassword)))) {
    return true;
  }
  // The tester password counts only as its digest.
  return !testerPassword.empty() && SameText(password, talk_base::MD5Hex(testerPassword));
}

void QVPlayerHosting::OnCheckAuthRequest(AuthRequestType* request, bool* accept) {
  *accept = CheckCredentials(std::string(WireFields::FieldText(request->UserName)),
                             std::string(WireFields::FieldText(request->Password)));
}

void QVPlayerHosting::CheckPeerCredentials(unsigned char* user, unsigned char* password,
                                           bool* accept) {
  // The texts come from authentication records: at most a field's width.
  constexpr size_t kWidth = sizeof(AuthRequestType::UserName);
  static_assert(sizeof(AuthRequestType::Password) == kWidth);
  if (user == nullptr || password == nullptr) {
    *accept = false;
    return;
  }
  *accept = CheckCredentials(
      std::string(WireFields::FieldText(reinterpret_cast<const char*>(user), kWidth)),
      std::string(WireFields::FieldText(reinterpret_cast<const char*>(password), kWidth)));
}

// ---- The pending-host slot ----

bool QVPlayerHosting::ClaimHostSlot(const AuthRequestType* request) {
  // Disposed of after the lock is released (declared before it).
  std::shared_ptr<HostingRecord> stale;
  std::unique_lock<std::mutex> lock(m_HostSlotLock);
  if (m_bHostSlotTaken && m_pHostSlotOwner == request) {
    // The same reception's previous request never reached its hosting (a request
    // record lives on its reception's stack): its claim is stale.
    stale = std::move(m_pHostPending);
  } else {
    const auto wait = std::chrono::milliseconds(m_HostingWaitMs.load() + kSlotWaitMarginMs);
    if (!m_HostSlotFree.wait_for(lock, wait, [this] { return !m_bHostSlotTaken; })) {
      return false;
    }
  }
  m_bHostSlotTaken = true;
  m_pHostSlotOwner = request;
  return true;
}

void QVPlayerHosting::ReleaseHostSlot(const AuthRequestType* request) {
  std::shared_ptr<HostingRecord> stale;
  {
    std::lock_guard<std::mutex> lock(m_HostSlotLock);
    if (!m_bHostSlotTaken || m_pHostSlotOwner != request) return;
    stale = std::move(m_pHostPending);
    m_bHostSlotTaken = false;
    m_pHostSlotOwner = nullptr;
  }
  m_HostSlotFree.notify_one();
  // |stale| (a check whose hosting never came) is disposed of here, unlocked.
}

std::shared_ptr<QVPlayerHosting::HostingRecord> QVPlayerHosting::TakeHosting(
    const AuthRequestType* request) {
  std::lock_guard<std::mutex> lock(m_HostingsLock);
  auto it = m_Hostings.find(request);
  if (it == m_Hostings.end()) return nullptr;
  std::shared_ptr<HostingRecord> record = std::move(it->second);
  m_Hostings.erase(it);
  return record;
}

// ---- The peer-request check (reception thread) ----

void QVPlayerHosting::OnPeerRequestCheck(AuthRequestType* request, AuthResponseType* response,
                                         int* result) {
  *result = kAuthAcceptAccepted;
  const uint32_t allowed = QVPlayerConfiguration::GetInstance()->GetUnsigned(
      kQVPlayerConfigAllowedPeerType, QVPlayerConfiguration::kDefaultAllowedPeerType);
  const uint32_t peerBit =
      request->DeviceID < std::size(kPeerTypeBits) ? kPeerTypeBits[request->DeviceID] : 0;
  if ((peerBit & allowed) == 0) {
    LOG(LS_INFO) << "OnPeerRequestCheck: peer type " << request->DeviceID << " not allowed";
    *result = kAuthAcceptPeerTypeNotAllowed;
    return;
  }
  response->ReservedA = 1;
  response->ReservedB = 0;

  const HostedFeatureKind* kind = FindHostedFeature(request->RequestFeature);
  if (kind == nullptr) {
    // Nothing here could serve it; accepting would host nothing.
    LOG(LS_WARNING) << "OnPeerRequestCheck: feature " << request->RequestFeature
                    << " is not served here";
    *result = kAuthAcceptNotSupported;
    return;
  }
  // One request from here to its hosting: the busy test below must see what the
  // previous hosting published.
  if (!ClaimHostSlot(request)) {
    LOG(LS_WARNING) << "OnPeerRequestCheck: another peer is being hosted, busy";
    *result = kAuthAcceptFeatureRunning;
    return;
  }

  auto record = std::make_shared<HostingRecord>();
  record->feature_code = kind->code;
  if (IsBusy(*kind)) {
    *result = kAuthAcceptFeatureRunning;
  } else if ((record->feature = CreateHostedFeature(*kind)) == nullptr) {
    LOG(LS_ERROR) << "OnPeerRequestCheck: Feature not support";
    *result = kAuthAcceptNotSupported;
  }

  const std::string pbcName(WireFields::FieldText(request->PBCName));
  if (*result == kAuthAcceptAccepted && !pbcName.empty()) {
    // Only a playback controller's name turns into a controller.
    record->controller = QVPlaybackControllerFactory::CreateController(pbcName);
    if (record->controller == nullptr) {
      LOG(LS_ERROR) << "OnPeerRequestCheck: Playback controller not support";
      *result = kAuthAcceptNotSupported;
    } else {
      record->controller->SetName(pbcName);
    }
  } else if (*result == kAuthAcceptAccepted) {
    // Hosted without a controller: the player negotiates and publishes.
    QVPlayerFeature* feature = record->feature;
    feature->SetBulletinBoard(m_pBoard);
    if (!DefaultFacilityRegistry()->RegisterObject(feature->GetType(), feature->GetName(),
                                                   feature)) {
      *result = kAuthAcceptFeatureRunning;
    } else {
      response->Accept = kAuthAcceptAccepted;
      response->DeviceID = static_cast<uint16_t>(m_pBoard->m_DeviceType & 0xFFFF);
      int width = request->VideoWidth;
      int height = request->VideoHeight;
      if (feature->GetPresetResolution(request->UsingServerVideoDim != 0, &width, &height)) {
        response->VideoSize = QVAuthVideoSize::Pack(width, height);
      } else {
        response->VideoSize = 0;
      }
      request->VideoWidth = WireFields::Clamp16(width);
      request->VideoHeight = WireFields::Clamp16(height);
      if (request->Default != 0) {
        request->Options = feature->GetDefaultOptions();
        response->Options = request->Options;
      } else {
        response->Options = (request->Options & 0xFFFF0000u) |
                            (request->Options & feature->GetSupportedOptions() & 0xFFFFu);
      }
      uint32_t agreed = 0;
      if (!feature->SetRequirement(request->Requirements, &agreed)) {
        *result = kAuthAcceptNotSupported;
      } else {
        response->Requirements = agreed;
        // The feature runs with exactly the options the peer is told.
        feature->SetOptions(response->Options);
        feature->SetVideoSize(request->VideoWidth, request->VideoHeight);
      }
    }
  }

  if (*result != kAuthAcceptAccepted) {
    record.reset();  // withdraws and deletes what was made
    ReleaseHostSlot(request);
    return;
  }
  std::lock_guard<std::mutex> lock(m_HostSlotLock);
  m_pHostPending = std::move(record);
}

// ---- The hand-over to the exec thread (reception thread) ----

void QVPlayerHosting::OnDomainAuthRequest(QVLiveDomain* domain, AuthRequestType* request,
                                          AuthResponseType* response, int* result) {
  *result = kAuthAcceptNotSupported;
  std::shared_ptr<HostingRecord> record;
  {
    std::lock_guard<std::mutex> lock(m_HostSlotLock);
    if (m_bHostSlotTaken && m_pHostSlotOwner == request) record = std::move(m_pHostPending);
  }
  if (record == nullptr || domain == nullptr || m_Exec.GetThread() == nullptr) {
    LOG(LS_ERROR) << "OnDomainAuthRequest: no checked request to host";
    record.reset();
    ReleaseHostSlot(request);
    return;
  }
  record->domain = domain;
  record->request = *request;
  record->response = *response;
  AuthRequestType* posted = &record->request;
  {
    std::lock_guard<std::mutex> lock(m_HostingsLock);
    m_Hostings[posted] = record;
  }
  if (m_Exec.IsOwnThread()) {
    execOnPeerHosting(domain, posted);
  } else {
    m_Exec.Post(kQVPlayerMsg_PeerHosting, new QVPlayer::PeerHostingArgs(domain, posted,
                                                                        &record->response,
                                                                        &record->result));
  }

  {
    std::unique_lock<std::mutex> lock(record->mutex);
    const auto wait = std::chrono::milliseconds(m_HostingWaitMs.load());
    if (record->answered_cv.wait_for(lock, wait, [&] { return record->answered; })) {
      *request = record->request;
      *response = record->response;
      *result = record->result;
    } else {
      record->cancelled = true;
      LOG(LS_WARNING) << "OnDomainAuthRequest: the hosting did not answer in time, refused";
      *result = kAuthAcceptNotSupported;
    }
  }
  // The record stays in m_Hostings until the exec thread takes it (or the player
  // dies), so the posted pointers never dangle.
  ReleaseHostSlot(request);
}

// ---- Hosting (exec thread) ----

void QVPlayerHosting::execOnPeerHosting(QVLiveDomain* domain, AuthRequestType* request) {
  // The pointer is used only as the key of a record that is still held.
  std::shared_ptr<HostingRecord> record = TakeHosting(request);
  if (record == nullptr) {
    LOG(LS_WARNING) << "execOnPeerHosting: unknown hosting request";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    if (record->cancelled) {
      LOG(LS_WARNING) << "execOnPeerHosting: the peer is no longer waiting";
      LOG(LS_INFO) << "execOnPeerHosting exit!!!";
      return;  // the record disposes of what the check made
    }
  }
  const size_t waiting = ChannelWaitCount();
  if (waiting >= static_cast<size_t>(std::max(m_ChannelWaitLimit.load(), 0))) {
    // Each waits up to the domain's bound for a peer that may never come.
    LOG(LS_WARNING) << "execOnPeerHosting: " << waiting
                    << " hostings wait for their channels already, refused";
    record->Answer(kAuthAcceptNotSupported);
    LOG(LS_INFO) << "execOnPeerHosting exit!!!";
    return;  // the record disposes of what the check made
  }

  talk_base::Thread* execThread = m_Exec.GetThread();
  QVPlaybackController* controller = record->controller;
  QVPlayerFeature* feature = record->feature;
  const uint32_t code = record->feature_code;
  record->controller = nullptr;
  record->feature = nullptr;

  bool prepared = true;
  if (controller != nullptr) {
    // The controller owns the feature from Init on, also when Init fails.
    if (!controller->Init(execThread, feature, code, m_pBoard, true)) {
      LOG(LS_INFO) << "Playback controller init failed!!";
      prepared = false;
    } else {
      feature->SetBulletinBoard(controller->GetBulletinBoard());
      bool accepted = true;
      controller->OnAuthRequest(record->request, record->response, &accepted);
      if (!accepted) {
        LOG(LS_INFO) << "Playback peer request check failed!!";
        prepared = false;
      } else if (!feature->Init(controller->GetThread(), true)) {
        LOG(LS_INFO) << "Feature init failed!!";
        prepared = false;
      }
    }
  } else if (!feature->Init(execThread, true)) {
    LOG(LS_INFO) << "Feature init failed!!";
    prepared = false;
  }

  const uint32_t token = prepared ? domain->NextSerial() : 0;
  std::shared_ptr<ChannelWait> wait;
  if (prepared) {
    wait = std::make_shared<ChannelWait>();
    wait->domain = domain;
    wait->token = token;
    wait->serviceFlags = feature->GetServiceChannelFlags();
    feature->GetChannelTypes(&wait->collectedTypes);
    wait->controller = controller;
    wait->feature = feature;
    // Listed before the answer, which its delivery report follows.
    if (!AddChannelWait(wait)) {
      // A domain that draws no distinct ids cannot tell two set-ups apart.
      LOG(LS_WARNING) << "execOnPeerHosting: another hosting waits under the same token";
      prepared = false;
      wait.reset();
    }
  }
  if (prepared) record->response.Token = token;
  const bool answered = record->Answer(prepared ? kAuthAcceptAccepted : kAuthAcceptNotSupported);

  if (prepared && answered) {
    // The channels are waited for apart, so the next log-in is answered meanwhile.
    wait->waiter = std::thread([this, wait] { WaitForChannels(wait); });
  } else {
    if (prepared) {
      LOG(LS_WARNING) << "execOnPeerHosting: the peer stopped waiting, hosting dropped";
      TakeChannelWait(wait->serial);
    }
    DropHosting(controller, feature, nullptr);
  }
  LOG(LS_INFO) << "execOnPeerHosting exit!!!";
}

void QVPlayerHosting::WaitForChannels(const std::shared_ptr<ChannelWait>& wait) {
  pthread_setname_np(pthread_self(), "QVHostChannels");
  bool delivered = false;
  {
    std::unique_lock<std::mutex> lock(wait->mutex);
    const auto bound = std::chrono::milliseconds(m_HostingWaitMs.load());
    if (!wait->changed.wait_for(lock, bound,
                                [&] { return wait->delivery != ChannelWait::kUnknown; })) {
      // Nothing said it was lost: the peer may have it.
      LOG(LS_WARNING) << "execOnPeerHosting: no word whether the answer reached the peer";
      wait->delivery = ChannelWait::kDelivered;
    }
    delivered = wait->delivery == ChannelWait::kDelivered;
  }
  if (delivered) {
    // The feature's channel types were asked on the exec thread; what was opened
    // goes to it there too.
    QVChannelFlagCollector flags;
    const uint32_t collected = wait->collectedTypes;
    flags.SignalCollectChannelFlags.connect([collected](unsigned* mask) { *mask |= collected; });
    flags.SignalPeerChannelFlags.connect([&wait](unsigned opened) { wait->openedTypes = opened; });
    // The peer logs in again as soon as its last channel is answered: the wait
    // leaves the count before that answer goes out, not once the set-up returns.
    const uint64_t serial = wait->serial;
    flags.SignalLastChannelAccepted.connect([this, serial] { EndChannelWait(serial); });
    wait->hub = m_pBroker->OpenStream(wait->domain,
                                      QVPlayerChannels::ChannelMaskFor(wait->serviceFlags),
                                      wait->token, &flags);
  }
  // No longer waiting (if the domain did not say so earlier): it leaves the count
  // before the post, so the log-ins the exec thread answers before message 15 are
  // not refused on its account.
  EndChannelWait(wait->serial);
  m_Exec.Post(kQVPlayerMsg_HostChannels, new talk_base::TypedMessageData<uint64_t>(wait->serial));
}

void QVPlayerHosting::execHostChannels(uint64_t serial) {
  std::shared_ptr<ChannelWait> wait = TakeChannelWait(serial);
  if (wait == nullptr) return;
  // It has posted: it ends now.
  if (wait->waiter.joinable()) wait->waiter.join();
  bool delivered = false;
  {
    std::lock_guard<std::mutex> lock(wait->mutex);
    delivered = wait->delivery == ChannelWait::kDelivered;
  }
  QVStreamHub* hub = wait->hub;
  bool hosted = false;
  if (!delivered) {
    LOG(LS_WARNING) << "execOnPeerHosting: the peer left before its answer, hosting dropped";
  } else if (!m_bListening) {
    LOG(LS_WARNING) << "execOnPeerHosting: the service stopped meanwhile, hosting dropped";
  } else {
    wait->feature->SetPeerChannelFlags(wait->openedTypes);
    hosted = StartHostedPeer(wait->controller, wait->feature, hub);
    if (!hosted) {
      LOG(LS_INFO) << "Player notify UI feature exiting";
      PostPlayerCheckpoint(kQVCheckPoint_FeatureExiting);
    }
  }
  if (!hosted) DropHosting(wait->controller, wait->feature, hub);
}

void QVPlayerHosting::OnAuthAnswered(QVLiveDomain* domain, uint32_t token, bool delivered) {
  std::lock_guard<std::mutex> lock(m_ChannelWaitsLock);
  for (auto& [serial, wait] : m_ChannelWaits) {
    if (wait->domain != domain || wait->token != token) continue;
    {
      std::lock_guard<std::mutex> waitLock(wait->mutex);
      if (wait->delivery != ChannelWait::kUnknown) return;
      wait->delivery = delivered ? ChannelWait::kDelivered : ChannelWait::kGone;
    }
    wait->changed.notify_all();
    return;
  }
}

bool QVPlayerHosting::AddChannelWait(const std::shared_ptr<ChannelWait>& wait) {
  std::lock_guard<std::mutex> lock(m_ChannelWaitsLock);
  for (auto& [serial, other] : m_ChannelWaits) {
    if (other->domain == wait->domain && other->token == wait->token) return false;
  }
  wait->serial = ++m_ChannelWaitSerial;
  m_ChannelWaits[wait->serial] = wait;
  return true;
}

std::shared_ptr<QVPlayerHosting::ChannelWait> QVPlayerHosting::TakeChannelWait(uint64_t serial) {
  std::lock_guard<std::mutex> lock(m_ChannelWaitsLock);
  for (auto* waits : {&m_ChannelWaits, &m_EndedChannelWaits}) {
    auto it = waits->find(serial);
    if (it == waits->end()) continue;
    std::shared_ptr<ChannelWait> wait = std::move(it->second);
    waits->erase(it);
    return wait;
  }
  return nullptr;
}

void QVPlayerHosting::EndChannelWait(uint64_t serial) {
  std::lock_guard<std::mutex> lock(m_ChannelWaitsLock);
  auto it = m_ChannelWaits.find(serial);
  // Gone when the player took every wait at its end.
  if (it == m_ChannelWaits.end()) return;
  m_EndedChannelWaits[serial] = std::move(it->second);
  m_ChannelWaits.erase(it);
}

void QVPlayerHosting::EndChannelWaits() {
  std::map<uint64_t, std::shared_ptr<ChannelWait>> waits;
  {
    std::lock_guard<std::mutex> lock(m_ChannelWaitsLock);
    waits.swap(m_ChannelWaits);
    waits.merge(m_EndedChannelWaits);
    m_EndedChannelWaits.clear();
  }
  // A wait for word of the answer ends at once; one for the channels at the
  // domain's bound.
  for (auto& [serial, wait] : waits) {
    {
      std::lock_guard<std::mutex> lock(wait->mutex);
      if (wait->delivery == ChannelWait::kUnknown) wait->delivery = ChannelWait::kGone;
    }
    wait->changed.notify_all();
  }
  for (auto& [serial, wait] : waits) {
    if (wait->waiter.joinable()) wait->waiter.join();
    DropHosting(wait->controller, wait->feature, wait->hub);
  }
}

size_t QVPlayerHosting::ChannelWaitCount() {
  std::lock_guard<std::mutex> lock(m_ChannelWaitsLock);
  return m_ChannelWaits.size();
}

void QVPlayerHosting::DropHosting(QVPlaybackController* controller, QVPlayerFeature* feature,
                                  QVStreamHub* hub) {
  if (controller != nullptr) {
    m_pConnector->DiscardController(controller, hub);  // with its feature
    return;
  }
  m_pLive->Untrack(feature);
  QVPlayerChannels::UnbindServices(feature);
  m_pChannels->RemoveServices(hub);
  DropSessionWatch(feature);
  QVPlayerChannels::WithdrawOwnEntry(feature);
  delete feature;
  m_pChannels->ReleaseHub(hub);
}

bool QVPlayerHosting::StartHostedPeer(QVPlaybackController* controller, QVPlayerFeature* feature,
                                      QVStreamHub* hub) {
  if (hub == nullptr) {
    LOG(LS_INFO) << "Setup channels failed!!";
    return false;
  }
  const uint32_t serviceFlags = feature->GetServiceChannelFlags();
  if (controller != nullptr) {
    controller->SignalCollectChannelFlags.connect(
        sigc::mem_fun(*feature, &QVPlayerFeature::GetChannelTypes));
    controller->SignalPeerChannelFlags.connect(
        sigc::mem_fun(*feature, &QVPlayerFeature::SetPeerChannelFlags));
    feature->SetStreamHub(controller->SetStreamHub(hub));
  } else {
    feature->SetStreamHub(hub);
  }
  CommandServiceImp* command = nullptr;
  DataService* data = nullptr;
  m_pChannels->MakeServices(hub, &command, &data);
  QVPlayerChannels::BindServices(feature, controller, serviceFlags, command, data);
  // Bound: what the peer sent since its channels came is reported now.
  hub->StartDelivery();

  if (controller != nullptr) {
    if (!m_pConnector->StartController(controller)) {
      LOG(LS_INFO) << "Playback controller start failed!!";
      return false;
    }
    LOG(LS_INFO) << "Playback controller start successfully!";
    return true;
  }

  // A service the feature asked for and did not get makes the hosting fail.
  const bool servicesMade = ((serviceFlags & kQVServiceChannel_Command) == 0 || command) &&
                            ((serviceFlags & kQVServiceChannel_Data) == 0 || data);
  if (!servicesMade) return false;
  m_pLive->Track(feature, QVPlayerLiveSet::Kind::kHostedFeature);
  m_pLive->WatchFeatureState(feature);
  if (m_BeforeSessionWatch) m_BeforeSessionWatch(feature);
  // Nothing else ends a feature hosted alone when its peer goes away.
  auto watch = std::make_unique<SessionWatch>(m_pLive, feature);
  if (command != nullptr) command->AddErrorObserver(watch.get());
  if (data != nullptr) data->AddErrorObserver(watch.get());
  // The services serve their channels from their making on: a peer that went
  // before the watch listened ends the feature too (a second report for the same
  // generation is ignored).
  if ((command != nullptr && command->ErrorReported()) ||
      (data != nullptr && data->ErrorReported())) {
    watch->OnServiceError("", kQVSError_CommandChannel);
  }
  m_SessionWatches[feature] = std::move(watch);
  if (!feature->Start()) {
    LOG(LS_INFO) << "Feature start failed!!";
    return false;
  }
  return true;
}

void QVPlayerHosting::DropSessionWatch(QVPlayerFeature* feature) {
  m_SessionWatches.erase(feature);
}

void QVPlayerHosting::StopHostedFeature(QVPlayerFeature* feature, bool exiting) {
  m_pLive->Untrack(feature);
  // The services go with the channels: no failure report reaches the watch after.
  m_pChannels->ShutDownFeature(feature);
  DropSessionWatch(feature);
  if (exiting) {
    LOG(LS_INFO) << "Player notify UI feature exiting";
    PostPlayerCheckpoint(kQVCheckPoint_FeatureExiting);
  }
  QVPlayerChannels::WithdrawOwnEntry(feature);
  delete feature;
}

void QVPlayerHosting::execFeatureExiting(QVPlayerFeature* feature) {
  StopHostedFeature(feature, true);
}

// ---- The service (exec thread) ----

void QVPlayerHosting::StartService() {
  if (m_Exec.GetThread() == nullptr) return;
  if (!m_bServiceRequested.exchange(true)) m_Exec.Post(kQVPlayerMsg_StartService);
}

void QVPlayerHosting::StopService() {
  if (m_Exec.GetThread() == nullptr) return;
  if (m_bServiceRequested.exchange(false)) m_Exec.Post(kQVPlayerMsg_StopService);
}

void QVPlayerHosting::execStartService() {
  m_pBroker->StartListen();
  m_bListening = true;
  PostPlayerCheckpoint(kQVCheckPoint_Listening);
}

void QVPlayerHosting::execStopService() {
  if (m_bListening) {
    m_pBroker->StopListen();
    // Hostings still waiting for their channels go with the service.
    EndChannelWaits();
    for (QVPlaybackController* controller : m_pConnector->GetPlaybackControllers()) {
      if (controller->IsHostMode()) controller->Stop();
    }
    // Only features the player published itself (hosted without a controller);
    // those of controllers and direct plays are not the service's to stop.
    for (void* object : m_pLive->Objects(QVPlayerLiveSet::Kind::kHostedFeature)) {
      StopHostedFeature(static_cast<QVPlayerFeature*>(object), false);
    }
    m_bListening = false;
  }
  PostPlayerCheckpoint(kQVCheckPoint_StoppedListening);
}

// ---- Authorised commands (reception thread) ----

void QVPlayerHosting::OnPeerAuthorizedCommand(QVPacketHeader& header, unsigned char* body,
                                              int length, unsigned char** reply,
                                              int& replyLength) {
  CommandMsgTranslator* translator = m_pCommandManager->GetTranslator();
  if (translator == nullptr) return;

  std::string name;
  std::string user;
  std::string password;
  Map arguments;
  Map returns;
  bool returnWanted = false;
  const bool parsed = body != nullptr && length > 0 &&
                      translator->ParseAuthorized(CommandMsgTranslator::kCommand,
                                                  reinterpret_cast<const char*>(body), length,
                                                  name, arguments, returnWanted, user, password);
  if (!parsed) {
    // Refused before any credential check.
    LOG(LS_ERROR) << "OnPeerAuthorizedCommand: Parse Command Msg error!";
    returns["ErrorCode"] = QVObj(static_cast<int32_t>(kQVSError_Command_ParseError));
  } else if (!CheckCredentials(user, password)) {
    LOG(LS_ERROR) << "OnPeerAuthorizedCommand: Authorized Command Msg error - Authentication "
                     "failed !";
    returns["ErrorCode"] = QVObj(static_cast<int32_t>(kQVSError_AuthenticationFailed));
  } else {
    try {
      if (!m_pCommandManager->HandleCommand(name, &arguments, &returns)) {
        returns["ErrorCode"] = QVObj(static_cast<int32_t>(kQVSError_Command_HandlerNotFound));
      }
    } catch (const std::exception&) {
      // A handler that read an argument of the wrong kind.
      LOG(LS_ERROR) << "OnPeerAuthorizedCommand: bad arguments for " << name;
      returns.clear();
      returns["ErrorCode"] = QVObj(static_cast<int32_t>(kQVSError_Command_ParseError));
    }
  }

  // A return carries no credentials: nothing of the caller's secret goes back.
  void* out = nullptr;
  const int composed = translator->ComposeAuthorized(CommandMsgTranslator::kReturn, name, returns,
                                                     returnWanted, &out, std::string(),
                                                     std::string());
  if (composed <= 0 || out == nullptr) {
    std::free(out);
    LOG(LS_ERROR) << "OnPeerAuthorizedCommand: the return cannot be composed";
    return;
  }
  *reply = static_cast<unsigned char*>(out);
  replyLength = composed;
  header.Type = PT_COMMAND_RETURN;
  header.Length = static_cast<uint16_t>(composed);
  LOG(LS_INFO) << "Return Command to caller";
}

// QVLanDomain's channel set-up: the requesting and host forms, the hub and
// transporter registries, and the ties between drawn channel ids and the peer the
// reception serves.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/Logging.h"
#include "base/SocketAddress.h"
#include "domain/ChannelType.h"
#include "domain/ChannelTypeRules.h"
#include "lan/LanChannelOrder.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanMSGTransporter.h"
#include "lan/QVLanStream.h"
#include "lan/QVLanStreamHub.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "services/QVSError.h"

namespace {

// The command and data types a transporter can carry, in the order they are made.
constexpr unsigned kLanTransporterTypes[] = {CT_COMMAND_RECEIVE, CT_COMMAND_SEND, CT_DATA_RECEIVE,
                                             CT_DATA_SEND};

}  // namespace

// One long host set-up: what it expects and what has arrived. Its slots run on the
// channel creator's thread while the set-up waits on |ready|.
struct QVLanDomain::HostSetup {
  std::mutex mutex;
  std::condition_variable ready;
  // A type without an entry is refused, false means its request has not come yet, and true means
  // it was accepted and a second request for it is refused.
  std::map<unsigned, bool> expected;  // type -> accepted; guarded by mutex
  // Takes only types that are accepted in the map above, so it is always a subset of the map's
  // keys.
  std::set<unsigned> arrived;         // guarded by mutex
  // Equals the number of true entries in the map, so the last acceptance is recognised without a
  // scan.
  size_t acceptedCount = 0;           // guarded by mutex
  // An accepted type that will not come: the set-up cannot complete.
  bool lost = false;  // guarded by mutex
  // Told once the last expected type is accepted, before its answer goes out.
  std::function<void()> lastAccepted;  // set before the slots are connected

  // Called with the mutex held. Comparing sizes is enough because arrived holds nothing but
  // expected types. With nothing expected, 0 equals 0 and the set-up is complete at once.
  bool IsComplete() const { return arrived.size() == expected.size(); }
};

// The hub is not in the registry yet; the caller must hold it in a smart pointer until Register,
// or it leaks on a failure path.
QVLanStreamHub* QVLanDomain::MakeHub() {
  return new QVLanStreamHub(static_cast<QVLiveDomain*>(this), m_Options);
}

// The peer is looked up by thread id, so this must run on the thread that called
// GetPeerAuthChannel. Callers treat 0 as failure and need not log it again.
uint32_t QVLanDomain::CurrentPeerIp(const char* caller) {
  BelongingsRecord peer;
  uint32_t ip = 0;
  if (!GetCurrentPeer(&peer) || !talk_base::SocketAddress::StringToIP(peer.m_Address, &ip)) {
    LOG(LS_ERROR) << caller << ": no current peer with an IPv4 address";
    return 0;
  }
  return ip;
}

// From here on the domain owns both objects. The slots keep the bare hub pointer, so the
// transporter has to be destroyed before the hub, as both release paths do. The signal lock is
// given up before the registry mutex is taken, so the two are not nested here.
void QVLanDomain::Register(QVLanStreamHub* hub, QVLanMSGTransporter* transporter) {
  if (transporter != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(*hub->GetSignalLock());
    transporter->SignalOverAliveResponeDelayThreshold.connect(
        [hub](bool over) { hub->OnTransporterDelay(over); });
    transporter->SignalPeerEndedSession.connect([hub] { hub->OnTransporterPeerEnded(); });
  }
  std::lock_guard<std::mutex> lock(m_RegistryMutex);
  // Key and value are the same pointer; the map serves as a set.
  m_HubRegistry[hub] = hub;
  if (transporter != nullptr) m_TransporterRegistry[hub] = transporter;
}

void QVLanDomain::DestroyTransporter(QVLanMSGTransporter* transporter) {
  if (transporter == nullptr) return;
  // Stopped first: it emits nothing afterwards, so its slots go without a lock. A
  // Stop that ran out of time leaves the rest to the destructor, which waits for
  // the event thread (the hub's deletion next joins that thread anyway).
  if (transporter->Stop()) {
    transporter->SignalOverAliveResponeDelayThreshold.clear();
    transporter->SignalPeerEndedSession.clear();
  }
  delete transporter;
}

void QVLanDomain::ReleaseStreamHub(QVStreamHub* hub) {
  if (hub == nullptr) return;
  QVLanMSGTransporter* transporter = nullptr;
  bool registered = false;
  {
    // Both entries leave the registries under one lock, while the slower destruction happens
    // outside it. When two threads release the same hub, just one of them finds the entry and
    // deletes it.
    std::lock_guard<std::mutex> lock(m_RegistryMutex);
    auto t = m_TransporterRegistry.find(hub);
    if (t != m_TransporterRegistry.end()) {
      transporter = t->second;
      m_TransporterRegistry.erase(t);
    }
    // The pointer is used as a key and not followed, so a foreign hub is recognised without
    // touching it.
    registered = m_HubRegistry.erase(hub) > 0;
  }
  // The transporter goes first because it was initialised with the hub and its slots call into it.
  DestroyTransporter(transporter);
  if (registered) {
    delete hub;
  } else {
    LOG(LS_WARNING) << "ReleaseStreamHub: not a hub of this domain";
  }
}

size_t QVLanDomain::GetRegisteredHubCount() {
  std::lock_guard<std::mutex> lock(m_RegistryMutex);
  return m_HubRegistry.size();
}

void QVLanDomain::ReleaseAllHubs() {
  std::map<QVStreamHub*, QVStreamHub*> hubs;
  std::map<QVStreamHub*, QVLanMSGTransporter*> transporters;
  {
    std::lock_guard<std::mutex> lock(m_RegistryMutex);
    // Swapping empties the registries at once, so a release of the same hub that comes later finds
    // no entry and cannot delete it a second time.
    hubs.swap(m_HubRegistry);
    transporters.swap(m_TransporterRegistry);
  }
  // All transporters go before the first hub, for the same reason as in ReleaseStreamHub.
  for (auto& entry : transporters) DestroyTransporter(entry.second);
  for (auto& entry : hubs) delete entry.second;
}

// ---- Ties between channel ids and the served peer ----

void QVLanDomain::SetServingPeer(uint32_t ipv4) {
  std::lock_guard<std::mutex> lock(m_TieMutex);
  // There is one slot for the whole domain, and 0 clears it. Ties already made keep the address
  // they were made with.
  m_ServingPeer = ipv4;
}

// Draws an id and, while a connection is being served, records which address may use it. Without a
// served peer the id is still valid, but GetTiedPeer answers 0 for it.
unsigned QVLanDomain::NextSerial() {
  const unsigned id = QVLanChannelCreator::NextChannelId();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(m_TieMutex);
  // Expired ties are swept on each draw, so ids that were never used do not pile up in the map.
  for (auto it = m_PeerTies.begin(); it != m_PeerTies.end();) {
    it = it->second.expiry <= now ? m_PeerTies.erase(it) : std::next(it);
  }
  if (m_ServingPeer != 0) {
    // A tie made at second 100 with peerTieMs of 30000 expires at second 130, and at that very
    // moment already counts as expired.
    m_PeerTies[id] = PeerTie{m_ServingPeer, now + std::chrono::milliseconds(m_Options.peerTieMs)};
    // The short host form has no channel id of its own and finds its peer through this one. It may
    // outlive its tie; GetTiedPeer then answers 0.
    m_LatestTieId = id;
  }
  return id;
}

uint32_t QVLanDomain::GetTiedPeer(unsigned channelId) {
  std::lock_guard<std::mutex> lock(m_TieMutex);
  auto it = m_PeerTies.find(channelId);
  if (it == m_PeerTies.end()) return 0;
  // The expiry is checked again because the sweep runs only when an id is drawn. Looking up a live
  // tie does not use it up, so the same id can be asked for repeatedly until it expires.
  if (it->second.expiry <= std::chrono::steady_clock::now()) {
    m_PeerTies.erase(it);
    return 0;
  }
  return it->second.ip;
}

// ---- Requesting forms ----

QVStreamHub* QVLanDomain::SetupChannels(int port, unsigned mask, unsigned* openedMask,
                                        unsigned channelId, int* error) {
  // Opens the transporter channel first when it is enabled, then the mask's channels in the shared
  // order, and registers the hub only when nothing failed. Outputs are cleared up front, so an
  // early return leaves the opened mask at 0.
  if (error != nullptr) *error = 0;
  unsigned opened = 0;
  if (openedMask != nullptr) *openedMask = 0;
  const uint32_t ip = CurrentPeerIp("SetupChannels");
  if (ip == 0 || port <= 0 || port > 0xFFFF) {
    // A missing peer was already logged by CurrentPeerIp, so only a bad port is reported here.
    if (ip != 0) LOG(LS_ERROR) << "SetupChannels: no channel port (" << port << ")";
    if (error != nullptr) *error = -1;
    return nullptr;
  }
  // Declared before the transporter, so that if both are destroyed on leaving the scope, the
  // transporter goes before the hub it points to.
  std::unique_ptr<QVLanStreamHub> hub(MakeHub());
  hub->SetRequestPeer(talk_base::SocketAddress(ip, port), static_cast<int>(channelId));
  std::unique_ptr<QVLanMSGTransporter> transporter;
  if (IsTransporterEnabled()) {
    transporter = std::make_unique<QVLanMSGTransporter>();
    // The hub's user binds its services before anything is reported to them.
    transporter->HoldEvents();
  }
  LanChannelPause(100);

  // Adapts the hub's request to the callback that LanOpenChannelsInOrder drives. The last argument
  // is ignored, so here each request is logged.
  auto open = [&hub](QVStream::OperationMode mode, unsigned type, unsigned peerType, bool) {
    LOG(LS_INFO) << "Request stream - type : " << type;
    int status = 0;
    if (hub->RequestConnectedStream(mode, type, peerType, 1, &status) != nullptr) return true;
    LOG(LS_ERROR) << "SetupChannels: RequestConnectedStream with error: " << -1;
    return false;
  };

  // Negative means failure. The ended flag keeps the remaining channels from being opened once the
  // transporter step has failed.
  int status = 0;
  bool ended = false;
  if (transporter) {
    LOG(LS_INFO) << "Request stream - type : " << CT_MESSAGE_TRANSPORTER;
    int requestStatus = 0;
    QVStream* channel = hub->RequestConnectedStream(QVStream::kOperationModeEvent,
                                                    CT_MESSAGE_TRANSPORTER, CT_MESSAGE_TRANSPORTER,
                                                    1, &requestStatus);
    if (channel == nullptr) {
      LOG(LS_ERROR) << "SetupChannels: RequestConnectedStream with error: " << -1
                    << " (the peer took no message-transporter channel)";
      status = -1;
      // Set here so that the caller can tell a peer without this channel from other failures; the
      // cleanup below replaces the error only while it is still 0.
      if (error != nullptr) *error = kQVSError_VersionIncompatible;
      ended = true;
    } else if (!transporter->Init(nullptr, channel, hub.get(), false) || !transporter->Start()) {
      LOG(LS_ERROR) << "SetupChannels: the message transporter did not start";
      status = -1;
      ended = true;
    } else {
      const unsigned taken = GetChannelsTakenByTransporter();
      // The configured set alone decides which streams are made, whatever the mask says. If it
      // holds the two command types, two streams are made and the data types are skipped.
      for (unsigned type : kLanTransporterTypes) {
        if ((taken & type) != 0) transporter->GetOrCreateTransporterStream(static_cast<int>(type));
      }
    }
  }
  if (!ended) status = LanOpenChannelsInOrder(mask, &opened, open);

  if (status < 0) {
    // Stopped and deleted while the hub is still alive, since it was initialised with the hub's
    // pointer. A null transporter is accepted.
    DestroyTransporter(transporter.release());
    hub.reset();
    // Keeps the version error set above; a failure that has not set one yet reports the negative
    // status.
    if (error != nullptr && *error == 0) *error = status;
    return nullptr;
  }
  // Written on success only, so a failed set-up reports 0 even if some channels had been opened.
  if (openedMask != nullptr) *openedMask = opened;
  QVLanStreamHub* result = hub.release();
  Register(result, transporter.release());
  return result;
}

QVStreamHub* QVLanDomain::SetupChannels(unsigned mask, unsigned* openedMask) {
  unsigned opened = 0;
  if (openedMask != nullptr) *openedMask = 0;
  BelongingsRecord peer;
  const uint32_t ip = CurrentPeerIp("SetupChannels");
  // Both derived ports must fit 16 bits, so the highest usable peer port is 65533, which gives
  // 65534 and 65535.
  if (ip == 0 || !GetCurrentPeer(&peer) || peer.m_Port <= 0 || peer.m_Port + 2 > 0xFFFF) {
    if (ip != 0) LOG(LS_ERROR) << "SetupChannels: the current peer has no usable port";
    return nullptr;
  }
  // For a peer port of 5000 the non-audio types connect to 5001 and audio to 5002.
  const talk_base::SocketAddress videoAddress(ip, peer.m_Port + 1);
  const talk_base::SocketAddress audioAddress(ip, peer.m_Port + 2);
  std::unique_ptr<QVLanStreamHub> hub(MakeHub());
  LanChannelPause(100);
  // Mode and peer type are ignored: this form makes plain connections and tells the peer no type,
  // so the order of opening is what identifies each channel.
  auto open = [&](QVStream::OperationMode, unsigned type, unsigned, bool logged) {
    if (logged) LOG(LS_INFO) << "Request stream - type : " << type;
    if (hub->RequestStream(type, type == CT_AUDIO ? audioAddress : videoAddress) != nullptr) {
      return true;
    }
    LOG(LS_ERROR) << "SetupChannels: RequestConnectedStream with error: " << -1;
    return false;
  };
  // On failure the smart pointer deletes the hub together with what it had opened, and the
  // caller's mask stays 0.
  if (LanOpenChannelsInOrder(mask, &opened, open) < 0) return nullptr;
  if (openedMask != nullptr) *openedMask = opened;
  QVLanStreamHub* result = hub.release();
  Register(result, nullptr);
  return result;
}

// ---- Host forms ----

void QVLanDomain::PrepareExpectedChannels(HostSetup& setup, unsigned mask) {
  // Fills the table that decides which requests are accepted. Types the transporter takes are left
  // out, since they get no connection of their own, and waiting for them would never end before
  // the timeout.
  const unsigned taken = GetChannelsTakenByTransporter();
  std::lock_guard<std::mutex> lock(setup.mutex);
  setup.expected.clear();
  setup.arrived.clear();
  setup.acceptedCount = 0;
  auto expect = [&](unsigned type) {
    if ((mask & type) != 0 && (taken & type) == 0) setup.expected[type] = false;
  };
  // Expected regardless of the mask, because the requesting side opens it whenever its own
  // transporter is enabled. The setting must therefore agree on both sides.
  if (IsTransporterEnabled()) setup.expected[CT_MESSAGE_TRANSPORTER] = false;
  expect(CT_REMOTE_INPUT);
  if ((mask & CT_VIDEO) != 0 && (taken & CT_VIDEO) == 0) {
    // Each slice is a type of its own, one bit apart: a count of 2 expects CT_VIDEO_SLICE_0 and
    // that value shifted left by one.
    for (int i = 0; i < ChannelSliceCount(mask); ++i) setup.expected[CT_VIDEO_SLICE_0 << i] = false;
  }
  for (unsigned type : {CT_COMMAND_SEND, CT_COMMAND_RECEIVE, CT_DATA_SEND, CT_DATA_RECEIVE}) {
    expect(type);
  }
  expect(CT_AUDIO);
}

// Accepts each expected type once and returns true just for the acceptance that fills the table.
// With three expected types the first two return false and the third true; a duplicate is refused
// and leaves the count alone.
bool QVLanDomain::MarkChannelAccepted(HostSetup& setup, unsigned type, bool* accept) {
  std::lock_guard<std::mutex> lock(setup.mutex);
  auto it = setup.expected.find(type);
  if (it == setup.expected.end() || it->second) {
    *accept = false;
    return false;
  }
  it->second = true;
  *accept = true;
  LOG(LS_INFO) << "Accept stream - type : " << type;
  ++setup.acceptedCount;
  return setup.acceptedCount == setup.expected.size();
}

void QVLanDomain::OnChannelRequest(HostSetup& setup, unsigned type, bool* accept,
                                   QVStream::OperationMode* mode, int kind) {
  // Kind 2 is the transporter's recovery: its own listener takes it.
  if (kind != 1) return;
  // The setup mutex is released again when this returns, so the lastAccepted callback below runs
  // without it. The mode is set only for an accepted request.
  const bool last = MarkChannelAccepted(setup, type, accept);
  if (*accept) *mode = ChannelOperationMode(type);
  // The peer waits for this answer before it goes on: whoever counts the set-up
  // as waiting on the peer hears it first.
  if (last && setup.lastAccepted) setup.lastAccepted();
}

// Ends the wait early when an accepted type cannot arrive any more. Types that were not accepted,
// or whose stream is already here, are ignored, so a late notice cannot spoil a finished channel.
void QVLanDomain::OnChannelLost(HostSetup& setup, unsigned type, int kind) {
  if (kind != 1) return;
  std::lock_guard<std::mutex> lock(setup.mutex);
  auto it = setup.expected.find(type);
  // Accepted, so a second request of the type is refused: it can come no more.
  if (it == setup.expected.end() || !it->second || setup.arrived.count(type) != 0) return;
  LOG(LS_ERROR) << "OpenHostChannels: channel type " << type
                << " was accepted but the peer was never told";
  // The waiting thread checks this flag in its predicate under the same mutex; without it the
  // set-up would sit out the full timeout.
  setup.lost = true;
  setup.ready.notify_all();
}

// Runs once the stream exists, after OnChannelRequest has accepted its type. Acceptance and
// arrival are counted apart because an accepted request can still fail before its stream is there.
void QVLanDomain::OnChannelAccepted(HostSetup& setup, QVStream*, unsigned type, int kind) {
  if (kind != 1) return;
  std::lock_guard<std::mutex> lock(setup.mutex);
  auto it = setup.expected.find(type);
  if (it == setup.expected.end() || !it->second) return;
  setup.arrived.insert(type);
  if (setup.IsComplete()) setup.ready.notify_all();
}

QVStreamHub* QVLanDomain::OpenHostChannels(unsigned mask, unsigned* openedMask,
                                           unsigned channelId) {
  // The null callback becomes an empty function, which OnChannelRequest tests before calling.
  return OpenHostChannelsTelling(mask, openedMask, channelId, nullptr);
}

QVStreamHub* QVLanDomain::OpenHostChannelsTelling(unsigned mask, unsigned*, unsigned channelId,
                                                  const std::function<void()>& lastAccepted) {
  LOG(LS_INFO) << "OpenHostChannels: OpenHostChannels";
  // Lives on this stack frame while slots on the creator's thread refer to it, so no path may
  // return between connecting the slots and taking them off below.
  HostSetup setup;
  setup.lastAccepted = lastAccepted;
  std::unique_ptr<QVLanStreamHub> hub(MakeHub());
  // Filled before any slot is connected; a request that met an empty table would be refused.
  PrepareExpectedChannels(setup, mask);
  std::unique_ptr<QVLanMSGTransporter> transporter;
  if (IsTransporterEnabled()) {
    transporter = std::make_unique<QVLanMSGTransporter>();
    // There is no channel yet: the host waits for the peer to open it and hands it over with
    // SetChannel further down.
    transporter->Init(nullptr, nullptr, hub.get(), true);
    // The hub's user binds its services before anything is reported to them.
    transporter->HoldEvents();
    const unsigned taken = GetChannelsTakenByTransporter();
    for (unsigned type : kLanTransporterTypes) {
      if ((taken & type) != 0) transporter->GetOrCreateTransporterStream(static_cast<int>(type));
    }
  }
  sigc::connection requests;
  sigc::connection accepted;
  sigc::connection lost;
  {
    // The slots are in place before BindPeer makes the channel id reachable, so the first request
    // already finds them.
    std::lock_guard<std::recursive_mutex> lock(*hub->GetSignalLock());
    requests = hub->SignalChannelRequest.connect(
        [this, &setup](unsigned type, bool* accept, QVStream::OperationMode* mode, int kind) {
          OnChannelRequest(setup, type, accept, mode, kind);
        });
    accepted = hub->SignalChannelAccepted.connect(
        [this, &setup](QVStream* stream, unsigned type, int kind) {
          OnChannelAccepted(setup, stream, type, kind);
        });
    lost = hub->SignalChannelLost.connect(
        [this, &setup](unsigned type, int kind) { OnChannelLost(setup, type, kind); });
  }

  // Without a live tie this is 0 and the set-up still goes on after the warning, but no source
  // address can match.
  const uint32_t admitted = GetTiedPeer(channelId);
  if (admitted == 0) {
    LOG(LS_WARNING) << "OpenHostChannels: channel id " << channelId
                    << " is tied to no peer: nobody is admitted";
  }
  bool complete = false;
  if (!hub->BindPeer(talk_base::SocketAddress(admitted, 0), static_cast<int>(channelId))) {
    LOG(LS_ERROR) << "OpenHostChannels: channel id " << channelId << " cannot be bound";
  } else if (hub->SetFlag()) {
    std::unique_lock<std::mutex> lock(setup.mutex);
    // False means the time ran out with neither condition met. A lost channel ends the wait with
    // true, so completeness is read separately and the timeout message is not logged for it.
    const bool ended =
        setup.ready.wait_for(lock, std::chrono::milliseconds(m_Options.hostChannelWaitMs),
                             [&setup] { return setup.IsComplete() || setup.lost; });
    complete = setup.IsComplete();
    if (!ended) LOG(LS_ERROR) << "Wait for channel ready failed - time out!!!";
  }
  hub->ClearFlag();
  {
    // The slots are taken off under the signal lock, on success and failure alike. The hub can
    // outlive this call, and a slot left connected would then write to the dead setup.
    std::lock_guard<std::recursive_mutex> lock(*hub->GetSignalLock());
    requests.disconnect();
    accepted.disconnect();
    lost.disconnect();
  }
  if (complete && transporter) {
    // Only now does the transporter channel exist in the hub. If SetChannel fails, Start is not
    // tried and the whole set-up counts as failed.
    complete = transporter->SetChannel(hub->GetStream(CT_MESSAGE_TRANSPORTER)) &&
               transporter->Start();
    if (!complete) LOG(LS_ERROR) << "OpenHostChannels: the message transporter did not start";
  }
  // Reached with complete still false after a failed bind, a timeout, a lost channel or a
  // transporter that did not start; the transporter again goes before the hub.
  if (!complete) {
    DestroyTransporter(transporter.release());
    hub.reset();
    LOG(LS_ERROR) << "Error - Channel setup not completed!!!";
    return nullptr;
  }
  QVLanStreamHub* result = hub.release();
  Register(result, transporter.release());
  return result;
}

// The short host form's lists: the types expected on each port in arrival order
// and how many have come.
struct QVLanDomain::ArrivalOrder {
  std::vector<unsigned> video;
  std::vector<unsigned> audio;
  // Doubles as the index of the next type to hand out, so it never exceeds the list's size.
  size_t videoCount = 0;
  size_t audioCount = 0;
  // Host order; 0 refuses every connection.
  uint32_t admitted = 0;
  int videoPort = 0;
  int audioPort = 0;

  // A list that is empty counts as finished, so without audio only the video port's connections
  // matter.
  bool IsComplete() const { return videoCount == video.size() && audioCount == audio.size(); }
};

// Connections carry no type here, so position decides: with input, two slices and CT_COMMAND_SEND
// in the mask, the third connection on the video port becomes the second slice. The transporter's
// settings play no part, unlike in the long form.
void QVLanDomain::PrepareArrivalOrder(ArrivalOrder& order, unsigned mask) {
  order.video.clear();
  order.audio.clear();
  order.videoCount = 0;
  order.audioCount = 0;
  // The twin of the requester's order 4, slices, 8, 16, 32, 64, type for type.
  if ((mask & CT_REMOTE_INPUT) != 0) order.video.push_back(CT_REMOTE_INPUT);
  if ((mask & CT_VIDEO) != 0) {
    for (int i = 0; i < ChannelSliceCount(mask); ++i) order.video.push_back(CT_VIDEO_SLICE_0 << i);
  }
  for (unsigned type : {CT_COMMAND_SEND, CT_COMMAND_RECEIVE, CT_DATA_SEND, CT_DATA_RECEIVE}) {
    if ((mask & type) != 0) order.video.push_back(type);
  }
  if ((mask & CT_AUDIO) != 0) order.audio.push_back(CT_AUDIO);
}

void QVLanDomain::OnHostStreamAccepted(ArrivalOrder& order, QVLanStreamHub* hub,
                                       QVStream* stream, unsigned* type) {
  *type = QVLanStreamHub::kRefusedHostStreamType;
  // The type was set to refused first, so each early return below turns the connection away
  // without using up a place in the order.
  auto* lan = dynamic_cast<QVLanStream*>(stream);
  if (lan == nullptr || lan->GetSocket() == nullptr) return;
  const talk_base::SocketAddress remote = lan->GetSocket()->GetRemoteAddress();
  const int localPort = lan->GetSocket()->GetLocalAddress().port();
  // Compares the address alone; the remote port is the peer's free choice.
  if (order.admitted == 0 || remote.ip() != order.admitted) {
    LOG(LS_WARNING) << "OpenHostChannels: a connection from " << remote.ToString()
                    << ", not the admitted peer";
    return;
  }
  // The local port tells which listener took the connection and so which list applies. The count
  // moves on with each assignment, and a full list refuses further connections.
  if (localPort == order.videoPort && order.videoCount < order.video.size()) {
    *type = order.video[order.videoCount++];
    LOG(LS_INFO) << "AcceptVTypeChannel_org: Accept stream - type : " << *type;
  } else if (localPort == order.audioPort && order.audioCount < order.audio.size()) {
    *type = order.audio[order.audioCount++];
    LOG(LS_INFO) << "AcceptATypeChannel_org: Accept stream - type : " << *type;
  } else {
    LOG(LS_WARNING) << "OpenHostChannels: a connection beyond the expected ones on port "
                    << localPort;
    return;
  }
  // Ends the pass of the wait so that it sees the count.
  hub->GetBlockingSocketManager()->WakeUp();
}

QVStreamHub* QVLanDomain::OpenHostChannels(unsigned mask) {
  LOG(LS_INFO) << "OpenHostChannels: OpenHostChannels";
  ArrivalOrder order;
  PrepareArrivalOrder(order, mask);
  unsigned latest = 0;
  {
    std::lock_guard<std::mutex> lock(m_TieMutex);
    // Copied out in a scope of its own because GetTiedPeer locks the same non-recursive mutex.
    latest = m_LatestTieId;
  }
  // Ids start at 1, so 0 means that nothing was tied yet; an expired tie gives 0 as well.
  order.admitted = latest != 0 ? GetTiedPeer(latest) : 0;
  if (order.admitted == 0) {
    LOG(LS_WARNING) << "OpenHostChannels: no peer is tied: nobody is admitted";
  }
  // Read once: the listeners and the comparison in OnHostStreamAccepted must use the same ports
  // even if the configuration changes during the wait.
  order.videoPort = GetVideoPort();
  order.audioPort = GetAudioPort();
  std::unique_ptr<QVLanStreamHub> hub(MakeHub());
  QVLanStreamHub* raw = hub.get();
  sigc::connection accepted;
  {
    // Connected before the listeners start, so that no connection is accepted without a type being
    // chosen for it.
    std::lock_guard<std::recursive_mutex> lock(*hub->GetSignalLock());
    accepted = hub->SignalHostStreamAccepted.connect([this, &order, raw](QVStream* stream,
                                                                        unsigned* type) {
      OnHostStreamAccepted(order, raw, stream, type);
    });
  }
  const talk_base::SocketAddress videoAddress(m_Options.listenAddress, order.videoPort);
  const talk_base::SocketAddress audioAddress(m_Options.listenAddress, order.audioPort);
  const bool withAudio = !order.audio.empty();
  // The video port is opened even when the mask asks for nothing on it. With an empty mask the
  // order is complete at once and the hub is returned without streams.
  bool listening = hub->StartHostServer(videoAddress);
  if (listening && withAudio) listening = hub->StartHostServer(audioAddress);
  if (!listening) {
    LOG(LS_ERROR) << "OpenHostChannels: cannot listen on the channel ports " << order.videoPort
                  << " and " << order.audioPort;
  }
  // One deadline for the whole set-up, however many connections come.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(m_Options.hostChannelWaitMs);
  // An assigned connection wakes the wait, after which completeness and the remaining time are
  // worked out anew. With a limit of 10000 ms and a first connection after 4000, the next wait
  // lasts at most 6000.
  while (listening && !order.IsComplete()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    // Any result but 1 ends the loop; whether the set-up succeeded is decided afterwards from the
    // counts, not from this result.
    if (hub->GetBlockingSocketManager()->WaitOrTimeout(static_cast<int>(left), true) != 1) break;
  }
  // Both listeners are stopped whatever the outcome, since the registered hub needs just the
  // connections it already has.
  hub->StopHostServer(videoAddress);
  if (withAudio) hub->StopHostServer(audioAddress);
  {
    std::lock_guard<std::recursive_mutex> lock(*hub->GetSignalLock());
    // The slot refers to the local order, which ends with this call, while the hub lives on in the
    // registry.
    accepted.disconnect();
  }
  if (!listening || !order.IsComplete()) {
    hub.reset();
    LOG(LS_ERROR) << "Error - Channel setup not completed!!!";
    return nullptr;
  }
  QVLanStreamHub* result = hub.release();
  // This form uses no transporter, so only the hub is entered and ReleaseStreamHub later finds
  // none to stop.
  Register(result, nullptr);
  return result;
}

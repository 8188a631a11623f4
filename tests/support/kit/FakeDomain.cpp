/*
 * Plays a domain from settings that a test makes beforehand, and records what it was asked for.
 * Setters, getters and domain calls share their state under mutex_, while signals and the deletion
 * of released hubs happen outside it. Streams come in connected pairs: the code under test gets
 * the near end, and the test fetches the far end with TakeAuthPeer or PeerEnd. The channel calls
 * all end in MakeHub, whose hubs belong to the domain until ReleaseStreamHub or the destructor
 * deletes them.
 */
#include "support/kit/FakeDomain.h"

#include <utility>

#include "base/Logging.h"
#include "support/kit/FakeReception.h"
#include "support/kit/FakeTracer.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"

namespace qvtest {

// Tracers and reception are built once and stay for the domain's lifetime. SetHasTracer and
// SetHasReception only decide whether GetPeerTracer and GetPeerReception hand them out.
FakeDomain::FakeDomain(std::string name)
    : name_(std::move(name)), reception_(std::make_unique<FakeReception>(this)) {
  tracers_[kQVTracerBroadcast] = std::make_unique<FakeTracer>(this, 3000);
  tracers_[kQVTracerDirectProbe] = std::make_unique<FakeTracer>(this, 6000);
}

// A set whose hub was released holds null, which delete ignores.
FakeDomain::~FakeDomain() {
  // Hubs first: their streams are the near ends of the far ends kept here.
  for (ChannelSet& set : channel_sets_) delete set.hub;
}

void FakeDomain::SetInitResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  init_result_ = result;
}

void FakeDomain::SetLoginResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_result_ = result;
}

void FakeDomain::SetLoginStates(std::vector<int> states) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_states_ = std::move(states);
}

void FakeDomain::SetLogoutStates(std::vector<int> states) {
  std::lock_guard<std::mutex> lock(mutex_);
  logout_states_ = std::move(states);
}

void FakeDomain::SetHasTracer(int kind, bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  // kind is an index into the array, so an unknown one is dropped before it is used.
  if (kind == kQVTracerBroadcast || kind == kQVTracerDirectProbe) has_tracer_[kind] = present;
}

void FakeDomain::SetHasReception(bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  has_reception_ = present;
}

void FakeDomain::SetAuthMode(AuthMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  auth_mode_ = mode;
}

void FakeDomain::SetDefaultConnectTimeoutMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_connect_ms_ = ms;
}

void FakeDomain::SetAvailableChannels(unsigned mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  available_channels_ = mask;
}

void FakeDomain::SetChannelFailure(int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  channel_failure_ = error;
}

// Gives the test the tracer even while SetHasTracer hides it from GetPeerTracer, so it can be
// prepared first.
FakeTracer* FakeDomain::Tracer(int kind) const {
  if (kind != kQVTracerBroadcast && kind != kQVTracerDirectProbe) return nullptr;
  return tracers_[kind].get();
}

FakeReception* FakeDomain::Reception() const { return reception_.get(); }

std::unique_ptr<SocketStream> FakeDomain::TakeAuthPeer(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for GetPeerAuthChannel to queue a far end in kSocketPair mode. The ends come out in the
  // order of those calls, and the caller then owns the one it gets.
  if (!auth_peer_arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                   [&] { return !auth_peers_.empty(); })) {
    return nullptr;
  }
  std::unique_ptr<SocketStream> peer = std::move(auth_peers_.front());
  auth_peers_.pop_front();
  return peer;
}

BelongingsRecord FakeDomain::CurrentPeer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_peer_;
}

int FakeDomain::AuthChannelCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return auth_calls_;
}

unsigned FakeDomain::LastAuthTimeoutMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_auth_ms_;
}

std::string FakeDomain::LoginUser() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return login_user_;
}

MapStreamHub* FakeDomain::LastHub() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Null as well when the newest set's hub has been released, since ReleaseStreamHub clears the
  // pointer but keeps the set.
  return channel_sets_.empty() ? nullptr : channel_sets_.back().hub;
}

SocketStream* FakeDomain::PeerEnd(unsigned channelType) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks only at the newest set. The far end stays owned by the domain and outlives the release
  // of its hub, so a test can still use it to watch the near end close.
  if (channel_sets_.empty()) return nullptr;
  const auto& ends = channel_sets_.back().peer_ends;
  auto it = ends.find(channelType);
  return it == ends.end() ? nullptr : it->second.get();
}

int FakeDomain::SetupCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return setup_count_;
}

int FakeDomain::ReleasedHubCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_hubs_;
}

int FakeDomain::LastChannelPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_port_;
}

unsigned FakeDomain::LastChannelId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_channel_id_;
}

bool FakeDomain::Init() {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_result_;
}

// Emits the configured states before it returns the configured result; neither depends on the
// other, so a failing login can still report states.
bool FakeDomain::Login(const std::string& user, const std::string& /*password*/) {
  std::vector<int> states;
  bool result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    login_user_ = user;
    states = login_states_;
    result = login_result_;
  }
  // The states were copied so that this runs unlocked: a handler that calls back into the domain
  // would otherwise block on mutex_.
  EmitStates(states);
  return result;
}

bool FakeDomain::Logout() {
  std::vector<int> states;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    states = logout_states_;
  }
  EmitStates(states);
  return true;
}

void FakeDomain::EmitStates(const std::vector<int>& states) {
  for (int state : states) SignalDomainState(this, state);
}

QVPeerTracer* FakeDomain::GetPeerTracer(int kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kind != kQVTracerBroadcast && kind != kQVTracerDirectProbe) return nullptr;
  return has_tracer_[kind] ? tracers_[kind].get() : nullptr;
}

QVPeerReception* FakeDomain::GetPeerReception() {
  std::lock_guard<std::mutex> lock(mutex_);
  return has_reception_ ? reception_.get() : nullptr;
}

std::string FakeDomain::GetName() { return name_; }

QVStream* FakeDomain::GetPeerAuthChannel(const BelongingsRecord& target, unsigned ms) {
  AuthMode mode;
  int wait_ms;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the mode is looked at, so unreachable attempts count in AuthChannelCalls
    // too.
    current_peer_ = target;
    ++auth_calls_;
    last_auth_ms_ = ms;
    mode = auth_mode_;
    // Zero asks for the configured default: with a default of 500, ms 0 waits 500 and ms 2000
    // waits 2000. LastAuthTimeoutMs still reports the 0 as passed.
    wait_ms = ms == 0 ? default_connect_ms_ : static_cast<int>(ms);
  }
  switch (mode) {
    case AuthMode::kUnreachable:
      return nullptr;
    case AuthMode::kLoopbackTcp: {
      std::unique_ptr<SocketStream> stream =
          SocketStream::ConnectLoopback(target.m_Address, target.m_Port, wait_ms);
      if (!stream) LOG(LS_WARNING) << "GetPeerAuthChannel: Connect fail";
      return stream.release();
    }
    case AuthMode::kSocketPair: {
      SocketStream::Pair pair = SocketStream::CreateSocketPair();
      if (!pair.first) return nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Queued before the near end is returned, so a test that sees the call finish finds its
        // peer at once.
        auth_peers_.push_back(std::move(pair.second));
      }
      auth_peer_arrived_.notify_all();
      return pair.first.release();
    }
  }
  return nullptr;
}

// Builds one hub with a socketpair for each channel bit that is both asked for and available. It
// succeeds with all of these or returns null, and then *openedMask stays 0. The mutex is held
// throughout, so callers must not hold it.
MapStreamHub* FakeDomain::MakeHub(unsigned channelMask, unsigned* openedMask, int* error) {
  if (openedMask) *openedMask = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts attempts, so refused setups are included in SetupCount.
  ++setup_count_;
  // Asking for 0x7 with 0x5 available opens 0x5; asking for 0x2 then leaves nothing and fails with
  // -1, unless a configured failure supplies the error.
  const unsigned wanted = channelMask & available_channels_;
  if (channel_failure_ != 0 || wanted == 0) {
    if (error) *error = channel_failure_ != 0 ? channel_failure_ : -1;
    return nullptr;
  }
  ChannelSet set{new MapStreamHub(this), {}};
  // Its channels are socketpairs: the peer is this host.
  set.hub->SetPeerAddress(talk_base::SocketAddress("127.0.0.1", 0));
  // Shifting the top bit out leaves 0, which ends the loop after every bit of the mask was tried.
  for (unsigned bit = 1; bit != 0; bit <<= 1) {
    if (!(wanted & bit)) continue;
    SocketStream::Pair pair = SocketStream::CreateSocketPair();
    if (!pair.first) {
      // The set is not in channel_sets_ yet, so the hub and the near ends it adopted have no other
      // owner to delete them.
      delete set.hub;
      if (error) *error = -1;
      return nullptr;
    }
    set.hub->Adopt(bit, std::move(pair.first));
    set.peer_ends[bit] = std::move(pair.second);
  }
  if (openedMask) *openedMask = wanted;
  MapStreamHub* hub = set.hub;
  // From here on the destructor and ReleaseStreamHub can find the hub.
  channel_sets_.push_back(std::move(set));
  return hub;
}

QVStreamHub* FakeDomain::SetupChannels(unsigned channelMask, unsigned* openedMask) {
  // This form has no way to report an error code; a null hub is the only sign of failure.
  return MakeHub(channelMask, openedMask, nullptr);
}

QVStreamHub* FakeDomain::OpenHostChannels(unsigned channelMask) {
  return MakeHub(channelMask, nullptr, nullptr);
}

QVStreamHub* FakeDomain::SetupChannels(int port, unsigned channelMask, unsigned* openedMask,
                                       unsigned channelId, int* error) {
  if (error) *error = 0;
  {
    // The lock ends with this block because MakeHub takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    last_port_ = port;
    last_channel_id_ = channelId;
  }
  return MakeHub(channelMask, openedMask, error);
}

QVStreamHub* FakeDomain::OpenHostChannels(unsigned channelMask, unsigned* openedMask,
                                          unsigned channelId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_channel_id_ = channelId;
  }
  return MakeHub(channelMask, openedMask, nullptr);
}

void FakeDomain::ReleaseStreamHub(QVStreamHub* hub) {
  MapStreamHub* doomed = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ChannelSet& set : channel_sets_) {
      // The null check matters for a null argument, which would otherwise match a set that was
      // already released.
      if (set.hub && set.hub == hub) {
        doomed = set.hub;
        set.hub = nullptr;
        ++released_hubs_;
        break;
      }
    }
  }
  if (!doomed) {
    LOG(LS_ERROR) << "ReleaseStreamHub: not a hub of " << name_;
    return;
  }
  // Deleted after the lock is dropped, so that work done by the hub's destructor can't block on
  // mutex_. A second release of the same hub finds no match above and only logs.
  delete doomed;
}

unsigned FakeDomain::NextSerial() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Incremented and read under one lock, so two threads don't get the same number.
  return ++serial_;
}

QVLiveDomainGroup* FakeDomain::CreateGroup(const std::string& /*name*/) { return nullptr; }

}  // namespace qvtest

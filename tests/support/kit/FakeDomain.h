// A transport domain for tests of the layers above the domain interface (player,
// broker, services, controllers). Everything it hands out is real: streams are
// socket streams, hubs are MapStreamHubs whose channels are socketpairs, and the
// test holds the far end of every connection.
//
// - Log-in: Login emits the configured states (2 then 1 by default) on the calling
//   thread; Logout emits 3 then 0.
// - Tracers: a FakeTracer for kind 0 and one for kind 1, made with the domain; a
//   kind can be switched off (GetPeerTracer then answers null).
// - Reception: a FakeReception; can be switched off.
// - Authentication channel (GetPeerAuthChannel): by socketpair, whose far end the
//   test takes with TakeAuthPeer; by loopback TCP to the record's address and port
//   (a LoopbackListener of the test); or unreachable (null). The record becomes the
//   current peer either way.
// - Channel set-up (both SetupChannels and both OpenHostChannels): a new
//   MapStreamHub owned by the domain with one socketpair per requested channel type
//   that is available; the far ends stay with the domain, reachable through PeerEnd
//   until the domain dies. A configured failure makes the set-up answer null with
//   that error.
// - ReleaseStreamHub deletes a hub of this domain (the hub's streams close, so the
//   far ends read end of stream) and counts it.
//
// Threading: every call is safe from any thread; signals are emitted on the calling
// thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomain.h"

namespace qvtest {

class FakeReception;
class FakeTracer;
class MapStreamHub;
class SocketStream;

class FakeDomain : public QVLiveDomain {
 public:
  enum class AuthMode { kSocketPair, kLoopbackTcp, kUnreachable };

  explicit FakeDomain(std::string name = "LiveDomain_Fake");
  ~FakeDomain() override;

  // Configuration.
  void SetInitResult(bool result);
  void SetLoginResult(bool result);
  void SetLoginStates(std::vector<int> states);
  void SetLogoutStates(std::vector<int> states);
  void SetHasTracer(int kind, bool present);
  void SetHasReception(bool present);
  void SetAuthMode(AuthMode mode);
  // The connect wait of a time-out 0 (10000 ms unless set).
  void SetDefaultConnectTimeoutMs(int ms);
  // The channel types that set-ups can open (all by default).
  void SetAvailableChannels(unsigned mask);
  // Non-zero: every set-up fails with this error code until set back to 0.
  void SetChannelFailure(int error);

  // The kind's tracer even when switched off; null for kinds other than 0 and 1.
  FakeTracer* Tracer(int kind) const;
  FakeReception* Reception() const;

  // Far end of the next socketpair authentication channel, in order of
  // GetPeerAuthChannel calls; waits up to |timeout_ms|, null when none came.
  std::unique_ptr<SocketStream> TakeAuthPeer(int timeout_ms);
  BelongingsRecord CurrentPeer() const;
  int AuthChannelCalls() const;
  unsigned LastAuthTimeoutMs() const;
  std::string LoginUser() const;

  // The hub of the latest successful set-up (null when none, or released).
  MapStreamHub* LastHub() const;
  // Far end of |channelType| of the latest set-up; null when not opened.
  SocketStream* PeerEnd(unsigned channelType) const;
  int SetupCount() const;
  int ReleasedHubCount() const;
  // Port and channel id of the latest long-form set-up.
  int LastChannelPort() const;
  unsigned LastChannelId() const;

  // QVLiveDomain
  bool Init() override;
  bool Login(const std::string& user, const std::string& password) override;
  bool Logout() override;
  QVPeerTracer* GetPeerTracer(int kind) override;
  QVPeerReception* GetPeerReception() override;
  std::string GetName() override;
  QVStream* GetPeerAuthChannel(const BelongingsRecord& target, unsigned ms) override;
  QVStreamHub* SetupChannels(unsigned channelMask, unsigned* openedMask) override;
  QVStreamHub* OpenHostChannels(unsigned channelMask) override;
  QVStreamHub* SetupChannels(int port, unsigned channelMask, unsigned* openedMask,
                             unsigned channelId, int* error) override;
  QVStreamHub* OpenHostChannels(unsigned channelMask, unsigned* openedMask,
                                unsigned channelId) override;
  void ReleaseStreamHub(QVStreamHub* hub) override;
  unsigned NextSerial() override;
  QVLiveDomainGroup* CreateGroup(const std::string& name) override;

 private:
  struct ChannelSet {
    MapStreamHub* hub;  // null once released
    std::map<unsigned, std::unique_ptr<SocketStream>> peer_ends;
  };

  // The common set-up; null with *error set on failure.
  MapStreamHub* MakeHub(unsigned channelMask, unsigned* openedMask, int* error);
  void EmitStates(const std::vector<int>& states);

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable auth_peer_arrived_;
  bool init_result_ = true;
  bool login_result_ = true;
  std::vector<int> login_states_{kQVDomainLoggingIn, kQVDomainLoggedIn};
  std::vector<int> logout_states_{kQVDomainLoggingOut, kQVDomainLoggedOut};
  bool has_tracer_[2] = {true, true};
  bool has_reception_ = true;
  AuthMode auth_mode_ = AuthMode::kSocketPair;
  int default_connect_ms_ = 10000;
  unsigned available_channels_ = ~0u;
  int channel_failure_ = 0;
  std::unique_ptr<FakeTracer> tracers_[2];
  std::unique_ptr<FakeReception> reception_;
  std::deque<std::unique_ptr<SocketStream>> auth_peers_;
  BelongingsRecord current_peer_;
  int auth_calls_ = 0;
  unsigned last_auth_ms_ = 0;
  std::string login_user_;
  std::vector<ChannelSet> channel_sets_;
  int setup_count_ = 0;
  int released_hubs_ = 0;
  int last_port_ = 0;
  unsigned last_channel_id_ = 0;
  unsigned serial_ = 0;
};

}  // namespace qvtest

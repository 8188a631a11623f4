// The transport domain of the local network ("LiveDomain_Lan"): authentication
// channels to receivers over TCP, the peer reception, the channel set-ups, the
// channel ports told to peers, channel ids and unicast groups. Tracers answer null
// until they are built.
//
// Configuration: Init reads the ports and the transporter settings from the
// configuration (QVLanDomainConfiguration); later changes of the three ports are
// followed, the others not. A value that is no number keeps the former one.
//
// The current peer: GetPeerAuthChannel remembers its record for the calling OS
// thread, and a channel set-up on that thread goes to it, so that log-ins and
// authorised commands on other threads never redirect each other's channels.
//
// Channel set-up: the requesting forms open a hub's channels towards the current
// peer; the host forms wait for the peer's channels. The long forms' transporter
// holds its streams' events until the hub's user has bound its services and calls
// StartDelivery on the hub, so nothing the peer sends early is reported to nobody.
// A long host set-up keeps its state under its channel id, so concurrent set-ups
// stay apart, and counts as complete once every expected type's stream has
// arrived. Hosted channels come
// only from the admitted peer: while the reception serves a connection it names
// the connection's address (SetServingPeer), a NextSerial drawn meanwhile is tied
// to that address for the options' peerTieMs, and OpenHostChannels admits only the
// tied address (an id without a tie admits nobody).
//
// Ownership: the caller owns the streams of GetPeerAuthChannel and the elements of
// GetChannelInfo. Hubs of the set-ups and their transporters belong to the domain
// (its registries) until ReleaseStreamHub or its destruction.
//
// Threading: every call runs on the caller's thread and may come from any thread;
// Login emits SignalDomainState (2, then 1) on the calling thread.
// OnConfigurationChanged runs on the thread that posts a configuration
// notification. The ports are atomic; the account and the current peers are
// guarded by the domain's mutex, the registries, host set-ups and ties by mutexes
// of their own. The host set-up's slots run on the channel creator's thread; they
// are connected and taken off only under the hub's signal lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Logging.h"
#include "base/Sigslot.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomain.h"
#include "domain/QVStream.h"
#include "lan/QVLanDomainOptions.h"

class QVLanDomainConfiguration;
class QVLanMSGTransporter;
class QVLanPeerReception;
class QVLanPeerTracer;
class QVLanPeerTracerDirectProbe;
class QVLanStreamHub;
class QVObj;

class QVLanDomain : public QVLiveDomain, public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // GetPeerAuthChannel's connect wait when the caller gives 0 ms.
  static constexpr unsigned kDefaultAuthConnectMs = 10000;

  // The product's options.
  QVLanDomain();
  explicit QVLanDomain(const QVLanDomainOptions& options);
  ~QVLanDomain() override;

  // Reads the configuration and follows its port changes. True.
  bool Init() override;
  // Keeps the account, emits SignalDomainState (this, 2) then (this, 1). True.
  bool Login(const std::string& user, const std::string& password) override;
  // Forgets the account; emits nothing. True.
  bool Logout() override;
  // Kind 0 (broadcast scan): the domain's QVLanPeerTracer, made on first use.
  // Null for any other kind.
  QVPeerTracer* GetPeerTracer(int kind) override;
  // The domain's QVLanPeerReception, made and Init'ed (on the reception port) on
  // first use, not started.
  QVPeerReception* GetPeerReception() override;
  // "LiveDomain_Lan".
  std::string GetName() override;
  // As GetPeerAuthChannel, but the calling thread's current peer stays as it was
  // (a probe must not redirect a log-in in progress); a failure is logged at
  // |failSeverity| (a sweep's many unanswered hosts stay out of the default log).
  QVStream* OpenAuthStream(const BelongingsRecord& target, unsigned ms,
                           talk_base::LoggingSeverity failSeverity = talk_base::LS_INFO);
  // A new stream connected to |target|'s m_Address (dotted IPv4) and m_Port within
  // |ms| (0: kDefaultAuthConnectMs), owned by the caller; null, logged
  // "GetPeerAuthChannel: Connect fail", when it cannot be made. |target| becomes
  // the calling thread's current peer either way.
  QVStream* GetPeerAuthChannel(const BelongingsRecord& target, unsigned ms) override;
  // Short requesting form: plain TCP connections to the current peer's m_Port + 1
  // (every type but audio) and m_Port + 2 (audio). The hub (registered), or null.
  QVStreamHub* SetupChannels(unsigned channelMask, unsigned* openedMask) override;
  // Short host form: listens on the video port (and the audio port when the mask
  // has audio) and types the connections of the latest tied peer by arrival; the
  // hub (registered) once every expected one came within the options'
  // hostChannelWaitMs, else null (logged). Other hosts' connections and those
  // beyond the expected ones are closed.
  QVStreamHub* OpenHostChannels(unsigned channelMask) override;
  // Long requesting form: every channel through a channel-create exchange with the
  // current peer's address at |port| under |channelId|; the command and data types
  // ride on a message transporter when it is enabled. *error: 0, 12
  // (kQVSError_VersionIncompatible: the 0x4000 channel failed) or -1. A failed
  // data pair ends the set-up early with what was opened (no failure).
  QVStreamHub* SetupChannels(int port, unsigned channelMask, unsigned* openedMask,
                             unsigned channelId, int* error) override;
  // Long host form: a hub bound to |channelId| admitting the tied peer, returned
  // once every expected channel arrived, null (logged) when they did not within
  // the options' hostChannelWaitMs, or at once when an accepted one cannot come
  // (the peer was never told of its acceptance). *openedMask is not written.
  QVStreamHub* OpenHostChannels(unsigned channelMask, unsigned* openedMask,
                                unsigned channelId) override;
  // As the long host form; |lastAccepted| runs on the channel creator's thread when
  // the last expected channel's request is accepted, before its answer is written.
  QVStreamHub* OpenHostChannelsTelling(unsigned channelMask, unsigned* openedMask,
                                       unsigned channelId,
                                       const std::function<void()>& lastAccepted) override;
  // Stops and deletes a hub of the registry and its transporter; any other hub is
  // left alone.
  void ReleaseStreamHub(QVStreamHub* hub) override;
  // "ChannelInfo" with "VideoPort" (the port the channel creator listens on, else
  // the configured one) and "AudioPort", as unsigned decimal text.
  buzz::XmlElement* GetChannelInfo() override;
  // QVLanChannelCreator::NextChannelId; tied to the serving peer when there is one.
  unsigned NextSerial() override;
  // A new QVLanUnicastGroup for kQVLanUnicastGroupName, owned by the caller; null
  // for any other name.
  QVLiveDomainGroup* CreateGroup(const std::string& name) override;

  // A port, AdvProtocol or desktop password key's new value (the other keys are
  // read only by Init).
  void OnConfigurationChanged(const std::string& key, QVObj& value);

  // The calling OS thread's current peer; false when it has none.
  bool GetCurrentPeer(BelongingsRecord* peer);

  // The IPv4 address (host order) of the connection the reception serves; 0 when
  // it serves none.
  void SetServingPeer(uint32_t ipv4);
  // The live tie of |channelId| (host order), else 0.
  uint32_t GetTiedPeer(unsigned channelId);
  // How many hubs the registry holds.
  size_t GetRegisteredHubCount();

  // A consistent copy of the login (account name and password; never log it).
  void GetLogin(std::string* user, std::string* password);
  // The AdvProtocol setting, and whether the desktop password setting is empty:
  // read by Init and followed on change, for the discovery threads.
  int32_t GetAdvProtocol() const { return m_AdvProtocol.load(); }
  bool IsDesktopPasswordEmpty() const { return m_bDesktopPasswordEmpty.load(); }

  const QVLanDomainOptions& GetOptions() const { return m_Options; }
  int GetVideoPort() const { return m_VideoPort.load(); }
  int GetAudioPort() const { return m_AudioPort.load(); }
  int GetReceptionPort() const { return m_ReceptionPort.load(); }
  bool IsTransporterEnabled() const { return m_bTransporterEnabled.load(); }
  uint32_t GetChannelsTakenByTransporter() const { return m_ChannelsTakenByTransporter.load(); }

 private:
  struct HostSetup;
  struct ArrivalOrder;
  struct PeerTie {
    uint32_t ip;
    std::chrono::steady_clock::time_point expiry;
  };

  QVLanDomainConfiguration* Configuration() const;
  // A new hub owned by this domain.
  QVLanStreamHub* MakeHub();
  // Puts |hub| (and its transporter, when given) into the registries.
  void Register(QVLanStreamHub* hub, QVLanMSGTransporter* transporter);
  static void DestroyTransporter(QVLanMSGTransporter* transporter);
  // Stops and deletes every registered transporter, then deletes every hub.
  void ReleaseAllHubs();
  // The current peer's IPv4 address (host order); 0 (logged) without one.
  uint32_t CurrentPeerIp(const char* caller);

  // Long host form's bookkeeping, on |setup|.
  void PrepareExpectedChannels(HostSetup& setup, unsigned mask);
  void OnChannelRequest(HostSetup& setup, unsigned type, bool* accept,
                        QVStream::OperationMode* mode, int kind);
  bool MarkChannelAccepted(HostSetup& setup, unsigned type, bool* accept);
  void OnChannelAccepted(HostSetup& setup, QVStream* stream, unsigned type, int kind);
  void OnChannelLost(HostSetup& setup, unsigned type, int kind);
  // Short host form's bookkeeping, on the calling thread.
  void PrepareArrivalOrder(ArrivalOrder& order, unsigned mask);
  void OnHostStreamAccepted(ArrivalOrder& order, QVLanStreamHub* hub, QVStream* stream,
                            unsigned* type);

  const QVLanDomainOptions m_Options;

  std::atomic<int> m_VideoPort;
  std::atomic<int> m_AudioPort;
  std::atomic<int> m_ReceptionPort;
  std::atomic<bool> m_bTransporterEnabled;
  std::atomic<uint32_t> m_ChannelsTakenByTransporter;
  std::atomic<int32_t> m_AdvProtocol{0};
  std::atomic<bool> m_bDesktopPasswordEmpty{true};

  std::mutex m_Mutex;
  std::string m_UserName;   // guarded by m_Mutex
  std::string m_Password;   // guarded by m_Mutex; never logged
  std::map<std::thread::id, BelongingsRecord> m_CurrentPeers;  // guarded by m_Mutex

  sigc::connection m_ConfigConnection;

  std::unique_ptr<QVLanPeerReception> m_pReception;  // guarded by m_Mutex
  std::unique_ptr<QVLanPeerTracer> m_pTracer;        // guarded by m_Mutex
  std::unique_ptr<QVLanPeerTracerDirectProbe> m_pSweepTracer;  // guarded by m_Mutex

  std::mutex m_RegistryMutex;
  std::map<QVStreamHub*, QVStreamHub*> m_HubRegistry;                  // guarded
  std::map<QVStreamHub*, QVLanMSGTransporter*> m_TransporterRegistry;  // guarded

  std::mutex m_TieMutex;
  uint32_t m_ServingPeer = 0;              // guarded by m_TieMutex
  std::map<unsigned, PeerTie> m_PeerTies;  // by channel id; guarded by m_TieMutex
  unsigned m_LatestTieId = 0;              // guarded by m_TieMutex
};

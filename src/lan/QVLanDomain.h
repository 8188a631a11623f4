// The transport domain of the local network ("LiveDomain_Lan"): authentication
// channels to receivers over TCP, the channel ports told to peers, channel ids.
// Tracers, the reception, channel set-ups and groups answer null until they are
// built.
//
// Configuration: Init reads the ports and the transporter settings from the
// configuration (QVLanDomainConfiguration); later changes of the three ports are
// followed, the others not. A value that is no number keeps the former one.
//
// The current peer: GetPeerAuthChannel remembers its record for the calling OS
// thread, and a channel set-up on that thread goes to it, so that log-ins and
// authorised commands on other threads never redirect each other's channels.
//
// Ownership: the caller owns the streams of GetPeerAuthChannel and the elements of
// GetChannelInfo.
//
// Threading: every call runs on the caller's thread and may come from any thread;
// Login emits SignalDomainState (2, then 1) on the calling thread.
// OnConfigurationChanged runs on the thread that posts a configuration
// notification. The ports are atomic; the account and the current peers are
// guarded by the domain's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/Sigslot.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomain.h"
#include "lan/QVLanDomainOptions.h"

class QVLanDomainConfiguration;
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
  // Null for now (no tracer of any kind yet).
  QVPeerTracer* GetPeerTracer(int kind) override;
  // Null for now.
  QVPeerReception* GetPeerReception() override;
  // "LiveDomain_Lan".
  std::string GetName() override;
  // A new stream connected to |target|'s m_Address (dotted IPv4) and m_Port within
  // |ms| (0: kDefaultAuthConnectMs), owned by the caller; null, logged
  // "GetPeerAuthChannel: Connect fail", when it cannot be made. |target| becomes
  // the calling thread's current peer either way.
  QVStream* GetPeerAuthChannel(const BelongingsRecord& target, unsigned ms) override;
  // The channel set-ups: null, nothing opened, for now (*error -1 in the long form).
  QVStreamHub* SetupChannels(unsigned channelMask, unsigned* openedMask) override;
  QVStreamHub* OpenHostChannels(unsigned channelMask) override;
  QVStreamHub* SetupChannels(int port, unsigned channelMask, unsigned* openedMask,
                             unsigned channelId, int* error) override;
  QVStreamHub* OpenHostChannels(unsigned channelMask, unsigned* openedMask,
                                unsigned channelId) override;
  // No hub is made here yet: logged and ignored.
  void ReleaseStreamHub(QVStreamHub* hub) override;
  // "ChannelInfo" with "VideoPort" (the port the channel creator listens on, else
  // the configured one) and "AudioPort", as unsigned decimal text.
  buzz::XmlElement* GetChannelInfo() override;
  // QVLanChannelCreator::NextChannelId.
  unsigned NextSerial() override;
  // Null for now.
  QVLiveDomainGroup* CreateGroup(const std::string& name) override;

  // A port key's new value (the other keys are read only by Init).
  void OnConfigurationChanged(const std::string& key, QVObj& value);

  // The calling OS thread's current peer; false when it has none.
  bool GetCurrentPeer(BelongingsRecord* peer);

  const QVLanDomainOptions& GetOptions() const { return m_Options; }
  int GetVideoPort() const { return m_VideoPort.load(); }
  int GetAudioPort() const { return m_AudioPort.load(); }
  int GetReceptionPort() const { return m_ReceptionPort.load(); }
  bool IsTransporterEnabled() const { return m_bTransporterEnabled.load(); }
  uint32_t GetChannelsTakenByTransporter() const { return m_ChannelsTakenByTransporter.load(); }

 private:
  QVLanDomainConfiguration* Configuration() const;

  const QVLanDomainOptions m_Options;

  std::atomic<int> m_VideoPort;
  std::atomic<int> m_AudioPort;
  std::atomic<int> m_ReceptionPort;
  std::atomic<bool> m_bTransporterEnabled;
  std::atomic<uint32_t> m_ChannelsTakenByTransporter;

  std::mutex m_Mutex;
  std::string m_UserName;   // guarded by m_Mutex
  std::string m_Password;   // guarded by m_Mutex; never logged
  std::map<std::thread::id, BelongingsRecord> m_CurrentPeers;  // guarded by m_Mutex

  sigc::connection m_ConfigConnection;
};

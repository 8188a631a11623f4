// The player's authentication broker: both ends of the log-in handshake.
//
// Client side: logs this computer in to a found receiver (or to every member of a
// domain group) through the receiver's transport domain. Authenticate opens an
// authentication stream, sends one request (XML) and maps the peer's verdict to a
// QVBrokerResult; after an acceptance the caller asks SetupChannels for the peer's
// stream hub. GetAuthChannel hands out fresh authentication streams on which the
// command manager sends authorised commands.
//
// Host side: listens on the receptions of the added domains and serves every
// incoming connection with one message and at most one answer: an authentication
// request (answered in the request's form, XML or the 404-byte binary record), an
// authorised command (SignalPacketReceived) or a LAN probe
// (QVPeerReception::AnswerProbe). A connection without an answer is closed without
// a byte written. OpenStream sets up the host half of a hosted client's channels.
// An accepted domain request is followed by SignalAuthAnswered: whether its answer
// reached the peer. A peer whose connection closed before the answer was written
// (its client never reads one) gets none and counts as gone.
//
// Channel-type listeners are per call (QVChannelFlagCollector), so a log-in and a
// hosting that set up channels at the same time never see each other's flags.
//
// Ownership: the broker owns nothing it is given: domains, groups and records'
// domain handles stay their owners'. Streams of GetAuthChannel and hubs of
// SetupChannels and OpenStream belong to the caller (hubs go back with
// ReleaseStream or QVStreamHub::Release). A domain is removed (RemoveDomain)
// before it dies.
//
// Threading: the client side runs on the calling thread and blocks it for the
// domain's connect time-out and the handshake's write and read waits. A log-in is
// SetTarget (or SetAuthStream), Authenticate, SetupChannels: the caller runs one
// log-in at a time per broker, since the target is shared. OnReceipt runs on each
// reception's thread; OpenStream on any thread. The broker's state is guarded by
// its own lock, which is never held while calling out. Each broker signal is
// emitted by one thread at a time (a lock per signal), and its listeners run on the
// emitting thread; connect and disconnect listeners only while nothing emits (the
// host-side ones before StartListen and after StopListen). AddDomain, RemoveDomain,
// StartListen and StopListen are serialised among themselves and must not be
// called from a listener of the host-side signals.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/Sigslot.h"
#include "domain/BelongingsRecord.h"
#include "services/AuthChannelProvider.h"
#include "wire/Broker_MSG_Auth.h"

class QVChannelFlagCollector;
class QVLiveDomain;
class QVLiveDomainGroup;
class QVPeerReception;
class QVStream;
class QVStreamHub;

// Results of QVBroker::Authenticate (the client's mapping of the peer's Accept).
enum QVBrokerResult : int {
  kQVBroker_Accepted = 0,
  kQVBroker_NotSupported = 1,         // Accept 3: the feature is not supported
  kQVBroker_PeerUnreachable = 2,      // no stream, a transport failure or no readable answer
  kQVBroker_NotAccepted = 3,          // Accept 2 and 7 to 255
  kQVBroker_AuthenticationFailed = 4, // Accept 1: the credential check refused
  kQVBroker_TooManyClients = 8,       // Accept 5
  kQVBroker_FeatureRunning = 9,       // Accept 4
  kQVBroker_JoinerPresent = 11,       // Accept 6
};

// The command manager reaches GetAuthChannel through AuthChannelProvider.
class QVBroker : public sigslot::has_slots<sigslot::single_threaded>,
                 public AuthChannelProvider {
 public:
  using AuthRequestType = Broker_MSG_Auth::PayloadType::AuthRequestType;
  using AuthResponseType = Broker_MSG_Auth::PayloadType::AuthResponseType;

  // Default waits of the handshake, in milliseconds: every write (client and
  // host), and every read (the response on the client, the message on the host).
  static constexpr int kDefaultWriteTimeoutMs = 10000;
  static constexpr int kDefaultReadTimeoutMs = 15000;

  QVBroker();
  ~QVBroker() override;
  QVBroker(const QVBroker&) = delete;
  QVBroker& operator=(const QVBroker&) = delete;

  // Returns true.
  bool Init();
  // Both waits, in milliseconds (values below 1 count as 1). Tests shorten them.
  void SetTimeouts(int write_ms, int read_ms);

  // ---- Client side ----

  // Copies |record| as the target of the next log-in and leaves any group.
  void SetTarget(const BelongingsRecord& record);
  // A non-null |group| becomes the target of the next log-in and channel set-up
  // (not owned; it must outlive them); null changes nothing.
  void SetAuthStream(QVLiveDomainGroup* group);

  // The handshake with the target. Returns a QVBrokerResult: 0 accepted (after
  // SignalAuthResponse), 2 when the target cannot be reached, a transfer fails or
  // times out, or the answer holds no complete "AuthResponse"; otherwise the
  // peer's verdict (4, 3, 1, 9, 8, 11). A user name longer than 59 bytes is
  // refused with 2 before the peer is contacted. Blocks for the domain's connect
  // time-out, then at most one write wait per write and one read wait per read.
  int Authenticate();

  // The channels of |mask| plus what |flags| collects, to the target (short form;
  // a group's set-up when SetAuthStream chose one). |flags| may be null. Null
  // when the domain fails; *flags hears the opened mask either way.
  QVStreamHub* SetupChannels(unsigned mask, QVChannelFlagCollector* flags = nullptr);
  // Long form: towards the peer's channel |port| under its acceptor |token|; the
  // domain's failure code goes to *error (may be null; -1 when there is no domain
  // or the group fails). A group drops |port| and |token|.
  QVStreamHub* SetupChannels(int port, unsigned mask, unsigned token, int* error,
                             QVChannelFlagCollector* flags = nullptr);
  // Gives a hub back to its owner (QVStreamHub::Release). Null is ignored.
  void ReleaseStream(QVStreamHub* hub);
  // A new authentication stream to |record|'s receiver through its own domain
  // (never the target or the group), owned by the caller; null when the record has
  // no domain or the peer cannot be reached.
  QVStream* GetAuthChannel(const BelongingsRecord& record) override;

  // ---- Host side ----

  // Lists |domain| and listens on its reception (started at once while
  // listening). A null domain, a listed one or one without a reception is ignored.
  void AddDomain(QVLiveDomain* domain);
  // Stops listening on a listed domain and forgets it; others keep their order.
  void RemoveDomain(QVLiveDomain* domain);
  // Starts every listed reception and sets the listening flag (also with an empty
  // list); nothing when already listening.
  void StartListen();
  // When listening: stops every listed reception and clears the flag.
  void StopListen();
  bool IsListening() const;
  // The listed domains, in the order added.
  std::vector<QVLiveDomain*> GetDomains() const;

  // Serves one incoming connection on the reception's thread: one message read
  // (bounded by the read wait), one answer written (bounded by the write wait), or,
  // when there is no answer, the stream closed without a byte written. The stream
  // stays the reception's.
  void OnReceipt(QVLiveDomain* domain, QVStream* stream);

  // The host half of a hosted client's channel set-up: the channels of |mask| plus
  // what |flags| collects, accepted under |token| on |domain| (the long
  // OpenHostChannels). Null when the domain fails; *flags hears the opened mask,
  // and, from a domain that tells it, the acceptance of the last expected channel
  // before the peer hears of it (SignalLastChannelAccepted).
  QVStreamHub* OpenStream(QVLiveDomain* domain, unsigned mask, unsigned token,
                          QVChannelFlagCollector* flags = nullptr);

  // ---- Signals ----

  // Client: listeners complete the request before it is sent (target, request).
  sigslot::signal2<BelongingsRecord*, AuthRequestType*> SignalPrepareAuthRequest;
  // Client: an accepted response (target, response).
  sigslot::signal2<BelongingsRecord*, AuthResponseType*> SignalAuthResponse;
  // Host: the credential check; a listener sets *accepted to let the request pass.
  sigslot::signal2<AuthRequestType*, bool*> SignalCheckAuthRequest;
  // A credential check (user name, password digest, verdict) that the player
  // answers; the broker never emits it.
  sigslot::signal3<unsigned char*, unsigned char*, bool*> SignalCheckChallenge;
  // Host: the request check; listeners fill the response and set a non-zero result
  // to refuse.
  sigslot::signal3<AuthRequestType*, AuthResponseType*, int*> SignalAuthRequest;
  // Host: prepares the hosting of an accepted client (receiving domain, request,
  // response, result); a non-zero result refuses it.
  sigslot::signal4<QVLiveDomain*, AuthRequestType*, AuthResponseType*, int*>
      SignalDomainAuthRequest;
  // Host: after an accepted domain request (receiving domain, the response's
  // Token): true when its answer was written, false when the peer had left or the
  // answer could not be written. Emitted on the reception's thread.
  sigslot::signal3<QVLiveDomain*, uint32_t, bool> SignalAuthAnswered;
  // Host: an authorised command (header in host order, body, body length, reply,
  // reply length). A listener that answers malloc's the reply, sets its length and
  // the header's Type; the broker frames the reply with that Type and the length.
  sigslot::signal5<QVPacketHeader&, unsigned char*, int, unsigned char**, int&>
      SignalPacketReceived;

 private:
  struct ListenedDomain {
    QVLiveDomain* domain;
    QVPeerReception* reception;
    sigc::connection connection;
  };

  QVStreamHub* DoSetupChannels(bool long_form, int port, unsigned mask, unsigned token,
                               int* error, QVChannelFlagCollector* flags);
  // Builds the answer to an authentication request; *reply stays null when none
  // can be written. *hosted: a domain request accepted it, with Token *token.
  void AnswerAuthRequest(QVLiveDomain* domain, QVPacketHeader& header,
                         const std::vector<uint8_t>& body, uint8_t** reply, int* reply_length,
                         bool* hosted, uint32_t* token);
  void StopListenLocked();

  mutable std::mutex mutex_;  // guards the fields below up to the emit locks
  BelongingsRecord target_;
  QVLiveDomainGroup* group_ = nullptr;
  bool use_group_ = false;
  std::vector<ListenedDomain> domains_;
  bool listening_ = false;
  int write_timeout_ms_ = kDefaultWriteTimeoutMs;
  int read_timeout_ms_ = kDefaultReadTimeoutMs;

  // Serialises AddDomain, RemoveDomain, StartListen and StopListen, which call
  // out to receptions without mutex_ held.
  std::mutex control_mutex_;
  // One emit at a time per signal.
  std::mutex prepare_emit_mutex_;
  std::mutex response_emit_mutex_;
  std::mutex check_emit_mutex_;
  std::mutex request_emit_mutex_;
  std::mutex domain_emit_mutex_;
  std::mutex packet_emit_mutex_;
  std::mutex answered_emit_mutex_;
};

// The peer reception of the Jingle domain. Once the domain's XMPP stream is open it
// builds the Jingle session machinery on the domain's signalling thread (a worker
// thread, gloox's session manager through GlooxSessionManager, the
// QVJingleSessionManager with the domain's login hub or a null engine as its default
// engine), announces the player by presence, keeps the one current media session
// and serves both roads of a connection:
// - client road: StartSession makes a media session to a peer, GetSessionStream
//   initiates its Jingle session and answers its control channel once ready,
//   GetSessionHub its stream hub once sound, remote video and control are ready;
// - host road: received sessions are accepted (GlooxSessionManager checked the
//   sender) and, for a session of the data-channel type, the control channel is
//   handed over as a new incoming stream on its first bytes: the channel itself,
//   switched to pull mode, emitted from the service's own reception thread (one
//   emitter; the receiver may block it while it reads). The stream stays the
//   service's: its Close does nothing, and nothing deletes it after the emit.
//   GetIncomingSessionHub answers the current received media session's hub; one
//   that nobody takes within the readiness bound of its acceptance is ended.
//
// Every call of the client road and the host-side lookup runs on the signalling
// thread (the session layer has no lock): the caller posts it and waits at most the
// options' call bound. Only the readiness and hub-empty waits run on the caller's
// thread, bounded as well.
//
// Life: the domain makes the service once and keeps it across log-ins; each log-in
// gives it the signalling thread and client (Init) and signs it on; each log-out
// signs it off on the signalling thread before the client goes (OnSignedOff ends
// the current media session at once, then releases the machinery) and detaches it.
//
// Incoming streams are emitted only between Start and Stop (the broker's listening),
// and never after Stop has returned.
//
// Threading: OnSignedOn, OnSignedOff, the session machinery's slots and OnMessage on
// the signalling thread; Start, Stop and the client road on any other thread;
// SignalIncomingStream on the reception thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/Thread.h"
#include "domain/QVPeerReception.h"
#include "jingle/BaseSession.h"
#include "jingle/QVJingleDomainOptions.h"

class QVJingleDomain;
class QVStreamHub;

namespace gloox {
class Client;
}

namespace qvjingle {
class GlooxSessionManager;
class JingleWorkerThread;
class MediaEngine;
class QVJingleBaseChannel;
class QVJingleDataChannel;
class QVJingleMediaSession;
class QVJingleSessionManager;
class QVJingleStreamHub;
class VideoRenderer;
}  // namespace qvjingle

class QVJinglePeerService : public QVPeerReception,
                            public talk_base::MessageHandler,
                            public sigslot::has_slots<> {
 public:
  // Messages on the signalling thread.
  enum Message : uint32_t {
    kMsgSignOn = 0,
    kMsgSignOff = 1,
    kMsgCall = 2,        // a posted call of another thread
    kMsgCheckTaken = 3,  // whether an accepted incoming media session was taken
  };

  explicit QVJinglePeerService(QVJingleDomain* domain);
  // Stops the reception thread; the domain signed the service off before.
  ~QVJinglePeerService() override;

  // Stores the signalling thread and client of a new log-in; true.
  bool Init(talk_base::Thread* signalling, gloox::Client* client);
  // Forgets them (signalling thread, after OnSignedOff); nothing is posted after.
  void Detach();
  // The default engine of the next sign-on (the domain's login hub), lent; null
  // gives a null engine of the service's own.
  void SetMediaEngine(qvjingle::MediaEngine* engine);

  // QVPeerReception: Start lets incoming streams be emitted and posts the sign-on
  // unless signed on; Stop waits for an emission in progress, emits nothing from
  // then on and posts the sign-off when signed on (nothing is posted without a
  // signalling thread). Start answers true. Never call Stop from a listener of
  // SignalIncomingStream.
  bool Start() override;
  void Stop() override;

  // Signalling thread. Builds the machinery and announces the presence, once.
  void OnSignedOn();
  // Signalling thread. Ends the current media session's Jingle sessions and
  // destroys it at once (no wait for its hub), then releases the machinery.
  void OnSignedOff();
  bool IsSignedOn() const;

  // ---- Client road (never on the signalling thread) ----
  // A new media session to |jid| carrying |feature|: its id, or 0 when one is
  // current already, the service is not signed on or the call timed out.
  uint32_t StartSession(const std::string& jid, bool video, int32_t feature);
  // Initiates the media session's Jingle session and answers its control channel
  // with one reference for the caller (Release it) once ready within |timeout_ms|;
  // null otherwise.
  qvjingle::QVJingleBaseChannel* GetSessionStream(uint32_t id, int timeout_ms);
  // The media session's hub with one reference for the caller (RemoveRef) once its
  // sound, remote-video and control channels are ready within |timeout_ms|; null
  // otherwise.
  qvjingle::QVJingleStreamHub* GetSessionHub(uint32_t id, int timeout_ms);
  // The same for the current received media session, which counts as taken; one
  // whose channels are not ready in time is ended.
  qvjingle::QVJingleStreamHub* GetIncomingSessionHub(int timeout_ms);
  // Ends the media session's Jingle sessions and forgets it as current; waits (the
  // options' bound) until its hub holds no channel. Unknown ids: nothing.
  void CloseSession(uint32_t id);
  // The same for the media session whose hub |hub| is (handed out by this
  // service): its id, or 0 when there is none.
  uint32_t CloseHubSession(QVStreamHub* hub);

  // talk_base::MessageHandler.
  void OnMessage(talk_base::Message* msg) override;

  // For tests: the current media session's id (0 for none), read on the signalling
  // thread; 0 when not signed on.
  uint32_t CurrentSessionId();

 private:
  class NullRenderer;
  struct CallData;

  // Runs |task| on the signalling thread; false when it did not run within the
  // call bound (then |abandon| runs instead of the caller's use of its results,
  // on the signalling thread once the task ran, or with the message's disposal).
  bool CallOnSignalling(std::function<void()> task, int timeout_ms);

  bool OnSignallingThread() const;
  // The hub of the media session |find| answers on the signalling thread, with a
  // reference for the caller once its channels are ready within |timeout_ms|; null
  // otherwise (with |end_unready|, an unready media session is ended).
  qvjingle::QVJingleStreamHub* HandOutHub(std::function<qvjingle::QVJingleMediaSession*()> find, int timeout_ms,
                                          bool end_unready);
  void BuildSessionMachinery();
  void StartPresence();
  // Signalling thread: ends |media|'s Jingle sessions and forgets it as current.
  void EndMediaSession(qvjingle::QVJingleMediaSession* media);
  qvjingle::QVJingleMediaSession* FindMediaSession(uint32_t id) const;
  static std::string PeerText(const qvjingle::QVJingleMediaSession* media);

  void OnMediaSessionCreate(qvjingle::QVJingleMediaSession* media);
  void OnMediaSessionDestroy(qvjingle::QVJingleMediaSession* media);
  void OnMediaSessionState(qvjingle::QVJingleMediaSession* media, qvjingle::BaseSession* session,
                           qvjingle::BaseSession::State state);
  void AcceptIncomingSession(qvjingle::QVJingleMediaSession* media, qvjingle::BaseSession* session);
  void OnSessionCreate(qvjingle::QVJingleMediaSession* media, qvjingle::BaseSession* session);
  // Pump thread of the control channel.
  void OnControlChannelReadEvent(qvjingle::QVJingleDataChannel* channel);

  QVJingleDomain* const m_pDomain;
  const QVJingleDomainOptions m_Options;

  // Guards the signalling thread, client and signed-on flag, read by Start, Stop and
  // the callers of the client road.
  mutable std::mutex m_Lock;
  talk_base::Thread* m_pSignalling = nullptr;
  gloox::Client* m_pClient = nullptr;
  qvjingle::MediaEngine* m_pEngine = nullptr;
  bool m_SignedOn = false;

  // Signalling thread only, while signed on.
  std::unique_ptr<qvjingle::JingleWorkerThread> m_pWorker;
  std::unique_ptr<qvjingle::GlooxSessionManager> m_pSessionManager;
  std::unique_ptr<qvjingle::QVJingleSessionManager> m_pMediaSessions;
  std::unique_ptr<NullRenderer> m_pLocalRenderer;
  std::unique_ptr<NullRenderer> m_pRemoteRenderer;
  qvjingle::QVJingleMediaSession* m_pCurrent = nullptr;
  // Whether the current media session was received, and whether its hub was taken.
  bool m_CurrentReceived = false;
  bool m_CurrentTaken = false;
  // Hubs handed out, by the id of the media session whose hub they are.
  std::map<QVStreamHub*, uint32_t> m_HandedOut;

  // Held across each emission of SignalIncomingStream; guards m_Listening.
  std::mutex m_EmitLock;
  bool m_Listening = false;
  // Emits SignalIncomingStream, one stream at a time.
  talk_base::Thread m_Reception;
};

// The ICE transport of one session, in place of libjingle's p2p transport: a plain
// libnice agent for RTP contents and a reliable one (nice_agent_new_reliable,
// PseudoTCP) for data contents, each made on first use; the initiator controls.
// Each content that goes on the wire gets one stream with all its components when
// it is added; Gather collects every candidate before the offer or answer leaves
// (no trickle). Addresses, ports and servers come from the options: no STUN or
// TURN server unless configured, UPnP and ICE-TCP off unless asked for.
//
// Threading: everything runs on the worker thread (checked), where libnice's
// sources run. libnice may emit its signals on a thread that calls nice_agent_send;
// such reports are posted to the worker.
#pragma once

#include <nice/agent.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jingle/JingleWorkerThread.h"
#include "jingle/QVJingleDomainOptions.h"
#include "jingle/SessionDescription.h"
#include "jingle/TaskHandler.h"
#include "jingle/TransportChannel.h"
#include "jingle/TransportInfo.h"

namespace qvjingle {

class IceTransport {
 public:
  IceTransport(JingleWorkerThread* worker, const QVJingleDomainOptions& options,
               bool controlling);
  // Closes the transport (see Close) and destroys its channels.
  ~IceTransport();
  IceTransport(const IceTransport&) = delete;
  IceTransport& operator=(const IceTransport&) = delete;

  // Makes the stream of |content_name| with its components; true also when the
  // content has one already. False (logged) when libnice refuses it or the
  // transport is closed.
  bool AddContent(const std::string& content_name, const ContentTransport& transport);
  bool HasContent(const std::string& content_name) const;

  // Gathers the candidates of every stream not gathered yet; |done| runs once on the
  // worker (possibly inside this call): true when every stream has gathered, false
  // when one could not.
  void Gather(std::function<void(bool)> done);

  // The credentials and candidates of a gathered content; false when unknown.
  bool GetLocalInfo(const std::string& content_name, TransportInfo* info) const;
  // The peer's credentials and candidates; false (logged, nothing applied) when the
  // content is unknown or the info is malformed (credential lengths, unknown
  // component, more than kMaxCandidatesPerComponent candidates, a host name in
  // place of an address).
  bool SetRemoteInfo(const TransportInfo& info);

  // The component named |channel_name| of |content_name|, or null.
  TransportChannel* GetChannel(const std::string& content_name,
                               const std::string& channel_name) const;

  // The session's end: every channel becomes unwritable and closed (PseudoTCP
  // readers get close 8), the agents are released. Idempotent.
  void Close();
  bool closed() const { return closed_; }

 private:
  struct Stream {
    std::string content;
    bool reliable = false;
    guint id = 0;
    bool gathered = false;
    std::vector<std::unique_ptr<TransportChannel>> channels;
  };

  NiceAgent* AgentFor(bool reliable);
  NiceAgent* CreateAgent(bool reliable);
  Stream* FindStream(NiceAgent* agent, guint stream_id);
  const Stream* FindStreamByContent(const std::string& content) const;
  TransportChannel* FindChannel(NiceAgent* agent, guint stream_id, guint component_id);
  void CheckGathered();
  void Reattach(TransportChannel* channel);

  // libnice callbacks (user data: the transport or the channel).
  static void OnGatheringDone(NiceAgent* agent, guint stream_id, gpointer self);
  static void OnComponentState(NiceAgent* agent, guint stream_id, guint component_id,
                               guint state, gpointer self);
  static void OnReliableWritable(NiceAgent* agent, guint stream_id, guint component_id,
                                 gpointer self);
  static void OnReceive(NiceAgent* agent, guint stream_id, guint component_id, guint len,
                        gchar* buf, gpointer channel);

  void HandleGatheringDone(NiceAgent* agent, guint stream_id);
  void HandleComponentState(NiceAgent* agent, guint stream_id, guint component_id, guint state);
  void HandleReliableWritable(NiceAgent* agent, guint stream_id, guint component_id);
  void HandleReceive(TransportChannel* channel, const char* data, size_t length);

  JingleWorkerThread* const worker_;
  const QVJingleDomainOptions options_;
  const bool controlling_;
  NiceAgent* plain_ = nullptr;
  NiceAgent* reliable_ = nullptr;
  // Where detached components' sockets wait (never iterated).
  GMainContext* park_context_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::function<void(bool)> gather_done_;
  bool gather_failed_ = false;
  bool closed_ = false;
  // Last: destroyed first, so no report posted to the worker outlives the transport.
  TaskHandler tasks_;
};

}  // namespace qvjingle

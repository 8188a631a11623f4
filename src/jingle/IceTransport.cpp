/*
 * Runs ICE for a session's contents over at most two libnice agents, one plain and one reliable; a
 * content on the wire is a stream, and each of its components a TransportChannel. The caller adds
 * contents, gathers, reads the local credentials and candidates, then sets the peer's, which lets
 * libnice connect the components. Incoming data passes from OnReceive to the channel or its
 * PseudoTcpLink, while state changes make channels writable or close them. The work belongs to the
 * worker thread: signals raised elsewhere are posted to it. Close ends the traffic for good.
 */
#include "jingle/IceTransport.h"

#include <cstring>
#include <map>

#include "base/Logging.h"

// A session whose worker has stopped releases its transport on its own thread.
#define QV_DCHECK_ON_WORKER_OR_STOPPED() \
  QV_DCHECK_MSG(worker_->IsWorker() || !worker_->running(), "called off the Jingle worker thread")

namespace qvjingle {
namespace {

const char* CandidateTypeName(NiceCandidateType type) {
  switch (type) {
    case NICE_CANDIDATE_TYPE_HOST:
      return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
      return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
      return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED:
      return "relay";
  }
  return "host";
}

bool CandidateTypeFromName(const std::string& name, NiceCandidateType* type) {
  static const std::map<std::string, NiceCandidateType> kTypes = {
      {"host", NICE_CANDIDATE_TYPE_HOST},
      {"srflx", NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE},
      {"prflx", NICE_CANDIDATE_TYPE_PEER_REFLEXIVE},
      {"relay", NICE_CANDIDATE_TYPE_RELAYED}};
  auto it = kTypes.find(name);
  // |type| stays as it was for an unknown name; SetRemoteInfo relies on that to fall back to host.
  if (it == kTypes.end()) return false;
  *type = it->second;
  return true;
}

bool SetObjectProperty(NiceAgent* agent, const char* name, gboolean value) {
  // g_object_set warns about a property the class does not have, and libnice builds differ in
  // which of these they offer. False says it was skipped.
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(agent), name)) return false;
  g_object_set(G_OBJECT(agent), name, value, nullptr);
  return true;
}

void FreeCandidates(GSList* list) { g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free)); }

}  // namespace

// No agent exists yet: AgentFor makes each one when a content first needs it. park_context_ is a
// GLib context that nothing here runs, so sockets moved to it are left unread.
IceTransport::IceTransport(JingleWorkerThread* worker, const QVJingleDomainOptions& options,
                           bool controlling)
    : worker_(worker),
      options_(options),
      controlling_(controlling),
      park_context_(g_main_context_new()) {
  QV_DCHECK_ON_WORKER_OR_STOPPED();
}

IceTransport::~IceTransport() {
  QV_DCHECK_ON_WORKER_OR_STOPPED();
  Close();
  // The channels were given park_context_, so they go before its reference is dropped.
  streams_.clear();
  g_main_context_unref(park_context_);
}

NiceAgent* IceTransport::CreateAgent(bool reliable) {
  NiceAgent* agent = reliable ? nice_agent_new_reliable(worker_->context(), NICE_COMPATIBILITY_RFC5245)
                              : nice_agent_new(worker_->context(), NICE_COMPATIBILITY_RFC5245);
  if (!agent) {
    LOG(LS_ERROR) << "CreateAgent: libnice made no " << (reliable ? "reliable" : "plain") << " agent";
    return nullptr;
  }
  g_object_set(G_OBJECT(agent), "controlling-mode", controlling_ ? TRUE : FALSE, nullptr);
  SetObjectProperty(agent, "ice-udp", TRUE);
  SetObjectProperty(agent, "ice-tcp", options_.iceTcp ? TRUE : FALSE);
  SetObjectProperty(agent, "upnp", options_.upnp ? TRUE : FALSE);
  // An agent holds one STUN server, so just the first of the list is used.
  if (!options_.stunServers.empty()) {
    const QVJingleIceServer& stun = options_.stunServers.front();
    g_object_set(G_OBJECT(agent), "stun-server", stun.host.c_str(), "stun-server-port",
                 static_cast<guint>(stun.port), nullptr);
  }
  for (const std::string& address : options_.localAddresses) {
    NiceAddress addr;
    nice_address_init(&addr);
    // With an empty list libnice finds the addresses itself. One bad entry gives up the whole
    // agent, rather than gathering on fewer addresses than configured.
    if (!nice_address_set_from_string(&addr, address.c_str()) ||
        !nice_agent_add_local_address(agent, &addr)) {
      LOG(LS_ERROR) << "CreateAgent: local address \"" << address << "\" refused";
      g_object_unref(agent);
      return nullptr;
    }
  }
  g_signal_connect(G_OBJECT(agent), "candidate-gathering-done", G_CALLBACK(&OnGatheringDone), this);
  g_signal_connect(G_OBJECT(agent), "component-state-changed", G_CALLBACK(&OnComponentState), this);
  if (reliable) {
    g_signal_connect(G_OBJECT(agent), "reliable-transport-writable",
                     G_CALLBACK(&OnReliableWritable), this);
  }
  return agent;
}

NiceAgent* IceTransport::AgentFor(bool reliable) {
  // A reference to the member, so the new agent is stored there. If CreateAgent fails it stays
  // null, and the next content tries again.
  NiceAgent*& agent = reliable ? reliable_ : plain_;
  if (!agent) agent = CreateAgent(reliable);
  return agent;
}

bool IceTransport::AddContent(const std::string& content_name, const ContentTransport& transport) {
  QV_DCHECK_ON_WORKER_OR_STOPPED();
  if (closed_) return false;
  // Nothing to carry, so this succeeds without a stream; GetChannel gives null for such a content.
  if (!transport.onWire) return true;
  // Adding a name again changes nothing, even when |transport| differs.
  if (HasContent(content_name)) return true;
  std::vector<std::string> names = transport.components;
  // A reliable content "files" without components gets one component named "files", so
  // GetChannel("files", "files") finds it. A plain one has no such default and fails below.
  if (transport.reliable && names.empty()) names.push_back(content_name);
  if (names.empty()) {
    LOG(LS_ERROR) << "AddContent: content \"" << content_name << "\" has no component";
    return false;
  }
  NiceAgent* agent = AgentFor(transport.reliable);
  if (!agent) return false;
  const guint id = nice_agent_add_stream(agent, static_cast<guint>(names.size()));
  if (id == 0) {
    LOG(LS_ERROR) << "AddContent: libnice refused the stream of \"" << content_name << "\"";
    return false;
  }
  auto stream = std::make_unique<Stream>();
  stream->content = content_name;
  stream->reliable = transport.reliable;
  stream->id = id;
  for (size_t i = 0; i < names.size(); ++i) {
    // ICE components count from 1: names[0] is component 1, names[1] is component 2.
    const guint component = static_cast<guint>(i + 1);
    // With both bounds 0, libnice is left to choose the ports.
    if (options_.minPort != 0 || options_.maxPort != 0) {
      nice_agent_set_port_range(agent, id, component, options_.minPort, options_.maxPort);
    }
    for (const QVJingleIceServer& turn : options_.turnServers) {
      nice_agent_set_relay_info(agent, id, component, turn.host.c_str(), turn.port,
                                turn.username.c_str(), turn.password.c_str(),
                                NICE_RELAY_TYPE_TURN_UDP);
    }
    auto sender = std::make_shared<ComponentSender>(agent, id, component);
    std::shared_ptr<PseudoTcpLink> link;
    if (transport.reliable) {
      link = std::make_shared<PseudoTcpLink>(sender, options_.receiveBufferBytes);
    }
    auto channel = std::make_unique<TransportChannel>(content_name, names[i],
                                                      static_cast<int>(component), sender, link);
    TransportChannel* raw = channel.get();
    raw->set_park_context(park_context_);
    if (link) {
      // The request may come from a reader's thread, while the agent's receive callback is changed
      // on the worker, so it is posted.
      link->SetReattachRequest([this, raw] { tasks_.Post(worker_, [this, raw] { Reattach(raw); }); });
    }
    // Also needed before any data: libnice reads its STUN through this callback.
    nice_agent_attach_recv(agent, id, component, worker_->context(), &OnReceive, raw);
    stream->channels.push_back(std::move(channel));
  }
  streams_.push_back(std::move(stream));
  return true;
}

bool IceTransport::HasContent(const std::string& content_name) const {
  return FindStreamByContent(content_name) != nullptr;
}

const IceTransport::Stream* IceTransport::FindStreamByContent(const std::string& content) const {
  for (const auto& stream : streams_) {
    if (stream->content == content) return stream.get();
  }
  return nullptr;
}

IceTransport::Stream* IceTransport::FindStream(NiceAgent* agent, guint stream_id) {
  for (const auto& stream : streams_) {
    // Each agent numbers its streams by itself, so both may have a stream 1; an id names a stream
    // only together with its agent.
    if (stream->id == stream_id && (stream->reliable ? reliable_ : plain_) == agent) {
      return stream.get();
    }
  }
  return nullptr;
}

TransportChannel* IceTransport::FindChannel(NiceAgent* agent, guint stream_id, guint component_id) {
  Stream* stream = FindStream(agent, stream_id);
  // With two channels, component 1 gives channels[0], 2 gives channels[1], and 0 or 3 gives null.
  if (!stream || component_id == 0 || component_id > stream->channels.size()) return nullptr;
  return stream->channels[component_id - 1].get();
}

TransportChannel* IceTransport::GetChannel(const std::string& content_name,
                                           const std::string& channel_name) const {
  // Channels stay in streams_ after Close, so a closed transport still returns them; the pointer
  // is good until the transport is deleted.
  QV_DCHECK_ON_WORKER_OR_STOPPED();
  const Stream* stream = FindStreamByContent(content_name);
  if (!stream) return nullptr;
  for (const auto& channel : stream->channels) {
    if (channel->name() == channel_name) return channel.get();
  }
  return nullptr;
}

void IceTransport::Gather(std::function<void(bool)> done) {
  QV_DCHECK_ON_WORKER_OR_STOPPED();
  gather_done_ = std::move(done);
  // A closed transport counts as failed, so CheckGathered below answers false at once.
  gather_failed_ = closed_;
  if (!closed_) {
    // Copied: a synchronous report may come during the loop.
    std::vector<Stream*> pending;
    for (const auto& stream : streams_) {
      // A stream gathered earlier keeps its candidates, so a Gather after another AddContent
      // starts just the new ones.
      if (!stream->gathered) pending.push_back(stream.get());
    }
    for (Stream* stream : pending) {
      NiceAgent* agent = stream->reliable ? reliable_ : plain_;
      if (!nice_agent_gather_candidates(agent, stream->id)) {
        LOG(LS_ERROR) << "Gather: libnice cannot gather the candidates of \"" << stream->content
                      << "\" (no free port or address?)";
        // One failure fails the whole gathering; the remaining streams are not started.
        gather_failed_ = true;
        break;
      }
    }
  }
  // Answers where no signal will come: after a failure, when closed, or when nothing was left to
  // gather. Without any stream this reports success.
  CheckGathered();
}

void IceTransport::CheckGathered() {
  if (!gather_done_) return;
  bool all = true;
  for (const auto& stream : streams_) all = all && stream->gathered;
  if (!all && !gather_failed_) return;
  // Taken out of the member before the call, so |done| runs once and may itself start another
  // Gather; later signals find no callback and return.
  auto done = std::move(gather_done_);
  gather_done_ = nullptr;
  done(all && !gather_failed_);
}

bool IceTransport::GetLocalInfo(const std::string& content_name, TransportInfo* info) const {
  QV_DCHECK_ON_WORKER_OR_STOPPED();
  const Stream* stream = FindStreamByContent(content_name);
  if (!stream || closed_) return false;
  NiceAgent* agent = stream->reliable ? reliable_ : plain_;
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  // |info| is untouched up to here, so a false return leaves it as it was. The two strings are
  // copies to be freed with g_free.
  if (!nice_agent_get_local_credentials(agent, stream->id, &ufrag, &pwd)) return false;
  info->content = content_name;
  info->ufrag = ufrag;
  info->pwd = pwd;
  g_free(ufrag);
  g_free(pwd);
  info->candidates.clear();
  for (size_t i = 0; i < stream->channels.size(); ++i) {
    GSList* list = nice_agent_get_local_candidates(agent, stream->id, static_cast<guint>(i + 1));
    for (GSList* it = list; it; it = it->next) {
      auto* candidate = static_cast<NiceCandidate*>(it->data);
      // With ice-tcp on, the list can hold TCP candidates too; just the UDP ones are reported.
      if (candidate->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
      CandidateInfo out;
      out.component = static_cast<int>(candidate->component_id);
      out.foundation = candidate->foundation;
      out.priority = candidate->priority;
      gchar text[NICE_ADDRESS_STRING_LEN];
      nice_address_to_string(&candidate->addr, text);
      out.address = text;
      out.port = static_cast<uint16_t>(nice_address_get_port(&candidate->addr));
      out.type = CandidateTypeName(candidate->type);
      info->candidates.push_back(std::move(out));
    }
    // libnice hands out a list of copies that the caller frees; a null list is an empty one.
    FreeCandidates(list);
  }
  return true;
}

bool IceTransport::SetRemoteInfo(const TransportInfo& info) {
  QV_DCHECK_ON_WORKER_OR_STOPPED();
  if (closed_) return false;
  const Stream* stream = FindStreamByContent(info.content);
  if (!stream) {
    LOG(LS_WARNING) << "SetRemoteInfo: no content \"" << info.content << "\"";
    return false;
  }
  const size_t components = stream->channels.size();
  std::string why;
  // Must come before the loop: there the component is used as an index and the foundation is
  // copied into a fixed array, so the one has to lie in 1 to |components| and the other has to
  // fit.
  if (!CheckTransportInfo(info, components, &why)) {
    LOG(LS_WARNING) << "SetRemoteInfo: " << why << " for \"" << info.content << "\"";
    return false;
  }
  // libnice takes remote candidates per component, so they are sorted into one list each:
  // component 2 goes to lists[1]. The lists are complete before the agent is touched, so a
  // malformed address changes nothing there.
  std::vector<GSList*> lists(components, nullptr);
  bool ok = true;
  for (const CandidateInfo& in : info.candidates) {
    NiceCandidateType type = NICE_CANDIDATE_TYPE_HOST;
    CandidateTypeFromName(in.type, &type);
    NiceCandidate* candidate = nice_candidate_new(type);
    candidate->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    candidate->stream_id = stream->id;
    candidate->component_id = static_cast<guint>(in.component);
    candidate->priority = in.priority;
    // Zeroed first, so a foundation shorter than the array ends with a null character.
    std::memset(candidate->foundation, 0, sizeof(candidate->foundation));
    std::memcpy(candidate->foundation, in.foundation.data(), in.foundation.size());
    if (!nice_address_set_from_string(&candidate->addr, in.address.c_str())) {
      nice_candidate_free(candidate);
      ok = false;
      break;
    }
    nice_address_set_port(&candidate->addr, in.port);
    lists[in.component - 1] = g_slist_append(lists[in.component - 1], candidate);
  }
  if (ok) {
    NiceAgent* agent = stream->reliable ? reliable_ : plain_;
    ok = nice_agent_set_remote_credentials(agent, stream->id, info.ufrag.c_str(), info.pwd.c_str());
    for (size_t i = 0; ok && i < components; ++i) {
      // A component without candidates is skipped. Only a negative result is a failure; a count
      // smaller than the list's is accepted.
      if (lists[i] &&
          nice_agent_set_remote_candidates(agent, stream->id, static_cast<guint>(i + 1), lists[i]) < 0) {
        ok = false;
      }
    }
  } else {
    LOG(LS_WARNING) << "SetRemoteInfo: malformed candidate for \"" << info.content << "\"";
  }
  // libnice copies what it takes, so the lists are freed on success and failure alike.
  for (GSList* list : lists) FreeCandidates(list);
  return ok;
}

void IceTransport::Close() {
  QV_DCHECK_ON_WORKER_OR_STOPPED();
  if (closed_) return;
  // Set first, so handlers already posted to the worker find it and return.
  closed_ = true;
  // Senders first: once detached, no other thread is inside libnice for us, so no
  // signal can come from there any more.
  for (const auto& stream : streams_) {
    for (const auto& channel : stream->channels) channel->Close();
  }
  for (NiceAgent* agent : {plain_, reliable_}) {
    if (!agent) continue;
    // From here no signal reaches |this|, even if something else keeps the agent alive.
    g_signal_handlers_disconnect_by_data(G_OBJECT(agent), this);
    for (const auto& stream : streams_) {
      if ((stream->reliable ? reliable_ : plain_) != agent) continue;
      for (size_t i = 0; i < stream->channels.size(); ++i) {
        nice_agent_attach_recv(agent, stream->id, static_cast<guint>(i + 1), worker_->context(),
                               nullptr, nullptr);
      }
    }
    g_object_unref(agent);
  }
  plain_ = nullptr;
  reliable_ = nullptr;
  // A Gather still waiting is answered with false.
  if (gather_done_) {
    gather_failed_ = true;
    CheckGathered();
  }
}

void IceTransport::Reattach(TransportChannel* channel) {
  QV_DCHECK_ON_WORKER_OR_STOPPED();
  // A posted reattach can arrive after Close, when the agent is gone.
  if (closed_ || !reliable_) return;
  for (const auto& stream : streams_) {
    if (!stream->reliable) continue;
    for (const auto& c : stream->channels) {
      if (c.get() != channel) continue;
      // Marked before attaching: the bytes handed over below may fill the link again and detach
      // it, and that newer mark must not be overwritten.
      channel->link()->MarkReattached();
      // Hands over what PseudoTCP kept meanwhile, through the callback, at once.
      nice_agent_attach_recv(reliable_, stream->id, static_cast<guint>(channel->component()),
                             worker_->context(), &OnReceive, channel);
      return;
    }
  }
}

void IceTransport::OnGatheringDone(NiceAgent* agent, guint stream_id, gpointer self) {
  auto* transport = static_cast<IceTransport*>(self);
  if (transport->worker_->IsWorker()) {
    transport->HandleGatheringDone(agent, stream_id);
  } else {
    // |agent| is not used as an object later, just compared in FindStream, so it may be gone by
    // the time the task runs.
    transport->tasks_.Post(transport->worker_,
                           [transport, agent, stream_id] { transport->HandleGatheringDone(agent, stream_id); });
  }
}

void IceTransport::OnComponentState(NiceAgent* agent, guint stream_id, guint component_id,
                                    guint state, gpointer self) {
  auto* transport = static_cast<IceTransport*>(self);
  if (transport->worker_->IsWorker()) {
    transport->HandleComponentState(agent, stream_id, component_id, state);
  } else {
    transport->tasks_.Post(transport->worker_, [=] {
      transport->HandleComponentState(agent, stream_id, component_id, state);
    });
  }
}

void IceTransport::OnReliableWritable(NiceAgent* agent, guint stream_id, guint component_id,
                                      gpointer self) {
  auto* transport = static_cast<IceTransport*>(self);
  if (transport->worker_->IsWorker()) {
    transport->HandleReliableWritable(agent, stream_id, component_id);
  } else {
    transport->tasks_.Post(transport->worker_, [=] {
      transport->HandleReliableWritable(agent, stream_id, component_id);
    });
  }
}

void IceTransport::OnReceive(NiceAgent* agent, guint stream_id, guint component_id, guint len,
                             gchar* buf, gpointer channel) {
  auto* tc = static_cast<TransportChannel*>(channel);
  if (!tc->reliable()) {
    tc->OnPacket(buf, len);
    return;
  }
  const std::shared_ptr<PseudoTcpLink>& link = tc->link();
  // The whole buffer goes in before fullness is tested, since libnice has already handed these
  // bytes over and will not repeat them; the limit holds back the next ones.
  link->Deliver(buf, len);
  if (link->MarkDetachedIfFull()) {
    // From inside the callback: libnice stops handing bytes over at once and keeps
    // the rest in PseudoTCP, whose window then holds the sender back. The sockets
    // move to the parking context: unread, they would keep the worker busy. A
    // reattach a reader asks for meanwhile is posted, so it comes after this.
    nice_agent_attach_recv(agent, stream_id, component_id, tc->park_context(), nullptr, nullptr);
  }
}

void IceTransport::HandleGatheringDone(NiceAgent* agent, guint stream_id) {
  if (closed_) return;
  Stream* stream = FindStream(agent, stream_id);
  if (!stream) return;
  stream->gathered = true;
  CheckGathered();
}

void IceTransport::HandleComponentState(NiceAgent* agent, guint stream_id, guint component_id,
                                        guint state) {
  if (closed_) return;
  TransportChannel* channel = FindChannel(agent, stream_id, component_id);
  if (!channel) return;
  LOG(LS_VERBOSE) << "HandleComponentState: " << channel->content_name() << "/" << channel->name()
                  << " " << nice_component_state_to_string(static_cast<NiceComponentState>(state));
  if (state == NICE_COMPONENT_STATE_FAILED) {
    LOG(LS_WARNING) << "HandleComponentState: ICE failed on " << channel->content_name() << "/"
                    << channel->name();
    // Just this component's channel closes; the others go on.
    channel->Close();
    return;
  }
  // Losing the connection takes writability back: connecting gives false, connected and ready give
  // true, and a fall back to connecting gives false again.
  channel->SetWritable(state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY);
}

void IceTransport::HandleReliableWritable(NiceAgent* agent, guint stream_id, guint component_id) {
  if (closed_) return;
  TransportChannel* channel = FindChannel(agent, stream_id, component_id);
  // Plain channels have no link. A reliable one learns here that PseudoTCP takes bytes again after
  // being full.
  if (channel && channel->link()) channel->link()->OnTransportWritable();
}

}  // namespace qvjingle

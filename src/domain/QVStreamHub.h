// The set of typed channels to one peer: the services and features ask it for the
// stream of a channel type (ChannelType) and never see how the channel was made.
//
// Ownership: the hub keeps the streams it hands out (GetStream adds no reference).
// A hub is never deleted by its users: they give it back with Release, which hands
// it to its owner (the domain or group that made it, which stops what serves the
// hub and destroys it); hubs without such an owner (proxy, pumper) ignore Release.
//
// Threading: the hub signals are emitted on the thread that serves the peer's
// channels; implementations say which calls may come from which thread.
#pragma once

#include <mutex>

#include "base/Sigslot.h"
#include "base/SocketAddress.h"
#include "domain/QVStream.h"

class QVStreamHub {
 public:
  // |owner|: the domain, group or playback controller that made the hub; not owned.
  explicit QVStreamHub(void* owner = nullptr);
  virtual ~QVStreamHub();
  QVStreamHub(const QVStreamHub&) = delete;
  QVStreamHub& operator=(const QVStreamHub&) = delete;

  // Gives the hub back to its owner; the caller must not use it afterwards.
  virtual void Release() = 0;
  virtual void* GetOwner() const;
  virtual void SetOwner(void* owner);
  // The open stream of one channel type, or null. No reference is added.
  virtual QVStream* GetStream(unsigned channelType) = 0;
  // Gives back a stream the hub handed out: the hub ends any hold and, when the
  // stream is one of its own, deletes and forgets it.
  virtual void ReturnConnectedStream(QVStream* stream) = 0;
  // Ends any hold and closes every stream. Base: nothing.
  virtual void CloseAllStreams();
  // Holds every stream whose type is not in |keptMask| until Continue; false when a
  // hold is already running or the hub cannot hold. Base: false.
  virtual bool HoldOn(unsigned keptMask);
  virtual void Continue();
  // Binds the hub to its peer's channel port and the channel id under which the
  // peer's channels reach it. Base: binds nothing, false.
  virtual bool BindPeer(const talk_base::SocketAddress& peer, int channelId);
  // A stream of a type opened towards the peer, served in |mode|; null on failure
  // (with the failure's code in *error when given). Base: null.
  virtual QVStream* RequestConnectedStream(QVStream::OperationMode mode, unsigned channelType,
                                           unsigned peerChannelType, int requestKind,
                                           int* error);
  // The address of the peer whose channels the hub serves, as far as the hub knows
  // it. Base: none (a nil address).
  virtual talk_base::SocketAddress GetPeerAddress() const;
  // A mark that nothing reads. Base: false.
  virtual bool SetFlag();
  virtual bool ClearFlag();
  // Puts a stream made elsewhere into the hub's set or takes it out (without
  // deleting it). Base: false.
  virtual bool AddStream(unsigned channelType, QVStream* stream);
  virtual bool RemoveStream(unsigned channelType, QVStream* stream);
  // Its user has connected its listeners to the streams (the services are bound):
  // the streams report their events from now on, beginning with those that waited
  // for this (messages that arrived before anybody listened). A hub that holds
  // nothing back ignores it. Base: nothing.
  virtual void StartDelivery();
  // The lock under which a hub emits its signals when they come from threads of
  // its own; whoever connects to or disconnects from them while the hub serves
  // takes it too. Base: null (the signals come from one thread at a time, the
  // caller's).
  virtual std::recursive_mutex* GetSignalLock();

  // Asked when the peer offers a channel: (channel type, accept out, mode out,
  // request kind). A listener that wants the channel sets *accept and the mode.
  sigslot::signal4<unsigned, bool*, QVStream::OperationMode*, int> SignalStreamRequest;
  // A channel that the peer opened has become a stream of the hub:
  // (stream, channel type, request kind).
  sigslot::signal3<QVStream*, unsigned, int> SignalStreamConnected;
  // True when the peer has been silent longer than the alive threshold, false when
  // its traffic is back.
  sigslot::signal1<bool> SignalOverAliveResponeDelayThreshold;
  // The peer ended the session in order: it closed the connection and refused to
  // carry it on. Emitted once, before the hub's streams close.
  sigslot::signal0<> SignalPeerEndedSession;

  // The same two signals under the names the LAN hub's code uses.
  decltype(SignalStreamRequest)& SignalChannelRequest = SignalStreamRequest;
  decltype(SignalStreamConnected)& SignalChannelAccepted = SignalStreamConnected;

 protected:
  void* m_Owner;
};

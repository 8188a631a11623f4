// What the channel creator hands an accepted channel to: the LAN stream hub of the
// channel id the peer named.
//
// Threading: both calls run on the channel creator's thread under its acceptor
// lock; they must not call the creator's process-wide functions (registration,
// release), which take the creator's process lock.
#pragma once

#include <cstdint>

class QVAsyncSocket;

class QVLanChannelAcceptor {
 public:
  virtual ~QVLanChannelAcceptor() = default;

  // Whether the acceptor takes a channel of |channelType| (as this side names it)
  // and |kind| (QVLanChannelRequestKind). It may move |socket| to another socket
  // manager; the socket stays the creator's until AcceptChannel.
  virtual bool CanAcceptChannel(QVAsyncSocket* socket, uint32_t channelType, uint32_t kind) = 0;
  // Takes |socket| over (the acceptor owns it from now on); the peer has been told
  // that the channel is accepted.
  virtual void AcceptChannel(QVAsyncSocket* socket, uint32_t channelType, uint32_t kind) = 0;
  // A channel CanAcceptChannel took whose acceptance could not be sent: the creator
  // closes |socket| instead of handing it over, so it never comes. Base: nothing.
  virtual void ChannelNotDelivered(QVAsyncSocket* /*socket*/, uint32_t /*channelType*/,
                                   uint32_t /*kind*/) {}
};

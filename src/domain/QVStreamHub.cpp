/*
 * Gives the optional hub capabilities a refusing or empty default, so a concrete hub overrides
 * only what its transport supports. The owner is an untyped pointer, stored and returned but not
 * dereferenced here.
 */
#include "domain/QVStreamHub.h"

QVStreamHub::QVStreamHub(void* owner) : m_Owner(owner) {}

QVStreamHub::~QVStreamHub() = default;

void* QVStreamHub::GetOwner() const { return m_Owner; }

void QVStreamHub::SetOwner(void* owner) { m_Owner = owner; }

void QVStreamHub::CloseAllStreams() {}

bool QVStreamHub::HoldOn(unsigned /*keptMask*/) { return false; }

void QVStreamHub::Continue() {}

bool QVStreamHub::BindPeer(const talk_base::SocketAddress& /*peer*/, int /*channelId*/) {
  return false;
}

QVStream* QVStreamHub::RequestConnectedStream(QVStream::OperationMode /*mode*/,
                                              unsigned /*channelType*/,
                                              unsigned /*peerChannelType*/,
                                              int /*requestKind*/, int* /*error*/) {
  // The error out-parameter stays untouched, so a caller that reads it after a null result must
  // have initialised it.
  return nullptr;
}

talk_base::SocketAddress QVStreamHub::GetPeerAddress() const { return talk_base::SocketAddress(); }

bool QVStreamHub::SetFlag() { return false; }

bool QVStreamHub::ClearFlag() { return false; }

bool QVStreamHub::AddStream(unsigned /*channelType*/, QVStream* /*stream*/) { return false; }

bool QVStreamHub::RemoveStream(unsigned /*channelType*/, QVStream* /*stream*/) {
  return false;
}

void QVStreamHub::StartDelivery() {}

// Null means there is no lock to take; callers test the pointer before locking.
std::recursive_mutex* QVStreamHub::GetSignalLock() { return nullptr; }

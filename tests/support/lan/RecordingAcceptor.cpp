/*
 * Queues accepted channels in arrival order and counts the acceptor calls. AcceptChannel appends a
 * record and signals m_Changed; Take waits for that signal and moves the front record out, so
 * ownership of the stream passes to the caller. One mutex guards the queue, the counters and the
 * answer that CanAcceptChannel gives.
 */
#include "support/lan/RecordingAcceptor.h"

#include <chrono>
#include <utility>

#include "core/QVAsyncSocket.h"
#include "lan/QVLanStream.h"

namespace lantest {

RecordingAcceptor::RecordingAcceptor(QVSocketManager* manager, const QVLanStreamOptions& options)
    : m_pManager(manager), m_Options(options) {}

RecordingAcceptor::~RecordingAcceptor() = default;

void RecordingAcceptor::SetCanAccept(bool can) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_bCanAccept = can;
}

RecordingAcceptor::Accepted RecordingAcceptor::Take(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  if (!m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return !m_Accepted.empty(); })) {
    // After a time-out the record has a null stream, which tells it apart from an accepted
    // channel.
    return Accepted();
  }
  Accepted accepted = std::move(m_Accepted.front());
  m_Accepted.pop_front();
  return accepted;
}

int RecordingAcceptor::CanAcceptCalls() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_CanAcceptCalls;
}

int RecordingAcceptor::AcceptCalls() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_AcceptCalls;
}

int RecordingAcceptor::NotDeliveredCalls() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_NotDeliveredCalls;
}

bool RecordingAcceptor::CanAcceptChannel(QVAsyncSocket* socket, uint32_t, uint32_t) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  ++m_CanAcceptCalls;
  // A refused socket is left with the manager it came with.
  if (m_bCanAccept && m_pManager != nullptr) socket->MoveToManager(m_pManager);
  return m_bCanAccept;
}

void RecordingAcceptor::AcceptChannel(QVAsyncSocket* socket, uint32_t channelType,
                                      uint32_t kind) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_AcceptCalls;
    Accepted accepted;
    accepted.stream = std::make_unique<QVLanStream>(socket, m_Options);
    accepted.channelType = channelType;
    accepted.kind = kind;
    m_Accepted.push_back(std::move(accepted));
  }
  // Notified after the inner scope has released the mutex, so that a woken Take need not wait for
  // it again.
  m_Changed.notify_all();
}

void RecordingAcceptor::ChannelNotDelivered(QVAsyncSocket*, uint32_t, uint32_t) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  ++m_NotDeliveredCalls;
}

}  // namespace lantest

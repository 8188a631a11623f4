// A QVLanChannelAcceptor that stands in for a stream hub: it answers
// CanAcceptChannel as told, wraps every accepted socket in a QVLanStream (moved to
// a socket manager of the test's choice) and keeps it for the test to take. It
// counts the calls of each kind it receives.
//
// Threading: the acceptor calls come on the creator's thread; the rest on any.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "lan/QVLanChannelAcceptor.h"
#include "lan/QVLanDomainOptions.h"

class QVLanStream;
class QVSocketManager;

namespace lantest {

class RecordingAcceptor : public QVLanChannelAcceptor {
 public:
  struct Accepted {
    std::unique_ptr<QVLanStream> stream;
    uint32_t channelType = 0;
    uint32_t kind = 0;
  };

  // Accepted sockets go to |manager| (null: they stay with the creator's manager,
  // which its thread serves).
  explicit RecordingAcceptor(QVSocketManager* manager = nullptr,
                             const QVLanStreamOptions& options = QVLanStreamOptions());
  ~RecordingAcceptor() override;

  void SetCanAccept(bool can);
  // The next accepted channel, or an empty record after |timeoutMs|.
  Accepted Take(int timeoutMs);
  int CanAcceptCalls() const;
  int AcceptCalls() const;
  int NotDeliveredCalls() const;

  bool CanAcceptChannel(QVAsyncSocket* socket, uint32_t channelType, uint32_t kind) override;
  void AcceptChannel(QVAsyncSocket* socket, uint32_t channelType, uint32_t kind) override;
  void ChannelNotDelivered(QVAsyncSocket* socket, uint32_t channelType, uint32_t kind) override;

 private:
  QVSocketManager* const m_pManager;
  const QVLanStreamOptions m_Options;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;
  bool m_bCanAccept = true;
  int m_CanAcceptCalls = 0;
  int m_AcceptCalls = 0;
  int m_NotDeliveredCalls = 0;
  std::deque<Accepted> m_Accepted;
};

}  // namespace lantest

// The LAN implementation of QVStreamAnnouncer: answers each UDP question that
// begins with "TR815" with 1024 bytes, "YYY" and the stream's five values as
// little-endian int32 at bytes 3, 7, 11, 15 and 19, sent to the questioner's
// address at the reply port.
//
// Five bytes bring 1024 back to whatever address a datagram claims, so a question
// is answered only when its sender lies in one of the settings' networks, at most
// once per perSenderIntervalMs for one sender and at most maxAnswersPerSecond in
// all. Datagrams of any shape are read within a fixed buffer; what is kept per
// sender is bounded by the answers sent.
//
// Threading: Init, Start, Stop and destruction on the owner's thread; the
// announcer's thread ("QVLanBCAnnouncer2", shortened to the system's 15
// characters) reads questions, calls the parameter source and sends answers.
// SetEnabled and SetParameterSource from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Network.h"
#include "base/ThreadChecker.h"
#include "domain/QVStreamAnnouncer.h"

namespace talk_base {
class SocketAddress;
}  // namespace talk_base

class QVLanBCAnnouncer2 : public QVStreamAnnouncer {
 public:
  // The question's first bytes, and the answer's size and first bytes.
  static constexpr char kQuestion[] = "TR815";
  static constexpr size_t kQuestionSize = 5;
  static constexpr size_t kAnswerSize = 1024;
  // The largest datagram read; the rest of a longer one is dropped.
  static constexpr size_t kReceiveBufferSize = 1024;
  // How long one wait for a datagram lasts at most (so Stop is prompt).
  static constexpr int kPollMs = 100;
  // How long a read of the network list serves the sender check.
  static constexpr int kNetworkListMs = 1000;

  // With the process-wide settings of the moment.
  QVLanBCAnnouncer2();
  explicit QVLanBCAnnouncer2(const QVStreamAnnouncerSettings& settings);
  ~QVLanBCAnnouncer2() override;
  QVLanBCAnnouncer2(const QVLanBCAnnouncer2&) = delete;
  QVLanBCAnnouncer2& operator=(const QVLanBCAnnouncer2&) = delete;

  bool Init(int port) override;
  void SetEnabled(bool enabled) override { m_bEnabled = enabled; }
  void SetParameterSource(ParameterSource source) override;
  void Start() override;
  void Stop() override;

  bool IsRunning() const { return m_Thread.joinable(); }
  // The bound port (0 before a successful Init).
  int GetPort() const { return m_Port; }

 private:
  // The answer carrying |parameters| (zeros for none) into |answer|.
  static void MakeAnswer(const std::optional<QVStreamParameters>& parameters,
                         uint8_t (&answer)[kAnswerSize]);
  void Run();
  // Reads the waiting datagrams (a bounded number) and answers those due.
  void OnReadEvent();
  void OnAnnounce(const uint8_t* data, size_t length, uint32_t senderIp);
  // Whether |ip| lies in a network of the settings' list (read at most once per
  // kNetworkListMs).
  bool IsOnListedNetwork(uint32_t ip, int64_t now);
  // Whether an answer to |ip| now keeps within both limits.
  bool WithinLimits(uint32_t ip, int64_t now);
  // Logs the first refusal for |reason| only, so a flood writes no log.
  void LogRefusal(int reason, const char* text);

  const QVStreamAnnouncerSettings m_Settings;
  int m_Socket = -1;
  int m_Port = 0;
  std::atomic<bool> m_bEnabled{false};
  std::atomic<bool> m_bRunning{false};
  std::mutex m_SourceMutex;
  ParameterSource m_Source;  // guarded by m_SourceMutex
  std::thread m_Thread;

  // The announcer's thread only (attached when a thread begins).
  talk_base::ThreadChecker m_ThreadChecker{false};
  std::vector<talk_base::Network> m_Networks;
  int64_t m_NetworksReadMs = -1;
  std::map<uint32_t, int64_t> m_LastAnswerTo;  // sender -> time of its last answer
  std::deque<int64_t> m_RecentAnswers;         // answers of the last second
  unsigned m_LoggedRefusals = 0;
};

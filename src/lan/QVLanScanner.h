// The searching side of discovery: broadcasts a query for the domain's login to
// the query port on every network of the options every interval, and hands each
// advert of the expected Kind (any Kind when the AdvProtocol setting has bit
// 0x10000) that arrives on the advert port to its callback.
//
// Threading: Init, Start, Stop and destruction on the owner's thread; the
// scanner's thread sends, receives and calls the callback, which must not call
// Stop. The query is built when the thread begins (a changed login or setting
// takes effect at the next Start).
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "base/SocketAddress.h"
#include "lan/QVLanDomainOptions.h"
#include "wire/LanAdv_Message.h"

class QVLanDomain;

class QVLanScanner {
 public:
  using AdvertCallback =
      std::function<void(const talk_base::SocketAddress& sender, LanAdv_Message& advert)>;

  QVLanScanner(QVLanDomain* domain, const QVLanDomainOptions& options, int intervalMs);
  ~QVLanScanner();
  QVLanScanner(const QVLanScanner&) = delete;
  QVLanScanner& operator=(const QVLanScanner&) = delete;

  // Binds the options' UDP address and advert port (SO_REUSEADDR). False (logged)
  // when it cannot.
  bool Init();
  // Set before Start.
  void SetAdvertCallback(AdvertCallback callback) { m_Callback = std::move(callback); }
  bool Start();
  // Ends the thread within one poll wait.
  void Stop();

 private:
  void Run();
  void Receive(bool acceptEveryKind, uint16_t expectedKind);

  QVLanDomain* const m_pDomain;
  const QVLanDomainOptions m_Options;
  const int m_IntervalMs;
  int m_Socket = -1;
  AdvertCallback m_Callback;
  std::thread m_Thread;
  std::atomic<bool> m_bRunning{false};
};

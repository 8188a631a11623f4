/*
 * Admits one user's log-in and hosts a hub for it, with control passing between two threads. The
 * domain-auth handler draws a serial, stores it in m_Token under m_Mutex and signals m_Drawn; the
 * hosting thread wakes on that and passes the token to OpenStream. The resulting m_pHosted has no
 * lock of its own: it is read only after WaitHosted has joined the thread.
 */
#include "support/lan/LanHostBroker.h"

#include <chrono>

#include "base/MessageDigest.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanPeerReception.h"
#include "support/kit/KitTime.h"

namespace lantest {

LanHostBroker::LanHostBroker(QVLanDomain* domain, const std::string& user,
                             const std::string& code, unsigned mask)
    : m_pDomain(domain) {
  m_Broker.Init();
  m_Broker.SetTimeouts(2000, 2000);
  const std::string digest = talk_base::MD5Hex(code);
  m_Broker.SignalCheckAuthRequest.connect(
      [user, digest](QVBroker::AuthRequestType* request, bool* accept) {
        *accept = std::string(request->UserName) == user &&
                  std::string(request->Password) == digest;
      });
  m_Broker.SignalAuthRequest.connect(
      [](QVBroker::AuthRequestType*, QVBroker::AuthResponseType* response, int* result) {
        response->DeviceID = 5;
        *result = 0;
      });
  m_Broker.SignalDomainAuthRequest.connect(
      [this](QVLiveDomain* d, QVBroker::AuthRequestType*, QVBroker::AuthResponseType* response,
             int*) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Token = d->NextSerial();
        response->Token = m_Token;
        m_Drawn.notify_all();
      });
  m_Broker.AddDomain(domain);
  m_Broker.StartListen();
  m_Hosting = std::thread([this, mask] {
    unsigned token = 0;
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      // The predicate also catches a token drawn before this wait began. On a time-out m_Token is
      // still 0, so OpenStream is skipped and m_pHosted stays null.
      m_Drawn.wait_for(lock, std::chrono::milliseconds(qvtest::kLongWaitMs),
                       [this] { return m_Token != 0; });
      token = m_Token;
    }
    // Runs with m_Mutex released, so Token() and a further log-in's handler are not blocked while
    // the stream opens.
    if (token != 0) m_pHosted = m_Broker.OpenStream(m_pDomain, mask, token);
  });
}

LanHostBroker::~LanHostBroker() {
  m_Broker.ReleaseStream(WaitHosted());
  m_pHosted = nullptr;
  m_Broker.StopListen();
  m_Broker.RemoveDomain(m_pDomain);
}

int LanHostBroker::ReceptionPort() const {
  auto* reception = static_cast<QVLanPeerReception*>(m_pDomain->GetPeerReception());
  return reception != nullptr ? reception->GetPort() : 0;
}

QVStreamHub* LanHostBroker::WaitHosted() {
  // Later calls find the thread already joined and return the same pointer.
  if (m_Hosting.joinable()) m_Hosting.join();
  return m_pHosted;
}

unsigned LanHostBroker::Token() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Token;
}

}  // namespace lantest

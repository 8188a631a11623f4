// The host side of a LAN log-in as a receiver runs it: a broker listening on a LAN
// domain's reception that accepts one user (the MD5 of its code), answers the
// request with result 0 and device 5, draws the channel id with the domain's
// NextSerial while it serves the log-in (so the id is tied to the peer), and then
// hosts the channels of a mask under that id on a thread of its own
// (QVBroker::OpenStream).
//
// Threading: build, use and destroy on the test's thread; the broker's listeners
// run on the reception thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "services/QVBroker.h"

class QVLanDomain;
class QVStreamHub;

namespace lantest {

class LanHostBroker {
 public:
  // Listens at once; the hosting thread waits (bounded) for the first log-in.
  LanHostBroker(QVLanDomain* domain, const std::string& user, const std::string& code,
                unsigned mask);
  // Joins the hosting thread, gives a hosted hub back, stops listening.
  ~LanHostBroker();
  LanHostBroker(const LanHostBroker&) = delete;
  LanHostBroker& operator=(const LanHostBroker&) = delete;

  // The reception's port while it runs, else 0.
  int ReceptionPort() const;
  // Waits for the hosting thread: the hosted hub, or null.
  QVStreamHub* WaitHosted();
  unsigned Token();

 private:
  QVLanDomain* const m_pDomain;
  QVBroker m_Broker;
  std::mutex m_Mutex;
  std::condition_variable m_Drawn;
  unsigned m_Token = 0;  // guarded by m_Mutex
  QVStreamHub* m_pHosted = nullptr;
  std::thread m_Hosting;
};

}  // namespace lantest

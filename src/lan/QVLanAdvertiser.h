// The advertiser of a running reception: answers discovery queries on the query
// port that match the domain's login with an advert broadcast on every network,
// and broadcasts an unsolicited 140-byte advert when none went out for a while.
//
// Queries are spoofable and the LAN login is one account for the whole product, so
// answers are coalesced: at most one per answerCoalesceMs, in the 140-byte form
// when any query it answers asked for it. A datagram of any shape is read within
// the record; nothing grows with the number of queries.
//
// Threading: Init, Start, Stop and destruction on the owner's thread; the
// advertiser's thread ("QVLanAdvertiser") receives and sends. SetProcessFlag from
// any thread. The login is read as a locked copy at each query.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "lan/QVLanDomainOptions.h"

class QVLanDomain;
struct QVPacketHeader;

class QVLanAdvertiser {
 public:
  // The largest datagram read; the rest of a longer one is dropped.
  static constexpr int kReceiveBufferSize = 1024;
  // How long one wait for a datagram lasts at most (so Stop is prompt).
  static constexpr int kPollMs = 100;

  // |domain| gives the login and settings; not owned. |receptionPort| goes into
  // adverts.
  QVLanAdvertiser(QVLanDomain* domain, const QVLanDomainOptions& options, int receptionPort);
  ~QVLanAdvertiser();
  QVLanAdvertiser(const QVLanAdvertiser&) = delete;
  QVLanAdvertiser& operator=(const QVLanAdvertiser&) = delete;

  // Binds the options' UDP address and query port (SO_REUSEADDR). False (logged)
  // when it cannot.
  bool Init();
  // True: matching queries are answered. Logged.
  void SetProcessFlag(bool process);
  // Starts the thread after a successful Init; true when it runs.
  bool Start();
  // Stops the thread (within kPollMs) and clears the process flag.
  void Stop();
  bool IsRunning() const { return m_Thread.joinable(); }

  // On the caller's thread: a probe whose challenge matches the domain's login
  // (not this host's own name; the password as text or as its hex MD5 digits)
  // gets *reply, the advert fields as XML (malloc'd, the caller's), with header
  // Type 14 and Length its size. Any other: *reply null and *replyLength 0.
  void AnswerProbe(QVPacketHeader& header, const uint8_t* body, int length, uint8_t** reply,
                   int* replyLength);

 private:
  void Run();
  // Reads every waiting datagram; marks an answer due for a matching query.
  void Receive();
  void Advertise(bool extended, const char* caller);

  QVLanDomain* const m_pDomain;
  const QVLanDomainOptions m_Options;
  const int m_ReceptionPort;
  int m_Socket = -1;
  std::thread m_Thread;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bProcess{false};

  // Advertiser thread only.
  int64_t m_LastAdvertMs = 0;
  int64_t m_LastAnswerMs = -1;
  bool m_bAnswerDue = false;
  bool m_bAnswerExtended = false;
};

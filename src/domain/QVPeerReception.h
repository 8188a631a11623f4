// The listener for receivers that connect to this computer. Each accepted
// connection is handed over on SignalIncomingStream.
//
// Ownership: the domain owns its reception. The stream of SignalIncomingStream
// belongs to the reception; the receiver uses it during the emit (the LAN reception
// deletes it when the emit returns).
//
// Threading: SignalIncomingStream is emitted on the reception's listener thread;
// Start and Stop run on the caller's thread.
#pragma once

#include <cstdint>

#include "base/Sigslot.h"

struct QVPacketHeader;
class QVLiveDomain;
class QVStream;

class QVPeerReception {
 public:
  explicit QVPeerReception(QVLiveDomain* domain = nullptr);
  virtual ~QVPeerReception();
  QVPeerReception(const QVPeerReception&) = delete;
  QVPeerReception& operator=(const QVPeerReception&) = delete;

  // Listens for peers.
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Builds the answer to a probe (type 13) that arrived on an incoming stream.
  // |header| is in host byte order; an implementation that answers sets its Type
  // and Length for the reply. The reply is malloc'd by the reception and freed by
  // the caller. Base: no reply (*reply null, *replyLength 0; either may be null).
  virtual void AnswerProbe(QVPacketHeader& header, const uint8_t* body, int length,
                           uint8_t** reply, int* replyLength);

  QVLiveDomain* GetDomain() const { return m_Domain; }

  // (domain, stream of the new connection)
  sigslot::signal2<QVLiveDomain*, QVStream*> SignalIncomingStream;

 protected:
  QVLiveDomain* m_Domain;
};

// The LAN domain's broadcast tracer (kind 0): while started, a QVLanScanner
// queries every network of the options and each advert of another host becomes a
// BelongingsRecord reported with status 1 (every advert, no de-duplication).
// DirectProbe asks one receiver over its reception port with the probe message and
// fills the caller's record from the answer.
//
// Threading: Start, Stop, SetInterval on the owner's thread; reports are emitted
// on the scanner's thread, whose receivers must not call Stop. DirectProbe blocks
// its caller (connect, then each read and write bounded by the options' stream
// waits) and does not touch the domain's current peer.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/Logging.h"
#include "domain/QVPeerTracer.h"
#include "lan/QVLanDomainOptions.h"
#include "wire/LanAdv_Message.h"

namespace talk_base {
class SocketAddress;
}  // namespace talk_base

class QVLanDomain;
class QVLanScanner;

// Asks the receiver at |target|'s m_Address and m_Port with the probe message
// (connect within |connectMs|, each write and read within |timeoutMs|) and fills
// |target| from the answer (address, port and domain kept). False, |target|
// untouched, when the receiver does not answer in time, answers badly, or |running|
// (may be null) turns false. Log lines begin with |logPrefix|; a host that takes
// no connection is logged at |connectFailSeverity|. Never touches the domain's
// current peer.
bool LanProbeReceiver(QVLanDomain* domain, const QVLanDomainOptions& options,
                      BelongingsRecord& target, unsigned connectMs, int timeoutMs,
                      const std::atomic<bool>* running, const std::string& logPrefix,
                      talk_base::LoggingSeverity connectFailSeverity = talk_base::LS_INFO);

class QVLanPeerTracer : public QVPeerTracer {
 public:
  static constexpr unsigned kDefaultIntervalMs = 3000;
  // A probe's answer longer than this is not read.
  static constexpr int kMaxProbeAnswerLength = 0xFFFF;

  QVLanPeerTracer(QVLanDomain* domain, const QVLanDomainOptions& options);
  ~QVLanPeerTracer() override;

  bool Init() override { return true; }
  // True when a scanner runs afterwards (also when one already ran).
  bool Start() override;
  void Stop() override;
  // Taken by the next Start.
  void SetInterval(unsigned ms) override { m_ScannerIntervalMs = ms; }
  // True when the receiver at |target|'s address and port answered: |target| then
  // holds the answer's name, ids, version, features and attribute (address, port
  // and domain as given). False (|target| untouched) otherwise.
  bool DirectProbe(BelongingsRecord& target) override;

  bool IsScanning() const { return m_pScanner != nullptr; }

  // The record an advert from |sender| gives; false when it is to be dropped (this
  // host's own, or no version in an advert of a Kind other than 0).
  bool MakeRecord(const talk_base::SocketAddress& sender, const LanAdv_Message& advert,
                  BelongingsRecord* record) const;

 private:
  void OnAdvert(const talk_base::SocketAddress& sender, LanAdv_Message& advert);

  QVLanDomain* const m_pLanDomain;
  const QVLanDomainOptions m_Options;
  std::unique_ptr<QVLanScanner> m_pScanner;
  unsigned m_ScannerIntervalMs = kDefaultIntervalMs;
};

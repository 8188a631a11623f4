// The hub a controller gives its feature while the feature sends through the relay
// transmitter: it serves the video pumper as the pace-control channel (0x800), the
// peer's pace-control stream as the bit-rate channel (0x2000, on which the peer
// reports its rate in this mode) and every other type from the peer's hub. Closing
// it stops only the pumper; the peer's streams stay with the peer's hub.
//
// Ownership: neither the pumper nor the target is owned; both must outlive the hub.
// The owner (the controller that made it) deletes the hub; Release and
// ReturnConnectedStream do nothing.
//
// Threading: GetStream as the target's; CloseAllStreams from any thread.
#pragma once

#include "base/Sigslot.h"
#include "domain/QVStreamHub.h"

class VRVideoPumper;

class VRStreamHub : public QVStreamHub, public sigslot::has_slots<> {
 public:
  // |target| (the peer's hub) may be null: then only the pumper is served.
  VRStreamHub(VRVideoPumper* pumper, QVStreamHub* target, void* owner);
  ~VRStreamHub() override;

  void Release() override;
  QVStream* GetStream(unsigned channelType) override;
  void ReturnConnectedStream(QVStream* stream) override;
  void CloseAllStreams() override;

  VRVideoPumper* GetPumper() const { return m_pPumper; }
  QVStreamHub* GetTarget() const { return m_pTarget; }

 private:
  VRVideoPumper* const m_pPumper;
  QVStreamHub* const m_pTarget;
};

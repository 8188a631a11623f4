// A hub that lends another hub (the target) to a second user: a playback
// controller hands it to its features, which may then take the target's streams
// and close them all, but never give them back nor release the target.
//
// GetStream and CloseAllStreams reach the target (GetStream answers null without
// one); Release and ReturnConnectedStream do nothing; every other call keeps the
// QVStreamHub base behaviour (HoldOn false, no requests, no flags). The target's
// SignalOverAliveResponeDelayThreshold is re-emitted on this hub's signal of that
// name.
//
// Ownership: the target is not owned and must outlive the proxy; the owner (the
// controller that made it) is only recorded.
//
// Threading: GetStream and CloseAllStreams are safe from any thread the target
// allows them on. Construction and destruction connect to and disconnect from the
// target's signal, so they must not overlap an emission of that signal.
#pragma once

#include "base/Sigslot.h"
#include "domain/QVStreamHub.h"

class ProxyStreamHub : public QVStreamHub {
 public:
  ProxyStreamHub(QVStreamHub* target, void* owner);
  // Disconnects from the target; the target is untouched.
  ~ProxyStreamHub() override;

  QVStreamHub* GetTarget() const { return m_pTarget; }

  // QVStreamHub
  void Release() override;
  QVStream* GetStream(unsigned channelType) override;
  void ReturnConnectedStream(QVStream* stream) override;
  void CloseAllStreams() override;

 private:
  QVStreamHub* const m_pTarget;
  sigc::connection m_AliveRelay;
};

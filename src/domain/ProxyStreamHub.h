// Lends another hub to a second user (a playback controller that must not release
// or return the lent hub's streams): it answers GetStream and CloseAllStreams from
// its target, ignores Release and ReturnConnectedStream, and relays the target's
// over-delay signal. Every other call keeps the QVStreamHub base behaviour (HoldOn
// false, nothing held).
//
// Ownership: the target is not owned and must outlive the proxy; the owner (the
// controller that made it) deletes the proxy.
//
// Threading: GetStream and CloseAllStreams as the target's. The relay is connected
// and disconnected under the target's signal lock (when it has one), so the target
// may emit meanwhile on its own threads; the proxy re-emits on the target's
// emitting thread.
#pragma once

#include "base/Sigslot.h"
#include "domain/QVStreamHub.h"

class ProxyStreamHub : public QVStreamHub, public sigslot::has_slots<> {
 public:
  // |target| may be null: the proxy then serves nothing.
  ProxyStreamHub(QVStreamHub* target, void* owner);
  // Disconnects from the target; the target is untouched.
  ~ProxyStreamHub() override;

  // Nothing: the target stays with its owner.
  void Release() override;
  // The target's stream, or null without a target.
  QVStream* GetStream(unsigned channelType) override;
  // Nothing: the target keeps its streams.
  void ReturnConnectedStream(QVStream* stream) override;
  // The target's CloseAllStreams.
  void CloseAllStreams() override;
  // The target's: the proxy emits under it.
  std::recursive_mutex* GetSignalLock() override;

  QVStreamHub* GetTarget() const { return m_pTarget; }

 private:
  void OnTargetDelay(bool over);

  QVStreamHub* const m_pTarget;
  sigc::connection m_Relay;
};

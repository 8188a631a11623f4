// The facade's bridge to the process-wide conference host: observers are adapters
// (ConferenceObserverApple) whose handles the bridge hands out; GUI commands go to
// the host with a one-shot return receiver. Nothing in the application uses it yet.
//
// Ownership: the host is not owned. An observer handle is the bridge's until
// RemoveObserver, which deletes it once the host has let go of it (the host's
// removal waits for a notification in flight). A return receiver belongs to the
// host once it accepted the command and is deleted at once when it refused.
//
// Threading: any thread.
#pragma once

#include <QString>
#include <QVariantMap>

#include "app/ConferenceObserverApple.h"
#include "app/FacadeSelectors.h"

class QVConferenceHost;

class ConferenceHostApple {
 public:
  // The process-wide bridge over QVConferenceHost::GetInstance (made at first use).
  static ConferenceHostApple* defaultConferenceHost();

  explicit ConferenceHostApple(QVConferenceHost* host);

  void* AddObserver(ConferenceObserverApple::Selector selector);
  void RemoveObserver(void* handle);
  // The host's answer; the return reaches |returnSelector| (none when empty).
  bool Command(const QString& name, const QVariantMap& argument, TwoObjectSelector returnSelector);

 private:
  QVConferenceHost* const m_pConferenceHost;
};

/*
 * Forwards observers and named commands from Qt types to the conference host. An observer is
 * wrapped in a heap adapter whose address serves as the handle, so adding and removing must pair
 * up. A command has its name and arguments converted first and travels with an optional receiver
 * for its return.
 */
#include "app/ConferenceHostApple.h"

#include <QByteArray>

#include <string>
#include <utility>

#include "app/ConfereceHostCommandReceiverApple.h"
#include "app/QVObjConversion.h"
#include "conference/QVConferenceHost.h"

ConferenceHostApple* ConferenceHostApple::defaultConferenceHost() {
  // Never deleted, so the pointer stays valid during static destruction; the language runs this
  // initialization once even when several threads arrive together.
  static ConferenceHostApple* const bridge = new ConferenceHostApple(QVConferenceHost::GetInstance());
  return bridge;
}

ConferenceHostApple::ConferenceHostApple(QVConferenceHost* host) : m_pConferenceHost(host) {}

void* ConferenceHostApple::AddObserver(ConferenceObserverApple::Selector selector) {
  auto* observer = new ConferenceObserverApple(std::move(selector));
  m_pConferenceHost->AddObserver(observer);
  return observer;
}

void ConferenceHostApple::RemoveObserver(void* handle) {
  if (handle == nullptr) return;
  // The cast is unchecked: the handle must come from AddObserver and must not have been removed
  // before.
  auto* observer = static_cast<ConferenceObserverApple*>(handle);
  m_pConferenceHost->RemoveObserver(observer);
  delete observer;
}

bool ConferenceHostApple::Command(const QString& name, const QVariantMap& argument,
                                  TwoObjectSelector returnSelector) {
  const QByteArray utf8 = name.toUtf8();
  Map args = QVObjMapFromNSDictionary(argument);
  ConfereceHostCommandReceiverApple* receiver =
      returnSelector ? new ConfereceHostCommandReceiverApple(std::move(returnSelector)) : nullptr;
  // The size is passed along, so a name containing a zero character is not cut short.
  const bool accepted = m_pConferenceHost->HandleUICommand(
      std::string(utf8.constData(), static_cast<size_t>(utf8.size())), args, receiver);
  // A refused command never calls its receiver.
  if (!accepted) delete receiver;
  return accepted;
}

/*
 * Bridges facade observers, registered by QString names, to a manager that knows one observer
 * object per UTF-8 name. Register finds or makes the name's relay and hands the relay to the
 * manager with its first receiver; a post then runs from the manager through the relay to the
 * receivers. Removal takes the receiver out under the locks and waits for its running call only
 * after they are released. The translator's lock is taken before a relay's, and the relay calls
 * receivers with its own lock released.
 */
#include "app/NotificationTranslatorApple.h"

#include <QByteArray>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/QVObjConversion.h"
#include "base/Logging.h"
#include "core/NotificationManager.h"

namespace {

// The explicit size keeps a name whole even when it contains a zero character. Adding, removing
// and posting all convert here, so their keys match.
std::string NotificationNameBytes(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace

// The manager's observer of one name while facade observers want it. Its list is
// copied under its lock and called outside it.
class NotificationTranslatorApple::NameRelay : public QVNotification {
 public:
  void OnNotification(const std::string& name, Map& info) override {
    std::vector<std::shared_ptr<NotificationReceiverApple>> receivers;
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      // The copied shared pointers keep a receiver alive through the loop even if Take removes it
      // meanwhile. One added by a call in the loop is not in the copy and first hears the next
      // post.
      receivers = m_Receivers;
    }
    for (const auto& receiver : receivers) receiver->OnNotification(name, info);
  }
  // Appends; true when it is the first (the relay is then to be registered).
  bool Add(std::shared_ptr<NotificationReceiverApple> receiver) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Receivers.push_back(std::move(receiver));
    // Size 1 comes up again after the list has emptied, so a name that lost its last observer is
    // registered with the manager anew.
    return m_Receivers.size() == 1;
  }
  // Takes the registration of |handle| out; null when it has none.
  std::shared_ptr<NotificationReceiverApple> Take(void* handle, bool* nowEmpty) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = std::find_if(m_Receivers.begin(), m_Receivers.end(),
                           [handle](const auto& r) { return r.get() == handle; });
    // nowEmpty is left untouched here, so the caller must set it beforehand.
    if (it == m_Receivers.end()) return nullptr;
    // Moved out before the erase, so the receiver is not destroyed under the lock and the caller
    // can still wait on it.
    std::shared_ptr<NotificationReceiverApple> taken = std::move(*it);
    m_Receivers.erase(it);
    *nowEmpty = m_Receivers.empty();
    return taken;
  }

 private:
  std::mutex m_Lock;
  std::vector<std::shared_ptr<NotificationReceiverApple>> m_Receivers;  // guarded by m_Lock
};

NotificationTranslatorApple* NotificationTranslatorApple::defaultNotificationTranslator() {
  static NotificationTranslatorApple* const translator =
      new NotificationTranslatorApple(DefaultNotificationManager());
  return translator;
}

NotificationTranslatorApple::NotificationTranslatorApple(NotificationManager* manager,
                                                         int detachWaitMs)
    : m_Manager(manager), m_DetachWaitMs(detachWaitMs) {}

NotificationTranslatorApple::~NotificationTranslatorApple() {
  std::lock_guard<std::mutex> lock(m_Lock);
  // The map is destroyed after this body, so each relay still exists while the manager lets go of
  // it.
  for (auto& entry : m_Relays) m_Manager->RemoveObserver(entry.first, entry.second.get());
}

void* NotificationTranslatorApple::AddNotification(const QString& name, Selector selector) {
  return Register(name, std::make_shared<NotificationReceiverApple>(std::move(selector)));
}

void* NotificationTranslatorApple::AddNotification(const QString& name, Selector selector,
                                                   const std::weak_ptr<const void>& target) {
  if (target.expired()) return nullptr;
  return Register(name, std::make_shared<NotificationReceiverApple>(std::move(selector), target));
}

void* NotificationTranslatorApple::Register(const QString& name,
                                            std::shared_ptr<NotificationReceiverApple> receiver) {
  // Read before the receiver is moved away; the address serves as the handle and is later only
  // compared.
  void* handle = receiver.get();
  const std::string key = NotificationNameBytes(name);
  std::lock_guard<std::mutex> lock(m_Lock);
  // The first use of a name inserts an empty entry. A relay whose receivers have all gone stays in
  // the map and is used again.
  std::unique_ptr<NameRelay>& relay = m_Relays[key];
  if (!relay) relay = std::make_unique<NameRelay>();
  // Done under m_Lock, so a removal of the same name cannot come between the relay's list and the
  // manager's registration.
  if (relay->Add(std::move(receiver))) m_Manager->AddObserver(key, relay.get());
  return handle;
}

void NotificationTranslatorApple::RemoveNotification(const QString& name, void* handle) {
  if (handle == nullptr) return;
  const std::string key = NotificationNameBytes(name);
  // Declared outside the locked block, so that the receiver outlives the lock and is released only
  // after the wait.
  std::shared_ptr<NotificationReceiverApple> receiver;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Relays.find(key);
    if (it == m_Relays.end()) return;
    bool empty = false;
    receiver = it->second->Take(handle, &empty);
    if (receiver == nullptr) return;
    // The relay lives until the translator goes, so there is nothing to wait for;
    // waiting under m_Lock would stall a relay call whose receiver adds or
    // removes a notification.
    if (empty) m_Manager->RemoveObserver(key, it->second.get(), false);
  }
  // False means the bound passed with a call still running. The registration is gone either way,
  // so this is only logged.
  if (!receiver->Detach(m_DetachWaitMs)) {
    LOG(LS_WARNING) << "RemoveNotification: an observer of " << key << " still runs after "
                    << m_DetachWaitMs << " ms"
                    << (receiver->Pinned() ? "; its target stays until it ends" : "");
  }
}

void NotificationTranslatorApple::PostNotification(const QString& name, const QVariantMap& data) {
  Map info = QVObjMapFromNSDictionary(data);
  m_Manager->PostNotification(NotificationNameBytes(name), info);
}

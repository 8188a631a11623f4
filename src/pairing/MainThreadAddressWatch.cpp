/*
 * Hands each non-empty IPv4 report of the watcher to the owner's callback on the main thread.
 * Start ends the former watch, makes a fresh token and gives the watcher a callback that holds the
 * token weakly. A posted report runs only while both token and owner live, so End cuts off reports
 * in flight by dropping the token.
 */
#include "pairing/MainThreadAddressWatch.h"

#include <utility>

#include "app/GuiThread.h"
#include "base/Logging.h"
#include "platform/Ipv4Watcher.h"

MainThreadAddressWatch::MainThreadAddressWatch(std::unique_ptr<Ipv4Watcher> watcher)
    : m_Watcher(std::move(watcher)) {}

MainThreadAddressWatch::~MainThreadAddressWatch() { End(); }

bool MainThreadAddressWatch::WatchInterface(const std::string& name, std::weak_ptr<const void> owner,
                                            OnAddress onAddress) {
  return Start(true, name, std::move(owner), std::move(onAddress));
}

bool MainThreadAddressWatch::WatchService(const std::string& id, std::weak_ptr<const void> owner,
                                          OnAddress onAddress) {
  return Start(false, id, std::move(owner), std::move(onAddress));
}

bool MainThreadAddressWatch::Start(bool byInterface, const std::string& what,
                                   std::weak_ptr<const void> owner, OnAddress onAddress) {
  End();
  if (m_Watcher == nullptr) return false;
  // A token per watch, not a flag: after a restart, reports of the former watch find their own
  // token gone and are dropped, though a new watch runs.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> weakToken = token;
  auto report = [weakToken, owner = std::move(owner), onAddress = std::move(onAddress)](
                    const std::string& address, const std::string& netmask) {
    LOG(LS_INFO) << "OnIPChanged - ip:" << address << ", netmask:" << netmask;
    if (address.empty()) return;
    GuiThread::Post([weakToken, owner, onAddress, address] {
      // The locked owner is held until onAddress returns, so it cannot be destroyed in the middle
      // of the callback.
      const auto alive = owner.lock();
      if (alive != nullptr && weakToken.lock() != nullptr) onAddress(address);
    });
  };
  const bool watching = byInterface ? m_Watcher->WatchInterface(what, std::move(report))
                                    : m_Watcher->Watch(what, std::move(report));
  if (!watching) {
    LOG(LS_ERROR) << "MonitorWifiIPChange: the address watch cannot be set up";
    return false;
  }
  m_Token = std::move(token);
  LOG(LS_INFO) << "MonitorWifiIPChange - run loop add source";
  return true;
}

void MainThreadAddressWatch::End() {
  // A token exists only after a watcher has accepted a watch, so past this line m_Watcher is not
  // null.
  if (m_Token == nullptr) return;
  m_Watcher->Unwatch();
  m_Token.reset();
}

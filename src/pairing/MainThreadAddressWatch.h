// An IPv4 address watch whose reports reach their owner on the main thread: each
// new address (not its going) is posted through GuiThread and handed over there,
// unless the watch has ended or the owner is gone by then.
//
// Threading: Watch*, End and Watching on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

class Ipv4Watcher;

class MainThreadAddressWatch {
 public:
  using OnAddress = std::function<void(const std::string& address)>;

  // |watcher| may be null: nothing can be watched.
  explicit MainThreadAddressWatch(std::unique_ptr<Ipv4Watcher> watcher);
  ~MainThreadAddressWatch();
  MainThreadAddressWatch(const MainThreadAddressWatch&) = delete;
  MainThreadAddressWatch& operator=(const MainThreadAddressWatch&) = delete;

  // Watches the interface |name| (WatchInterface) or the network service |id|
  // (WatchService), ending any earlier watch; |onAddress| runs on main while
  // |owner| lives. False, logged, when the watch cannot be set up.
  bool WatchInterface(const std::string& name, std::weak_ptr<const void> owner, OnAddress onAddress);
  bool WatchService(const std::string& id, std::weak_ptr<const void> owner, OnAddress onAddress);
  // Ends the watch; reports still on their way are dropped.
  void End();
  bool Watching() const { return m_Token != nullptr; }

 private:
  bool Start(bool byInterface, const std::string& what, std::weak_ptr<const void> owner,
             OnAddress onAddress);

  const std::unique_ptr<Ipv4Watcher> m_Watcher;
  // Lives while the watch runs; posted reports hold it weakly.
  std::shared_ptr<int> m_Token;
};

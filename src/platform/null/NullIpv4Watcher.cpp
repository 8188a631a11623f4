/*
 * Provides an address watcher that refuses every watch and drops the callback without ever calling
 * it.
 */
#include "platform/Ipv4Watcher.h"

namespace {

class NullIpv4Watcher final : public Ipv4Watcher {
 public:
  bool Watch(const std::string&, Callback) override { return false; }
  bool WatchInterface(const std::string&, Callback) override { return false; }
  // Nothing is ever registered, so there is nothing to undo.
  void Unwatch() override {}
};

}  // namespace

std::unique_ptr<Ipv4Watcher> MakeNullIpv4Watcher() { return std::make_unique<NullIpv4Watcher>(); }

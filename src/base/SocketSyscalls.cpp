/*
 * Keeps one process-wide pointer to the table of socket calls; the release store pairs with the
 * acquire load, so a reader of a new table also sees its entries.
 */
#include "base/SocketSyscalls.h"

#include <atomic>

namespace talk_base {
namespace {

const SocketSyscalls kSystem = {
    &::send, &::sendto, &::recv, &::recvfrom, &::accept4, &::connect,
};

std::atomic<const SocketSyscalls*> g_table{&kSystem};

}  // namespace

const SocketSyscalls& GetSocketSyscalls() { return *g_table.load(std::memory_order_acquire); }

void SetSocketSyscallsForTesting(const SocketSyscalls* table) {
  g_table.store(table ? table : &kSystem, std::memory_order_release);
}

const SocketSyscalls& SystemSocketSyscalls() { return kSystem; }

}  // namespace talk_base

// The seam under the socket layer: the calls that move data or connections go
// through this table, so that tests can fake EAGAIN, short writes, EPIPE and resets.
//
// Threading: the table is read on every call; replace it only while no socket of
// the process is in use on another thread (tests do it between cases).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

namespace talk_base {

struct SocketSyscalls {
  ssize_t (*send)(int fd, const void* buf, size_t len, int flags);
  ssize_t (*sendto)(int fd, const void* buf, size_t len, int flags, const sockaddr* addr,
                    socklen_t addr_len);
  ssize_t (*recv)(int fd, void* buf, size_t len, int flags);
  ssize_t (*recvfrom)(int fd, void* buf, size_t len, int flags, sockaddr* addr,
                      socklen_t* addr_len);
  int (*accept4)(int fd, sockaddr* addr, socklen_t* addr_len, int flags);
  int (*connect)(int fd, const sockaddr* addr, socklen_t addr_len);
};

// The table in use (the system's calls unless a test replaced them).
const SocketSyscalls& GetSocketSyscalls();
// Replaces the table; null restores the system's calls. |table| must outlive its use.
void SetSocketSyscallsForTesting(const SocketSyscalls* table);
// The system's calls, for fakes that pass most calls through.
const SocketSyscalls& SystemSocketSyscalls();

}  // namespace talk_base

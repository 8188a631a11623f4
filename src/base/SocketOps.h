// The calls on one IPv4 socket descriptor that both socket layers (PhysicalSocket
// here, the system's QVSocket in core) make the same way: address queries, bind,
// listen, connect, the data calls, option translation and the pending error. Each
// call leaves the descriptor's state (events, connection state) to its caller.
//
// Results follow the BSD calls (a count, a descriptor or 0 on success, -1 on
// failure); where a call takes |error| it stores 0 on success and the system error
// number on failure. Sends use MSG_NOSIGNAL; send, recv, accept and connect go
// through the SocketSyscalls seam. Addresses that are not IPv4 read as nil.
//
// Threading: no state of their own; safe from any thread on a descriptor that one
// thread at a time uses.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Socket.h"
#include "base/SocketAddress.h"

namespace talk_base {
namespace SocketOps {

// A new descriptor of |type| with |flags| (SOCK_NONBLOCK or 0) and close-on-exec;
// -1 (logged as "Create: socket") when none could be opened.
int Open(int type, int flags, int* error);
// Whether |fd| is a datagram socket; false when that cannot be told.
bool IsDatagram(int fd);
// False, with errno set, when the flag could not be set.
bool SetNonBlocking(int fd);

// The bound and the peer's address; nil (logged as a warning) when there is none.
SocketAddress GetLocalAddress(int fd);
SocketAddress GetRemoteAddress(int fd);

int Bind(int fd, const SocketAddress& addr, int* error);
int Listen(int fd, int backlog, int* error);
// 0 when connected or in progress: |*state| becomes CS_CONNECTED or CS_CONNECTING
// and |*events| the DE_* bits to wait for next (read and write, and connect while in
// progress). -1 otherwise, |*state| and |*events| untouched.
int Connect(int fd, const SocketAddress& addr, Socket::ConnState* state, uint32_t* events,
            int* error);
// The accepted descriptor (opened with |flags|) or -1; the peer goes to |paddr| when
// given (nil when not IPv4).
int Accept(int fd, SocketAddress* paddr, int flags, int* error);

// Counts above INT_MAX are cut to INT_MAX, so that the count fits the result.
int Send(int fd, const void* pv, size_t cb, int* error);
int SendTo(int fd, const void* pv, size_t cb, const SocketAddress& addr, int* error);
// 0 is the end of a stream or an empty datagram: the caller tells them apart.
int Recv(int fd, void* pv, size_t cb, int flags, int* error);
// The sender goes to |paddr| when given and something was received (nil when not IPv4).
int RecvFrom(int fd, void* pv, size_t cb, SocketAddress* paddr, int* error);
// Peeks one byte without waiting: 1 data pending, 0 end of stream, -1 with |*error|
// (EAGAIN: nothing pending).
int PeekByte(int fd, int* error);

// Level and name of |opt|; false for a value without a translation.
bool TranslateOption(Socket::Option opt, int* level, int* name);
// OPT_DONTFRAGMENT reads and takes 1/0 for path-MTU discovery on/off. -1 without
// touching |error| for an option without a translation.
int GetOption(int fd, Socket::Option opt, int* value, int* error);
int SetOption(int fd, Socket::Option opt, int value, int* error);
// The path MTU of a connected socket; -1 with ENOTCONN without a peer.
int EstimateMTU(int fd, uint16_t* mtu, int* error);

// The pending error (SO_ERROR) into |*pending|; false, with errno set, when it cannot
// be read.
bool GetPendingError(int fd, int* pending);
// The pending error; 0 for none and when it cannot be read.
int PendingError(int fd);

}  // namespace SocketOps
}  // namespace talk_base

// Who owns the other end of a TCP connection on this machine: the kernel's socket
// table (sock_diag over netlink) gives the owner of the peer's socket. Used to
// refuse loopback traffic with another user's programs.
//
// Threading: every call is safe from any thread; each blocks for at most
// kLocalPeerBoundMs.
#pragma once

#include <sys/types.h>

// Bound of one lookup (a peer still finishing its handshake is asked again within it).
constexpr int kLocalPeerBoundMs = 1000;

enum class LocalPeerOutcome {
  kFound,
  kNotLocal,  // the connection is not between two sockets of this machine's loopback
  kFailed,    // the socket table did not answer (logged)
};

// The uid owning the socket at the other end of the connected TCP (IPv4) socket |fd|.
LocalPeerOutcome LocalPeerUid(int fd, uid_t* uid);

// True when the other end of |fd| belongs to this process's effective uid. False,
// logged with |what|, for another uid, a non-local peer or a failed lookup.
bool LocalPeerIsOurs(int fd, const char* what);

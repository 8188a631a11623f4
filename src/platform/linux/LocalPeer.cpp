/*
 * Finds out which user owns the other end of a loopback TCP connection and decides whether that is
 * the user this process runs as. LocalPeerUid reads both addresses of the connected socket and
 * passes them, swapped, to QuerySocket, which asks the kernel's socket table over netlink for the
 * peer's own socket. While the peer is still a request socket the query is repeated until a
 * deadline. LocalPeerIsOurs turns the outcome into yes or no, and anything except a proven match
 * is a no.
 */
#include "platform/LocalPeer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/Logging.h"

namespace {

// TCP states of <netinet/tcp.h>: a peer socket in SYN_RECV is a request socket,
// whose owner the kernel reports as 0 until the handshake completes.
constexpr int kSynRecvState = TCP_SYN_RECV;
constexpr int kRetryMs = 5;

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// kRequestSock is the one result worth asking again for; the other three are final for
// LocalPeerUid.
enum class Lookup { kFound, kRequestSock, kNone, kFailed };

// One exact lookup of the TCP socket whose local end is |src| and remote end |dst|.
Lookup QuerySocket(const sockaddr_in& src, const sockaddr_in& dst, uid_t* uid) {
  ScopedFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.get() < 0) {
    LOG_ERRNO(LS_ERROR) << "LocalPeer: netlink socket";
    return Lookup::kFailed;
  }
  // Bounds the receive below to one second, so a missing answer ends as kFailed instead of
  // blocking the caller.
  const timeval tv{1, 0};
  ::setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.nlh.nlmsg_len = sizeof(msg);
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without the dump flag the kernel looks up the one socket named by the addresses and ports,
  // rather than listing the table.
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.nlh.nlmsg_seq = 1;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0U;
  msg.req.id.idiag_sport = src.sin_port;
  msg.req.id.idiag_dport = dst.sin_port;
  std::memcpy(&msg.req.id.idiag_src[0], &src.sin_addr, sizeof(src.sin_addr));
  std::memcpy(&msg.req.id.idiag_dst[0], &dst.sin_addr, sizeof(dst.sin_addr));
  // The cookie would pin one particular kernel socket; this value tells the kernel not to compare
  // it.
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) != static_cast<ssize_t>(sizeof(msg))) {
    LOG_ERRNO(LS_ERROR) << "LocalPeer: netlink send";
    return Lookup::kFailed;
  }
  alignas(nlmsghdr) char buf[8192];
  const ssize_t n = ::recv(nl.get(), buf, sizeof(buf), 0);
  if (n < 0) {
    LOG_ERRNO(LS_ERROR) << "LocalPeer: netlink receive";
    return Lookup::kFailed;
  }
  size_t left = static_cast<size_t>(n);
  for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, left);
       h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      // The length is checked before the payload is read, so a short message is a failure and not
      // a read past its end.
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Lookup::kFailed;
      const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      // ENOENT: no such socket (not local, or already gone).
      if (err->error == -ENOENT) return Lookup::kNone;
      LOG(LS_ERROR) << "LocalPeer: socket table: " << std::strerror(-err->error);
      return Lookup::kFailed;
    }
    if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return Lookup::kFailed;
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // Returns before |uid| is written: the 0 reported for a request socket would otherwise pass
      // for root.
      if (diag->idiag_state == kSynRecvState) return Lookup::kRequestSock;
      *uid = diag->idiag_uid;
      return Lookup::kFound;
    }
  }
  return Lookup::kFailed;
}

}  // namespace

LocalPeerOutcome LocalPeerUid(int fd, uid_t* uid) {
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t localLen = sizeof(local);
  socklen_t remoteLen = sizeof(remote);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0 ||
      local.sin_family != AF_INET || remote.sin_family != AF_INET) {
    return LocalPeerOutcome::kNotLocal;
  }
  // Only loopback: a peer on another address may be another machine's.
  if ((ntohl(remote.sin_addr.s_addr) >> 24) != 127) return LocalPeerOutcome::kNotLocal;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kLocalPeerBoundMs);
  for (;;) {
    // The peer's socket: its local end is our remote end.
    switch (QuerySocket(remote, local, uid)) {
      case Lookup::kFound:
        return LocalPeerOutcome::kFound;
      case Lookup::kNone:
        return LocalPeerOutcome::kNotLocal;
      case Lookup::kFailed:
        return LocalPeerOutcome::kFailed;
      case Lookup::kRequestSock:
        break;
    }
    // Checked after the query, so at least one lookup is made however short the bound is.
    if (std::chrono::steady_clock::now() >= deadline) return LocalPeerOutcome::kFailed;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  }
}

// Compares with the effective uid, the one that decides this process's rights. Root gets no
// exception: a peer of uid 0 is refused unless this process runs as 0 too. |what| serves as the
// log prefix.
bool LocalPeerIsOurs(int fd, const char* what) {
  uid_t uid = 0;
  switch (LocalPeerUid(fd, &uid)) {
    case LocalPeerOutcome::kFound:
      if (uid == ::geteuid()) return true;
      LOG(LS_WARNING) << what << ": refused, the peer belongs to uid " << uid;
      return false;
    case LocalPeerOutcome::kNotLocal:
      LOG(LS_WARNING) << what << ": refused, the peer is not a local socket";
      return false;
    case LocalPeerOutcome::kFailed:
      break;
  }
  LOG(LS_WARNING) << what << ": refused, the peer's owner is unknown";
  return false;
}

// Creates sockets of one socket server. |type| is SOCK_STREAM (TCP) or SOCK_DGRAM
// (UDP); the result is owned by the caller, null when no socket could be made.
#pragma once

namespace talk_base {

class AsyncSocket;
class Socket;

class SocketFactory {
 public:
  virtual ~SocketFactory() = default;
  virtual Socket* CreateSocket(int type) = 0;
  virtual AsyncSocket* CreateAsyncSocket(int type) = 0;
};

}  // namespace talk_base

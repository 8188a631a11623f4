// The exceptions of the blocking TCP client and server (SocketClient,
// SocketServer). Each carries its name and a reason text; what() gives the reason.
// The named kinds are empty subclasses kept beside their base so that callers can
// catch one kind or all of them (catch SocketException).
#pragma once

#include <exception>
#include <string>
#include <utility>

class SocketException : public std::exception {
 public:
  SocketException(std::string name, std::string reason)
      : name_(std::move(name)), reason_(std::move(reason)) {}

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
};

// A client used while it is not open (write, read, close).
class SKSocketNotOpenException : public SocketException {
 public:
  explicit SKSocketNotOpenException(std::string reason)
      : SocketException("SKSocketNotOpenException", std::move(reason)) {}
};

// A write that failed, met a closed or reset peer, or timed out.
class SKSocketWriteFailedException : public SocketException {
 public:
  explicit SKSocketWriteFailedException(std::string reason)
      : SocketException("SKSocketWriteFailedException", std::move(reason)) {}
};

// SocketServer::listen could not set up the listening socket, or it listens already.
class SocketServerListenFailedException : public SocketException {
 public:
  explicit SocketServerListenFailedException(std::string reason)
      : SocketException("SocketServerListenFailedException", std::move(reason)) {}
};

class SocketServerAcceptFailedException : public SocketException {
 public:
  explicit SocketServerAcceptFailedException(std::string reason)
      : SocketException("SocketServerAcceptFailedException", std::move(reason)) {}
};

// A server used while it is not listening (accept, stop).
class SocketServerNotOpenException : public SocketException {
 public:
  explicit SocketServerNotOpenException(std::string reason)
      : SocketException("SocketServerNotOpenException", std::move(reason)) {}
};

// A failed precondition of a client or server initialiser (a programmer error:
// bad descriptor, missing host, port out of range).
class InternalInconsistencyException : public SocketException {
 public:
  explicit InternalInconsistencyException(std::string reason)
      : SocketException("InternalInconsistencyException", std::move(reason)) {}
};

#include "lan/QVLanStream.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "base/Dispatcher.h"
#include "base/Logging.h"
#include "base/Socket.h"
#include "base/SocketAddress.h"
#include "core/QVAsyncSocket.h"

using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

// A (seconds, microseconds) pair as the socket's waits take it.
struct LanStreamWait {
  int seconds;
  int microseconds;
};

// |defaultSeconds| of 0 or less stands for |fallbackSeconds| (SetTimeout(0) asks
// for the implementation's default).
LanStreamWait LanStreamWaitFor(int seconds, int microseconds, int defaultSeconds,
                               int fallbackSeconds) {
  const int base = defaultSeconds > 0 ? defaultSeconds : fallbackSeconds;
  const int64_t ms =
      QVStream::TimeoutToMillis(seconds, microseconds, static_cast<int64_t>(base) * 1000);
  if (ms < 0) return {-1, 0};
  return {static_cast<int>(ms / 1000), static_cast<int>((ms % 1000) * 1000)};
}

LanStreamWait LanStreamWaitOfMs(int ms) {
  if (ms < 0) return {-1, 0};
  return {ms / 1000, (ms % 1000) * 1000};
}

void LanStreamSet(size_t* out, size_t value) {
  if (out != nullptr) *out = value;
}

void LanStreamSet(int* out, int value) {
  if (out != nullptr) *out = value;
}

}  // namespace

QVLanStream::QVLanStream(QVAsyncSocket* socket, const QVLanStreamOptions& options)
    : m_pSocket(socket), m_Options(options), m_ConnectTimeout(options.connectTimeoutSeconds) {
  m_ReadTimeout = options.readTimeoutSeconds;
  m_WriteTimeout = options.writeTimeoutSeconds;
  m_SocketConnections[0] =
      m_pSocket->SignalReadEvent.connect(sigc::mem_fun(*this, &QVLanStream::OnSocketRead));
  m_SocketConnections[1] =
      m_pSocket->SignalWriteEvent.connect(sigc::mem_fun(*this, &QVLanStream::OnSocketWrite));
  m_SocketConnections[2] =
      m_pSocket->SignalConnectEvent.connect(sigc::mem_fun(*this, &QVLanStream::OnSocketConnect));
  m_SocketConnections[3] =
      m_pSocket->SignalCloseEvent.connect(sigc::mem_fun(*this, &QVLanStream::OnSocketClose));
}

QVLanStream::~QVLanStream() {
  m_HoldOnConnection.disconnect();
  delete m_pSocket;
}

talk_base::StreamState QVLanStream::GetState() const {
  if (m_pSocket == nullptr) return talk_base::SS_CLOSED;
  switch (m_pSocket->GetState()) {
    case talk_base::Socket::CS_CONNECTING:
      return talk_base::SS_OPENING;
    case talk_base::Socket::CS_CONNECTED:
      return talk_base::SS_OPEN;
    default:
      return talk_base::SS_CLOSED;
  }
}

StreamResult QVLanStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (m_pSocket == nullptr) {
    LanStreamSet(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  const int received = m_pSocket->Recv(buffer, buffer_len);
  if (received < 0) {
    const int err = m_pSocket->GetError();
    if (talk_base::IsBlockingError(err)) return SR_BLOCK;
    LanStreamSet(error, err);
    return SR_ERROR;
  }
  if (received == 0 && buffer_len != 0) return SR_EOS;
  LanStreamSet(read, static_cast<size_t>(received));
  return SR_SUCCESS;
}

StreamResult QVLanStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  return WriteWithTimeout(data, data_len, written, error, 0, 0);
}

void QVLanStream::Close() {
  m_bClosed = true;
  if (m_pSocket != nullptr) m_pSocket->WakeUp();
}

StreamResult QVLanStream::ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) {
  LanStreamSet(read, 0);
  if (m_bClosed.load() || m_pSocket == nullptr) {
    LanStreamSet(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  if (m_bHeld.load()) {
    LanStreamSet(error, kQVStreamErrorHeld);
    return SR_BLOCK;
  }
  LanStreamSet(error, 0);
  const LanStreamWait wait =
      LanStreamWaitFor(seconds, microseconds, m_ReadTimeout, m_Options.readTimeoutSeconds);
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const int received = m_pSocket->Recv(bytes + done, length - done);
    if (received > 0) {
      done += static_cast<size_t>(received);
      continue;
    }
    const int err = received == 0 ? EPIPE : m_pSocket->GetError();
    LanStreamSet(read, done);
    if (talk_base::IsBlockingError(err)) {
      switch (m_pSocket->WaitForEvents(talk_base::DE_READ, wait.seconds, wait.microseconds)) {
        case QVSocket::kWaitReady:
          if (m_bClosed.load()) {
            LanStreamSet(error, kQVStreamErrorClosed);
            return SR_ERROR;
          }
          if (m_bHeld.load()) {
            LOG(LS_INFO) << "ReadWithTimeout: Stream has hold on";
            LanStreamSet(error, kQVStreamErrorHeld);
            return SR_BLOCK;
          }
          continue;
        case QVSocket::kWaitTimeout:
          LanStreamSet(error, kQVStreamErrorHeld);
          return SR_BLOCK;
        case QVSocket::kWaitWoken:
          if (m_bClosed.load()) {
            LanStreamSet(error, kQVStreamErrorClosed);
            return SR_ERROR;
          }
          LanStreamSet(error, kQVStreamErrorHeld);
          return SR_BLOCK;
        default:
          LanStreamSet(error, m_pSocket->GetError());
          return SR_ERROR;
      }
    }
    if (err == ENOTSOCK) {
      LOG(LS_INFO) << "ReadWithTimeout: read socket failed!!! error code:" << err;
    }
    // EPIPE is how the socket layer reports the peer's close; every other error,
    // EINVAL included, ends the read instead of being retried.
    LanStreamSet(error, err == EPIPE ? kQVStreamErrorPeerClosed : err);
    return SR_ERROR;
  }
  LanStreamSet(read, length);
  return SR_SUCCESS;
}

StreamResult QVLanStream::WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds, int microseconds) {
  if (m_bHeld.load()) return SR_BLOCK;
  LanStreamSet(written, 0);
  if (m_pSocket == nullptr) {
    LanStreamSet(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  const LanStreamWait wait =
      LanStreamWaitFor(seconds, microseconds, m_WriteTimeout, m_Options.writeTimeoutSeconds);
  size_t done = 0;
  int err = 0;
  switch (SendOnSocket(m_pSocket, data, length, wait.seconds, wait.microseconds, &done, &err)) {
    case kSendDone:
      LanStreamSet(written, length);
      return SR_SUCCESS;
    case kSendTimedOut:
      LOG(LS_INFO) << "WriteWithTimeout: socket send failed, blocked, written:" << done;
      LanStreamSet(written, done);
      LanStreamSet(error, kQVStreamErrorHeld);
      return SR_BLOCK;
    case kSendWoken:
      LanStreamSet(written, done);
      // A hold wakes writers too: they answer as held writes do, not as failures.
      if (m_bHeld.load()) return SR_BLOCK;
      if (m_bClosed.load()) {
        LanStreamSet(error, kQVStreamErrorClosed);
        return SR_ERROR;
      }
      LanStreamSet(error, kQVStreamErrorHeld);
      return SR_BLOCK;
    case kSendFailed:
    default:
      LOG(LS_INFO) << "WriteWithTimeout: Socket write - write error, error:" << err
                   << ", written:" << done;
      LanStreamSet(written, done);
      LanStreamSet(error, err == EPIPE ? kQVStreamErrorPeerClosed : err);
      return SR_ERROR;
  }
}

StreamResult QVLanStream::WriteAvailable(const void* data, size_t length, size_t* written,
                                         int* error) {
  LanStreamSet(written, 0);
  if (m_pSocket == nullptr) {
    LanStreamSet(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  // No wait at all, not even a look: a full buffer ends the write and arms the
  // socket's write event. A wait, or a send that stores its success, would reset
  // the socket's error, which a reader on another thread may be about to look at.
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    int sendError = 0;
    const int sent = m_pSocket->SendBeside(bytes + done, length - done, &sendError);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    LanStreamSet(written, done);
    const int err = sent == 0 ? EAGAIN : sendError;
    if (talk_base::IsBlockingError(err)) {
      LanStreamSet(error, kQVStreamErrorHeld);
      return SR_BLOCK;
    }
    LanStreamSet(error, err == EPIPE ? kQVStreamErrorPeerClosed : err);
    return SR_ERROR;
  }
  LanStreamSet(written, done);
  return SR_SUCCESS;
}

QVLanStream::SendOutcome QVLanStream::SendOnSocket(QVSocket* socket, const void* data,
                                                   size_t length, int seconds, int microseconds,
                                                   size_t* written, int* error) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  SendOutcome outcome = kSendDone;
  while (done < length) {
    const int sent = socket->Send(bytes + done, length - done);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    const int err = sent == 0 ? EAGAIN : socket->GetError();
    if (!talk_base::IsBlockingError(err)) {
      // Every error other than a full buffer ends the write (EINVAL is not retried).
      LanStreamSet(error, err);
      outcome = kSendFailed;
      break;
    }
    const int waited = socket->WaitForEvents(talk_base::DE_WRITE, seconds, microseconds);
    if (waited == QVSocket::kWaitReady) continue;
    if (waited == QVSocket::kWaitError) LanStreamSet(error, socket->GetError());
    outcome = waited == QVSocket::kWaitTimeout  ? kSendTimedOut
              : waited == QVSocket::kWaitWoken ? kSendWoken
                                               : kSendFailed;
    break;
  }
  LanStreamSet(written, done);
  return outcome;
}

StreamResult QVLanStream::ReadAll(void* buffer, size_t length, size_t* read, int* error,
                                  int tries, int seconds, int microseconds) {
  LanStreamSet(read, 0);
  if (m_bHeld.load()) {
    LanStreamSet(error, kQVStreamErrorHeld);
    return SR_BLOCK;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  int stalled = 0;
  StreamResult last = SR_SUCCESS;
  while (done < length && (tries <= 0 || stalled < tries)) {
    size_t got = 0;
    int err = 0;
    last = ReadWithTimeout(bytes + done, length - done, &got, &err, seconds, microseconds);
    done += got;
    LanStreamSet(read, done);
    if (last == SR_ERROR && err != EINTR) {
      LanStreamSet(error, err);
      return SR_ERROR;
    }
    if (last == SR_BLOCK && m_bHeld.load()) {
      LanStreamSet(error, err);
      return SR_BLOCK;
    }
    if (last == SR_EOS) LOG(LS_INFO) << "ReadAll: socket eos!!!";
    if (got > 0) {
      stalled = 0;
      continue;
    }
    if (last == SR_BLOCK) LOG(LS_INFO) << "ReadAll: socket block!!!";
    if (tries <= 0) {
      LanStreamSet(error, err);
      return last;
    }
    ++stalled;
    LOG(LS_INFO) << "ReadAll: Try to read again. Times:" << stalled;
  }
  if (done == length) return SR_SUCCESS;
  LanStreamSet(error, kQVStreamErrorOverBudget);
  LOG(LS_ERROR) << "ReadAll: Try to read data over max try time - failed";
  return SR_ERROR;
}

StreamResult QVLanStream::WriteAll(const void* data, size_t length, size_t* written, int* error) {
  LanStreamSet(written, 0);
  if (m_bHeld.load()) return SR_BLOCK;
  const LanStreamWait attempt = LanStreamWaitOfMs(m_Options.writeAllAttemptMs);
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  int stalled = 0;
  while (done < length) {
    size_t moved = 0;
    int err = 0;
    const StreamResult result =
        WriteWithTimeout(bytes + done, length - done, &moved, &err, attempt.seconds,
                         attempt.microseconds);
    // Each attempt goes on where the last one stopped.
    done += moved;
    LanStreamSet(written, done);
    if (result == SR_SUCCESS) break;
    if (result == SR_BLOCK) {
      if (m_bHeld.load()) return SR_BLOCK;
      LOG(LS_INFO) << "WriteAll: sync write failed, block. written:" << moved;
      stalled = moved > 0 ? 0 : stalled + 1;
      if (stalled >= m_Options.writeAllStallLimit) {
        LOG(LS_ERROR) << "WriteAll: the peer took nothing in " << stalled
                      << " attempts in a row, written:" << done << " of " << length;
        LanStreamSet(error, kQVStreamErrorOverBudget);
        return SR_ERROR;
      }
      continue;
    }
    LanStreamSet(error, err);
    return SR_ERROR;
  }
  LanStreamSet(written, length);
  return SR_SUCCESS;
}

bool QVLanStream::HoldOn() {
  if (m_pSocket == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(m_DropMutex);
    if (!m_bHeld.load()) {
      // The buffer exists before the handler can run.
      m_pDropBuffer.reset(new uint8_t[kDropBufferSize]);
      m_HoldOnConnection =
          SignalEvent.connect(sigc::mem_fun(*this, &QVLanStream::HoldOnStreamEvent));
      m_bHeld = true;
    }
  }
  m_pSocket->WakeUp();
  return true;
}

void QVLanStream::Continue() {
  {
    std::lock_guard<std::mutex> lock(m_DropMutex);
    if (!m_bHeld.load()) return;
    m_HoldOnConnection.disconnect();
    m_pDropBuffer.reset();
  }
  if (m_pSocket != nullptr) {
    m_pSocket->CleanUpReceiveBuffer();
    // The hold's wake may still be pending when no reader was waiting: take it, so
    // that the first read after the hold does not end at once.
    m_pSocket->WaitForEvents(0, 0, 0);
  }
  m_bHeld = false;
  LOG(LS_INFO) << "Continue: LanStream - continue";
}

void QVLanStream::WakeUp() {
  if (m_pSocket != nullptr) m_pSocket->WakeUp();
}

int QVLanStream::Connect(const talk_base::SocketAddress& address, int* error, int seconds,
                         int microseconds) {
  if (m_pSocket == nullptr) {
    LanStreamSet(error, kQVStreamErrorClosed);
    return kConnectFailed;
  }
  // Names are not resolved here, and the any-address would reach this host.
  if (address.IsUnresolved() || address.ip() == 0 || address.port() == 0) {
    LanStreamSet(error, EINVAL);
    return kConnectFailed;
  }
  const LanStreamWait wait =
      LanStreamWaitFor(seconds, microseconds, m_ConnectTimeout, m_Options.connectTimeoutSeconds);
  if (m_pSocket->Connect(address) != 0) {
    LanStreamSet(error, m_pSocket->GetError());
    return kConnectFailed;
  }
  if (m_pSocket->GetState() == talk_base::Socket::CS_CONNECTED) return kConnected;
  switch (m_pSocket->WaitForEvents(talk_base::DE_CONNECT, wait.seconds, wait.microseconds)) {
    case QVSocket::kWaitReady:
      // Nobody may dispatch this socket's manager: mark the connection made here,
      // as the manager's connect event would.
      m_pSocket->OnPreEvent(talk_base::DE_CONNECT);
      return kConnected;
    case QVSocket::kWaitTimeout:
      return kConnectTimedOut;
    case QVSocket::kWaitWoken:
      LanStreamSet(error, m_bClosed.load() ? kQVStreamErrorClosed : kQVStreamErrorHeld);
      return kConnectFailed;
    default:
      // The wait reports the connect's pending error (refused, unreachable).
      LanStreamSet(error, m_pSocket->GetError());
      return kConnectFailed;
  }
}

QVAsyncSocket* QVLanStream::DetachSocket() {
  for (sigc::connection& connection : m_SocketConnections) connection.disconnect();
  QVAsyncSocket* socket = m_pSocket;
  m_pSocket = nullptr;
  return socket;
}

void QVLanStream::OnSocketRead(talk_base::AsyncSocket*) { SignalEvent(this, talk_base::SE_READ, 0); }

void QVLanStream::OnSocketWrite(talk_base::AsyncSocket*) {
  SignalEvent(this, talk_base::SE_WRITE, 0);
}

void QVLanStream::OnSocketConnect(talk_base::AsyncSocket*) {
  SignalEvent(this, talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE, 0);
}

void QVLanStream::OnSocketClose(talk_base::AsyncSocket*, int error) {
  SignalEvent(this, talk_base::SE_CLOSE, error);
}

void QVLanStream::HoldOnStreamEvent(talk_base::StreamInterface*, int events, int) {
  switch (events) {
    case talk_base::SE_READ: {
      LOG(LS_VERBOSE) << "HoldOnStreamEvent: HoldOn SE_READ";
      std::lock_guard<std::mutex> lock(m_DropMutex);
      if (!m_pDropBuffer) return;
      size_t count = 0;
      if (Read(m_pDropBuffer.get(), kDropBufferSize, &count, nullptr) == SR_SUCCESS &&
          count != 0) {
        LOG(LS_INFO) << "HoldOnStreamEvent: Read & drop bytes : " << count;
      }
      return;
    }
    case talk_base::SE_WRITE:
      LOG(LS_VERBOSE) << "HoldOnStreamEvent: HoldOn SE_WRITE";
      return;
    case talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE:
      LOG(LS_VERBOSE) << "HoldOnStreamEvent: HoldOn SE_OPEN";
      return;
    case talk_base::SE_CLOSE:
      LOG(LS_VERBOSE) << "HoldOnStreamEvent: HoldOn SE_CLOSE";
      return;
    default:
      return;
  }
}

/*
 * Turns the messages of a command channel into handler calls and sends the returns back. Messages
 * come in through the stream event connected in Attach or through the blocking loop in Run; both
 * read a header and pass it to ProcessMessage, which reads the payload, parses it, dispatches it
 * and has WriteReturn answer when a return is wanted. Attach must come first, as it supplies the
 * streams. Each header's payload has to be consumed in full, or the next header would be read from
 * the middle of a message.
 */
#include "services/ThreadlessCommandReceiver.h"

#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#include "base/Logging.h"
#include "base/Thread.h"
#include "core/NumBaseException.h"
#include "domain/QVStream.h"
#include "services/CommandServiceImp.h"
#include "services/HandlerGate.h"
#include "services/QVCommandManager.h"
#include "services/QVSError.h"
#include "services/WholeMessageWrite.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketType.h"

ThreadlessCommandReceiver::ThreadlessCommandReceiver() : m_Gate(std::make_shared<HandlerGate>()) {}

ThreadlessCommandReceiver::~ThreadlessCommandReceiver() { Shutdown(0); }

void ThreadlessCommandReceiver::Start() {
  m_bRunning = true;
  LOG(LS_INFO) << "Command receiver starts receiving commands";
}

void ThreadlessCommandReceiver::Stop() { Shutdown(kDefaultStopWaitMs); }

// Run tests the flag only between messages, so a Run waiting for a first byte notices it after
// that read returns. Stream callbacks are shut off by closing the gate, whose answer is the
// result.
bool ThreadlessCommandReceiver::Shutdown(int waitMs) {
  m_bRunning = false;
  return m_Gate->Close(waitMs);
}

void ThreadlessCommandReceiver::RunWhenIdle(std::function<void()> fn) {
  m_Gate->RunWhenIdle(std::move(fn));
}

// Works once: a second call, or a null receive stream, returns false and changes nothing. The
// members are set before connecting, so that the first event finds them. The callback holds a bare
// this and therefore goes through the gate.
bool ThreadlessCommandReceiver::Attach(QVStream* receive, QVStream* send,
                                       talk_base::CriticalSection* writeLock) {
  if (m_pReceiveStream != nullptr || receive == nullptr) return false;
  m_pReceiveStream = receive;
  m_pSendStream = send;
  m_pWriteLock = writeLock;
  receive->SignalEvent.connect(HandlerGate::Guard<talk_base::StreamInterface*, int, int>(
      m_Gate, [this](talk_base::StreamInterface* stream, int events, int error) {
        OnReceiveCommandChannelEvent(stream, events, error);
      }));
  return true;
}

bool ThreadlessCommandReceiver::SetThread(talk_base::Thread* thread) {
  if (m_pThread != nullptr) return false;
  m_pThread = thread;
  return true;
}

// The first byte is read alone to tell an idle channel from a broken message. No byte within the
// wait is kNothing and costs nothing; one byte without the rest within kMessageReadSeconds is
// kCut, because part of a header is then already consumed.
ThreadlessCommandReceiver::HeaderResult ThreadlessCommandReceiver::ReadHeader(
    QVPacketHeader* header, int firstByteSeconds, int* error) {
  uint8_t bytes[QVPacketHeader::kSize] = {};
  size_t got = 0;
  talk_base::StreamResult result =
      m_pReceiveStream->ReadWithTimeout(bytes, 1, &got, error, firstByteSeconds, 0);
  if (result == talk_base::SR_BLOCK) return HeaderResult::kNothing;
  if (result != talk_base::SR_SUCCESS) return HeaderResult::kFailed;
  got = 0;
  result = m_pReceiveStream->ReadWithTimeout(bytes + 1, sizeof(bytes) - 1, &got, error,
                                             kMessageReadSeconds, 0);
  if (result == talk_base::SR_BLOCK) return HeaderResult::kCut;
  if (result != talk_base::SR_SUCCESS) return HeaderResult::kFailed;
  QVPacketHeader::Read(bytes, sizeof(bytes), header);
  return HeaderResult::kOk;
}

// Handles at most one message per event. A close takes precedence over a read flagged in the same
// event. Read errors and closing are reported to the service as kQVSError_CommandChannel, while a
// cut header is only logged.
void ThreadlessCommandReceiver::OnReceiveCommandChannelEvent(talk_base::StreamInterface*,
                                                             int events, int error) {
  static constexpr const char* kOp = "OnReceiveCommandChannelEvent: ";
  if ((events & talk_base::SE_READ) != 0 && error != 0) {
    LOG(LS_ERROR) << kOp << "Command received error! Error code:" << error;
    if (m_pService != nullptr) m_pService->NotifyServiceError(kQVSError_CommandChannel);
    return;
  }
  if ((events & talk_base::SE_CLOSE) != 0) {
    LOG(LS_INFO) << kOp << "ThreadlessCommandReceiver received SE_CLOSE!";
    if (m_pService != nullptr) m_pService->NotifyServiceError(kQVSError_CommandChannel);
    return;
  }
  if ((events & talk_base::SE_READ) == 0 || m_pReceiveStream == nullptr) return;

  QVPacketHeader header;
  int readError = 0;
  // A read event says bytes are waiting, so even the first byte is bounded.
  switch (ReadHeader(&header, kMessageReadSeconds, &readError)) {
    case HeaderResult::kNothing:
      return;
    case HeaderResult::kCut:
      LOG(LS_ERROR) << kOp
                    << "ThreadlessCommandReceiver read packet failed!!! packet size/order issue";
      return;
    case HeaderResult::kFailed:
      LOG(LS_ERROR) << kOp << "Command received error! Error code:" << readError;
      if (m_pService != nullptr) m_pService->NotifyServiceError(kQVSError_CommandChannel);
      return;
    case HeaderResult::kOk:
      break;
  }
  ProcessMessage(header);
}

// Returns 0 after an ordinary stop and kQVSError_CommandChannel (-1000) after a failed read. In
// the failure case the service is told last, and no member is read after that call.
int ThreadlessCommandReceiver::Run() {
  LOG(LS_INFO) << "Thread ID for Command Receiver:" << std::this_thread::get_id();
  int result = 0;
  while (m_bRunning && m_pReceiveStream != nullptr) {
    QVPacketHeader header;
    int error = 0;
    const HeaderResult read = ReadHeader(&header, -1, &error);
    if (read == HeaderResult::kNothing) {
      LOG(LS_ERROR) << "Run: " << "Wait Command msg timeout";
      continue;
    }
    if (read == HeaderResult::kCut) return result;
    if (read == HeaderResult::kFailed) {
      LOG(LS_ERROR) << "Run: " << "Command received error! Error code:" << error;
      result = kQVSError_CommandChannel;
      break;
    }
    LOG(LS_INFO) << "command receiver get command";
    if (header.Type == PT_RECEIVER_STOP) {
      // A stop message may carry a payload too; it is drained before the loop ends.
      DropPayload(header.Length);
      if (m_pThread != nullptr) m_pThread->Quit();
      break;
    }
    ProcessMessage(header);
  }
  LOG(LS_INFO) << "Command Receiver WorkDone!";
  if (m_pThread != nullptr) m_pThread->Quit();
  if (result != 0 && m_pService != nullptr) m_pService->NotifyServiceError(result);
  return result;
}

// Reads in parts of at most 1024 bytes: a length of 2500 takes 1024, 1024 and 452, and a length of
// 0 reads nothing. The time bound applies to each part, not to the whole, and the first failed
// part ends the draining.
void ThreadlessCommandReceiver::DropPayload(size_t length) {
  char sink[1024];
  while (length > 0) {
    const size_t part = length < sizeof(sink) ? length : sizeof(sink);
    size_t got = 0;
    int error = 0;
    if (m_pReceiveStream->ReadWithTimeout(sink, part, &got, &error, kMessageReadSeconds, 0) !=
        talk_base::SR_SUCCESS) {
      LOG(LS_ERROR) << "Dropping the payload of an unexpected message failed (error " << error
                    << ")";
      return;
    }
    length -= part;
  }
}

// Keeps an exception inside the message that caused it, so the receive loop goes on with the next
// one. When parsing or a handler throws, the payload has already been read and the stream stands
// at the next header, but no return is written.
void ThreadlessCommandReceiver::ProcessMessage(const QVPacketHeader& header) {
  try {
    ProcessMessageUnsafe(header);
  } catch (const NumBaseException&) {
    LOG(LS_ERROR) << "Command message of type " << header.Type
                  << " dropped: a value of the wrong kind";
  } catch (const std::exception& e) {
    LOG(LS_ERROR) << "Command message of type " << header.Type << " dropped: " << e.what();
  } catch (...) {
    LOG(LS_ERROR) << "Command message of type " << header.Type << " dropped";
  }
}

void ThreadlessCommandReceiver::ProcessMessageUnsafe(const QVPacketHeader& header) {
  static constexpr const char* kOp = "OnReceiveCommandChannelEvent: ";
  if (!QVIsCommandReceiverType(header.Type)) {
    LOG(LS_WARNING) << kOp << "message of type " << header.Type << " ignored";
    // Skipping the message without draining it would make its payload bytes pass for the next
    // header.
    DropPayload(header.Length);
    return;
  }
  // Length is 16 bits wide, so the allocation is bounded by the header.
  std::vector<char> payload(header.Length, 0);
  if (header.Length > 0) {
    size_t got = 0;
    int error = 0;
    if (m_pReceiveStream->ReadWithTimeout(payload.data(), payload.size(), &got, &error,
                                          kMessageReadSeconds, 0) != talk_base::SR_SUCCESS) {
      LOG(LS_ERROR) << kOp << "Read Command Msg error!";
      return;
    }
  }
  // Checked only after the payload has been read, so that the stream stays in step even without a
  // service. WriteReturn uses both pointers unchecked and relies on this test.
  if (m_pService == nullptr || m_pService->GetManager() == nullptr) return;
  CommandMsgTranslator* translator = m_pService->GetManager()->GetTranslator();
  std::string name;
  Map arguments;
  Map returns;
  bool returnWanted = false;
  if (translator == nullptr ||
      !translator->Parse(CommandMsgTranslator::kCommand, payload.data(),
                         static_cast<int>(payload.size()), name, arguments, returnWanted)) {
    LOG(LS_ERROR) << kOp << "Parse Command Msg error!";
    return;
  }
  if (name == "KZ_CMD_Transfer") LOG(LS_INFO) << kOp << "command KZ_CMD_Transfer received!!!";
  if (header.Type == PT_JOB) {
    // A job names where its events go; without that text no answer can reach the
    // issuer, so the job is not handed on.
    auto it = arguments.find("EventCallName");
    if (it == arguments.end() || it->second.GetType() != OT_STR) {
      LOG(LS_ERROR) << kOp << "job \"" << name << "\" dropped: no EventCallName text";
      return;
    }
  }

  // Read before the handler runs: a handler may change the arguments.
  std::string returnName = name;
  bool nameUsable = true;
  // An asynchronous command is answered under its event name: "Ping" with EventCallName
  // "_7_E_Ping" returns as "_7_E_Ping", which the issuing executor compares in OnCommand. Other
  // types are answered under the command name itself.
  if (returnWanted && header.Type == PT_COMMAND_ASYNC) {
    auto it = arguments.find("EventCallName");
    if (it == arguments.end() || it->second.GetType() != OT_STR) {
      nameUsable = false;
    } else {
      returnName = it->second.ToCString();
    }
  }

  // A delivered message goes to the service's internal handling, which gets no return map, so a
  // return to it can carry at most the ErrorCode set below.
  const bool handled = header.Type == PT_DELIVER
                           ? m_pService->HandleInternalCommand(name, &arguments)
                           : m_pService->DispatchCommand(name, &arguments, &returns);
  if (!handled)
    returns[kQVSErrorCodeKey] = QVObj(static_cast<int32_t>(kQVSError_Command_HandlerNotFound));
  if (!returnWanted) return;
  // A missing event name costs only the return; the handler has already run by now.
  if (!nameUsable) {
    LOG(LS_ERROR) << kOp << "return of \"" << name << "\" dropped: no EventCallName text";
    return;
  }
  WriteReturn(header.Type == PT_COMMAND_ASYNC ? PT_ASYNC_RETURN : PT_COMMAND_RETURN,
              returnName, returns);
}

// Composes the return, frames it and writes it; a failure at any of these steps is logged and not
// reported to the caller.
void ThreadlessCommandReceiver::WriteReturn(uint16_t type, const std::string& name,
                                            const Map& returns) {
  static constexpr const char* kOp = "OnReceiveCommandChannelEvent: ";
  CommandMsgTranslator* translator = m_pService->GetManager()->GetTranslator();
  void* out = nullptr;
  const int length = translator->Compose(CommandMsgTranslator::kReturn, name, returns, false, &out);
  std::vector<uint8_t> frame;
  const bool framed = length >= 1 && out != nullptr &&
                      QVPacketHeader::Compose(type, QVPacketHeader::kAnswerVersion, out,
                                              static_cast<size_t>(length), &frame);
  // The frame is a buffer of its own, so the translator's output can be freed before the write.
  std::free(out);
  if (!framed) {
    LOG(LS_ERROR) << kOp << " Return command error";
    return;
  }
  size_t written = 0;
  int error = 0;
  talk_base::StreamResult result = talk_base::SR_ERROR;
  // An asynchronous return goes out on the send stream, other returns on the stream the command
  // came from. Without a send stream, result keeps its initial SR_ERROR and the loss is logged
  // below.
  if (type == PT_ASYNC_RETURN) {
    // Among the service's other writers of the send stream: handed over under the
    // write lock, waited for after it.
    if (m_pSendStream != nullptr) {
      result = WriteWholeMessage(m_pSendStream, m_pWriteLock, frame.data(), frame.size(),
                                 kMessageReadSeconds, &written, &error);
    }
  } else {
    result = m_pReceiveStream->WriteWithTimeout(frame.data(), frame.size(), &written, &error,
                                                kMessageReadSeconds, 0);
  }
  if (result != talk_base::SR_SUCCESS)
    LOG(LS_ERROR) << kOp << " Return command error (error " << error << ")";
}

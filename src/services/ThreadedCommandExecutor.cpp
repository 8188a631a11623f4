/*
 * Carries one authorised command through on a dedicated thread that blocks on the channel until
 * the return is in. The caller composes the message, sets the stream and calls Issue; Run then
 * writes, reads the return as header and payload, turns a failure into an "ErrorCode" and calls
 * the return handler. Run and Abort share the stream pointer, so closing and deleting the stream
 * both happen under m_StreamMutex.
 */
#include "services/ThreadedCommandExecutor.h"

#include <cstdlib>
#include <vector>

#include "base/Logging.h"
#include "base/MessageDigest.h"
#include "domain/QVStream.h"
#include "services/QVCommandHandler.h"
#include "services/QVCommandManager.h"
#include "services/QVSError.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketHeader.h"

ThreadedCommandExecutor::ThreadedCommandExecutor() { SetName("QVCmdExecutor", nullptr); }

ThreadedCommandExecutor::~ThreadedCommandExecutor() { Thread::Stop(); }

bool ThreadedCommandExecutor::Init(CommandServiceImp* service, bool) {
  m_pService = service;
  return true;
}

// The exchange makes a repeated call return false without touching the running thread.
// Self-deletion is set before Start because the body may end before Start returns; a failed start
// takes both marks back, leaving the executor to the caller.
bool ThreadedCommandExecutor::Issue() {
  if (m_bRunning.exchange(true)) return false;
  set_delete_self_when_complete(true);
  if (!Start()) {
    set_delete_self_when_complete(false);
    m_bRunning = false;
    return false;
  }
  return true;
}

void ThreadedCommandExecutor::Stop() {
  m_bRunning = false;
  Thread::Stop();
}

bool ThreadedCommandExecutor::Compose(const std::string& name, Map* arguments,
                                      QVCommandHandler* returnHandler) {
  Map none;
  m_pReturnHandler = returnHandler;
  return ComposeMessage(name, arguments != nullptr ? *arguments : none,
                        returnHandler != nullptr);
}

bool ThreadedCommandExecutor::ComposeAuthorized(const std::string& name, Map* arguments,
                                                QVCommandHandler* returnHandler,
                                                const std::string& userName,
                                                const std::string& password) {
  CommandMsgTranslator* translator = Translator();
  if (translator == nullptr) return false;
  const std::string digest =
      password.empty() ? std::string() : talk_base::MD5Hex(talk_base::ByteView(password));
  Map none;
  void* out = nullptr;
  const int length = translator->ComposeAuthorized(
      CommandMsgTranslator::kCommand, name, arguments != nullptr ? *arguments : none,
      returnHandler != nullptr, &out, userName, digest);
  // The translator's buffer is copied into m_Message and then freed whether or not composing
  // succeeded. Name and handler are set only after the length check, so a failed compose leaves
  // them as they were.
  if (length >= 1 && out != nullptr) m_Message.assign(static_cast<const char*>(out), length);
  std::free(out);
  if (length < 1) return false;
  m_pReturnHandler = returnHandler;
  m_Name = name;
  return true;
}

// ReadPart does not hold m_StreamMutex, so this can close the stream in the middle of a read.
// After DeleteStream the pointer is null and the call does nothing.
void ThreadedCommandExecutor::Abort() {
  std::lock_guard<std::mutex> lock(m_StreamMutex);
  if (m_pStream != nullptr) m_pStream->Close();
}

// The pointer is cleared even when the stream is not deleted here, so a later Abort cannot close a
// channel this executor has finished with.
void ThreadedCommandExecutor::DeleteStream() {
  std::lock_guard<std::mutex> lock(m_StreamMutex);
  if (m_bDeleteStream) delete m_pStream;
  m_pStream = nullptr;
}

talk_base::StreamResult ThreadedCommandExecutor::ReadPart(void* buffer, size_t length,
                                                          int* error) {
  size_t read = 0;
  if (m_pWriteLock != nullptr) {
    talk_base::CritScope lock(m_pWriteLock);
    return m_pStream->ReadAll(buffer, length, &read, error, 2, 0, 0);
  }
  return m_pStream->ReadWithTimeout(buffer, length, &read, error, kReadTimeoutSeconds, 0);
}

void ThreadedCommandExecutor::Run() {
  LOG(LS_INFO) << "Command name - " << m_Name;
  Map returns;
  std::string returnName;
  if (!WriteMessage(PT_COMMAND, "Run")) {
    returns[kQVSErrorCodeKey] = QVObj(static_cast<int32_t>(kQVSError_PeerUnreachable));
  } else if (m_pReturnHandler != nullptr) {
    LOG(LS_INFO) << "Run: " << "Read command return";
    uint8_t head[QVPacketHeader::kSize] = {};
    QVPacketHeader header;
    int error = 0;
    if (ReadPart(head, sizeof(head), &error) != talk_base::SR_SUCCESS ||
        !QVPacketHeader::Read(head, sizeof(head), &header)) {
      LOG(LS_ERROR) << "Run: " << " Read command error (error " << error << ")";
      returns[kQVSErrorCodeKey] = QVObj(static_cast<int32_t>(kQVSError_PeerUnreachable));
    } else {
      // Length is 16 bits wide, so the payload buffer is bounded by the header.
      std::vector<char> payload(header.Length, 0);
      // A Length of 0 skips the read and leaves the parser to judge an empty payload.
      if (header.Length > 0 &&
          ReadPart(payload.data(), payload.size(), &error) != talk_base::SR_SUCCESS) {
        LOG(LS_ERROR) << "Run: " << " Read auth msg error (error " << error << ")";
        returns[kQVSErrorCodeKey] = QVObj(static_cast<int32_t>(kQVSError_PeerUnreachable));
      } else {
        bool returnWanted = false;
        CommandMsgTranslator* translator = Translator();
        if (translator == nullptr ||
            !translator->Parse(CommandMsgTranslator::kReturn, payload.data(),
                               static_cast<int>(payload.size()), returnName, returns,
                               returnWanted)) {
          LOG(LS_ERROR) << "Run: " << " Parse return command msg error";
          // A failed parse may have filled part of the map or the name; clearing both leaves the
          // handler an empty name and ErrorCode 6 alone.
          returns.clear();
          returnName.clear();
          returns[kQVSErrorCodeKey] = QVObj(static_cast<int32_t>(kQVSError_Command_ParseError));
        }
      }
    }
  }
  // The handler runs before the stream is let go, and SignalDone fires after it.
  if (m_pReturnHandler != nullptr) m_pReturnHandler->OnCommand(returnName, &returns, nullptr);
  DeleteStream();
  SignalDone(this);
  // From the body: marks the end; the thread deletes this object when Run returns.
  Stop();
}

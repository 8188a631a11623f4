/*
 * Composes a command into a kept message and writes it to a stream as one framed packet. SetStream
 * binds the stream, its write lock and the delete choice; ComposeMessage gets the bytes from the
 * manager's translator; WriteMessage puts the packet header on them and sends the frame. Composing
 * and writing are separate steps, joined by m_Message, so the message must be composed before it
 * is written.
 */
#include "services/CommandExecutor.h"

#include <cstdlib>
#include <vector>

#include "base/Logging.h"
#include "domain/QVStream.h"
#include "services/QVCommandManager.h"
#include "services/WholeMessageWrite.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketHeader.h"

CommandExecutor::~CommandExecutor() = default;

bool CommandExecutor::ComposeAuthorized(const std::string&, Map*, QVCommandHandler*,
                                        const std::string&, const std::string&) {
  return false;
}

bool CommandExecutor::SetStream(QVStream* stream, talk_base::CriticalSection* writeLock,
                                bool deleteWhenDone) {
  // A bound stream is not replaced: on false the earlier stream, lock and delete choice all stay
  // as they were.
  if (m_pStream != nullptr) return false;
  m_pStream = stream;
  m_pWriteLock = writeLock;
  m_bDeleteStream = deleteWhenDone;
  return true;
}

void CommandExecutor::SetAutoDelete(bool) {}

CommandMsgTranslator* CommandExecutor::Translator() const {
  // Without a manager there is no translator, and ComposeMessage then fails before it touches the
  // kept message.
  return m_pManager != nullptr ? m_pManager->GetTranslator() : nullptr;
}

bool CommandExecutor::ComposeMessage(const std::string& name, const Map& arguments,
                                     bool returnWanted) {
  CommandMsgTranslator* translator = Translator();
  if (translator == nullptr) return false;
  void* out = nullptr;
  const int length =
      translator->Compose(CommandMsgTranslator::kCommand, name, arguments, returnWanted, &out);
  // The bytes are copied because the translator's buffer is freed right below, on failure too;
  // free accepts null.
  if (length >= 1 && out != nullptr) m_Message.assign(static_cast<const char*>(out), length);
  std::free(out);
  if (length < 1) return false;
  m_Name = name;
  return true;
}

bool CommandExecutor::WriteMessage(uint16_t type, const char* operation) {
  std::vector<uint8_t> frame;
  // The stream is tested first, so no frame is built when there is nowhere to send it.
  if (m_pStream == nullptr ||
      !QVPacketHeader::Compose(type, QVPacketHeader::kRequestVersion, m_Message.data(),
                               m_Message.size(), &frame)) {
    LOG(LS_ERROR) << operation << ": " << " Send command msg error";
    return false;
  }
  size_t written = 0;
  int error = 0;
  // Only locals once the message is handed over: its return may end this executor
  // on the receiving thread before the write is waited for.
  const talk_base::StreamResult result =
      WriteWholeMessage(m_pStream, m_pWriteLock, frame.data(), frame.size(), kWriteTimeoutSeconds,
                        &written, &error);
  if (result != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << operation << ": " << " Send command msg error (result " << result
                  << ", error " << error << ", " << written << " of " << frame.size()
                  << " bytes)";
    return false;
  }
  return true;
}

/*
 * Carries a composed command to a message exchange as Base64 text inside an outer command, and
 * turns such text back into a command on arrival. On the sending side WrapCommand prepares the
 * outer message, execDeliver writes it, and HandleReturn later gives the answer to the kept
 * executor. RelayMessage passes an encoded payload on to a service, and HandleMessage dispatches
 * one there and sends back its return. These paths share m_Message, which Compose fills and
 * execDeliver frames, so composing must come before sending.
 */
#include "services/QVMessageDeliverer.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "base/Base64.h"
#include "base/Logging.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "domain/QVStream.h"
#include "services/CommandExecutor.h"
#include "services/CommandServiceImp.h"
#include "services/QVCommandManager.h"
#include "services/QVSError.h"
#include "services/ThreadlessCommandExecutor.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"

namespace {

// Holds the last serial drawn, so the first id ends in 1; being atomic, it gives concurrent
// callers different numbers.
std::atomic<unsigned long long> g_LastMsgSerial{0};

// Null when the service or its manager is missing; ComposeText and Unwrap both turn that into a
// failure.
CommandMsgTranslator* TranslatorOf(CommandServiceImp* service) {
  if (service == nullptr || service->GetManager() == nullptr) return nullptr;
  return service->GetManager()->GetTranslator();
}

// Composes |kind| |name| with |values| into |out|; false when nothing came out.
bool ComposeText(CommandMsgTranslator* translator, int kind, const std::string& name,
                 const Map& values, std::string* out) {
  if (translator == nullptr) return false;
  void* buffer = nullptr;
  const int length = translator->Compose(kind, name, values, false, &buffer);
  if (length >= 1 && buffer != nullptr) out->assign(static_cast<const char*>(buffer), length);
  // The translator leaves the buffer to its caller, so it is freed on failure too; free accepts
  // null.
  std::free(buffer);
  return length >= 1;
}

}  // namespace

std::string QVMessageDeliverer::NextMsgId() {
  return GetLocalHostName() + std::to_string(g_LastMsgSerial.fetch_add(1) + 1);
}

QVMessageDeliverer::QVMessageDeliverer(CommandServiceImp* service,
                                       talk_base::CriticalSection* writeLock)
    : m_pService(service), m_pWriteLock(writeLock) {}

QVMessageDeliverer::~QVMessageDeliverer() {
  // Stopped first, while the executor is still whole; the member's own destruction comes after
  // this body.
  if (m_pExecutor) m_pExecutor->Stop();
}

std::string QVMessageDeliverer::GetEventName() const {
  return m_pExecutor && m_pExecutor->HasReturnHandler() ? m_pExecutor->GetEventName()
                                                        : std::string();
}

bool QVMessageDeliverer::Compose(const Map& arguments) {
  if (ComposeText(TranslatorOf(m_pService), CommandMsgTranslator::kCommand, kCommandName,
                  arguments, &m_Message))
    return true;
  LOG(LS_ERROR) << "Compose of " << kCommandName << " failed (message too long?)";
  // ComposeText leaves its output alone on failure, so without this the previous message would
  // stay and execDeliver would send it again.
  m_Message.clear();
  return false;
}

bool QVMessageDeliverer::WrapCommand(ThreadlessCommandExecutor* executor, std::string* msgId,
                                     unsigned exchangeId) {
  // Takes the executor over even if composing fails below; a null one just drops the executor held
  // before.
  m_pExecutor.reset(executor);
  if (executor == nullptr) return false;
  m_ExchangeId = exchangeId;
  m_MsgId = NextMsgId();
  // Handed out before anything is sent, so the caller can know the id by the time a return
  // arrives.
  if (msgId != nullptr) *msgId = m_MsgId;
  Map arguments;
  arguments["MsgID"] = QVObj(m_MsgId);
  // Base64 makes 4 characters of every 3 bytes: a command of 49152 bytes becomes 65536 characters,
  // already more than the 16-bit length field of a frame can hold.
  arguments["Payload"] = QVObj(talk_base::Base64::Encode(executor->GetMessage()));
  arguments["ReceiverType"] = QVObj(static_cast<int32_t>(kToExchange));
  arguments["ReceiverID"] = QVObj(static_cast<uint32_t>(exchangeId));
  return Compose(arguments);
}

// Builds the frame before taking the write lock, holds the lock for the hand-over only, and then
// waits for the result. True means the frame was written, not that the peer has answered.
bool QVMessageDeliverer::execDeliver() {
  std::vector<uint8_t> frame;
  if (m_pService == nullptr || m_Message.empty() ||
      !QVPacketHeader::Compose(PT_DELIVER, QVPacketHeader::kRequestVersion, m_Message.data(),
                               m_Message.size(), &frame)) {
    LOG(LS_ERROR) << "execDeliver: " << " Send command msg error";
    return false;
  }
  // From here on only locals: a return may end this deliverer before the write
  // call has returned.
  CommandServiceImp* service = m_pService;
  talk_base::CriticalSection* writeLock = m_pWriteLock;
  std::unique_ptr<QVStream::PendingWrite> pending;
  {
    // Held through a pointer because the lock is optional; it is released at the end of this
    // block, before the wait.
    std::unique_ptr<talk_base::CritScope> scope;
    if (writeLock != nullptr) scope = std::make_unique<talk_base::CritScope>(writeLock);
    // Unbinding clears the stream under the write lock: it stays for the hand-over.
    QVStream* stream = service->GetSendStream();
    if (stream != nullptr) {
      pending = stream->HandOverWrite(frame.data(), frame.size(),
                                      CommandExecutor::kWriteTimeoutSeconds, 0);
    }
  }
  if (!pending) {
    LOG(LS_ERROR) << "execDeliver: " << " Send command msg error (the service is not bound)";
    return false;
  }
  size_t written = 0;
  int error = 0;
  // Waiting under the write lock would block other senders, and could block the writing thread
  // itself if it needs that lock first.
  const talk_base::StreamResult result = pending->Wait(&written, &error);
  if (result != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << "execDeliver: " << " Send command msg error (result " << result
                  << ", error " << error << ", " << written << " of " << frame.size()
                  << " bytes)";
    return false;
  }
  return true;
}

bool QVMessageDeliverer::RelayMessage(const std::string& msgId, const std::string& payload,
                                      unsigned exchangeId) {
  m_MsgId = msgId;
  m_ExchangeId = exchangeId;
  Map arguments;
  arguments["MsgID"] = QVObj(msgId);
  // The payload is Base64 text already and goes on unchanged; encoding it again would make the
  // receiver's single decode yield text instead of a command.
  arguments["Payload"] = QVObj(payload);
  arguments["SenderType"] = QVObj(static_cast<int32_t>(kFromExchange));
  arguments["SenderID"] = QVObj(static_cast<uint32_t>(exchangeId));
  arguments["ReceiverType"] = QVObj(static_cast<int32_t>(kToService));
  return Compose(arguments) && execDeliver();
}

bool QVMessageDeliverer::Unwrap(CommandServiceImp* service, const std::string& payload,
                                Unwrapped* out) {
  CommandMsgTranslator* translator = TranslatorOf(service);
  // Checked before decoding, so an oversized payload costs no decoding work, and the cast of the
  // size to int below stays in range.
  if (payload.size() > kMaxEncodedPayload) {
    LOG(LS_ERROR) << "Parse Deliverer's Msg failed! (payload of " << payload.size()
                  << " characters)";
    return false;
  }
  const std::string message = talk_base::Base64::DecodeLenient(payload);
  if (translator == nullptr || message.empty() ||
      !translator->Parse(CommandMsgTranslator::kCommand, message.data(),
                         static_cast<int>(message.size()), out->name, out->values,
                         out->returnWanted)) {
    LOG(LS_ERROR) << "Parse Deliverer's Msg failed!";
    return false;
  }
  return true;
}

bool QVMessageDeliverer::HandleReturn(const std::string& payload) {
  Unwrapped message;
  return Unwrap(m_pService, payload, &message) && HandleReturn(message);
}

bool QVMessageDeliverer::HandleReturn(Unwrapped& message) {
  if (!m_pExecutor) return false;
  // The return may end this deliverer, so no member is touched after this call. A return is not
  // answered itself, hence the null.
  m_pExecutor->OnCommand(message.name, &message.values, nullptr);
  return true;
}

bool QVMessageDeliverer::HandleMessage(unsigned senderId, const std::string& msgId,
                                       const std::string& payload) {
  Unwrapped message;
  return Unwrap(m_pService, payload, &message) && HandleMessage(senderId, msgId, message);
}

// Runs the command on the service and, if a return is wanted, sends it to the exchange the message
// came from. Without a wanted return the result tells whether a handler was found; with one, it
// tells whether the answer was written.
bool QVMessageDeliverer::HandleMessage(unsigned senderId, const std::string& msgId,
                                       Unwrapped& message) {
  if (m_pService == nullptr) return false;
  // Read before the handler runs: a handler may change the arguments.
  std::string returnName;
  bool nameUsable = false;
  if (message.returnWanted) {
    auto it = message.values.find("EventCallName");
    if (it != message.values.end() && it->second.GetType() == OT_STR) {
      returnName = it->second.ToCString();
      nameUsable = !returnName.empty();
    }
  }
  Map returns;
  const bool dispatched = m_pService->DispatchCommand(message.name, &message.values, &returns);
  // An unknown command is still answered when a return is wanted, with this code, so the sender
  // learns of it instead of waiting.
  if (!dispatched)
    returns[kQVSErrorCodeKey] = QVObj(static_cast<int32_t>(kQVSError_Command_HandlerNotFound));
  if (!message.returnWanted) return dispatched;
  // The command has run by now; only its answer is given up, as there is no name to send it under.
  if (!nameUsable) {
    LOG(LS_ERROR) << "Delivered command \"" << message.name
                  << "\" wants a return but names none; not answered";
    return false;
  }
  std::string text;
  if (!ComposeText(TranslatorOf(m_pService), CommandMsgTranslator::kReturn, returnName, returns,
                   &text)) {
    LOG(LS_ERROR) << "Return of delivered command \"" << message.name << "\" not composed";
    return false;
  }
  // The answer keeps the id of the message it answers, and the sender becomes the receiver: a
  // message with SenderID 7 is answered with ReceiverID 7.
  m_MsgId = msgId;
  m_ExchangeId = senderId;
  Map arguments;
  arguments["MsgID"] = QVObj(msgId);
  arguments["Payload"] = QVObj(talk_base::Base64::Encode(text));
  arguments["ReceiverType"] = QVObj(static_cast<int32_t>(kToExchange));
  arguments["ReceiverID"] = QVObj(static_cast<uint32_t>(senderId));
  return Compose(arguments) && execDeliver();
}

// One delivered message of a message exchange in flight: wraps a command (or its
// return) as the Base64 "Payload" of a "DeliverMessage" command, writes it as a
// PT_DELIVER message, and unwraps what arrives.
//
// "DeliverMessage" arguments: "MsgID" (text), "Payload" (Base64 text),
// "ReceiverType" (int32: 1 for the exchange "ReceiverID", 0 for the receiving
// service), "ReceiverID" (uint32), "SenderType" (int32, 1 when the host relays out
// of exchange "SenderID"), "SenderID" (uint32). Composed as commands that want no
// return.
//
// MsgID: the local host name followed by a process-wide serial (1 first), so every
// delivered command of this process has its own; a return carries the MsgID of
// its command.
//
// Hostile input: a payload is decoded leniently (stray characters skipped,
// padding optional) but refused above kMaxEncodedPayload characters; what does not
// decode or parse is logged ("Parse Deliverer's Msg failed!") and answered false.
//
// Ownership: owns the wrapped executor (deleted with the deliverer). The write
// lock is the service's; the stream is the service's send stream of the moment of
// the write, taken under that lock.
//
// Threading: a deliverer is used by one thread at a time: the issuing thread
// (wrap, write), the receiver's thread (return, incoming message) or the exchange
// manager's worker (relay).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/QVObj.h"

class CommandServiceImp;
class ThreadlessCommandExecutor;
namespace talk_base {
class CriticalSection;
}

class QVMessageDeliverer {
 public:
  // A payload arrives inside one packet (16-bit length); nothing longer is decoded.
  static constexpr size_t kMaxEncodedPayload = 0xFFFF;
  static constexpr const char* kCommandName = "DeliverMessage";
  enum ReceiverType : int32_t { kToService = 0, kToExchange = 1 };
  enum SenderType : int32_t { kFromExchange = 1 };

  // A decoded payload: the message's name, values and whether it wants a return.
  struct Unwrapped {
    std::string name;
    Map values;
    bool returnWanted = false;
  };

  // |writeLock| is |service|'s write lock.
  QVMessageDeliverer(CommandServiceImp* service, talk_base::CriticalSection* writeLock);
  ~QVMessageDeliverer();
  QVMessageDeliverer(const QVMessageDeliverer&) = delete;
  QVMessageDeliverer& operator=(const QVMessageDeliverer&) = delete;

  // Takes |executor| (owned from here, composed already), draws a new MsgID into
  // *msgId and composes "DeliverMessage" {MsgID, Payload, ReceiverType 1,
  // ReceiverID exchangeId}. False (logged) when the result cannot be composed
  // (e.g. too long for one packet).
  bool WrapCommand(ThreadlessCommandExecutor* executor, std::string* msgId,
                   unsigned exchangeId);
  // Writes the composed message as one PT_DELIVER message on the service's send
  // stream within the write bound: handed over under the write lock, waited for
  // after it. Reads no member after the hand-over has begun, so a return may end
  // this deliverer on another thread meanwhile. False (logged) when the service is
  // unbound or the message not fully written.
  bool execDeliver();
  // At the host: writes {MsgID, Payload, SenderType 1, SenderID exchangeId,
  // ReceiverType 0} to this deliverer's joint; the write's success.
  bool RelayMessage(const std::string& msgId, const std::string& payload,
                    unsigned exchangeId);
  // The return of the wrapped command: hands (name, values) to the executor, which
  // calls the return handler when the name is its event name. False when the
  // payload does not decode or parse.
  bool HandleReturn(const std::string& payload);
  bool HandleReturn(Unwrapped& message);
  // A command relayed from the other joint: dispatches it to the service and, when
  // it wants a return, sends the return back into exchange |senderId| under
  // |msgId|. Without a return wanted: the dispatch result; else the write's.
  bool HandleMessage(unsigned senderId, const std::string& msgId, const std::string& payload);
  bool HandleMessage(unsigned senderId, const std::string& msgId, Unwrapped& message);

  // Decodes and parses a payload with |service|'s translator; false (logged) when
  // it is too long, does not decode to anything or does not parse.
  static bool Unwrap(CommandServiceImp* service, const std::string& payload, Unwrapped* out);
  // The wrapped executor's event name; empty without one or a return handler.
  std::string GetEventName() const;
  // The next MsgID of this process.
  static std::string NextMsgId();

 private:
  bool Compose(const Map& arguments);

  CommandServiceImp* const m_pService;
  talk_base::CriticalSection* const m_pWriteLock;
  std::unique_ptr<ThreadlessCommandExecutor> m_pExecutor;
  unsigned m_ExchangeId = 0;
  std::string m_MsgId;
  std::string m_Message;
};

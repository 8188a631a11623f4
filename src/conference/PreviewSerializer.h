// Sends one desktop-preview picture on a data ticket, framed so that the receiving
// side learns its size first:
//
//   offset  size  field
//   0       8     total length L, unsigned 64-bit big-endian (upper 4 bytes 0),
//                 alone in one data packet
//   8       L     the picture, in pieces of at most kPieceSize bytes
//
// A piece the data service takes only in part is finished before the next is
// read, and the next packet goes out only when the previous one is reported sent,
// so one packet of the picture is in flight at a time. No trailer.
//
// States: 0 bound, 1 length sent, 2 sending, 4 done (SignalDone emitted once), 8
// failed (SignalError emitted once). Done and failed are terminal: later events
// change nothing.
//
// Ownership: the picture (malloc'd) becomes the serializer's when Send answers 0
// or more and is freed when the sending ends; on a negative answer it stays the
// caller's. Deleting the serializer closes its send ticket, which waits (bounded by
// the data service) for a call of its handler on another thread.
//
// Threading: Bind, Send and deletion on the owner thread. OnDataEvent may come
// from any thread: off the owner thread it is posted there, so every field changes
// on the owner thread only. The signals are emitted on the owner thread; a slot
// must not delete the serializer (post instead).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "services/QVDataHandler.h"

namespace talk_base {
class Thread;
}
class DataService;

class PreviewSerializer : public QVDataHandler, public talk_base::MessageHandler {
 public:
  static constexpr uint32_t kPieceSize = 0x8000;
  static constexpr size_t kLengthBytes = 8;

  enum SendState : int32_t {
    kIdle = 0,
    kLengthSent = 1,
    kSending = 2,
    kFinished = 4,
    kFailed = 8,
  };
  // Messages posted to the owner thread.
  enum : uint32_t { kMsgContinue = 0, kMsgFailure = 1 };

  PreviewSerializer();
  ~PreviewSerializer() override;
  PreviewSerializer(const PreviewSerializer&) = delete;
  PreviewSerializer& operator=(const PreviewSerializer&) = delete;

  // For sending: opens a send ticket toward |rxTicket| within |exchangeId| with
  // this serializer as its handler. Answers the ticket, or -1 when the service
  // refuses (or none is given, or the serializer is bound already). Receiving is
  // not supported (-1).
  int Bind(DataService* dataService, unsigned rxTicket, unsigned exchangeId, bool sendMode,
           talk_base::Thread* ownerThread);
  // Sends the length packet of |picture| (|length| bytes, malloc'd or null when 0).
  // Answers the data service's answer (the 8 bytes) or a negative value when the
  // packet was refused or failed; only once per serializer.
  int Send(unsigned char* picture, uint32_t length);

  void OnDataEvent(unsigned ticket, int event, unsigned char* data, unsigned length,
                   int result) override;
  void OnMessage(talk_base::Message* msg) override;

  // The data service has gone: deletion leaves the ticket alone.
  void Abandon() { m_DataService = nullptr; }

  int32_t GetSendState() const { return m_SendState; }
  int GetTicket() const { return m_Ticket; }

  // (serializer, code): 0 for a refused piece, else the error event's result.
  sigslot::signal2<PreviewSerializer*, int> SignalError;
  sigslot::signal1<PreviewSerializer*> SignalDone;

 private:
  void Continue();
  void Fail(int code);
  void ReleaseBlocks();

  uint32_t m_Total = 0;
  DataService* m_DataService = nullptr;
  int m_Ticket = -1;
  bool m_bSendMode = false;
  talk_base::Thread* m_OwnerThread = nullptr;
  // Read in place: the pieces are sent straight from the picture.
  unsigned char* m_Picture = nullptr;
  int32_t m_SendState = kIdle;
  // True while the length packet is being handed over: an error event then only
  // marks it, and Send answers the failure (no signal: the caller still holds the
  // picture and deletes the serializer).
  bool m_bSendingLength = false;
  bool m_bLengthFailed = false;
  uint32_t m_PieceSent = 0;
  uint32_t m_PieceLength = 0;
  uint32_t m_Read = 0;
};

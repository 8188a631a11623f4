/*
 * Pushes one picture through a data ticket, driven by the ticket's own events. Bind opens the
 * ticket, Send hands over the length, and each sent event then lets Continue hand over one more
 * stretch of the picture until the last is confirmed. Events arriving on other threads are turned
 * into messages, so the progress counters need no lock.
 */
#include "conference/PreviewSerializer.h"

#include <algorithm>
#include <cstdlib>

#include "base/Logging.h"
#include "base/Thread.h"
#include "base/TypedMessageData.h"
#include "services/DataService.h"

PreviewSerializer::PreviewSerializer() = default;

PreviewSerializer::~PreviewSerializer() {
  // Closing first: it waits for a handler call on another thread, after which no
  // event can post; what was posted already is purged by the base.
  if (m_DataService != nullptr && m_Ticket > 0) {
    m_DataService->CloseSendTicket(static_cast<unsigned>(m_Ticket));
  }
  ReleaseBlocks();
}

int PreviewSerializer::Bind(DataService* dataService, unsigned rxTicket, unsigned exchangeId,
                            bool sendMode, talk_base::Thread* ownerThread) {
  if (dataService == nullptr || ownerThread == nullptr || !sendMode || m_Ticket > 0) return -1;
  m_DataService = dataService;
  m_OwnerThread = ownerThread;
  m_bSendMode = sendMode;
  const unsigned ticket = dataService->OpenSendTicket(rxTicket, this, exchangeId);
  if (ticket == 0) return -1;
  // Set only on success: after a refusal it stays -1, so Send keeps answering -1 and Bind may be
  // tried again.
  m_Ticket = static_cast<int>(ticket);
  return m_Ticket;
}

int PreviewSerializer::Send(unsigned char* picture, uint32_t length) {
  if (m_Ticket <= 0 || m_SendState != kIdle || (picture == nullptr && length != 0)) return -1;
  m_PieceSent = 0;
  m_PieceLength = 0;
  m_Read = 0;
  unsigned char header[kLengthBytes] = {};
  for (size_t i = 0; i < kLengthBytes; ++i) {
    // Lowest byte goes last: for length 0x00012345, header[7] is 0x45, header[6] 0x23, header[5]
    // 0x01 and the rest 0. Widening to 64 bits matters, since shifting a 32-bit value by 32 or
    // more is undefined.
    header[kLengthBytes - 1 - i] = static_cast<unsigned char>((uint64_t{length} >> (8 * i)) & 0xFF);
  }
  m_bSendingLength = true;
  m_bLengthFailed = false;
  const int sent = m_DataService->Send(static_cast<unsigned>(m_Ticket), header, kLengthBytes);
  m_bSendingLength = false;
  m_Total = length;
  if (sent < static_cast<int>(kLengthBytes) || m_bLengthFailed) {
    // A length packet taken in part cannot be finished later: the reader would
    // take the picture's first bytes for the length.
    LOG(LS_ERROR) << "Send Data failed!";
    // m_Picture is still null here, so the destructor frees nothing of the caller's.
    m_SendState = kFailed;
    return sent < 0 ? sent : -1;
  }
  m_SendState = kLengthSent;
  m_Picture = picture;
  return sent;
}

void PreviewSerializer::OnDataEvent(unsigned ticket, int event, unsigned char* /*data*/,
                                    unsigned /*length*/, int result) {
  if (m_Ticket <= 0 || ticket != static_cast<unsigned>(m_Ticket)) return;
  if (event != kEventSent && event != kEventError) return;
  if (m_OwnerThread == nullptr) return;
  if (!m_OwnerThread->IsOwnThread()) {
    if (event == kEventSent) {
      m_OwnerThread->Post(this, kMsgContinue);
    } else {
      m_OwnerThread->Post(this, kMsgFailure, new talk_base::TypedMessageData<int>(result));
    }
    return;
  }
  if (event == kEventSent) {
    Continue();
  } else if (m_bSendingLength) {
    m_bLengthFailed = true;
  } else {
    Fail(result);
  }
}

void PreviewSerializer::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == kMsgContinue) {
    Continue();
  } else if (msg->message_id == kMsgFailure) {
    auto* data = static_cast<talk_base::TypedMessageData<int>*>(msg->pdata);
    Fail(data != nullptr ? data->data() : 0);
  }
}

void PreviewSerializer::Continue() {
  if (m_SendState != kLengthSent && m_SendState != kSending) return;
  if (m_PieceSent == m_PieceLength) {
    m_PieceSent = 0;
    m_SendState = kSending;
    if (m_Read >= m_Total) {
      m_SendState = kFinished;
      ReleaseBlocks();
      SignalDone(this);
      return;
    }
    // A length of 70000 gives pieces of 32768, 32768 and 4464, with m_Read at 32768, 65536 and
    // 70000; the sent event after the third finds m_Read at m_Total and finishes. Length 0
    // finishes on the length packet's event.
    m_PieceLength = std::min(m_Total - m_Read, kPieceSize);
    m_Read += m_PieceLength;
  }
  // m_Read already counts the whole current piece, so its start is m_Read - m_PieceLength. With
  // 10000 bytes of the second piece taken, this points at 65536 - 32768 + 10000 = 42768 and 22768
  // bytes remain.
  const unsigned char* rest = m_Picture + (m_Read - m_PieceLength) + m_PieceSent;
  const int sent =
      m_DataService->Send(static_cast<unsigned>(m_Ticket), rest, m_PieceLength - m_PieceSent);
  // A failed write reports its error event inside Send, on this thread.
  if (m_SendState != kSending) return;
  if (sent <= 0) {
    Fail(0);
    return;
  }
  // Capped at what was left, so m_PieceSent can reach m_PieceLength but not pass it; the equality
  // test above relies on that.
  m_PieceSent += std::min(static_cast<uint32_t>(sent), m_PieceLength - m_PieceSent);
}

void PreviewSerializer::Fail(int code) {
  if (m_SendState == kFinished || m_SendState == kFailed) return;
  LOG(LS_ERROR) << "Preview sending failed on ticket " << m_Ticket << ", code " << code;
  m_SendState = kFailed;
  ReleaseBlocks();
  SignalError(this, code);
}

void PreviewSerializer::ReleaseBlocks() {
  std::free(m_Picture);
  m_Picture = nullptr;
}

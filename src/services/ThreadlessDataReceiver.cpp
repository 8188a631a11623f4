/*
 * Turns read events on a data channel into delivered packets. Each event passes the gate into the
 * handler, which reads one fixed-size header, checks its length field, then reads or discards
 * exactly the body that the length announces. The stream must sit at a frame start between events,
 * so an error that breaks this ends in Fail, after which the handler returns at once. The service
 * and the stream must both be set before events have any effect.
 */
#include "services/ThreadlessDataReceiver.h"

#include <vector>

#include "base/Logging.h"
#include "domain/QVStream.h"
#include "services/DataPacket.h"
#include "services/DataServiceImp.h"
#include "services/QVDataExchangeManager.h"
#include "wire/QVPacketType.h"

namespace {
constexpr const char* kWhere = "OnReceiveDataChannelEvent";
}

ThreadlessDataReceiver::ThreadlessDataReceiver() : m_Gate(std::make_shared<HandlerGate>()) {}

ThreadlessDataReceiver::~ThreadlessDataReceiver() { Shutdown(0); }

bool ThreadlessDataReceiver::SetService(DataServiceImp* service) {
  m_Service = service;
  return true;
}

void ThreadlessDataReceiver::Start() { m_Started = true; }

void ThreadlessDataReceiver::Stop() { Shutdown(kDefaultStopWaitMs); }

bool ThreadlessDataReceiver::Shutdown(int waitMs) {
  m_Started = false;
  return m_Gate->Close(waitMs);
}

void ThreadlessDataReceiver::RunWhenIdle(std::function<void()> fn) {
  m_Gate->RunWhenIdle(std::move(fn));
}

bool ThreadlessDataReceiver::AttachStream(QVStream* stream) {
  // A receiver takes one stream for its lifetime; a second attach returns false and leaves the
  // first connection as it was.
  if (m_Stream != nullptr || stream == nullptr) return false;
  m_Stream = stream;
  stream->SignalEvent.connect(HandlerGate::Guard<talk_base::StreamInterface*, int, int>(
      m_Gate, [this](talk_base::StreamInterface* source, int events, int error) {
        OnReceiveDataChannelEvent(source, events, error);
      }));
  return true;
}

// Values are stored unchecked; ReadBounded replaces unusable ones at each read, so a change
// applies from the next read on.
void ThreadlessDataReceiver::SetReadTimeout(int seconds, int microseconds) {
  m_TimeoutSeconds = seconds;
  m_TimeoutMicroseconds = microseconds;
}

// A zero length succeeds without touching the stream, which is how a packet with an empty payload
// gets through. Timeouts of (0, 500000) are passed on as half a second, while (0, 0) and (-1, 5)
// both become the 10 second default.
int ThreadlessDataReceiver::ReadBounded(void* buffer, size_t length, size_t* read, int* error) {
  *read = 0;
  *error = 0;
  if (length == 0) return talk_base::SR_SUCCESS;
  int seconds = m_TimeoutSeconds;
  int microseconds = m_TimeoutMicroseconds;
  // (0, 0) would mean the stream's own default; negative would mean no limit.
  if (seconds < 0 || (seconds == 0 && microseconds <= 0)) {
    seconds = kDefaultReadTimeoutSeconds;
    microseconds = 0;
  }
  return m_Stream->ReadWithTimeout(buffer, length, read, error, seconds, microseconds);
}

void ThreadlessDataReceiver::OnReceiveDataChannelEvent(talk_base::StreamInterface* /*stream*/,
                                                       int events, int error) {
  if (m_Failed || m_Stream == nullptr || m_Service == nullptr) return;
  if (events == talk_base::SE_CLOSE) {
    Fail();
    return;
  }
  if (events != talk_base::SE_READ) return;
  if (error != 0) {
    LOG(LS_ERROR) << kWhere << ": " << "Data received error! Error code:" << error;
    Fail();
    return;
  }

  unsigned char head[DataPacket::kHeaderSize];
  size_t read = 0;
  int readError = 0;
  int result = ReadBounded(head, sizeof(head), &read, &readError);
  // A timeout with 0 bytes leaves the stream in step, but one after 3 of the 10 bytes is a
  // failure: those 3 are consumed, and the next event would parse from mid-header.
  if (result != talk_base::SR_SUCCESS) {
    // Nothing has begun: a read event without data (the stream was drained, held
    // or woken).
    if (result == talk_base::SR_BLOCK && read == 0) return;
    LOG(LS_ERROR) << kWhere << ": " << "Read data failed! Error code:" << readError;
    Fail();
    return;
  }
  const DataPacket::Header header = DataPacket::ParseHeader(head);
  if (header.length < DataPacket::kAddressSize) {
    // The 10 bytes already read reach into the next frame: framing is lost.
    LOG(LS_ERROR) << kWhere << ": " << "Data packet - length field " << header.length
                  << " below " << DataPacket::kAddressSize;
    // The header is already parsed, so the addressed ticket is told of the loss, with status 0,
    // before the channel as a whole fails.
    if (header.type == PT_DATA) m_Service->DeliverToTicket(header.destination, nullptr, 0, 0);
    Fail();
    return;
  }
  // The length field counts the address bytes read with the header: 20 leaves a 16 byte body, 4
  // leaves none. The check above keeps this from going below zero.
  const size_t size = header.length - DataPacket::kAddressSize;
  if (header.type != PT_DATA) {
    // Skip the frame's body so the next packet is read from its start.
    std::vector<unsigned char> scratch(size);
    result = ReadBounded(scratch.data(), size, &read, &readError);
    if (result != talk_base::SR_SUCCESS) {
      LOG(LS_ERROR) << kWhere << ": " << "Skipping a frame of type " << header.type
                    << " failed! Error code:" << readError;
      Fail();
      return;
    }
    LOG(LS_WARNING) << kWhere << ": " << "frame of type " << header.type << " ("
                    << header.length << " bytes) skipped";
    return;
  }

  // The buffer lives only until this handler returns, so whoever keeps the data longer needs a
  // copy.
  std::vector<unsigned char> payload(size, 0);
  result = ReadBounded(payload.data(), size, &read, &readError);
  if (result != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << kWhere << ": " << "Read Data packet error!";
    m_Service->DeliverToTicket(header.destination, nullptr, 0, result);
    Fail();
    return;
  }
  if (header.exchangeId != 0) {
    QVDataExchangeManager* manager = GetDataExchangeManager();
    // Without a manager the packet is dropped, not redirected to the ticket; its payload has been
    // read, so the channel stays in step.
    if (manager != nullptr) {
      manager->Deliver(m_Service, header.exchangeId, header.destination, payload.data(),
                       static_cast<unsigned>(size));
    }
    return;
  }
  m_Service->DeliverToTicket(header.destination, payload.data(), static_cast<unsigned>(size),
                             1);
}

void ThreadlessDataReceiver::Fail() {
  // Set before anyone is notified, so an event raised from within a notification is already
  // ignored.
  m_Failed = true;
  m_Service->NotifyErrorObservers();
  SignalClosed(this);
}

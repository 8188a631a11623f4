// Feeds arbitrary bytes to the data service's receiver as a peer's data-receive
// channel brings them, one read event per packet while bytes are waiting, then the
// event the first byte chooses. Checked against the data packet's layout
// (services/DataPacket.h):
// - every payload a receive ticket hears is the payload of a whole data packet
//   with exchange id 0 addressed to it, in channel order, and Compose writes that
//   packet again (its two unset bytes aside);
// - a frame of another type is skipped whole, so the next packet is read from its
//   start; a packet for another exchange or an unknown ticket reaches no ticket;
// - a length field below 4, a cut frame, a read error or the channel's close is one
//   failure: its ticket (when the header named one) hears the error, the error
//   observers hear (0, 8) once, SignalClosed goes out once, and nothing is read
//   or delivered after it.
//
// Input: byte 0 = flags (bit 0: the channel's end reads as end of stream, else as
// a time-out; bits 1-2: the last event: none, a close, a read with an error, a
// read together with a write), then the channel's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/Logging.h"
#include "base/StreamInterface.h"
#include "domain/QVStream.h"
#include "services/DataPacket.h"
#include "services/DataServiceImp.h"
#include "services/QVDataHandler.h"
#include "services/ThreadlessDataReceiver.h"
#include "wire/QVPacketType.h"

namespace {

using fuzzsupport::Require;

// The channel: the input's bytes, then its end (end of stream or a time-out).
class DataFuzzChannel : public QVStream {
 public:
  DataFuzzChannel(const uint8_t* data, size_t size, bool endOfStream)
      : data_(data), size_(size), endOfStream_(endOfStream) {}

  size_t Remaining() const { return size_ - offset_; }

  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void* buffer, size_t length, size_t* read, int* error) override {
    return Take(buffer, length, read, error);
  }
  talk_base::StreamResult Write(const void*, size_t length, size_t* written, int*) override {
    if (written != nullptr) *written = length;
    return talk_base::SR_SUCCESS;
  }
  void Close() override {}
  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int, int) override {
    return Take(buffer, length, read, error);
  }
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int, int) override {
    return Write(data, length, written, error);
  }
  talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error, int, int,
                                  int) override {
    return Take(buffer, length, read, error);
  }
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                   int* error) override {
    return Write(data, length, written, error);
  }

 private:
  // Whatever is left up to |length|; short of it, the channel's end.
  talk_base::StreamResult Take(void* buffer, size_t length, size_t* read, int* error) {
    const size_t taken = length < Remaining() ? length : Remaining();
    if (taken > 0) std::memcpy(buffer, data_ + offset_, taken);
    offset_ += taken;
    if (read != nullptr) *read = taken;
    if (taken == length) return talk_base::SR_SUCCESS;
    if (error != nullptr) *error = endOfStream_ ? kQVStreamErrorPeerClosed : kQVStreamErrorHeld;
    return endOfStream_ ? talk_base::SR_EOS : talk_base::SR_BLOCK;
  }

  const uint8_t* const data_;
  const size_t size_;
  const bool endOfStream_;
  size_t offset_ = 0;
};

struct DataFuzzEvent {
  unsigned ticket;
  int event;
  std::string data;
  int result;
  bool operator==(const DataFuzzEvent& other) const {
    return ticket == other.ticket && event == other.event && data == other.data &&
           result == other.result;
  }
};

class DataFuzzRecorder : public QVDataHandler {
 public:
  void OnDataEvent(unsigned ticket, int event, unsigned char* data, unsigned length,
                   int result) override {
    Require(data != nullptr || length == 0);
    events.push_back({ticket, event,
                      std::string(reinterpret_cast<const char*>(data), data != nullptr ? length : 0),
                      result});
  }
  std::vector<DataFuzzEvent> events;
};

uint16_t DataFuzzU16(const uint8_t* in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }

// What the channel's bytes must give, from the packet layout alone.
struct DataFuzzExpected {
  std::vector<DataFuzzEvent> events;
  bool failed = false;
};

DataFuzzExpected DataFuzzModel(const uint8_t* bytes, size_t size, bool endOfStream,
                               const std::set<unsigned>& tickets) {
  DataFuzzExpected out;
  const int cutResult = endOfStream ? talk_base::SR_EOS : talk_base::SR_BLOCK;
  auto tell = [&](unsigned ticket, int event, std::string data, int result) {
    if (tickets.count(ticket) != 0) out.events.push_back({ticket, event, std::move(data), result});
  };
  size_t at = 0;
  while (at < size) {
    if (size - at < DataPacket::kHeaderSize) {
      out.failed = true;
      return out;
    }
    const uint8_t* head = bytes + at;
    const uint16_t type = DataFuzzU16(head);
    const uint16_t length = DataFuzzU16(head + 4);
    const unsigned destination = DataFuzzU16(head + 6);
    const uint16_t exchange = DataFuzzU16(head + 8);
    at += DataPacket::kHeaderSize;
    if (length < 4) {
      if (type == PT_DATA) tell(destination, QVDataHandler::kEventError, "", 0);
      out.failed = true;
      return out;
    }
    const size_t payload = length - 4u;
    if (size - at < payload) {
      if (type == PT_DATA) tell(destination, QVDataHandler::kEventError, "", cutResult);
      out.failed = true;
      return out;
    }
    if (type == PT_DATA && exchange == 0) {
      tell(destination, QVDataHandler::kEventDataReceived,
           std::string(reinterpret_cast<const char*>(bytes + at), payload), 1);
    }
    if (type == PT_DATA) {
      // The packet composes again as it came, its version and reserved bytes aside.
      std::vector<unsigned char> composed;
      Require(DataPacket::Compose(destination, exchange, bytes + at, payload, &composed));
      Require(composed.size() == DataPacket::kHeaderSize + payload);
      Require(std::memcmp(composed.data(), head, 2) == 0);
      Require(std::memcmp(composed.data() + 4, head + 4, composed.size() - 4) == 0);
      const DataPacket::Header again = DataPacket::ParseHeader(composed.data());
      Require(again.type == type && again.length == length &&
              again.destination == destination && again.exchangeId == exchange);
    }
    at += payload;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x40000) return 0;
  const uint8_t flags = data[0];
  const bool endOfStream = (flags & 1) != 0;
  const int last = (flags >> 1) & 3;
  DataFuzzChannel channel(data + 1, size - 1, endOfStream);

  DataServiceImp service;
  DataFuzzRecorder tickets;
  DataFuzzRecorder errors;
  std::set<unsigned> open;
  for (unsigned wanted : {1u, 2u, 5u, 0x100u, 0xFFFFu}) {
    const unsigned ticket = service.OpenReceiveTicket(wanted, &tickets);
    Require(ticket != 0);
    open.insert(ticket);
  }
  Require(service.AddErrorObserver(&errors));
  int closed = 0;
  {
    ThreadlessDataReceiver receiver;
    Require(receiver.SetService(&service));
    Require(receiver.AttachStream(&channel));
    receiver.SignalClosed.connect([&closed](void*) { ++closed; });
    receiver.Start();

    // One read event per packet while bytes wait: each takes at least a byte until
    // the failure, after which the receiver reads nothing.
    while (channel.Remaining() > 0) {
      const size_t before = channel.Remaining();
      channel.SignalEvent(&channel, talk_base::SE_READ, 0);
      if (channel.Remaining() == before) {
        Require(closed == 1);
        break;
      }
    }
    const size_t left = channel.Remaining();
    switch (last) {
      case 1:
        channel.SignalEvent(&channel, talk_base::SE_CLOSE, 0);
        break;
      case 2:
        channel.SignalEvent(&channel, talk_base::SE_READ, 104);
        break;
      case 3:
        channel.SignalEvent(&channel, talk_base::SE_READ | talk_base::SE_WRITE, 0);
        break;
      default:
        break;
    }
    Require(channel.Remaining() == left);
    receiver.Stop();
  }

  DataFuzzExpected expected = DataFuzzModel(data + 1, size - 1, endOfStream, open);
  if (!expected.failed && (last == 1 || last == 2)) expected.failed = true;
  Require(tickets.events == expected.events);
  Require(closed == (expected.failed ? 1 : 0));
  Require(errors.events.size() == (expected.failed ? 1u : 0u));
  for (const DataFuzzEvent& event : errors.events) {
    Require(event == (DataFuzzEvent{0, QVDataHandler::kEventError, "", 0}));
  }
  return 0;
}

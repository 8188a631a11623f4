// Sends arbitrary messages to a LAN message transporter as its peer would: the
// whole messages the input frames (its cut tail is dropped) go over a real
// 0x4000 channel on 127.0.0.1, followed by an alive check as a fence. Checked
// against the routing rules (lan/QVLanMSGTransporter.h):
// - every alive check is answered by one alive answer, and nothing else comes
//   back to the peer;
// - types 2-7, 11 and 12 reach the command receive stream (0x8), type 8 with
//   room for its address reaches the data receive stream (0x20), each whole and
//   unchanged, in the order sent; every other message reaches nobody.
// The transporter, its hub, the channel creator and the peer's end of the channel
// are made once for the process; the keep-alive is too slow to speak meanwhile.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "FuzzSupport.h"
#include "base/Logging.h"
#include "base/SocketAddress.h"
#include "base/StreamInterface.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "domain/ChannelType.h"
#include "lan/QVLanChannelAcceptor.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomainOptions.h"
#include "lan/QVLanMSGTransporter.h"
#include "lan/QVLanStream.h"
#include "lan/QVLanStreamHub.h"
#include "lan/QVLanTransporterStream.h"
#include "wire/QVPacketAssembler.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"

namespace {

using fuzzsupport::Require;
using Bytes = std::vector<uint8_t>;

// A bound on every wait of the rig: a loaded machine, under the sanitizers.
constexpr int kRouteWaitMs = 20000;
// No keep-alive, recovery or message deadline within a fuzzing run.
constexpr int kRouteQuietMs = 24 * 3600 * 1000;
constexpr uint32_t kRouteLoopback = 0x7F000001;
const Bytes kRouteAliveCheck = {0x00, 0x0F, 0x00, 0x00, 0x00, 0x00};
const Bytes kRouteAliveAnswer = {0x00, 0x10, 0x00, 0x00, 0x00, 0x00};

// The peer's end of the channel, taken from the channel creator.
class RouteFarEnd : public QVLanChannelAcceptor {
 public:
  RouteFarEnd(QVSocketManager* manager, const QVLanStreamOptions& options)
      : manager_(manager), options_(options) {}
  bool CanAcceptChannel(QVAsyncSocket* socket, uint32_t, uint32_t) override {
    socket->MoveToManager(manager_);
    return true;
  }
  void AcceptChannel(QVAsyncSocket* socket, uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stream_ == nullptr) stream_ = new QVLanStream(socket, options_);
    changed_.notify_all();
  }
  QVLanStream* Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kRouteWaitMs),
                      [this] { return stream_ != nullptr; });
    return stream_;
  }

 private:
  QVSocketManager* const manager_;
  const QVLanStreamOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  QVLanStream* stream_ = nullptr;  // guarded by mutex_
};

// The messages one transporter stream delivered, read whole on each read event
// (on the hub's event thread).
class RouteDelivered {
 public:
  void Attach(QVLanTransporterStream* stream) {
    stream->SignalEvent.connect([this, stream](talk_base::StreamInterface*, int events, int) {
      if ((events & talk_base::SE_READ) == 0) return;
      Bytes message(QVPacketHeader::kMaxMessageLength);
      size_t got = 0;
      Require(stream->ReadWithTimeout(message.data(), message.size(), &got, nullptr, 0, 0) ==
              talk_base::SR_SUCCESS);
      message.resize(got);
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(std::move(message));
    });
  }
  std::vector<Bytes> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Bytes> out;
    out.swap(messages_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> messages_;  // guarded by mutex_
};

struct RouteRig {
  QVLanStream* far = nullptr;
  RouteDelivered commands;
  RouteDelivered data;
};

QVLanDomainOptions RouteOptions() {
  QVLanDomainOptions options;
  options.listenAddress = "127.0.0.1";
  options.transporter.aliveCheckMs = kRouteQuietMs;
  options.transporter.overDelayMs = kRouteQuietMs;
  options.transporter.recoverMs = kRouteQuietMs;
  options.transporter.passiveCloseMs = kRouteQuietMs;
  options.transporter.messageCompleteMs = kRouteQuietMs;
  return options;
}

// Made once and never taken down: libFuzzer ends the process with it running.
RouteRig* MakeRouteRig() {
  const QVLanDomainOptions options = RouteOptions();
  auto* creator = new QVLanChannelCreator(options);
  Require(creator->StartReception(0) && creator->Start());
  auto* rig = new RouteRig;
  auto* farEnd = new RouteFarEnd(new QVSocketManager(), options.stream);
  const auto id = static_cast<int32_t>(QVLanChannelCreator::NextChannelId());
  Require(QVLanChannelCreator::RegisterCurrentAcceptor(id, farEnd, kRouteLoopback));
  auto* hub = new QVLanStreamHub(static_cast<QVLiveDomain*>(nullptr), options);
  hub->SetRequestPeer(talk_base::SocketAddress("127.0.0.1", creator->GetChannelPort()), id);
  int error = 0;
  QVStream* channel = hub->RequestConnectedStream(
      QVStream::kOperationModeEvent, CT_MESSAGE_TRANSPORTER, CT_MESSAGE_TRANSPORTER, 1, &error);
  Require(channel != nullptr);
  rig->far = farEnd->Wait();
  Require(rig->far != nullptr);
  auto* transporter = new QVLanMSGTransporter();
  Require(transporter->Init(nullptr, channel, hub, false));
  rig->commands.Attach(transporter->GetOrCreateTransporterStream(CT_COMMAND_RECEIVE));
  rig->data.Attach(transporter->GetOrCreateTransporterStream(CT_DATA_RECEIVE));
  Require(transporter->Start());
  return rig;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  static RouteRig* rig = MakeRouteRig();

  // The whole messages of the input, and where each must go.
  QVPacketAssembler assembler;
  Bytes wire;
  std::vector<Bytes> commands;
  std::vector<Bytes> dataMessages;
  size_t answers = 1;  // the fence's
  for (size_t offset = 0; offset < size;) {
    offset += assembler.Feed(data + offset, size - offset);
    if (!assembler.HasMessage()) continue;
    Bytes message = assembler.TakeMessage();
    QVPacketHeader header;
    Require(QVPacketHeader::Read(message.data(), message.size(), &header));
    wire.insert(wire.end(), message.begin(), message.end());
    if (header.Type == PT_ALIVE_CHECK) {
      ++answers;
    } else if (header.Type == PT_DATA) {
      if (header.Length >= 4) dataMessages.push_back(std::move(message));
    } else if ((header.Type >= PT_COMMAND && header.Type <= PT_DELIVER) ||
               header.Type == PT_JOB || header.Type == PT_RESERVED) {
      commands.push_back(std::move(message));
    }
  }
  wire.insert(wire.end(), kRouteAliveCheck.begin(), kRouteAliveCheck.end());

  size_t written = 0;
  int error = 0;
  Require(rig->far->WriteAll(wire.data(), wire.size(), &written, &error) ==
          talk_base::SR_SUCCESS);
  // The fence's answer goes out after everything before it was routed.
  Bytes back(answers * kRouteAliveAnswer.size());
  size_t got = 0;
  Require(rig->far->ReadWithTimeout(back.data(), back.size(), &got, &error, kRouteWaitMs / 1000,
                                    0) == talk_base::SR_SUCCESS);
  for (size_t at = 0; at < back.size(); at += kRouteAliveAnswer.size()) {
    Require(Bytes(back.begin() + static_cast<std::ptrdiff_t>(at),
                  back.begin() + static_cast<std::ptrdiff_t>(at + kRouteAliveAnswer.size())) ==
            kRouteAliveAnswer);
  }
  uint8_t extra = 0;
  Require(rig->far->Read(&extra, 1, &got, &error) == talk_base::SR_BLOCK);
  Require(rig->commands.Take() == commands);
  Require(rig->data.Take() == dataMessages);
  return 0;
}

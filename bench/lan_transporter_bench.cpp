// Throughput of the LAN transport over loopback, between two hubs of one process
// (a requesting and a host hub over the host's channel creator):
// - TransporterCommandMessages: command messages per second through a pair of
//   message transporters (the requesting side's command-send stream to the host's
//   command-receive stream; each message read whole on arrival);
// - ModeZeroChannel: bytes per second on a channel served in operation mode 0 (the
//   blocking manager), written in writes of 1 MiB and read by a thread of its own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Logging.h"
#include "domain/ChannelType.h"
#include "lan/QVLanMSGTransporter.h"
#include "lan/QVLanStreamHub.h"
#include "lan/QVLanTransporterStream.h"
#include "support/lan/LanHubPair.h"
#include "support/lan/LanTestClock.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/ScopedLanChannelCreator.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"

namespace {

constexpr size_t kChannelWrite = 1024 * 1024;
constexpr int kMessagesPerRound = 1000;

// The connection every run uses, made once.
struct Connection {
  lantest::ScopedLanChannelCreator creator;
  std::unique_ptr<lantest::LanHubPair> pair;
  // Messages the host's command-receive stream has taken.
  std::mutex mutex;
  std::condition_variable arrived;
  long received = 0;
};

Connection* g_Connection = nullptr;

bool Connect() {
  auto* connection = new Connection();
  g_Connection = connection;
  if (!connection->creator.ok()) return false;
  connection->pair = std::make_unique<lantest::LanHubPair>(connection->creator.Port(),
                                                           lantest::LanTestOptions());
  lantest::LanHubPair* pair = connection->pair.get();
  if (!pair->Open(CT_VIDEO_SLICE_0, CT_VIDEO_SLICE_0) || !pair->StartTransporters()) return false;
  QVLanTransporterStream* in =
      pair->hostTransporter()->GetOrCreateTransporterStream(CT_COMMAND_RECEIVE);
  // Connected on the host's event thread, where the stream signals.
  return lantest::OnHubEventThread(pair->host(), [connection, in] {
    in->SignalEvent.connect([connection, in](talk_base::StreamInterface*, int events, int) {
      if (!(events & talk_base::SE_READ)) return;
      uint8_t message[QVPacketHeader::kMaxMessageLength];
      size_t got = 0;
      in->ReadWithTimeout(message, sizeof(message), &got, nullptr, 0, 0);
      {
        std::lock_guard<std::mutex> lock(connection->mutex);
        ++connection->received;
      }
      connection->arrived.notify_all();
    });
  });
}

void TransporterCommandMessages(benchmark::State& state) {
  Connection* connection = g_Connection;
  QVLanTransporterStream* out =
      connection->pair->requesterTransporter()->GetOrCreateTransporterStream(CT_COMMAND_SEND);
  const std::string body = "<QVMsg version=\"1.0\"><Command Name=\"Bench\" Return=\"false\">" +
                           std::string(120, 'x') + "</Command></QVMsg>";
  std::vector<uint8_t> message;
  QVPacketHeader::Compose(PT_COMMAND, QVPacketHeader::kRequestVersion, body.data(), body.size(),
                          &message);
  long sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessagesPerRound; ++i) {
      // A full queue refuses at once: the sender yields and tries again.
      while (out->Write(message.data(), message.size(), nullptr, nullptr) != talk_base::SR_SUCCESS) {
        std::this_thread::yield();
      }
      ++sent;
    }
    std::unique_lock<std::mutex> lock(connection->mutex);
    connection->arrived.wait(lock, [&] { return connection->received >= sent; });
  }
  state.SetItemsProcessed(state.iterations() * kMessagesPerRound);
  state.SetBytesProcessed(state.iterations() * kMessagesPerRound *
                          static_cast<int64_t>(message.size()));
  std::lock_guard<std::mutex> lock(connection->mutex);
  connection->received -= sent;
}

void ModeZeroChannel(benchmark::State& state) {
  Connection* connection = g_Connection;
  QVStream* out = connection->pair->requester()->GetStream(CT_VIDEO_SLICE_0);
  QVStream* in = connection->pair->host()->GetStream(CT_VIDEO_SLICE_0);
  std::vector<uint8_t> chunk(kChannelWrite, 0x5A);
  std::atomic<long> toRead{0};
  std::atomic<bool> failed{false};
  std::thread reader([&] {
    std::vector<uint8_t> buffer(kChannelWrite);
    while (true) {
      const long want = toRead.load();
      if (want < 0) return;
      if (want == 0) {
        std::this_thread::yield();
        continue;
      }
      if (in->ReadWithTimeout(buffer.data(), buffer.size(), nullptr, nullptr, 10, 0) !=
          talk_base::SR_SUCCESS) {
        failed = true;
        return;
      }
      toRead -= 1;
    }
  });
  for (auto _ : state) {
    toRead += 1;
    if (out->WriteAll(chunk.data(), chunk.size(), nullptr, nullptr) != talk_base::SR_SUCCESS) {
      state.SkipWithError("the write failed");
      break;
    }
  }
  while (toRead.load() > 0 && !failed.load()) std::this_thread::yield();
  toRead = -1;
  reader.join();
  if (failed.load()) state.SkipWithError("the read failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChannelWrite));
}

BENCHMARK(TransporterCommandMessages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ModeZeroChannel)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  benchmark::Initialize(&argc, argv);
  if (!Connect()) {
    std::fprintf(stderr, "lan_transporter_bench: the loopback connection did not come up\n");
    delete g_Connection;
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_Connection;
  return 0;
}

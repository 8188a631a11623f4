// The LAN transport beside plain TCP on loopback, in one run (a plain program that
// prints its table).
//
// Ours: two hubs of one process over the host's channel creator (a requesting and a
// host hub), a message transporter on each. The peer: TCP connections on 127.0.0.1
// with the channels' socket options (TCP_NODELAY, 1 MiB buffers), written by the
// calling thread and read by a thread of their own.
// - Command messages: 202-byte framed command messages written back to back (ours:
//   the requesting side's command-send stream, a refused write retried; the peer: one
//   send per message) until the last one has been read whole on the other side (ours:
//   in the read-event handler of the host's command-receive stream; the peer: framed
//   by its reader thread); messages and bytes per second.
// - Latency: one message at a time, from just before the writer's call to the end of
//   the reader's read of the whole message; p50 and p99 of each repetition.
// - Bulk: 1 MiB writes on a channel served in operation mode 0 (ours) and on a plain
//   connection, each read by a thread of its own in reads of 1 MiB.
// Every message and chunk read is checked (its sequence number and all its bytes),
// on both sides alike. The connections are made and warmed up before the first
// repetition, so start-up stays out; the two sides alternate which runs first.
// Printed per figure: ours, the peer and ours / peer, each as min / median / max
// over the repetitions (the ratio is taken per repetition).
//
// Run it from a Release tree; `taskset -c 6,7` pins it to two cores.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/Logging.h"
#include "base/StreamInterface.h"
#include "domain/ChannelType.h"
#include "domain/QVStream.h"
#include "lan/QVLanMSGTransporter.h"
#include "lan/QVLanStreamHub.h"
#include "lan/QVLanTransporterStream.h"
#include "support/lan/LanHubPair.h"
#include "support/lan/LanTestClock.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/ScopedLanChannelCreator.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"
#include "BenchSpread.h"

namespace {

using qvbench::Spread;
using qvbench::SpreadOf;

constexpr int kRepetitions = 7;
constexpr long kBurstMessages = 50000;
constexpr int kLatencySamples = 2000;
constexpr int kWarmUpMessages = 500;
constexpr size_t kChunk = 1024 * 1024;
constexpr long kBulkChunks = 512;
constexpr int kSocketBuffer = 1024 * 1024;
// The bound on every wait for the other side (a stalled side fails the run).
constexpr auto kArrivalBound = std::chrono::seconds(30);
// Where the sequence number and the writer's time sit in a message's payload.
constexpr size_t kFieldOffset = 64;
constexpr size_t kFieldSize = 32;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- Messages and their check ----

// The 202-byte command message every run writes; the field carries the sequence
// number and the writer's time in hexadecimal.
std::vector<uint8_t> MessageTemplate() {
  const std::string head = "<QVMsg version=\"1.0\"><Command Name=\"Bench\" Return=\"false\">";
  std::string body = head + std::string(kFieldOffset - QVPacketHeader::kSize - head.size(), ' ') +
                     std::string(kFieldSize, '0') + std::string(88, 'x') + "</Command></QVMsg>";
  std::vector<uint8_t> message;
  QVPacketHeader::Compose(PT_COMMAND, QVPacketHeader::kRequestVersion, body.data(), body.size(),
                          &message);
  return message;
}

void StampMessage(std::vector<uint8_t>* message, uint64_t sequence, int64_t timeNs) {
  char field[kFieldSize + 1];
  std::snprintf(field, sizeof(field), "%016llx%016llx", static_cast<unsigned long long>(sequence),
                static_cast<unsigned long long>(timeNs));
  std::memcpy(message->data() + kFieldOffset, field, kFieldSize);
}

bool ParseHex(const uint8_t* text, uint64_t* value) {
  uint64_t v = 0;
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

// What a reader has taken, shared with the writer. OnMessage runs on the reader's
// thread; the writer waits for a count.
class MessageSink {
 public:
  explicit MessageSink(std::vector<uint8_t> model) : m_Model(std::move(model)) {}

  // Starts a run: the next message must carry |sequence|; latencies are recorded
  // when asked.
  void Begin(uint64_t sequence, bool recordLatency) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Next = sequence;
    m_Received = 0;
    m_Bytes = 0;
    m_bRecord = recordLatency;
    m_Samples.clear();
  }

  void OnMessage(const uint8_t* data, size_t size) {
    const int64_t now = NowNs();
    uint64_t sequence = 0;
    uint64_t sent = 0;
    const bool good = size == m_Model.size() &&
                      std::memcmp(data, m_Model.data(), kFieldOffset) == 0 &&
                      std::memcmp(data + kFieldOffset + kFieldSize,
                                  m_Model.data() + kFieldOffset + kFieldSize,
                                  size - kFieldOffset - kFieldSize) == 0 &&
                      ParseHex(data + kFieldOffset, &sequence) &&
                      ParseHex(data + kFieldOffset + 16, &sent);
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (!good || sequence != m_Next) {
        if (m_Bad.empty()) {
          m_Bad = good ? "message " + std::to_string(sequence) + " came where " +
                             std::to_string(m_Next) + " was due"
                       : "a message of " + std::to_string(size) + " bytes differs from the one sent";
        }
      } else {
        ++m_Next;
        ++m_Received;
        m_Bytes += size;
        if (m_bRecord) m_Samples.push_back(static_cast<double>(now - static_cast<int64_t>(sent)));
      }
      if (m_Received < m_Awaited && m_Bad.empty()) return;
    }
    m_Arrived.notify_all();
  }

  // Waits until |count| messages of this run have arrived whole; false when one
  // was wrong or they did not come within the bound.
  bool Await(long count) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Awaited = count;
    const bool arrived = m_Arrived.wait_for(
        lock, kArrivalBound, [&] { return m_Received >= count || !m_Bad.empty(); });
    if (!m_Bad.empty()) return false;
    if (!arrived) m_Bad = std::to_string(m_Received) + " of " + std::to_string(count) + " arrived";
    return arrived;
  }

  std::string Problem() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Bad;
  }
  int64_t Bytes() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Bytes;
  }
  std::vector<double> Samples() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Samples;
  }

 private:
  const std::vector<uint8_t> m_Model;
  std::mutex m_Mutex;
  std::condition_variable m_Arrived;
  uint64_t m_Next = 0;
  long m_Received = 0;
  long m_Awaited = 0;
  int64_t m_Bytes = 0;
  bool m_bRecord = false;
  std::vector<double> m_Samples;
  std::string m_Bad;
};

// A chunk of the bulk runs: random bytes, its sequence number in the first eight.
bool ChunkIsGood(const uint8_t* chunk, const std::vector<uint8_t>& model, uint64_t sequence) {
  uint64_t got = 0;
  std::memcpy(&got, chunk, sizeof(got));
  return got == sequence &&
         std::memcmp(chunk + sizeof(got), model.data() + sizeof(got), kChunk - sizeof(got)) == 0;
}

// Passes log lines on to standard error, but counts the transporter's line about a
// full send queue instead: a back-to-back burst fills the queue by design (its
// writer retries), and the line comes once each time it fills.
class BenchLogSink : public talk_base::LogSink {
 public:
  void OnLogMessage(talk_base::LoggingSeverity, std::string_view line) override {
    if (line.find("wait to be written; sends fail") != std::string_view::npos) {
      ++m_QueueFull;
      return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
  long queueFull() const { return m_QueueFull.load(); }

 private:
  std::atomic<long> m_QueueFull{0};
};

// ---- The two sides ----

// One side of the comparison: sends messages one by one and bulk chunks.
class Side {
 public:
  virtual ~Side() = default;
  // Writes one message (retrying while the side refuses for now); false on error.
  virtual bool Send(const std::vector<uint8_t>& message) = 0;
  // Writes |chunks| chunks of |model| (each stamped with its number) and reads
  // them on a thread of its own; the problem when one failed, else empty.
  virtual std::string Bulk(const std::vector<uint8_t>& model, long chunks) = 0;
  MessageSink* sink() { return m_pSink.get(); }

 protected:
  std::unique_ptr<MessageSink> m_pSink = std::make_unique<MessageSink>(MessageTemplate());
};

// Runs |read| on a thread of its own beside |write|; the first problem or empty.
std::string WriteAndRead(const std::function<std::string()>& write,
                         const std::function<std::string()>& read) {
  std::string readProblem;
  std::thread reader([&] { readProblem = read(); });
  const std::string writeProblem = write();
  reader.join();
  return !writeProblem.empty() ? writeProblem : readProblem;
}

class OurSide : public Side {
 public:
  bool Connect() {
    if (!m_Creator.ok()) return false;
    m_pPair = std::make_unique<lantest::LanHubPair>(m_Creator.Port(), lantest::LanTestOptions());
    if (!m_pPair->Open(CT_VIDEO_SLICE_0, CT_VIDEO_SLICE_0) || !m_pPair->StartTransporters()) {
      return false;
    }
    m_pOut = m_pPair->requesterTransporter()->GetOrCreateTransporterStream(CT_COMMAND_SEND);
    QVLanTransporterStream* in =
        m_pPair->hostTransporter()->GetOrCreateTransporterStream(CT_COMMAND_RECEIVE);
    MessageSink* sink = m_pSink.get();
    // Connected on the host's event thread, where the stream signals.
    return m_pOut != nullptr && in != nullptr &&
           lantest::OnHubEventThread(m_pPair->host(), [sink, in] {
             in->SignalEvent.connect([sink, in](talk_base::StreamInterface*, int events, int) {
               if (!(events & talk_base::SE_READ)) return;
               uint8_t message[QVPacketHeader::kMaxMessageLength];
               size_t got = 0;
               if (in->ReadWithTimeout(message, sizeof(message), &got, nullptr, 0, 0) ==
                   talk_base::SR_SUCCESS) {
                 sink->OnMessage(message, got);
               }
             });
           });
  }

  bool Send(const std::vector<uint8_t>& message) override {
    const auto deadline = std::chrono::steady_clock::now() + kArrivalBound;
    while (m_pOut->Write(message.data(), message.size(), nullptr, nullptr) !=
           talk_base::SR_SUCCESS) {
      // A full queue refuses at once: the writer yields and tries again.
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  std::string Bulk(const std::vector<uint8_t>& model, long chunks) override {
    QVStream* out = m_pPair->requester()->GetStream(CT_VIDEO_SLICE_0);
    QVStream* in = m_pPair->host()->GetStream(CT_VIDEO_SLICE_0);
    if (out == nullptr || in == nullptr) return "no mode-0 channel";
    return WriteAndRead(
        [&]() -> std::string {
          std::vector<uint8_t> chunk = model;
          for (long n = 0; n < chunks; ++n) {
            const uint64_t sequence = m_BulkSequence + static_cast<uint64_t>(n);
            std::memcpy(chunk.data(), &sequence, sizeof(sequence));
            if (out->WriteAll(chunk.data(), chunk.size(), nullptr, nullptr) !=
                talk_base::SR_SUCCESS) {
              return "ours: a bulk write failed";
            }
          }
          return "";
        },
        [&]() -> std::string {
          std::vector<uint8_t> buffer(kChunk);
          for (long n = 0; n < chunks; ++n) {
            if (in->ReadWithTimeout(buffer.data(), buffer.size(), nullptr, nullptr, 10, 0) !=
                talk_base::SR_SUCCESS) {
              return "ours: a bulk read failed";
            }
            if (!ChunkIsGood(buffer.data(), model, m_BulkSequence + static_cast<uint64_t>(n))) {
              return "ours: bulk chunk " + std::to_string(n) + " differs from the one sent";
            }
          }
          m_BulkSequence += static_cast<uint64_t>(chunks);
          return "";
        });
  }

 private:
  lantest::ScopedLanChannelCreator m_Creator;
  std::unique_ptr<lantest::LanHubPair> m_pPair;
  QVLanTransporterStream* m_pOut = nullptr;
  uint64_t m_BulkSequence = 0;
};

void SetPeerOptions(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof(kSocketBuffer));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof(kSocketBuffer));
}

// A connected pair of TCP sockets on 127.0.0.1: first the writer's, then the reader's.
bool LoopbackPair(int fds[2]) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  fds[0] = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && fds[0] >= 0 &&
       connect(fds[0], reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  fds[1] = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);
  if (fds[1] < 0) {
    if (fds[0] >= 0) close(fds[0]);
    return false;
  }
  SetPeerOptions(fds[0]);
  SetPeerOptions(fds[1]);
  return true;
}

bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t got = recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

class TcpSide : public Side {
 public:
  ~TcpSide() override {
    if (m_Messages[0] >= 0) shutdown(m_Messages[0], SHUT_RDWR);
    if (m_Reader.joinable()) m_Reader.join();
    for (int fd : {m_Messages[0], m_Messages[1], m_Bulk[0], m_Bulk[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  bool Connect() {
    if (!LoopbackPair(m_Messages) || !LoopbackPair(m_Bulk)) return false;
    m_Reader = std::thread([this] { ReadMessages(); });
    return true;
  }

  bool Send(const std::vector<uint8_t>& message) override {
    return SendAll(m_Messages[0], message.data(), message.size());
  }

  std::string Bulk(const std::vector<uint8_t>& model, long chunks) override {
    return WriteAndRead(
        [&]() -> std::string {
          std::vector<uint8_t> chunk = model;
          for (long n = 0; n < chunks; ++n) {
            const uint64_t sequence = m_BulkSequence + static_cast<uint64_t>(n);
            std::memcpy(chunk.data(), &sequence, sizeof(sequence));
            if (!SendAll(m_Bulk[0], chunk.data(), chunk.size())) return "TCP: a bulk write failed";
          }
          return "";
        },
        [&]() -> std::string {
          std::vector<uint8_t> buffer(kChunk);
          for (long n = 0; n < chunks; ++n) {
            if (!ReceiveAll(m_Bulk[1], buffer.data(), buffer.size())) {
              return "TCP: a bulk read failed";
            }
            if (!ChunkIsGood(buffer.data(), model, m_BulkSequence + static_cast<uint64_t>(n))) {
              return "TCP: bulk chunk " + std::to_string(n) + " differs from the one sent";
            }
          }
          m_BulkSequence += static_cast<uint64_t>(chunks);
          return "";
        });
  }

 private:
  // The reader's thread: frames the byte stream and hands each whole message on,
  // until the connection ends.
  void ReadMessages() {
    std::vector<uint8_t> buffer(65536 + QVPacketHeader::kMaxMessageLength);
    size_t held = 0;
    while (true) {
      const ssize_t got = recv(m_Messages[1], buffer.data() + held, 65536, 0);
      if (got <= 0) return;
      held += static_cast<size_t>(got);
      size_t at = 0;
      while (held - at >= QVPacketHeader::kSize) {
        const size_t whole = QVPacketHeader::kSize +
                             ((static_cast<size_t>(buffer[at + 4]) << 8) | buffer[at + 5]);
        if (held - at < whole) break;
        m_pSink->OnMessage(buffer.data() + at, whole);
        at += whole;
      }
      std::memmove(buffer.data(), buffer.data() + at, held - at);
      held -= at;
    }
  }

  int m_Messages[2] = {-1, -1};
  int m_Bulk[2] = {-1, -1};
  std::thread m_Reader;
  uint64_t m_BulkSequence = 0;
};

// ---- Runs ----

struct Figures {
  double messagesPerSecond = 0;
  double bytesPerSecond = 0;
  double p50Us = 0;
  double p99Us = 0;
  double bulkBytesPerSecond = 0;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

// |count| messages written back to back, then awaited at the sink; false with
// the problem in |problem|.
bool SendBurst(Side* side, uint64_t* sequence, long count, std::string* problem) {
  std::vector<uint8_t> message = MessageTemplate();
  side->sink()->Begin(*sequence, false);
  for (long n = 0; n < count; ++n) {
    StampMessage(&message, (*sequence)++, 0);
    if (!side->Send(message)) {
      *problem = "a message write failed";
      return false;
    }
  }
  if (!side->sink()->Await(count)) {
    *problem = side->sink()->Problem();
    return false;
  }
  return true;
}

// The run's figures, or the problem in |problem|.
Figures RunSide(Side* side, uint64_t* sequence, const std::vector<uint8_t>& chunkModel,
                std::string* problem) {
  Figures figures;
  std::vector<uint8_t> message = MessageTemplate();
  MessageSink* sink = side->sink();

  const int64_t burstStart = NowNs();
  if (!SendBurst(side, sequence, kBurstMessages, problem)) return figures;
  const double burstSeconds = static_cast<double>(NowNs() - burstStart) / 1e9;
  figures.messagesPerSecond = static_cast<double>(kBurstMessages) / burstSeconds;
  figures.bytesPerSecond = static_cast<double>(sink->Bytes()) / burstSeconds;

  sink->Begin(*sequence, true);
  for (int n = 0; n < kLatencySamples; ++n) {
    StampMessage(&message, (*sequence)++, NowNs());
    if (!side->Send(message)) {
      *problem = "a message write failed";
      return figures;
    }
    if (!sink->Await(n + 1)) {
      *problem = sink->Problem();
      return figures;
    }
  }
  const std::vector<double> samples = sink->Samples();
  figures.p50Us = Percentile(samples, 0.50) / 1e3;
  figures.p99Us = Percentile(samples, 0.99) / 1e3;

  const int64_t bulkStart = NowNs();
  *problem = side->Bulk(chunkModel, kBulkChunks);
  figures.bulkBytesPerSecond = static_cast<double>(kBulkChunks) * static_cast<double>(kChunk) /
                               (static_cast<double>(NowNs() - bulkStart) / 1e9);
  return figures;
}

bool WarmUp(Side* side, uint64_t* sequence, const std::vector<uint8_t>& chunkModel,
            std::string* problem) {
  if (!SendBurst(side, sequence, kWarmUpMessages, problem)) return false;
  *problem = side->Bulk(chunkModel, 8);
  return problem->empty();
}

void PrintRow(const char* name, const std::vector<Figures>& ours, const std::vector<Figures>& peer,
              double Figures::*field, double scale) {
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> ratio;
  for (size_t i = 0; i < ours.size(); ++i) {
    a.push_back(ours[i].*field * scale);
    b.push_back(peer[i].*field * scale);
    ratio.push_back(ours[i].*field / peer[i].*field);
  }
  const Spread s = SpreadOf(a);
  const Spread t = SpreadOf(b);
  std::printf("%-24s %9.2f %9.2f %9.2f | %9.2f %9.2f %9.2f | %s\n", name, s.min, s.median, s.max,
              t.min, t.median, t.max, qvbench::RatioText(ratio, "").c_str());
}

int Run(int argc, char** argv, const BenchLogSink& logSink) {
  qvbench::PrintRunConditions("lan_transporter_bench");
  // --repetitions=N: fewer or more repetitions than the default.
  int repetitions = kRepetitions;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--repetitions=", 14) == 0) {
      repetitions = std::max(1, std::atoi(argv[i] + 14));
    } else {
      std::fprintf(stderr, "usage: lan_transporter_bench [--repetitions=N]\n");
      return 2;
    }
  }
  std::vector<uint8_t> chunkModel(kChunk);
  std::mt19937 random(7);
  for (uint8_t& byte : chunkModel) byte = static_cast<uint8_t>(random());

  OurSide ours;
  TcpSide peer;
  if (!ours.Connect() || !peer.Connect()) {
    std::fprintf(stderr, "lan_transporter_bench: the loopback connections did not come up\n");
    return 1;
  }
  uint64_t ourSequence = 0;
  uint64_t peerSequence = 0;
  std::string problem;
  if (!WarmUp(&ours, &ourSequence, chunkModel, &problem) ||
      !WarmUp(&peer, &peerSequence, chunkModel, &problem)) {
    std::fprintf(stderr, "lan_transporter_bench: warm-up: %s\n", problem.c_str());
    return 1;
  }
  std::vector<Figures> ourFigures;
  std::vector<Figures> peerFigures;
  for (int r = 0; r < repetitions; ++r) {
    const bool oursFirst = r % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool runOurs = (turn == 0) == oursFirst;
      Figures figures = runOurs ? RunSide(&ours, &ourSequence, chunkModel, &problem)
                                : RunSide(&peer, &peerSequence, chunkModel, &problem);
      if (!problem.empty()) {
        std::fprintf(stderr, "lan_transporter_bench: %s: %s\n", runOurs ? "ours" : "TCP",
                     problem.c_str());
        return 1;
      }
      (runOurs ? ourFigures : peerFigures).push_back(figures);
    }
  }
  const size_t messageSize = MessageTemplate().size();
  std::printf("LAN transport (ours: transporter pair / mode-0 channel) beside plain TCP on "
              "loopback; %d repetitions, min median max\n",
              repetitions);
  std::printf("%ld messages of %zu bytes a burst, %d latency samples, %ld MiB bulk; every byte "
              "read checked\n",
              kBurstMessages, messageSize, kLatencySamples, kBulkChunks * kChunk / (1024 * 1024));
  std::printf("%-24s %29s | %29s | %20s\n", "", "ours", "plain TCP", "ours/TCP");
  PrintRow("messages/s (k)", ourFigures, peerFigures, &Figures::messagesPerSecond, 1e-3);
  PrintRow("message MB/s", ourFigures, peerFigures, &Figures::bytesPerSecond, 1e-6);
  PrintRow("latency p50 (us)", ourFigures, peerFigures, &Figures::p50Us, 1);
  PrintRow("latency p99 (us)", ourFigures, peerFigures, &Figures::p99Us, 1);
  PrintRow("bulk GiB/s", ourFigures, peerFigures, &Figures::bulkBytesPerSecond,
           1.0 / (1024.0 * 1024.0 * 1024.0));
  std::printf("ours: the send queue filled %ld times (its writer retried)\n", logSink.queueFull());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  BenchLogSink logSink;
  talk_base::LogMessage::SetLogToStderr(false);
  talk_base::LogMessage::AddLogSink(&logSink);
  const int result = Run(argc, argv, logSink);
  talk_base::LogMessage::RemoveLogSink(&logSink);
  return result;
}

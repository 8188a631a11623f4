// The base of every Jingle channel (the data channels and the sound and video relay
// channels): a QVStream with an enabled flag, statistics, and SignalDestroyed,
// which the stream hub raises just before it lets the channel go.
//
// Threading: the statistics and the enabled flag are atomic; the rest as the
// subclass says.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Sigslot.h"
#include "domain/QVStream.h"

namespace qvjingle {

class QVJingleBaseChannel : public QVStream {
 public:
  ~QVJingleBaseChannel() override;

  // Disabling stops the channel for good in the data channels (see there).
  virtual void SetEnabled(bool enabled);
  // The owner that destroys the channel is going (or destroys it now): the channel
  // must not call |owner| any more. Base: nothing.
  virtual void DetachOwner(const void* owner) {}
  bool IsEnabled() const { return m_Enabled.load(); }
  // Data channels take |buffer| (from the C allocator) and queue it: the length, or
  // -1 (the caller keeps the buffer) when they cannot. The sound and video relay
  // channels send it as one RTP packet and the caller keeps it (see there).
  virtual int32_t Send(char* buffer, int32_t length) = 0;
  // Bytes received into |buffer|, or -1.
  virtual int32_t Receive(char* buffer, int32_t length) = 0;

  sigslot::signal0<> SignalDestroyed;

  std::atomic<uint32_t> m_PacketsSent{0};
  std::atomic<uint32_t> m_BytesSent{0};
  std::atomic<uint32_t> m_PacketsReceived{0};
  std::atomic<uint32_t> m_PacketsLost{0};
  std::atomic<uint32_t> m_BytesReceived{0};
  std::atomic<uint32_t> m_LastArrivalIntervalMs{0};

 protected:
  QVJingleBaseChannel() = default;

  std::atomic<bool> m_Enabled{true};
};

}  // namespace qvjingle

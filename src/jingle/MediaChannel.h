// The common base of the sound and video relay channels: a Jingle channel whose RTP
// packets leave through a network interface (the session's RTP transport channel,
// SoundChannel or VideoChannel) and arrive through OnPacketReceived.
//
// Threading: SetInterface runs on the worker (the transport channel sets and clears
// it); SendPacketToNetwork runs on the channel's relay thread. The interface is
// guarded by its own lock, so clearing it waits for a send in progress and no send
// reaches an interface that has gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/Socket.h"
#include "jingle/QVJingleBaseChannel.h"

namespace qvjingle {

class MediaChannel : public QVJingleBaseChannel {
 public:
  // What the media channel sends through (BaseChannel of the RTP transport channels).
  class NetworkInterface {
   public:
    virtual ~NetworkInterface() = default;
    // The length when the whole packet was sent, else -1.
    virtual int SendPacket(const char* data, size_t length) = 0;
    virtual int SendRtcp(const char* data, size_t length) = 0;
    // |kind| 0 RTP, 1 RTCP; -1 when there is no such transport channel or the option
    // cannot be set.
    virtual int SetOption(int kind, talk_base::Socket::Option option, int value) = 0;
  };

  ~MediaChannel() override;

  // Stores the interface (null: none). Waits for a send in progress.
  virtual void SetInterface(NetworkInterface* network_interface);
  virtual void OnPacketReceived(const char* data, size_t length) = 0;
  // Nothing: RTCP is off.
  virtual void OnRtcpReceived(const char* data, size_t length) {}
  virtual void SetSendSsrc(uint32_t ssrc) {}
  virtual bool SetRtcpCName(const std::string& name) { return true; }
  // Not supported: false.
  virtual bool Mute(bool muted) { return false; }
  virtual bool SetHeaderExtensions(bool first, bool second) { return true; }
  virtual bool SetSendBandwidth(int value) { return true; }
  virtual bool SetOptions(int value) { return true; }

  // The interface's SendPacket, or -1 without one.
  int SendPacketToNetwork(const char* data, size_t length);

  // QVStream: the library's non-blocking calls are not served. GetState answers
  // SS_CLOSED (0), as the hub's users expect of these channels; Read and Write
  // SR_ERROR; Close does nothing.
  talk_base::StreamState GetState() const override;
  talk_base::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  talk_base::StreamResult Write(const void* data, size_t data_len, size_t* written,
                                int* error) override;
  void Close() override;

 protected:
  MediaChannel() = default;

  // Logs that |what| was refused on this |channel| (its class name), once per
  // channel.
  void LogRefusal(const char* channel, const char* what);

 private:
  std::mutex m_InterfaceLock;
  NetworkInterface* m_pInterface = nullptr;  // guarded by m_InterfaceLock
  std::atomic<bool> m_RefusalLogged{false};
};

}  // namespace qvjingle

// The video relay channel: the media channel behind a video content and the stream
// of channel type 0x80. It works one way, fixed at creation:
//
// - Sending: each write is one RTP packet; oRTP sends it (payload type 0, the
//   channel's time stamp, which Send does not advance) to the relay thread's socket,
//   which hands it to the network interface (the "video_rtp" transport channel).
// - Receiving: the transport's packets go through the relay socket to the oRTP
//   receive session, which the receive thread (ORtpReceiverThread) reads; frames are
//   reassembled in ten slots (VideoFrameSlots) and read one at a time as 24-byte
//   descriptors that point into their slot.
//
// Every relay socket and oRTP session is on 127.0.0.1; a port that cannot be bound
// fails Create.
//
// Transfers and their results:
// - Write (sending channel): count = the payload bytes sent, SR_SUCCESS; count 0
//   and SR_ERROR when nothing was sent (the channel does not send now, oRTP failed).
//   A payload above 2036 bytes (2048 with the RTP header, the relay's bound) is
//   refused with SR_ERROR (logged once).
// - Read (receiving channel): the buffer (at least 24 bytes) receives the next
//   frame's descriptor; count = the frame's length, SR_SUCCESS when that equals the
//   request, SR_BLOCK for another length; count 0 and SR_ERROR when no frame came
//   within the time-out ((0, 0): the SetTimeout value, else the options' frame wait;
//   negative seconds: no limit). The frame stays valid until the next read.
// - Writes on a receiving channel and reads on a sending one: SR_ERROR (logged
//   once).
//
// Threading: one writer and one reader at a time, on their own threads;
// OnPacketReceived, SetSend and SetRender on the worker; OnRtpPayload on the
// receive thread; the relay on its thread. Destroy the channel when no transfer is
// in it (disable it first: a waiting read returns at once).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "jingle/QVJingleDomainOptions.h"
#include "jingle/VideoFrameSlots.h"
#include "jingle/VideoMediaChannel.h"

namespace qvjingle {

class MediaEngine;
class ORtpReceiverThread;
class RtpRelaySocket;
class RtpRelayThread;
class RtpSendPath;

class QVJingleVideoChannel : public VideoMediaChannel {
 public:
  // The time stamp step of RtpSend's advance.
  static constexpr uint32_t kTimeStampStep = 8;
  // The largest payload a write may carry: the relay's 2048 bytes less the header.
  static constexpr size_t kMaxPayload = 2048 - 12;

  // A sending (|sender|) or receiving channel of |hub|; null (logged) when a relay
  // port cannot be bound.
  static QVJingleVideoChannel* Create(bool sender, MediaEngine* hub, const QVJingleDomainOptions& options);
  ~QVJingleVideoChannel() override;

  // QVStream.
  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) override;
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds, int microseconds) override;
  talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error, int tries,
                                  int seconds, int microseconds) override;
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                   int* error) override;
  // Ends a waiting read once.
  void WakeUp() override;

  // QVJingleBaseChannel. Disabling ends waiting reads; reads answer at once while
  // disabled.
  void SetEnabled(bool enabled) override;
  // Sends |buffer| as one RTP packet with the current time stamp (the caller keeps
  // it): oRTP's result, 0 when this channel does not send now.
  int32_t Send(char* buffer, int32_t length) override;
  // NextFrame with the frame wait: writes the descriptor into |buffer| (at least 24
  // bytes, else -1).
  int32_t Receive(char* buffer, int32_t length) override;

  // MediaChannel: a receiving channel relays the packet to its oRTP session.
  void OnPacketReceived(const char* data, size_t length) override;

  // VideoMediaChannel.
  void OnRtpPayload(const char* payload, size_t length) override;
  bool SetRender(bool render) override { return true; }
  bool SetSend(bool send) override;
  bool AddStream(uint32_t ssrc, uint32_t voice_ssrc) override { return true; }
  bool RemoveStream(uint32_t ssrc) override { return true; }
  bool SetRenderer(uint32_t ssrc, VideoRenderer* renderer) override { return true; }
  int32_t NextFrame(char* descriptor, int64_t timeout_ms) override;
  int32_t RtpSend(const char* data, int32_t length, bool advance) override;

  bool sender() const { return m_Sender; }
  bool sending() const { return m_Sending.load(); }
  MediaEngine* hub() const { return m_pHub; }
  // The sending side's relay thread; null on a receiving channel.
  const RtpRelayThread* relay() const;
  // Sending: the relay socket's port; receiving: the oRTP session's.
  uint16_t relay_port() const;
  // Sending: the oRTP session's port; receiving: the relay socket's.
  uint16_t source_port() const;
  uint32_t time_stamp() const { return m_TimeStamp.load(); }
  // Null on a sending channel.
  const VideoFrameSlots* slots() const { return m_pSlots.get(); }

 private:
  QVJingleVideoChannel(bool sender, MediaEngine* hub, const QVJingleDomainOptions& options);
  bool Open();
  int64_t ReadTimeoutMs(int seconds, int microseconds) const;

  const bool m_Sender;
  MediaEngine* const m_pHub;
  const QVJingleDomainOptions m_Options;
  std::atomic<bool> m_Sending{false};
  std::atomic<uint32_t> m_TimeStamp{0};

  // Sending side.
  std::unique_ptr<RtpSendPath> m_pSendPath;

  // Receiving side.
  std::unique_ptr<VideoFrameSlots> m_pSlots;
  std::unique_ptr<RtpRelaySocket> m_pRelaySocket;
  std::unique_ptr<ORtpReceiverThread> m_pReceiver;

};

}  // namespace qvjingle

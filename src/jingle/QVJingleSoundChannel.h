// The sound relay channel: the media channel behind a sound content and the stream
// of channel type 0x2 (audio). It works one way, fixed at creation:
//
// - Sending: writes of producer packets (see SoundPayload.h) are packed two frames
//   per RTP packet; oRTP sends each packet (payload type 0, time stamps 50, 100, ...)
//   to the relay thread's socket, which hands it to the network interface (the "rtp"
//   transport channel).
// - Receiving: the transport's packets go through the relay socket to the oRTP
//   receive session; readers take an 8-byte header then the frame, two frames per
//   packet.
//
// Every relay socket and oRTP session is on 127.0.0.1 (see OrtpRuntime.h,
// RtpRelayThread.h, RtpRelaySocket.h); a port that cannot be bound fails Create.
//
// Transfers and their results:
// - Write (sending channel): a packet whose length word is not its length - 8, or
//   whose frame does not fit the 1500-byte buffer: SR_ERROR (logged once), nothing
//   stored. L = 0: count 0, SR_SUCCESS. The first frame: count = length. The
//   second: the packet is sent; count min(sent, length), SR_SUCCESS (0 when the
//   channel does not send now); SR_ERROR with count 0 when oRTP fails.
// - Read (receiving channel): a request of 8 bytes is a frame header: it waits
//   within the time-out for a packet whose two frames lie within it (others are
//   dropped, counted, logged once): SR_BLOCK with kQVStreamErrorHeld at the bound.
//   Any other length reads the current frame: count = its length; a frame longer
//   than the request is dropped with SR_ERROR.
// - Writes on a receiving channel and reads on a sending one: SR_ERROR (logged
//   once). Disabled: SR_ERROR with kQVStreamErrorClosed.
// - Time-outs: (0, 0) waits the SetTimeout value (seconds), else the options'
//   default read time-out; negative seconds wait until data or SetEnabled(false).
//
// Threading: one writer and one reader at a time, on their own threads (oRTP sends on
// the writer's, receives on the reader's); OnPacketReceived, SetSend and SetPlayout
// on the worker; the relay on its thread. The statistics are atomic. Destroy the
// channel when no transfer is in it (disable it first: waits end within one select
// step).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "jingle/QVJingleDomainOptions.h"
#include "jingle/SoundMediaChannel.h"
#include "jingle/SoundPayload.h"

struct _RtpSession;
struct _SessionSet;

namespace qvjingle {

class RtpRelaySocket;
class RtpRelayThread;
class RtpSendPath;

class QVJingleSoundChannel : public SoundMediaChannel {
 public:
  // The time stamp step per packet.
  static constexpr uint32_t kTimeStampStep = 50;

  // A sending (|sender|) or receiving channel; null (logged) when a relay port cannot
  // be bound.
  static QVJingleSoundChannel* Create(bool sender, const QVJingleDomainOptions& options);
  ~QVJingleSoundChannel() override;

  // QVStream.
  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) override;
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds, int microseconds) override;
  // ReadWithTimeout; |tries| is not used.
  talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error, int tries,
                                  int seconds, int microseconds) override;
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                   int* error) override;

  // QVJingleBaseChannel. Send packs nothing: it sends |buffer| as one RTP packet (the
  // caller keeps it); -1 when disabled.
  int32_t Send(char* buffer, int32_t length) override;
  // One RTP payload (see RtpReceive); -1 when disabled.
  int32_t Receive(char* buffer, int32_t length) override;

  // MediaChannel: a receiving channel relays the packet to its oRTP session.
  void OnPacketReceived(const char* data, size_t length) override;

  // SoundMediaChannel.
  void SetAudioCallback(QVJingleCallBackAdapt* adapter) override;
  bool SetPlayout(bool playout) override { return true; }
  bool SetSend(int flags) override;
  bool AddStream(uint32_t ssrc) override { return true; }
  bool RemoveStream(uint32_t ssrc) override { return true; }
  void SetCloseCallback(QVJingleCallBackAdapt* adapter) override;
  // One wait of the receive session (at most the select step) and, when the
  // scheduler says it is time, oRTP's packet for the current time stamp: its payload
  // length (0 when none came or it did not fit |capacity|), -1 without a session.
  int32_t RtpReceive(char* buffer, int32_t capacity) override;
  int32_t RtpSend(const char* data, int32_t length, bool advance) override;
  void DeliverAudio(const char* data, int32_t length) override;

  bool sender() const { return m_Sender; }
  bool sending() const { return m_Sending.load(); }
  // The sending side's relay thread; null on a receiving channel.
  const RtpRelayThread* relay() const;
  // Sending: the relay socket's port; receiving: the oRTP session's.
  uint16_t relay_port() const;
  // Sending: the oRTP session's port; receiving: the relay socket's.
  uint16_t source_port() const;
  uint32_t time_stamp() const { return m_TimeStamp.load(); }
  uint64_t dropped_packets() const { return m_DroppedPackets.load(); }
  // Reads inside the receive loop now: each turn checks the enabled flag first, so
  // a SetEnabled(false) after this answered ends them within one select step.
  int waiting_reads() const { return m_WaitingReads.load(); }

 private:
  QVJingleSoundChannel(bool sender, const QVJingleDomainOptions& options);
  bool Open();
  int64_t ReadTimeoutMs(int seconds, int microseconds) const;
  // Receives until a packet loads or |timeout_ms| passes.
  talk_base::StreamResult ReceivePayload(int* error, int64_t timeout_ms);

  const bool m_Sender;
  const QVJingleDomainOptions m_Options;
  std::atomic<bool> m_Sending{false};
  std::atomic<uint32_t> m_TimeStamp{0};

  // Sending side (the writer's).
  std::unique_ptr<SoundPayloadWriter> m_pWriter;
  std::unique_ptr<RtpSendPath> m_pSendPath;

  // Receiving side (the reader's).
  std::unique_ptr<SoundPayloadReader> m_pReader;
  _RtpSession* m_pSession = nullptr;
  _SessionSet* m_pSessionSet = nullptr;
  std::unique_ptr<RtpRelaySocket> m_pRelaySocket;
  uint16_t m_SessionPort = 0;  // the receive session's, set by Open
  std::unique_ptr<char[]> m_ReceiveBuffer;
  uint16_t m_FirstSequence = 0;
  uint16_t m_LastSequence = 0;
  uint16_t m_LastGap = 0;
  std::atomic<uint64_t> m_DroppedPackets{0};
  std::atomic<int> m_WaitingReads{0};

  // Arrivals (the worker's).
  uint32_t m_Arrivals = 0;
  uint32_t m_LastArrivalMs = 0;
  uint64_t m_ArrivalIntervalSumMs = 0;

  std::atomic<QVJingleCallBackAdapt*> m_pAudioCallback{nullptr};
  std::atomic<QVJingleCallBackAdapt*> m_pCloseCallback{nullptr};
  std::atomic<bool> m_DropLogged{false};
};

}  // namespace qvjingle

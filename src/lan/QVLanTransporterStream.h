// One local stream of the LAN message transporter (QVLanMSGTransporter.h): the
// command and data services read and write it like any stream of the hub, and the
// transporter carries its messages over its one channel. Writes send one whole
// framed message (its type taken from the buffer's first two bytes); received
// messages wait in a queue and are read in pieces or whole, never across two
// messages.
//
// States: 1001 attached, 1002 open, 1004 closed (1003 counts as closed too).
//
// Reads (ReadWithTimeout; the time-out is not used): 0 (error 38) unless open; 2
// (error 35) when no message waits; otherwise 1 with the bytes of the oldest
// message: |length| of them when it holds more, else the rest of it (the count
// says how many), after which the next message is read.
//
// Ownership: made, attached and opened by its transporter, which detaches, closes
// and disposes of it when it stops (deleted unless a holder has a reference).
//
// Threading: reads, writes and Close from any thread; SetReceivedMessage and the
// stream's events come from the transporter's event thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "domain/QVStream.h"

class QVLanMSGTransporter;

class QVLanTransporterStream : public QVStream {
 public:
  enum State : int { kAttached = 1001, kOpen = 1002, kClosing = 1003, kClosed = 1004 };

  // |maxUnread|: messages kept unread; a newer one then drops the oldest (logged
  // once per burst).
  explicit QVLanTransporterStream(size_t maxUnread);
  ~QVLanTransporterStream() override;

  // SS_OPENING attached, SS_OPEN open, SS_CLOSED otherwise.
  talk_base::StreamState GetState() const override;
  // SR_ERROR always: readers use ReadWithTimeout.
  talk_base::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  // Sends asynchronously (QVLanMSGTransporter::SendAllPacket): SR_SUCCESS at once,
  // or SR_BLOCK with error 35 when the transporter refused it.
  talk_base::StreamResult Write(const void* data, size_t data_len, size_t* written,
                                int* error) override;
  // CloseStream.
  void Close() override;

  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) override;
  // QVLanMSGTransporter::SyncSendPacket with the time-out.
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds, int microseconds) override;
  // One ReadWithTimeout.
  talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error, int tries,
                                  int seconds, int microseconds) override;
  // QVLanMSGTransporter::SyncSendPacketAll.
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                   int* error) override;
  // QVLanMSGTransporter::HandOverPacket (HandOverPacketAll): the message is in line
  // on return; the wait for the transporter's write comes with Wait.
  std::unique_ptr<PendingWrite> HandOverWrite(const void* data, size_t length, int seconds,
                                              int microseconds) override;
  std::unique_ptr<PendingWrite> HandOverWriteAll(const void* data, size_t length) override;

  // State 1001; true. A null transporter detaches the stream: writes then fail
  // (0, error 38).
  bool Attach(int streamType, QVLanMSGTransporter* transporter);
  // State 1002; true.
  bool Open();
  // State 1004.
  void CloseStream();

  // The transporter's entry: queues a received message (header and payload).
  void SetReceivedMessage(std::vector<uint8_t> message);

  int GetStreamType() const { return m_StreamType; }
  int GetStreamState() const;
  size_t GetUnreadCount() const;

 private:
  const size_t m_MaxUnread;
  int m_StreamType = 0;
  std::atomic<QVLanMSGTransporter*> m_pTransporter{nullptr};

  mutable std::mutex m_Mutex;
  int m_State = 0;                            // guarded by m_Mutex
  std::deque<std::vector<uint8_t>> m_Unread;  // guarded by m_Mutex; oldest first
  size_t m_ReadPosition = 0;                  // within the oldest message
  bool m_bDropLogged = false;
};

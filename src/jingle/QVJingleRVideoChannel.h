// The "rvideo" data channel: one remote-video frame per write (see RVideoFrame.h),
// and the 4, 4, n reads of a frame. ReadAll reads raw bytes as the data channel
// does.
//
// Writes: a packet whose header announces more than it holds, or whose frame
// exceeds the staging size (the options' remote-video maximum), answers SR_ERROR
// (logged once) and sends nothing; otherwise the frame is queued as a data channel
// write (the same bound and time-out) and the count is min(length, n + 16).
// Reads: a frame announcing more than the remote-video maximum breaks the channel:
// logged, and closed as if by the peer.
//
// Threading: as QVJingleDataChannel; one writer (the sequence counter) and one
// reader (the framing state) at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "jingle/QVJingleDataChannel.h"
#include "jingle/RVideoFrame.h"

namespace qvjingle {

class QVJingleRVideoChannel : public QVJingleDataChannel {
 public:
  QVJingleRVideoChannel(const std::string& content_name, int32_t tag, MediaEngine* owner,
                        uint8_t role, const QVJingleDomainOptions& options);
  ~QVJingleRVideoChannel() override;

  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) override;
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds, int microseconds) override;
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                   int* error) override;
  // The same as ReadWithTimeout.
  virtual talk_base::StreamResult ReadHeaderWithTimeout(void* buffer, size_t length, size_t* read,
                                                        int* error, int seconds, int microseconds);

  uint8_t role() const { return m_Role; }
  uint32_t next_sequence() const { return m_Sequence.load(); }

 private:
  const uint8_t m_Role;
  const size_t m_StagingSize;
  std::atomic<uint32_t> m_Sequence{0};
  std::atomic<bool> m_BadWriteLogged{false};
  std::mutex m_ReaderLock;
  RVideoReader m_Reader;
};

}  // namespace qvjingle

/*
 * Turns remote-video packets into sequenced frames for the data channel's queue, and reads such
 * frames back in pieces. A write checks the packet, copies its payload behind a fresh frame header
 * and queues the copy; WriteAll takes the same path with zero time-outs. A read goes through
 * m_Reader, which keeps the framing state between calls and pulls raw bytes with PumpRead. A
 * reader that breaks closes the channel.
 */
#include "jingle/QVJingleRVideoChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Logging.h"

namespace qvjingle {

using talk_base::StreamResult;

QVJingleRVideoChannel::QVJingleRVideoChannel(const std::string& content_name, int32_t tag,
                                             MediaEngine* owner, uint8_t role,
                                             const QVJingleDomainOptions& options)
    : QVJingleDataChannel(content_name, tag, owner, options),
      m_Role(role),
      m_StagingSize(options.rvideoFrameMax),
      m_Reader(options.rvideoFrameMax) {}

QVJingleRVideoChannel::~QVJingleRVideoChannel() { LOG(LS_INFO) << " -- ~ QVJingleRVideoChannel "; }

StreamResult QVJingleRVideoChannel::WriteWithTimeout(const void* data, size_t length, size_t* written,
                                                     int* error, int seconds, int microseconds) {
  if (written) *written = 0;
  if (error) *error = 0;
  uint32_t n = 0;
  if (!ParseMediaPacket(data, length, m_StagingSize, &n)) {
    if (!m_BadWriteLogged.exchange(true)) {
      LOG(LS_ERROR) << "WriteAll: remote-video packet of " << length
                    << " bytes refused (its header does not fit it or the frame exceeds "
                    << m_StagingSize << " bytes)";
    }
    if (error) *error = EINVAL;
    return talk_base::SR_ERROR;
  }
  const size_t frame = kRVideoFrameHeaderSize + n;
  char* copy = static_cast<char*>(std::malloc(frame));
  if (!copy) {
    if (error) *error = ENOMEM;
    return talk_base::SR_ERROR;
  }
  // The number is only read here and moves on after the queue has accepted the frame, so a refused
  // or timed-out write leaves no gap in the sequence.
  WriteRVideoFrameHeader(m_Sequence.load(), n, reinterpret_cast<uint8_t*>(copy));
  std::memcpy(copy + kRVideoFrameHeaderSize, static_cast<const char*>(data) + kMediaPacketHeaderSize, n);
  int err = 0;
  const StreamResult r =
      QueueWithRoom(copy, static_cast<int32_t>(frame), &err, WriteTimeoutMs(seconds, microseconds));
  if (error) *error = err;
  // On failure the copy is still ours to free; after success the queue holds it and it must not be
  // touched here.
  if (r != talk_base::SR_SUCCESS) {
    std::free(copy);
    return r;
  }
  m_Sequence.fetch_add(1);
  // With n = 100 the frame is 116 bytes, so a 130-byte packet reports 116: the count never exceeds
  // what the caller passed.
  if (written) *written = std::min(length, frame);
  return talk_base::SR_SUCCESS;
}

StreamResult QVJingleRVideoChannel::WriteAll(const void* data, size_t length, size_t* written,
                                             int* error) {
  return WriteWithTimeout(data, length, written, error, 0, 0);
}

StreamResult QVJingleRVideoChannel::ReadWithTimeout(void* buffer, size_t length, size_t* read,
                                                    int* error, int seconds, int microseconds) {
  // Held through the whole wait, so a second reader stands here until the first returns and cannot
  // split a frame with it.
  std::lock_guard<std::mutex> lock(m_ReaderLock);
  const int64_t timeout = ReadTimeoutMs(seconds, microseconds);
  size_t count = 0;
  int err = 0;
  // Comparing the state before and after lets only the read that broke the framing close the
  // channel; later reads find it already broken.
  const bool was_broken = m_Reader.broken();
  const StreamResult r = m_Reader.Read(
      buffer, length, &count, &err, [&](char* out, size_t len, size_t* got, int* e) {
        return PumpRead(out, len, got, e, timeout);
      });
  if (!was_broken && m_Reader.broken()) CloseAsByPeer();
  if (read) *read = count;
  if (error) *error = err;
  return r;
}

StreamResult QVJingleRVideoChannel::ReadHeaderWithTimeout(void* buffer, size_t length, size_t* read,
                                                          int* error, int seconds, int microseconds) {
  return ReadWithTimeout(buffer, length, read, error, seconds, microseconds);
}

}  // namespace qvjingle

// Streams over other streams: QVStreamAdapter_QVStream, which the domain puts
// around the authentication stream, and QVStreamAdapter_QVJingleChannel, which the
// Jingle stream hub hands out over one of its channels.
//
// Both forward every transfer to the wrapped stream. SetTimeout stores the value as
// both time-outs and is not forwarded; a caller's (0, 0) time-out (the stream's
// default) is forwarded as (that value, 0), and ReadAll forwards the caller's
// budget with rounds of (that value, 0).
//
// The channel adapter holds a reference on its channel; once the hub has destroyed
// the channel it answers as a closed stream: state closed, 0 (error) to every
// transfer, Close does nothing.
//
// Threading: as the wrapped stream's.
#pragma once

#include <atomic>

#include "domain/QVStream.h"

namespace qvjingle {

class QVJingleBaseChannel;

class QVStreamAdapter_QVStream : public QVStream {
 public:
  // |stream| is not owned and must outlive the adapter.
  explicit QVStreamAdapter_QVStream(QVStream* stream) : stream_(stream) {}

  talk_base::StreamState GetState() const override;
  talk_base::StreamResult Read(void* buffer, size_t length, size_t* read, int* error) override;
  talk_base::StreamResult Write(const void* data, size_t length, size_t* written, int* error) override;
  void Close() override;
  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error, int seconds,
                                          int microseconds) override;
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written, int* error,
                                           int seconds, int microseconds) override;
  talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error, int tries, int seconds,
                                  int microseconds) override;
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written, int* error) override;

 protected:
  // Nothing reaches the wrapped stream any more.
  virtual bool closed() const { return false; }
  QVStream* wrapped() const { return stream_; }

 private:
  QVStream* const stream_;
};

class QVStreamAdapter_QVJingleChannel : public QVStreamAdapter_QVStream {
 public:
  explicit QVStreamAdapter_QVJingleChannel(QVJingleBaseChannel* channel);
  ~QVStreamAdapter_QVJingleChannel() override;

  // From the hub, when it destroys the channel; stays set.
  void MarkClosed() { closed_.store(true); }
  bool closed() const override { return closed_.load(); }
  QVJingleBaseChannel* channel() const { return channel_; }

 private:
  QVJingleBaseChannel* const channel_;
  std::atomic<bool> closed_{false};
};

}  // namespace qvjingle

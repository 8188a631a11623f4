/*
 * Each transfer first asks the virtual closed() and, once that is true, returns SR_ERROR without
 * reaching the wrapped stream; otherwise the caller's pointers go through unchanged. The base
 * class answers false, so this gate matters only in the channel adapter, whose flag the hub sets.
 * That adapter also holds a counted reference from construction to destruction, which covers a
 * transfer that passed the gate just before the flag was set.
 */
#include "jingle/QVStreamAdapters.h"

#include "jingle/QVJingleBaseChannel.h"

namespace qvjingle {

using talk_base::SR_ERROR;
using talk_base::StreamResult;

StreamResult QVStreamAdapter_QVStream::ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                                       int seconds, int microseconds) {
  if (closed()) return SR_ERROR;
  // Only the exact pair (0, 0) takes the stored time-out: with 5 stored it becomes (5, 0), while
  // (0, 200) goes on as given.
  if (seconds == 0 && microseconds == 0) seconds = GetReadTimeout();
  return stream_->ReadWithTimeout(buffer, length, read, error, seconds, microseconds);
}

StreamResult QVStreamAdapter_QVStream::WriteWithTimeout(const void* data, size_t length, size_t* written, int* error,
                                                        int seconds, int microseconds) {
  if (closed()) return SR_ERROR;
  if (seconds == 0 && microseconds == 0) seconds = GetWriteTimeout();
  return stream_->WriteWithTimeout(data, length, written, error, seconds, microseconds);
}

StreamResult QVStreamAdapter_QVStream::ReadAll(void* buffer, size_t length, size_t* read, int* error, int tries,
                                               int /*seconds*/, int /*microseconds*/) {
  if (closed()) return SR_ERROR;
  // Only the number of tries comes from the caller; the two time arguments are ignored, and a
  // stored 0 goes on as (0, 0).
  return stream_->ReadAll(buffer, length, read, error, tries, GetReadTimeout(), 0);
}

StreamResult QVStreamAdapter_QVStream::WriteAll(const void* data, size_t length, size_t* written, int* error) {
  if (closed()) return SR_ERROR;
  return stream_->WriteAll(data, length, written, error);
}

talk_base::StreamState QVStreamAdapter_QVStream::GetState() const {
  return closed() ? talk_base::SS_CLOSED : stream_->GetState();
}

StreamResult QVStreamAdapter_QVStream::Read(void* buffer, size_t length, size_t* read, int* error) {
  if (closed()) return SR_ERROR;
  return stream_->Read(buffer, length, read, error);
}

StreamResult QVStreamAdapter_QVStream::Write(const void* data, size_t length, size_t* written, int* error) {
  if (closed()) return SR_ERROR;
  return stream_->Write(data, length, written, error);
}

void QVStreamAdapter_QVStream::Close() {
  if (!closed()) stream_->Close();
}

QVStreamAdapter_QVJingleChannel::QVStreamAdapter_QVJingleChannel(QVJingleBaseChannel* channel)
    : QVStreamAdapter_QVStream(channel), channel_(channel) {
  channel_->AddRef();
}

// The base part still holds the raw pointer after this release, but nothing in its destruction
// uses it.
QVStreamAdapter_QVJingleChannel::~QVStreamAdapter_QVJingleChannel() { channel_->Release(); }

}  // namespace qvjingle

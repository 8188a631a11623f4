// Reads one channel-create request (QVLanChannelRequest.h) from bytes as they
// arrive, never taking more than the request: what follows it belongs to the
// channel. A header whose type is not 9 or whose length is not 12 refuses the
// request at once, before any payload is read.
//
// Use: while state() is kNeedMore, receive at most Missing() bytes and Feed them.
//
// Threading: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/QVLanChannelRequest.h"

class QVLanChannelRequestReader {
 public:
  enum State { kNeedMore, kComplete, kRefused };

  // Takes at most Missing() bytes of |data| and returns how many it took (0 once
  // complete or refused).
  size_t Feed(const uint8_t* data, size_t size);

  State state() const { return m_State; }
  // Bytes still wanted (0 once complete or refused).
  size_t Missing() const;
  // The request; valid once state() is kComplete.
  const QVLanChannelRequest& request() const { return m_Request; }
  // Why the request was refused (for the log); empty otherwise.
  const char* refusal() const { return m_Refusal; }

 private:
  uint8_t m_Bytes[QVLanChannelRequest::kSize] = {};
  size_t m_Have = 0;
  State m_State = kNeedMore;
  QVLanChannelRequest m_Request;
  const char* m_Refusal = "";
};

// Whole transfers on the streams of the Jingle tests, each bounded: text written
// and read back, and remote-video frames both ways.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "domain/QVStream.h"
#include "support/kit/KitTime.h"

namespace jingletest {

inline bool SendText(QVStream* stream, const std::string& bytes) {
  size_t count = 0;
  int error = 0;
  return stream->WriteWithTimeout(bytes.data(), bytes.size(), &count, &error, qvtest::kLongWaitSeconds, 0) ==
         talk_base::SR_SUCCESS;
}

// |length| bytes, or "<failed>" when they did not come within |seconds|.
inline std::string ReceiveText(QVStream* stream, size_t length, int seconds = qvtest::kLongWaitSeconds) {
  std::string got(length, '\0');
  size_t count = 0;
  int error = 0;
  if (stream->ReadWithTimeout(got.data(), length, &count, &error, seconds, 0) != talk_base::SR_SUCCESS) {
    return "<failed>";
  }
  return got;
}

// A remote-video frame {length, stamp, bytes} each way, read as 4, 4 and n bytes.
inline void ExpectFramesBothWays(QVStream* one, QVStream* other) {
  for (auto [from, to] : {std::make_pair(one, other), std::make_pair(other, one)}) {
    const std::string frame("\x05\0\0\0\x44\x33\x22\x11" "frame", 13);
    size_t moved = 0;
    int error = 0;
    ASSERT_EQ(from->WriteAll(frame.data(), frame.size(), &moved, &error), talk_base::SR_SUCCESS);
    EXPECT_EQ(ReceiveText(to, 4), frame.substr(0, 4));
    EXPECT_NE(ReceiveText(to, 4), "<failed>");  // the stamp
    EXPECT_EQ(ReceiveText(to, 5), "frame");
  }
}

}  // namespace jingletest

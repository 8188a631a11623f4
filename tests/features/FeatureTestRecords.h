// Helpers of the feature tests: remote-input records as the receiver sends them,
// a whole write on a kit stream, and a post of one configuration value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "features/HIDEvent.h"
#include "support/kit/KitTime.h"
#include "support/kit/SocketStream.h"
#include "wire/WireFields.h"

namespace qvtest {

// A HIDEvent record: five little-endian 32-bit fields.
inline std::vector<uint8_t> RecordBytes(int32_t kind, int32_t p1, int32_t p2, int32_t p3,
                                        int32_t p4) {
  std::vector<uint8_t> out(HIDEvent::kSize);
  const int32_t fields[5] = {kind, p1, p2, p3, p4};
  for (size_t i = 0; i < 5; ++i) {
    WireFields::PutLE32(out.data() + 4 * i, static_cast<uint32_t>(fields[i]));
  }
  return out;
}

// Writes all of |bytes| within the long wait.
inline bool Send(SocketStream* stream, const std::vector<uint8_t>& bytes) {
  size_t written = 0;
  int error = 0;
  return stream->WriteWithTimeout(bytes.data(), bytes.size(), &written, &error,
                                  kLongWaitSeconds, 0) == talk_base::SR_SUCCESS;
}

// Sends a record on |far| and reads it on |near|: whether it arrived whole, that
// is, no reader of |near| took it.
inline ::testing::AssertionResult RecordReachesTheChannel(SocketStream* far, SocketStream* near) {
  const std::vector<uint8_t> record = RecordBytes(1, 1, 0, 0, 0);
  if (!Send(far, record)) return ::testing::AssertionFailure() << "the record was not sent";
  std::vector<uint8_t> got(HIDEvent::kSize);
  if (near->ReadWithTimeout(got.data(), got.size(), nullptr, nullptr, kLongWaitSeconds, 0) !=
      talk_base::SR_SUCCESS) {
    return ::testing::AssertionFailure() << "no record on the channel";
  }
  if (got != record) return ::testing::AssertionFailure() << "part of the record was taken";
  return ::testing::AssertionSuccess();
}

// Posts {"VALUE": value} under |key| in the process-wide notifications.
inline void PostValue(const char* key, const QVObj& value) {
  Map info;
  info["VALUE"] = value;
  DefaultNotificationManager()->PostNotification(key, info);
}

}  // namespace qvtest

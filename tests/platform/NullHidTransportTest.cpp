/*
 * Checks that the null HID transport lists no device, opens none and gives a readable reason
 * through lastError.
 */
#include "platform/null/NullHidTransport.h"

#include <gtest/gtest.h>

namespace {

TEST(NullHidTransport, HasNoDevicesAndSaysWhy) {
  std::shared_ptr<HidTransport> transport = MakeNullHidTransport();
  EXPECT_TRUE(transport->enumerate(0xffff, 0x0001).empty());
  EXPECT_EQ(transport->open("/dev/hidraw0"), nullptr);
  EXPECT_EQ(transport->lastError(), "HID is not available");
}

}  // namespace

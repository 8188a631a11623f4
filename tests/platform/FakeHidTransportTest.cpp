/*
 * Checks the scripted HID transport that takes the place of real hardware in the dongle's tests.
 * Devices are registered under a vendor and product id and opened by path; answers, reads,
 * timeouts and errors are queued on the transport and come out through the HidDevice it opened.
 * The second test puts the read on another thread, so that the test can see it block before
 * releasing or feeding it.
 */
#include "support/platform/FakeHidTransport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <vector>

// What the dongle's tests rely on in the fake: scripted results in order, and a
// read that waits until the test releases it.

namespace {

// A ceiling for waits that should end early; it is generous so that a loaded machine does not fail
// the test.
constexpr int kBoundMs = 30000;

HidDeviceInfo FakeInterface(const char* path, uint16_t usagePage) {
  HidDeviceInfo info;
  info.path = path;
  info.usagePage = usagePage;
  info.product = "Dongle";
  return info;
}

TEST(FakeHidTransport, PlaysScriptedResultsInOrder) {
  qvtest::FakeHidTransport transport;
  transport.AddDevice(0xffff, 0x0001, FakeInterface("fake/cmd", 0xff01));
  transport.AddDevice(0x1234, 0x0001, FakeInterface("fake/other", 0xff01));
  ASSERT_EQ(transport.enumerate(0xffff, 0x0001).size(), 1u);

  // The scripted failure is used up by one open: the known path fails now and opens two calls
  // later. The missing path in between fails on its own account.
  transport.FailNextOpens(1);
  EXPECT_EQ(transport.open("fake/cmd"), nullptr);
  EXPECT_FALSE(transport.lastError().empty());
  EXPECT_EQ(transport.open("fake/missing"), nullptr);
  std::unique_ptr<HidDevice> device = transport.open("fake/cmd");
  ASSERT_NE(device, nullptr);

  const std::array<uint8_t, 8> report = {0x85, 0, 0, 0, 0, 0, 0, 0x20};
  EXPECT_EQ(device->sendFeatureReport(report), 8);
  transport.QueueFeatureAnswer({0x00, 0x03});
  // An empty answer plays a failed request, so the matching get returns -1 rather than 0.
  transport.QueueFeatureAnswer({});
  std::array<uint8_t, 8> answer{};
  EXPECT_EQ(device->getFeatureReport(answer), 2);
  EXPECT_EQ(answer[1], 0x03);
  EXPECT_EQ(device->getFeatureReport(answer), -1);

  transport.QueueRead({0x04, 0x00, 0x01, 0x00, 0x99});
  transport.QueueRead({0x04, 0x00});
  transport.QueueReadTimeout();
  transport.QueueReadError();
  std::array<uint8_t, 4> buf{};
  EXPECT_EQ(device->readTimeout(buf, kBoundMs), 4);  // cut to the buffer
  EXPECT_EQ(buf[2], 0x01);
  // The fifth byte of the first report was dropped, not kept: this read returns the two bytes of
  // the next report.
  EXPECT_EQ(device->readTimeout(buf, kBoundMs), 2);
  EXPECT_EQ(device->readTimeout(buf, kBoundMs), 0);
  EXPECT_EQ(device->readTimeout(buf, kBoundMs), -1);

  device.reset();
  EXPECT_EQ(transport.openDevices(), 0);
  // Sent reports are recorded in the transport, so they can still be read after the device is
  // gone.
  const std::vector<qvtest::FakeHidTransport::SentReport> sent = transport.sentReports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "fake/cmd");
  EXPECT_EQ(sent[0].bytes, std::vector<uint8_t>(report.begin(), report.end()));
}

TEST(FakeHidTransport, ABlockedReadEndsWhenReleasedOrFed) {
  qvtest::FakeHidTransport transport;
  transport.AddDevice(0xffff, 0x0001, FakeInterface("fake/buttons", 0xff00));
  std::unique_ptr<HidDevice> device = transport.open("fake/buttons");
  ASSERT_NE(device, nullptr);
  std::array<uint8_t, 4> buf{};

  // The reading thread owns buf until get() returns; the test looks at it only after that.
  auto released = std::async(std::launch::async, [&] { return device->readTimeout(buf, kBoundMs); });
  ASSERT_TRUE(transport.WaitForBlockedRead(1, kBoundMs));
  transport.ReleaseReads();
  ASSERT_EQ(released.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
  EXPECT_EQ(released.get(), 0);

  auto fed = std::async(std::launch::async, [&] { return device->readTimeout(buf, kBoundMs); });
  // The count runs over the transport's life: the released read was the first, so this one is the
  // second.
  ASSERT_TRUE(transport.WaitForBlockedRead(2, kBoundMs));
  transport.QueueRead({0x04, 0x00, 0x03, 0x00});
  ASSERT_EQ(fed.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
  EXPECT_EQ(fed.get(), 4);
  EXPECT_EQ(buf[2], 0x03);

  // With nothing queued and nobody releasing, the read's own bound ends it.
  EXPECT_EQ(device->readTimeout(buf, 1), 0);
}

}  // namespace

#include "platform/linux/HidapiTransport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/UsbWatcher.h"
#include "platform/linux/HidapiDevice.h"

// No dongle is attached where the tests run (and no hidraw node at all in a
// container), so these cover the roads without a device.

namespace {

constexpr uint16_t kDongleVid = 0xffff;
constexpr uint16_t kDonglePid = 0x0001;

TEST(HidapiTransport, FindsNoDongleWhereNoneIsAttached) {
  HidapiTransport transport;
  EXPECT_TRUE(transport.enumerate(kDongleVid, kDonglePid).empty());
}

TEST(HidapiTransport, FirstUseFromManyThreadsInitialisesOnce) {
  // hid_init is not safe to run twice at once; the transports share one.
  std::vector<std::thread> threads;
  std::array<size_t, 4> found{};
  for (size_t i = 0; i < found.size(); ++i) {
    threads.emplace_back([&found, i] {
      HidapiTransport transport;
      found[i] = transport.enumerate(kDongleVid, kDonglePid).size();
      EXPECT_EQ(transport.open("/dev/qv-no-such-hidraw"), nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t count : found) EXPECT_EQ(count, 0u);
}

TEST(HidapiTransport, OpenOfWhatIsNoHidDeviceFailsWithTheReason) {
  // A missing node, an empty path, a device that is no hidraw node and a folder;
  // the reason follows the path.
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {
      {"/dev/qv-no-such-hidraw", "No such file"},
      {"", "No such file"},
      {"/dev/null", "not a hidraw device"},
      {"/tmp", "not a hidraw device"},
  };
  for (const auto& c : cases) {
    HidapiTransport transport;
    EXPECT_EQ(transport.open(c.path), nullptr) << c.path;
    const std::string error = transport.lastError();
    const std::string prefix = "unable to open " + std::string(c.path) + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_NE(error.find(c.reason, prefix.size()), std::string::npos) << error;
  }
}

TEST(HidapiTransport, DefaultTransportIsOneForTheProcess) {
  std::shared_ptr<HidTransport> first = DefaultHidTransport();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, DefaultHidTransport());
  EXPECT_TRUE(first->enumerate(kDongleVid, kDonglePid).empty());
}

TEST(HidapiDevice, ClosedDeviceAnswersAtOnceWithAnError) {
  HidapiDevice device(nullptr);
  std::array<uint8_t, 8> buf{};
  // A long bound that is never waited for: a closed device reads nothing.
  EXPECT_EQ(device.readTimeout(buf, 600000), -1);
  EXPECT_EQ(device.lastError(), "device is closed");
  EXPECT_EQ(device.sendFeatureReport(buf), -1);
  EXPECT_EQ(device.getFeatureReport(buf), -1);
  device.close();
  device.close();
  EXPECT_EQ(device.readTimeout(buf, -1), -1);
}

TEST(HidapiDevice, DeviceTextsAreBoundedAndPrintable) {
  const std::wstring longName(100, L'x');
  const struct {
    const wchar_t* in;
    std::string product;  // HidDeviceText
    std::string narrow;   // NarrowHidText, at most 8 characters
  } cases[] = {
      {L"Dongle 1", "Dongle 1", "Dongle 1"},
      {L"D\u00f6ngle", "D?ngle", "D\xc3\xb6ngle"},
      {L"tab\tit\n", "tab?it?", "tab\tit\n"},
      {L"eight\u00e9 cut", "eight? cut", "eight\xc3\xa9 c"},
      {L"\u20ac\U0001F600", "??", "\xe2\x82\xac\xf0\x9f\x98\x80"},
      {longName.c_str(), std::string(kUsbNameMax, 'x'), std::string(8, 'x')},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HidDeviceText(c.in), c.product) << c.product;
    EXPECT_EQ(NarrowHidText(c.in, 8), c.narrow) << c.product;
  }
}

}  // namespace

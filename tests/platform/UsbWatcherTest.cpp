/*
 * Checks that raw USB names are reduced to bounded printable ASCII, and that the null watcher
 * lists no devices and refuses to start.
 */
#include "platform/UsbWatcher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Replacement goes byte by byte: the two-byte UTF-8 letter in the fifth case becomes two question
// marks.
TEST(UsbWatcher, NamesKeepOnlyPrintableAsciiUpToTheLimit) {
  const struct {
    std::string raw;
    std::string kept;
  } cases[] = {
      {"QV Dongle", "QV Dongle"},
      {"", ""},
      {std::string("a\0b", 3), "a?b"},
      {"line\nbreak\x1b[31m", "line?break?[31m"},
      {"D\xc3\xb6ngle\x7f", "D??ngle?"},
      {std::string(200, 'n'), std::string(kUsbNameMax, 'n')},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeUsbName(c.raw), c.kept) << c.kept;
}

TEST(UsbWatcher, NullWatcherSeesNothingAndCannotStart) {
  std::unique_ptr<UsbWatcher> watcher = MakeNullUsbWatcher();
  EXPECT_TRUE(watcher->attached().empty());
  EXPECT_FALSE(watcher->start([](const UsbDeviceInfo&) {}, [](const UsbDeviceInfo&) {}));
  watcher->stop();
}

}  // namespace

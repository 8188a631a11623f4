/*
 * Reports an empty device list and opens nothing, whatever ids or path are given.
 */
#include "platform/null/NullHidTransport.h"

namespace {
constexpr char kNotAvailable[] = "HID is not available";
}  // namespace

std::vector<HidDeviceInfo> NullHidTransport::enumerate(uint16_t /*vid*/, uint16_t /*pid*/) {
  return {};
}

std::unique_ptr<HidDevice> NullHidTransport::open(const std::string& /*path*/) { return nullptr; }

// open returns null without a reason, so callers get it here; the text is the same before and
// after a failed open.
std::string NullHidTransport::lastError() const { return kNotAvailable; }

std::shared_ptr<HidTransport> MakeNullHidTransport() { return std::make_shared<NullHidTransport>(); }

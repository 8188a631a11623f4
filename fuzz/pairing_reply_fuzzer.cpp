// Replies of the Wi-Fi utility arrive over a socket any local program can reach:
// the reply handler must take apart or refuse any bytes without a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Logging.h"
#include "pairing/WifiUtilityBridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talk_base::LogMessage::SetLogToStderr(false);
  // As the server reads it: at most kMaxReplyBytes.
  const std::string_view text(reinterpret_cast<const char*>(data),
                              size < WifiUtilityBridge::kMaxReplyBytes ? size : WifiUtilityBridge::kMaxReplyBytes);
  WifiUtilityReply reply;
  std::string error;
  if (WifiUtilityBridge::ParseReply(text, &reply, &error)) {
    if (reply.type != WifiUtilityBridge::kReplyList && !reply.accessPoints.empty()) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  // Whatever a reply carries may go back out in a request: the writer takes it.
  for (const WifiUtilityReply::AccessPoint& point : reply.accessPoints) {
    const std::string request =
        WifiUtilityBridge::BuildRequest(WifiUtilityBridge::kRequestConnect, point.ssid, point.mac, point.security);
    if (request.empty()) __builtin_trap();
  }
  return 0;
}

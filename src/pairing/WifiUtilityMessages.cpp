// The bridge's messages: taking a reply apart and making a request. Pure, so the
// fuzzers build them without the rest of the shell.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/XmlElement.h"
#include "core/FunConfigReader.h"
#include "pairing/WifiUtilityBridge.h"

namespace {

// The most access points one reply may list (2048 bytes hold far fewer).
constexpr size_t kReplyMaxAccessPoints = 256;

}  // namespace

bool WifiUtilityBridge::ParseReply(std::string_view text, WifiUtilityReply* reply,
                                   std::string* error) {
  FunConfigReader reader;
  reader.setXMLContent(text);
  if (!reader.ParseConfig()) {
    *error = "the reply is not a well-formed QVFunConfig document";
    return false;
  }
  WifiUtilityReply out;
  out.type = reader.IntValueForAttribute("type", "DataPool", 0);
  out.status = reader.stringForAttribute("status", "DataPool", "");
  out.flag = reader.stringForAttribute("flag", "DataPool", "");
  if (out.type == kReplyList) {
    const auto names = reader.stringForSection("AP_NAME");
    const auto macs = reader.stringForSection("AP_MAC");
    const auto security = reader.stringForSection("AP_SECURITY");
    const size_t count = names ? names->size() : 0;
    if (count > kReplyMaxAccessPoints) {
      *error = "too many access points: " + std::to_string(count);
      return false;
    }
    for (size_t i = 1; i <= count; ++i) {
      const std::string n = std::to_string(i);
      const auto ssid = names->find("AP_" + n);
      if (ssid == names->end()) {
        *error = "AP_NAME has no AP_" + n;
        return false;
      }
      auto mac = macs ? macs->find("MAC_" + n) : std::map<std::string, std::string>::const_iterator();
      if (!macs || mac == macs->end()) {
        *error = "AP_MAC has no MAC_" + n;
        return false;
      }
      auto sec = security ? security->find("SECURITY_" + n)
                          : std::map<std::string, std::string>::const_iterator();
      if (!security || sec == security->end()) {
        *error = "AP_SECURITY has no SECURITY_" + n;
        return false;
      }
      out.accessPoints.push_back({ssid->second, mac->second, sec->second});
    }
  }
  *reply = std::move(out);
  return true;
}

std::string WifiUtilityBridge::BuildRequest(int type, const std::string& name,
                                            const std::string& pwd, const std::string& flag) {
  buzz::XmlElement root(buzz::QName("QVFunConfig"));
  root.SetAttr(buzz::QName("version"), "1.0");
  auto pool = std::make_unique<buzz::XmlElement>(buzz::QName("DataPool"));
  pool->SetAttr(buzz::QName("type"), std::to_string(type));
  if (type == kRequestConnect) {
    pool->SetAttr(buzz::QName("name"), name);
    pool->SetAttr(buzz::QName("pwd"), pwd);
    pool->SetAttr(buzz::QName("flag"), flag);
  }
  root.AddElement(std::move(pool));
  // The writer prints compactly; the declaration and line breaks stand for the
  // pretty printing the utility is used to (it ignores the layout).
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root.Str() + "\n";
}

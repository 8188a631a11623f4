// Feeds arbitrary bytes to gloox's parser and every "jingle" element it makes, read
// with the prototypes the session manager registers, to the reader of a session
// message's contents and terminate reason. What is read is within the bounds and
// writes back as contents that read the same; a refusal always says why.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "GlooxFuzzSupport.h"
#include "base/Logging.h"
#include "jingle/JingleWireContents.h"

namespace {

using fuzzsupport::Require;
using namespace qvjingle;

constexpr size_t kMaxInputBytes = 64 * 1024;

void Check(const gloox::Tag& element) {
  JingleElementPtr jingle = ReadJingleElement(element);
  std::string condition, text;
  ReadTerminateReason(*jingle, &condition, &text);
  Require(text.size() <= kMaxReasonTextLength);
  Require(condition.empty() || IsReasonName(condition));

  WireContents read;
  std::string why;
  const WireReadResult result = ReadWireContents(*jingle, &read, &why);
  if (result != WireReadResult::kOk) {
    Require(!why.empty());
    return;
  }
  const auto& contents = read.description->contents();
  Require(!contents.empty() && contents.size() <= kMaxSessionContents);
  Require(read.infos.size() == contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    Require(contents[i].description != nullptr);
    Require(read.infos[i].content == contents[i].name);
    std::string info_why;
    const ContentTransport transport = contents[i].description->GetTransport();
    Require(CheckTransportInfo(read.infos[i], transport.reliable ? 1 : transport.components.size(), &info_why));
  }

  // Written again, the contents read the same.
  std::vector<std::string> skipped;
  gloox::Jingle::PluginList written = WriteWireContents(*read.description, read.infos, &skipped);
  Require(skipped.empty() && written.size() == contents.size());
  gloox::Tag again("jingle");
  again.setXmlns("urn:xmpp:jingle:1");
  for (const gloox::Jingle::Plugin* content : written) {
    again.addChild(content->tag());
    delete content;
  }
  JingleElementPtr jingle_again = ReadJingleElement(again);
  WireContents reread;
  Require(ReadWireContents(*jingle_again, &reread, &why) == WireReadResult::kOk);
  Require(reread.description->contents().size() == contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    Require(reread.description->contents()[i].name == contents[i].name);
    Require(reread.infos[i].candidates.size() == read.infos[i].candidates.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  for (const auto& tag : fuzzsupport::ParseElements(data, size)) {
    if (tag->name() == "jingle") Check(*tag);
  }
  return 0;
}

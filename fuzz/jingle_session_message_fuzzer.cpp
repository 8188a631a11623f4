// Feeds arbitrary bytes to gloox's parser and every "jingle" element it makes, read
// with the prototypes the session manager registers, to the reader of a session
// message's contents and terminate reason. What is read is within the bounds and
// writes back as contents that read the same; a refusal always says why.
#include <gloox/jinglecontent.h>
#include <gloox/jingleiceudp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "GlooxFuzzSupport.h"
#include "base/Logging.h"
#include "jingle/DescriptionPlugin.h"
#include "jingle/JingleWireContents.h"

namespace {

using fuzzsupport::Require;
using namespace qvjingle;

constexpr size_t kMaxInputBytes = 64 * 1024;

// What gloox's session manager makes of |element| with our three prototypes.
std::unique_ptr<gloox::Jingle::Session::Jingle> ReadAsGlooxDoes(const gloox::Tag& element) {
  auto jingle = std::make_unique<gloox::Jingle::Session::Jingle>(&element);
  const DescriptionPlugin description_prototype;
  const gloox::Jingle::ICEUDP transport_prototype;
  for (const gloox::Tag* child : element.children()) {
    if (child->name() != "content") continue;
    auto* content = new gloox::Jingle::Content(child, nullptr);
    for (const gloox::Tag* part : child->children()) {
      if (part->name() == "description") content->addPlugin(description_prototype.newInstance(part));
      if (part->name() == "transport" && part->xmlns() == gloox::XMLNS_JINGLE_ICE_UDP) {
        content->addPlugin(transport_prototype.newInstance(part));
      }
    }
    jingle->addPlugin(content);
  }
  return jingle;
}

void Check(const gloox::Tag& element) {
  auto jingle = ReadAsGlooxDoes(element);
  std::string condition, text;
  ReadTerminateReason(*jingle, &condition, &text);
  Require(text.size() <= kMaxReasonTextLength);
  Require(condition.empty() || IsReasonName(condition));

  WireContents read;
  std::string why;
  const WireReadResult result = ReadWireContents(*jingle, &read, &why);
  FreeEmbeddedTag(*jingle);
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
  auto jingle_again = ReadAsGlooxDoes(again);
  WireContents reread;
  Require(ReadWireContents(*jingle_again, &reread, &why) == WireReadResult::kOk);
  FreeEmbeddedTag(*jingle_again);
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

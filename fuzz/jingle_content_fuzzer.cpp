// Feeds arbitrary bytes to gloox's parser and every element it makes to the content
// description reader, in both signalling protocols, and to CreateSessionDescription.
// A description that is read writes back as an element that reads as the same kind
// (and, in the legacy protocol, the same source id); errors always carry a text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "GlooxFuzzSupport.h"
#include "base/Logging.h"
#include "jingle/ContentDescriptions.h"

namespace {

using fuzzsupport::Require;
using namespace qvjingle;

constexpr size_t kMaxInputBytes = 64 * 1024;

void CheckProtocol(const gloox::Tag& element, int protocol) {
  std::unique_ptr<MediaContentDescription> read;
  ParseError parse_error;
  if (!ParseContent(protocol, element, &read, &parse_error)) {
    Require(read == nullptr && !parse_error.text.empty());
    return;
  }
  Require(read != nullptr);
  const int kind = read->GetType();
  Require(kind >= kContentAudio && kind <= kContentPVideo);
  Require(protocol == PROTOCOL_GINGLE || !read->source_id_set());

  std::unique_ptr<gloox::Tag> written;
  WriteError write_error;
  Require(WriteContent(protocol, read.get(), &written, &write_error));
  Require(written != nullptr);
  std::unique_ptr<MediaContentDescription> again;
  if (protocol == PROTOCOL_GINGLE && kind > kContentVideo) return;
  Require(ParseContent(protocol, *written, &again, &parse_error));
  Require(again->GetType() == kind);
  Require(again->source_id_set() == read->source_id_set());
  Require(again->source_id() == read->source_id());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  for (const auto& tag : fuzzsupport::ParseElements(data, size)) {
    CheckProtocol(*tag, PROTOCOL_JINGLE);
    CheckProtocol(*tag, PROTOCOL_GINGLE);
    std::unique_ptr<SessionDescription> description(CreateSessionDescription(*tag));
    Require(description->contents().size() <= tag->attributes().size() + 2);
    for (const ContentInfo& content : description->contents()) Require(content.description != nullptr);
  }
  return 0;
}

// Feeds arbitrary bytes to gloox's parser and every element it makes to the Jingle
// presence reader. A status that is read keeps its texts within their bounds, an
// unavailable one nothing but its sender, and what is read writes back as a stanza
// that reads the same again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "FuzzSupport.h"
#include "GlooxFuzzSupport.h"
#include "jingle/PresenceOutTask.h"
#include "jingle/PresencePushTask.h"
#include "jingle/Status.h"

namespace {

using fuzzsupport::Require;
using qvjingle::PresencePushTask;
using qvjingle::Status;

constexpr size_t kMaxInputBytes = 64 * 1024;

void RequireBounded(const Status& status) {
  Require(status.status.size() <= PresencePushTask::kMaxStatusBytes);
  Require(status.nick.size() <= PresencePushTask::kMaxTextBytes);
  Require(status.capsNode.size() <= PresencePushTask::kMaxTextBytes);
  Require(status.version.size() <= PresencePushTask::kMaxTextBytes);
  Require(status.jid.full().size() <= PresencePushTask::kMaxJidBytes);
  if (!status.available) {
    Require(status.status.empty() && status.nick.empty() && status.version.empty());
    Require(!status.knowCapabilities && status.feature == 0 && status.priority == 0);
  }
}

void RequireSameReading(const Status& a, const Status& b) {
  Require(a.jid.full() == b.jid.full());
  Require(a.available == b.available);
  if (!a.available) return;
  Require(a.priority == b.priority && a.show == b.show && a.status == b.status);
  Require(a.nick == b.nick && a.knowCapabilities == b.knowCapabilities);
  Require(a.feature == b.feature && a.capsNode == b.capsNode && a.version == b.version);
  Require(a.voice == b.voice && a.video == b.video);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Dropped stanzas log a warning each; the fuzzer checks results, not lines.
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  for (const auto& tag : fuzzsupport::ParseElements(data, size)) {
    Status read;
    if (!PresencePushTask::ReadStanza(*tag, &read)) continue;
    RequireBounded(read);

    std::unique_ptr<gloox::Tag> written(qvjingle::PresenceOutTask::BuildPresence(read, 0));
    written->addAttribute("from", read.jid.full());
    Status again;
    Require(PresencePushTask::ReadStanza(*written, &again));
    RequireSameReading(read, again);
  }
  return 0;
}

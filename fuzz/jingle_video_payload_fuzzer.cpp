// Feeds arbitrary RTP payloads (frame data and a fragment trailer, cut from the
// input by length bytes) to the video frame reassembly and reads frames in between:
// every handed-out frame lies within its slot (its bytes are read whole), no frame
// is longer than a slot, and the writer never waits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "base/Logging.h"
#include "jingle/LittleEndian.h"
#include "jingle/VideoFrameSlots.h"

namespace {

using fuzzsupport::Require;
using qvjingle::VideoFrameSlots;

constexpr size_t kSlotBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VideoFrameSlots slots(kSlotBytes);
  size_t pos = 0;
  while (pos < size) {
    const uint8_t head = data[pos++];
    const size_t want = static_cast<size_t>(head & 0x7F) * 2;
    const size_t take = want < size - pos ? want : size - pos;
    std::vector<uint8_t> payload(data + pos, data + pos + take);
    pos += take;
    slots.OnRtpPayload(payload.data(), payload.size());
    if (head & 0x80) {
      uint8_t descriptor[VideoFrameSlots::kDescriptorSize];
      const int32_t n = slots.NextFrame(descriptor, 0);
      Require(n >= 0 && static_cast<size_t>(n) <= kSlotBytes);
      if (n > 0) {
        Require(static_cast<int32_t>(qvjingle::ReadLE32(descriptor + 4)) == n);
        Require(qvjingle::ReadLE32(descriptor + 4 * 3) == 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(qvjingle::ReadLE64(descriptor + 16)));
        // Read whole: ASan stops any byte outside its slot.
        const std::vector<uint8_t> frame(bytes, bytes + n);
        Require(frame.size() == static_cast<size_t>(n));
      }
    }
  }
  Require(slots.frames_completed() <= size);
  return 0;
}

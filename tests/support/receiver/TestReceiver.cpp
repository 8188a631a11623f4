/*
 * Plays the receiving end of a media sender: it drains the sender's streams on background threads,
 * keeps what arrived and answers with pace words. Start launches one reader per stream present.
 * Each passes its framed packets through ReadPackets into stores guarded by mutex_, and every
 * addition signals changed_, on which the waiting calls sleep. Queries hand out copies, so
 * decoding on the caller's thread never holds up the readers. Stop raises a flag that the readers
 * poll between short reads, then joins them.
 */
#include "support/receiver/TestReceiver.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/QVStream.h"

namespace qvtest {

// Most significant byte first: 00 00 BB 80 gives a SampleRate of 48000, and 00 10 gives 16
// BitsPerSample.
tAudioClientSetting ParseAudioSetting(const uint8_t bytes[8]) {
  tAudioClientSetting setting;
  // Each byte is widened before its shift, because a first byte of 0x80 or more shifted by 24
  // would not fit a signed int.
  setting.SampleRate = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                       static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
  setting.BitsPerSample = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  setting.FrameSize = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  return setting;
}

TestReceiver::TestReceiver(Streams streams, Options options)
    : streams_(streams), options_(options), credit_per_frame_(options.creditPerFrame) {}

// Destroying a std::thread that is still joinable terminates the process, so the readers are
// joined here even if the test never called Stop.
TestReceiver::~TestReceiver() { Stop(); }

void TestReceiver::Start() {
  // The initial credits go out before any reader exists, so they precede every per-frame answer on
  // the pace stream.
  for (int i = 0; i < options_.initialCredits; ++i) SendPaceWord(kGoWord);
  for (int s = 0; s < 4; ++s) {
    if (streams_.slices[static_cast<size_t>(s)] != nullptr) {
      threads_.emplace_back([this, s] { SliceLoop(s); });
    }
  }
  if (streams_.audio != nullptr) threads_.emplace_back([this] { AudioLoop(); });
  // When the setting shares the audio stream, AudioLoop reads it; a second thread on that stream
  // would compete for the same bytes.
  if (streams_.setting != nullptr && streams_.setting != streams_.audio) {
    threads_.emplace_back([this] { ReadSetting(streams_.setting); });
  }
}

// A repeated call finds no threads and does nothing. It must not be called from onPicture or
// onEnd: both run on a reader thread, which would then be joining itself. stop_ stays set, so the
// receiver cannot be started again.
void TestReceiver::Stop() {
  stop_.store(true);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

// Sends the word least significant byte first: kGoWord, 0x66180000, travels as 00 00 18 66. The
// lock is held through the write, so a stalled pace write also holds up a rate write until it
// times out. A layout without the channel gets false.
bool TestReceiver::WriteWord(QVStream* stream, uint32_t word) {
  if (stream == nullptr) return false;
  const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  std::lock_guard<std::mutex> lock(write_mutex_);
  size_t written = 0;
  int error = 0;
  return stream->WriteWithTimeout(bytes, sizeof(bytes), &written, &error, 5, 0) ==
         talk_base::SR_SUCCESS;
}

bool TestReceiver::SendPaceWord(uint32_t word) { return WriteWord(streams_.pace, word); }

// Words leave in the order queued, one per slice-0 packet: after queueing A and B, three packets
// are answered A, B, kGoWord.
void TestReceiver::QueuePaceWord(uint32_t word) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_words_.push_back(word);
}

void TestReceiver::SetCreditPerFrame(bool on) { credit_per_frame_.store(on); }

bool TestReceiver::SendBitRate(uint32_t rate) { return WriteWord(streams_.rate, rate); }

// A read already under way still completes, so one more packet per reader can be stored after this
// returns.
void TestReceiver::StopReading() { reading_.store(false); }

void TestReceiver::ResumeReading() { reading_.store(true); }

// Takes mutex_, so the caller must not hold it. The notification lets packet and audio waits give
// up at once instead of running to their deadline.
void TestReceiver::Fail(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_.empty()) failure_ = what;
  changed_.notify_all();
}

void TestReceiver::ReadPackets(FramedReader* reader, const std::string& what,
                               const std::function<void(FramedPacket)>& take) {
  while (!stop_.load()) {
    if (!reading_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    FramedPacket packet;
    const FramedReader::Outcome outcome = reader->Next(&packet, kPollMs);
    // A timeout is only a chance to look at stop_ and reading_ again.
    if (outcome == FramedReader::Outcome::kTimeout) continue;
    // The end of a stream is not a failure; only lost sync is recorded.
    if (outcome == FramedReader::Outcome::kEnd) return;
    if (outcome == FramedReader::Outcome::kLostSync) {
      Fail(what + ": lost sync at length " + std::to_string(reader->LastBadLength()));
      return;
    }
    take(std::move(packet));
  }
}

void TestReceiver::SliceLoop(int slice) {
  FramedReader reader(streams_.slices[static_cast<size_t>(slice)], options_.videoLength,
                      options_.lengthLimit);
  // Decoded on this thread, before the packet's pace word goes: the sender waits
  // for the word, so the pictures handed over keep pace with what was sent.
  std::optional<H264SliceDecoder> decoder;
  if (slice == 0 && options_.onPicture) decoder.emplace();
  std::vector<DecodedLuma> pictures;
  ReadPackets(&reader, "slice " + std::to_string(slice), [&, slice](FramedPacket packet) {
    if (decoder.has_value()) {
      pictures.clear();
      // A bad payload does not end the loop: the packet is still stored and answered, so the
      // sender is not left waiting for its word.
      if (!decoder->Decode(packet.payload, &pictures)) {
        Fail("slice 0: a payload does not decode");
      }
      for (const DecodedLuma& picture : pictures) options_.onPicture(picture);
    }
    uint32_t answer = kGoWord;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      packets_[static_cast<size_t>(slice)].push_back(std::move(packet));
      last_media_ = std::chrono::steady_clock::now();
      if (slice == 0 && credit_per_frame_.load() && !queued_words_.empty()) {
        answer = queued_words_.front();
        queued_words_.pop_front();
      }
      changed_.notify_all();
    }
    // Sent after mutex_ is released, since a blocked write would otherwise stall every query and
    // the other readers.
    if (slice == 0 && credit_per_frame_.load()) SendPaceWord(answer);
  });
  // ReadPackets also returns on a stop, and stop_ tells that apart from a stream that ended by
  // itself.
  if (slice == 0 && options_.onEnd && !stop_.load()) options_.onEnd();
}

void TestReceiver::AudioLoop() {
  FramedReader reader(streams_.audio, LengthWord::kWhole, options_.lengthLimit);
  // The LAN layout: the setting comes first on the audio stream.
  if (streams_.setting == streams_.audio && !ReadSetting(streams_.audio)) return;
  ReadPackets(&reader, "audio", [this](FramedPacket packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    audio_.push_back(std::move(packet));
    last_media_ = std::chrono::steady_clock::now();
    changed_.notify_all();
  });
}

// Collects partial reads, for instance 3 bytes and then 5. The short timeout lets Stop interrupt
// the wait; StopReading has no effect here.
bool TestReceiver::ReadSetting(QVStream* stream) {
  uint8_t bytes[8];
  size_t have = 0;
  while (!stop_.load() && have < sizeof(bytes)) {
    size_t read = 0;
    int error = 0;
    const auto result = stream->ReadWithTimeout(bytes + have, sizeof(bytes) - have, &read,
                                                &error, 0, kPollMs * 1000);
    have += read;
    if (result == talk_base::SR_ERROR || result == talk_base::SR_EOS) return false;
  }
  if (have < sizeof(bytes)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  setting_ = ParseAudioSetting(bytes);
  setting_bytes_.assign(bytes, bytes + sizeof(bytes));
  changed_.notify_all();
  return true;
}

std::optional<std::chrono::steady_clock::time_point> TestReceiver::LastMediaAt() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_media_;
}

// A failure of any reader makes this false, even when the count has been reached.
bool TestReceiver::WaitForPackets(int slice, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return packets_[static_cast<size_t>(slice)].size() >= count || !failure_.empty();
  }) && failure_.empty();
}

bool TestReceiver::WaitForAudio(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return audio_.size() >= count || !failure_.empty();
  }) && failure_.empty();
}

// Unlike the packet waits, this ignores failures: a setting that arrived counts whatever happened
// on other streams.
bool TestReceiver::WaitForSetting(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return setting_.has_value(); });
}

std::vector<FramedPacket> TestReceiver::Packets(int slice) {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_[static_cast<size_t>(slice)];
}

std::vector<FramedPacket> TestReceiver::Audio() {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_;
}

std::optional<tAudioClientSetting> TestReceiver::Setting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return setting_;
}

std::vector<uint8_t> TestReceiver::SettingBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return setting_bytes_;
}

std::string TestReceiver::Failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

// Each call starts again from the first stored frame, so a decoder passed twice is fed the earlier
// frames twice.
void TestReceiver::DecodeAudio(AudioDecoder* decoder, std::string* problems) {
  size_t index = 0;
  for (const FramedPacket& frame : Audio()) {
    if (decoder->Decode(frame.payload.data(), frame.payload.size()) < 0) {
      *problems += "audio frame " + std::to_string(index) + " does not decode; ";
    }
    ++index;
  }
}

std::optional<DecodedLuma> TestReceiver::NewestPicture(std::string* problems) {
  // Held for the whole call so that concurrent callers feed the one decoder in packet order. It is
  // taken before mutex_, which covers only the copying.
  std::lock_guard<std::mutex> newest(newest_mutex_);
  std::vector<FramedPacket> fresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<FramedPacket>& packets = packets_[0];
    // packets_ only grows, so the index stays valid: with 7 taken and 10 stored, the last 3 are
    // copied.
    fresh.assign(packets.begin() + static_cast<std::ptrdiff_t>(newest_taken_), packets.end());
    newest_taken_ = packets.size();
  }
  std::vector<DecodedLuma> pictures;
  for (const FramedPacket& packet : fresh) {
    pictures.clear();
    if (!newest_decoder_.Decode(packet.payload, &pictures)) *problems += "slice 0: a payload does not decode; ";
    if (!pictures.empty()) newest_ = std::move(pictures.back());
  }
  // Without a new picture this is the one from an earlier call.
  return newest_;
}

// Decodes from the first packet with fresh decoders on every call, so its cost grows with the
// stream. sliceCount must be 1 to 4, as the frame loop ends only from within the slice loop.
std::vector<DecodedLuma> TestReceiver::Decode(int sliceCount, std::string* problems) {
  std::vector<std::vector<DecodedLuma>> perSlice(static_cast<size_t>(sliceCount));
  for (int s = 0; s < sliceCount; ++s) {
    H264SliceDecoder decoder;
    auto& out = perSlice[static_cast<size_t>(s)];
    for (const FramedPacket& packet : Packets(s)) {
      if (!decoder.Decode(packet.payload, &out)) {
        *problems += "slice " + std::to_string(s) + ": a payload does not decode; ";
      }
    }
    // Flushing brings out pictures the decoder still holds back, which would otherwise be missing
    // at the end.
    if (!decoder.Flush(&out)) *problems += "slice " + std::to_string(s) + ": flush failed; ";
  }
  std::vector<DecodedLuma> stacked;
  for (size_t f = 0;; ++f) {
    DecodedLuma picture;
    for (int s = 0; s < sliceCount; ++s) {
      const auto& slices = perSlice[static_cast<size_t>(s)];
      // The shortest slice sets the length: slices with 5, 5 and 4 pictures give 4 frames, and the
      // partly built fifth is dropped.
      if (f >= slices.size()) return stacked;
      const DecodedLuma& part = slices[f];
      if (s == 0) picture.width = part.width;
      if (part.width != picture.width) {
        *problems += "frame " + std::to_string(f) + ": slice widths differ; ";
        return stacked;
      }
      // Slices are stacked top to bottom: four of 1280x180 make 1280x720.
      picture.height += part.height;
      picture.y.insert(picture.y.end(), part.y.begin(), part.y.end());
    }
    stacked.push_back(std::move(picture));
  }
}

}  // namespace qvtest

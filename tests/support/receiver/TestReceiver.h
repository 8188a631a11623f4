// The far end of the streaming gate: it reads every slice channel on a thread of
// its own (framed packets, FramedReader), keeps audio frames raw, parses the 8-byte
// audio setting (DecodeAudio decodes the frames with libavcodec), and answers on the pace channel (initial credits, a word for each
// frame received, scripted words) and the bit-rate channel. Decode() runs one
// libavcodec H.264 decoder per slice and stacks the slice pictures.
//
// Layouts: one stream per channel type (each Streams field its own stream), or the
// LAN layout, where the pace words travel back on the slice-0 stream and the audio
// setting precedes the audio frames on the audio stream (Streams::pace ==
// slices[0], Streams::setting == audio).
//
// Faults: a length above the limit on any channel (lost packet boundaries), or with
// Options::onPicture a slice-0 payload that does not decode, is kept as the
// receiver's failure; tests assert Failure() is empty.
//
// Threading: Start and Stop on the test's thread; the readers run on their own
// threads; every other call is safe from any thread. Every wait has a deadline; a
// reader polls its stream in slices of kPollMs so that Stop ends it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/tAudioClientSetting.h"
#include "support/media/AudioDecoding.h"
#include "support/media/H264SliceDecoder.h"
#include "support/receiver/FramedReader.h"

class QVStream;

namespace qvtest {

// Parses the 8 big-endian bytes of the audio setting.
tAudioClientSetting ParseAudioSetting(const uint8_t bytes[8]);

class TestReceiver {
 public:
  static constexpr int kPollMs = 20;
  static constexpr uint32_t kGoWord = 0x66180000;

  struct Streams {
    std::array<QVStream*, 4> slices{};
    QVStream* audio = nullptr;
    QVStream* setting = nullptr;
    QVStream* pace = nullptr;
    QVStream* rate = nullptr;
  };

  struct Options {
    LengthWord videoLength = LengthWord::kWhole;
    uint32_t lengthLimit = FramedReader::kDefaultLengthLimit;
    // Words written on the pace channel at Start.
    int initialCredits = 0;
    // After each complete slice-0 packet, one pace word: the next scripted word, or
    // kGoWord when none is queued.
    bool creditPerFrame = false;
    // When set, slice 0 is decoded as it arrives (one H.264 decoder on its reader's
    // thread, so only for one-slice streams) and each picture is handed over here,
    // on that thread; a payload that does not decode is the receiver's failure.
    std::function<void(const DecodedLuma&)> onPicture;
    // Called once, on slice 0's reader thread, when that stream ends (closed,
    // failed or out of sync) before Stop.
    std::function<void()> onEnd;
  };

  TestReceiver(Streams streams, Options options);
  ~TestReceiver();
  TestReceiver(const TestReceiver&) = delete;
  TestReceiver& operator=(const TestReceiver&) = delete;

  void Start();
  // Ends every reader thread and waits for them.
  void Stop();

  // Pace channel. Send writes a word now; Queue makes |word| the next per-frame
  // answer (in place of kGoWord).
  bool SendPaceWord(uint32_t word);
  void QueuePaceWord(uint32_t word);
  // Stops (false) or resumes (true) the per-frame answers: a silent receiver.
  void SetCreditPerFrame(bool on);
  // Rate channel.
  bool SendBitRate(uint32_t rate);
  // The readers stop reading (the gate's writes then back up); Stop still ends them.
  void StopReading();
  void ResumeReading();

  // Waits until slice |slice| holds at least |count| packets.
  bool WaitForPackets(int slice, size_t count, int timeoutMs);
  bool WaitForAudio(size_t count, int timeoutMs);
  std::vector<FramedPacket> Packets(int slice);
  std::vector<FramedPacket> Audio();
  // When the newest media packet (a slice's or audio) was read; none before the first.
  std::optional<std::chrono::steady_clock::time_point> LastMediaAt();
  // The audio setting once it arrived.
  std::optional<tAudioClientSetting> Setting();
  // The setting's 8 bytes as they came (empty before).
  std::vector<uint8_t> SettingBytes();
  bool WaitForSetting(int timeoutMs);
  // Empty unless a reader lost the packet boundaries.
  std::string Failure();

  // Decodes slices 0..sliceCount-1 and stacks the pictures of each frame; frames
  // that some slice lacks are left out. Adds a failure to *problems for every
  // payload that does not decode or picture widths that differ.
  std::vector<DecodedLuma> Decode(int sliceCount, std::string* problems);
  // The newest picture of slice 0 so far (none yet: empty). One decoder lasts
  // across the calls and takes only the packets that came since the last one, so
  // a poll for a change stays cheap however long the stream has run.
  std::optional<DecodedLuma> NewestPicture(std::string* problems);
  // Decodes every audio frame received so far with |decoder|; adds a failure to
  // *problems for every frame that does not decode.
  void DecodeAudio(AudioDecoder* decoder, std::string* problems);

 private:
  // Reads framed packets until the end, a stop or lost sync (a failure named
  // |what|), handing each to |take|; waits while reading is paused.
  void ReadPackets(FramedReader* reader, const std::string& what,
                   const std::function<void(FramedPacket)>& take);
  void SliceLoop(int slice);
  void AudioLoop();
  // Reads the 8-byte setting from |stream|; false when it ended or Stop came first.
  bool ReadSetting(QVStream* stream);
  void Fail(const std::string& what);
  bool WriteWord(QVStream* stream, uint32_t word);

  const Streams streams_;
  const Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reading_{true};
  std::atomic<bool> credit_per_frame_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<std::vector<FramedPacket>, 4> packets_;  // guarded by mutex_
  std::vector<FramedPacket> audio_;                    // guarded by mutex_
  std::optional<std::chrono::steady_clock::time_point> last_media_;  // guarded by mutex_
  std::optional<tAudioClientSetting> setting_;         // guarded by mutex_
  std::vector<uint8_t> setting_bytes_;                 // guarded by mutex_
  std::string failure_;                                // guarded by mutex_
  std::deque<uint32_t> queued_words_;                  // guarded by mutex_

  // NewestPicture's decoder and the slice-0 packets it has taken.
  std::mutex newest_mutex_;
  H264SliceDecoder newest_decoder_;    // guarded by newest_mutex_
  size_t newest_taken_ = 0;            // guarded by newest_mutex_
  std::optional<DecodedLuma> newest_;  // guarded by newest_mutex_

  // One writer at a time on the pace and rate channels.
  std::mutex write_mutex_;
};

}  // namespace qvtest

// One MPEG-TS recording through libavformat's "mpegts" muxer, as the muxer stage
// and the A/V writer make it: the format context, an AAC audio stream (index 0) and
// an H.264 video stream (index 1 beside audio), the stamps (MpegTsStampClock), and
// the output: a local file, or memory (each write goes into a fresh memory buffer
// whose bytes the caller takes).
//
// The file name is opened as "file:" + name with the protocol whitelist "file", so
// a name is always a local path (never "tcp:..." or "pipe:1"); names of
// kMaxFileNameBytes bytes or more are refused.
//
// The audio stream is added only when audio is wanted and the pipeline board names
// AAC with a sample rate; codec, rate, channels and frame size come from the board.
// Otherwise the recording has video only (logged once per output). A silent AAC frame
// of the stream's rate and channels is encoded at Open for audio packets of size 0.
//
// Stream parameters without an AVCodecParameters counterpart are not carried:
// bit-rate tolerance, GOP size, minimum key-frame interval, B-frame strategy,
// maximum B-frames, maximum rate, reference frames, quantizer compression,
// motion-estimation range, coder type, thread count and the time-stamp wrap bits
// (the muxer sets 33 itself).
//
// Threading: the stamps (Make*Packet) are safe from any thread; everything else must
// be serialised by the owner (its write lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/MpegTsStampClock.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;
struct VSBulletinBoard;

class MpegTsOutput {
 public:
  static constexpr size_t kMaxFileNameBytes = 1024;
  // The duration of a video packet when the frame rate is 0.
  static constexpr int64_t kDefaultVideoTicks = 2571;

  MpegTsOutput() = default;
  ~MpegTsOutput();
  MpegTsOutput(const MpegTsOutput&) = delete;
  MpegTsOutput& operator=(const MpegTsOutput&) = delete;

  // Makes the context and the wanted streams from |board| and, unless |fileName| is
  // empty (memory output), opens the file. False (logged with |operation|) on any
  // failure; what was made stays until Close.
  bool Open(const VSBulletinBoard* board, const std::string& fileName, bool video, bool audio,
            const char* operation);
  bool IsOpen() const { return context_ != nullptr; }
  bool IsFile() const { return file_; }
  bool HasAudio() const { return audio_ != nullptr; }
  bool HasVideo() const { return video_ != nullptr; }

  // Writes the container header. Memory output: the header bytes go to |bytes| and
  // |size| (release with av_free) when |bytes| is given, else they are discarded.
  bool WriteHeader(uint8_t** bytes, int* size);

  // A new library packet holding a copy of |data| with its stamp, stream, duration
  // and key flag; null without that stream (or when the copy fails). An audio
  // packet of size 0 becomes the silent frame (logged).
  AVPacket* MakeVideoPacket(const uint8_t* data, int size, bool key);
  AVPacket* MakeAudioPacket(const uint8_t* data, int size);

  // Writes |*packet| with the interleaving writer and frees it (*packet null after,
  // also on failure). Memory output: the bytes produced go to |bytes| (release with
  // av_free; null when none) and their count is answered. -1 when the write fails.
  int Write(AVPacket** packet, uint8_t** bytes);

  // File output: the trailer. Then releases the streams, the context and the file.
  void Close();

  const std::vector<uint8_t>& SilentFrame() const { return silent_frame_; }

 private:
  bool AddAudioStream(const VSBulletinBoard* board, const char* operation);
  bool AddVideoStream(const VSBulletinBoard* board, const char* operation);
  // A library packet with a copy of |data|, its stamp and the stream's duration.
  AVPacket* NewPacket(const uint8_t* data, int size, const AVStream* stream, bool video, bool key);
  bool OpenMemory();
  // Closes the memory buffer; its bytes go to |bytes| (or are freed); their count.
  int CloseMemory(uint8_t** bytes);

  AVFormatContext* context_ = nullptr;
  AVStream* audio_ = nullptr;
  AVStream* video_ = nullptr;
  bool file_ = false;
  bool header_written_ = false;
  int64_t video_ticks_ = kDefaultVideoTicks;
  int32_t audio_ticks_ = 0;
  std::vector<uint8_t> silent_frame_;
  MpegTsStampClock clock_;
};

// Checks of recorded MPEG transport streams with FFmpeg: demux a file with
// libavformat and decode every packet with libavcodec, run ffprobe and ffmpeg over
// it, and the helpers such tests share (a temporary folder, the AAC pipeline board).
//
// Threading: plain functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/media/H264SliceDecoder.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qvtest {

class PipelineBoards;

// A folder under /tmp made for one test ("" when it could not be made).
class TempFolder {
 public:
  TempFolder();
  // Removes the folder and what it holds.
  ~TempFolder();
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};


void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

struct DemuxedStream {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  int packets = 0;
  int decoded = 0;
  // Decoded audio samples that are not silent (|x| > 1e-4), and all of them.
  int64_t loudSamples = 0;
  int64_t samples = 0;
  std::vector<int64_t> dts;
};

struct Demuxed {
  bool opened = false;
  std::vector<DemuxedStream> streams;
  // Packets the decoders refused or pictures of another size.
  std::string problems;
  // The luma of the last H.264 picture decoded (empty when none was).
  DecodedLuma lastPicture;
};

// Reads every packet of |path| with libavformat and decodes it with libavcodec;
// a decoded H.264 picture of another size than |width| x |height| is a problem.
Demuxed Demux(const std::string& path, int width, int height);

// Runs |command| with its standard error joined to its output; the output.
std::string RunTool(const std::string& command);

// ffprobe and ffmpeg read |path| without an error line.
void ExpectToolsFindNoError(const std::string& path);

// DTS never go back; video DTS strictly increase once they left 0 (the pictures
// before the first audio frame carry 0); audio DTS strictly increase.
void ExpectStampOrder(const DemuxedStream& stream, bool strict, const char* what);

// The pipeline board of an AAC stereo pipeline at |rate|.
void PublishAacBoard(PipelineBoards& boards, int rate = 44100);

}  // namespace qvtest

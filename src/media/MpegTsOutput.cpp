/*
 * Muxes AAC audio and H.264 video into an MPEG transport stream through libavformat, to a file or
 * into memory. Open builds the context, the streams and the clock; WriteHeader must succeed next;
 * then packets from MakeVideoPacket and MakeAudioPacket go to Write. In file mode one I/O context
 * lasts from Open to Close, while in memory mode each header or packet write opens its own buffer
 * and hands out the bytes. A failed Open leaves what it built until Close, the next Open or the
 * destructor frees it.
 */
#include "media/MpegTsOutput.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "base/Logging.h"
#include "media/AdtsHeader.h"
#include "media/VSAudioEncoder.h"
#include "media/VSBulletinBoard.h"

namespace {

constexpr int kTsTimeBase = 90000;
constexpr int64_t kTsAudioBitRate = 128000;
constexpr int kTsVideoCodecTag = 27;

std::string TsErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return text;
}

// One AAC-LC frame of silence with its ADTS header, from FFmpeg's native encoder;
// empty when it cannot be made (logged).
std::vector<uint8_t> EncodeSilentAdtsFrame(int rate, int channels) {
  std::vector<uint8_t> frame;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* input = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  // From here on a failure only clears |ok|, so each path reaches the frees at the end, which
  // accept null.
  bool ok = context != nullptr && input != nullptr && packet != nullptr;
  if (ok) {
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = rate;
    context->bit_rate = kTsAudioBitRate;
    av_channel_layout_default(&context->ch_layout, channels);
    // frame_size, the number of samples the encoder wants per frame, is known only once it is
    // open.
    ok = avcodec_open2(context, codec, nullptr) >= 0 && context->frame_size > 0;
  }
  if (ok) {
    input->format = AV_SAMPLE_FMT_FLTP;
    input->nb_samples = context->frame_size;
    input->sample_rate = rate;
    ok = av_channel_layout_copy(&input->ch_layout, &context->ch_layout) >= 0 &&
         av_frame_get_buffer(input, 0) >= 0;
  }
  if (ok) {
    for (int c = 0; c < channels; ++c) {
      // The format is planar, so each channel has its own plane, and zero bytes are 0.0f samples.
      std::memset(input->extended_data[c], 0, static_cast<size_t>(input->nb_samples) * sizeof(float));
    }
    input->pts = 0;
    // The null frame starts the flush; without it the encoder may hold the single input back as
    // delay and give no packet.
    ok = avcodec_send_frame(context, input) >= 0 && avcodec_send_frame(context, nullptr) >= 0;
  }
  while (ok && frame.empty() && avcodec_receive_packet(context, packet) >= 0) {
    if (packet->size > 0) {
      frame.resize(static_cast<size_t>(kAdtsHeaderBytes + packet->size));
      if (WriteAdtsHeader(frame.data(), rate, channels, packet->size)) {
        std::memcpy(frame.data() + kAdtsHeaderBytes, packet->data, static_cast<size_t>(packet->size));
      } else {
        frame.clear();
        ok = false;
      }
    }
    av_packet_unref(packet);
  }
  if (frame.empty()) {
    LOG(LS_ERROR) << "AddAudioStream: no silent AAC frame at " << rate << " Hz, " << channels
                  << " channels: silent packets are dropped";
  }
  av_packet_free(&packet);
  av_frame_free(&input);
  avcodec_free_context(&context);
  return frame;
}

}  // namespace

MpegTsOutput::~MpegTsOutput() { Close(); }

bool MpegTsOutput::Open(const VSBulletinBoard* board, const std::string& fileName, bool video,
                        bool audio, const char* operation) {
  // Must run before file_ changes, since Close uses file_ to decide how to finish the previous
  // output.
  Close();
  file_ = !fileName.empty();
  if (fileName.size() >= kMaxFileNameBytes) {
    LOG(LS_ERROR) << operation << ": FFMPEG: a file name of " << fileName.size()
                  << " bytes is refused";
    return false;
  }
  const AVOutputFormat* format = av_guess_format("mpegts", nullptr, nullptr);
  if (format == nullptr) {
    LOG(LS_ERROR) << operation << ": FFMPEG: Could not find suitable output format";
    return false;
  }
  context_ = avformat_alloc_context();
  if (context_ == nullptr) {
    LOG(LS_ERROR) << operation << ": FFMPEG: avformat_alloc_context error";
    return false;
  }
  context_->oformat = format;
  if (file_) {
    context_->url = av_strdup(fileName.c_str());
    context_->protocol_whitelist = av_strdup("file");
  } else {
    // Each write is closed out of its memory buffer at once: nothing may wait in the
    // interleaving queue for the other stream.
    context_->max_interleave_delta = 1;
  }
  const int32_t frameRate =
      board != nullptr && board->FeatureBoard != nullptr ? board->FeatureBoard->FrameRate : 0;
  // At 30 frames a second a frame lasts 90000 / 30 = 3000 ticks.
  video_ticks_ = frameRate > 0 ? kTsTimeBase / frameRate : kDefaultVideoTicks;
  // Stays 0 when audio is not wanted or not usable, and the clock is then reset with no audio
  // step.
  audio_ticks_ = 0;
  // Audio is added first, so it is stream 0 and video is stream 1; video alone is stream 0.
  const bool streams = (!audio || AddAudioStream(board, operation)) &&
                       (!video || AddVideoStream(board, operation));
  clock_.Reset(audio_ticks_, video_ != nullptr ? video_ticks_ : 0);
  if (!streams) return false;
  if (file_) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The explicit prefix keeps a name with a colon, such as a:b.ts, from being read as a
    // protocol.
    const std::string url = "file:" + fileName;
    const int result = avio_open2(&context_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
      LOG(LS_ERROR) << operation << ": FFMPEG: Could not open " << fileName << " ("
                    << TsErrorText(result) << ")";
      return false;
    }
  }
  return true;
}

bool MpegTsOutput::AddAudioStream(const VSBulletinBoard* board, const char* operation) {
  const AudioConfig config = board != nullptr ? board->AudioConfig : AudioConfig();
  // Not a failure: Open goes on with audio_ null, and MakeAudioPacket then answers null for each
  // call.
  if (config.CodecID != kVSAudioCodecAAC || config.SamplesPerSec <= 0 || config.FrameSize <= 0) {
    LOG(LS_INFO) << "AddAudioStream: the audio is not AAC with a rate (codec " << config.CodecID
                 << ", " << config.SamplesPerSec << " Hz): recording video only";
    return true;
  }
  const int channels = config.Channels >= 1 && config.Channels <= 7 ? config.Channels : 2;
  // 1024 samples at 48000 Hz last 1024 * 90000 / 48000 = 1920 ticks; at 44100 Hz 2089.8 is cut to
  // 2089. The next line raises a result of 0 to 1.
  const int64_t ticks = int64_t{config.FrameSize} * kTsTimeBase / config.SamplesPerSec;
  audio_ticks_ = static_cast<int32_t>(ticks > 0 ? ticks : 1);
  audio_ = avformat_new_stream(context_, nullptr);
  if (audio_ == nullptr) {
    LOG(LS_ERROR) << operation << ": FFMPEG: Could not alloc audio stream";
    return false;
  }
  audio_->id = audio_->index;
  AVCodecParameters* par = audio_->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_AAC;
  par->sample_rate = config.SamplesPerSec;
  av_channel_layout_default(&par->ch_layout, channels);
  par->format = AV_SAMPLE_FMT_FLTP;
  par->bit_rate = kTsAudioBitRate;
  par->frame_size = config.FrameSize;
  par->block_align = config.BlockAlign;
  audio_->time_base = AVRational{1, kTsTimeBase};
  // Made once here and copied for each gap later. A failure is not fatal, it only leaves the frame
  // empty.
  silent_frame_ = EncodeSilentAdtsFrame(config.SamplesPerSec, channels);
  return true;
}

bool MpegTsOutput::AddVideoStream(const VSBulletinBoard* board, const char* operation) {
  video_ = avformat_new_stream(context_, nullptr);
  if (video_ == nullptr) {
    LOG(LS_ERROR) << operation << ": FFMPEG: Could not alloc video stream";
    return false;
  }
  video_->id = video_->index;
  const int32_t frameRate =
      board != nullptr && board->FeatureBoard != nullptr ? board->FeatureBoard->FrameRate : 0;
  AVCodecParameters* par = video_->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->codec_tag = kTsVideoCodecTag;
  par->bit_rate = 0;
  par->width = board != nullptr ? static_cast<int>(board->VideoWidth) : 0;
  par->height = board != nullptr ? static_cast<int>(board->VideoHeight) : 0;
  // Square pixels: the picture's own width and height are its display size.
  par->sample_aspect_ratio = AVRational{1, 1};
  video_->sample_aspect_ratio = AVRational{1, 1};
  par->video_delay = 0;
  par->format = AV_PIX_FMT_YUV420P;
  video_->time_base = AVRational{1, kTsTimeBase};
  if (frameRate > 0) {
    video_->r_frame_rate = AVRational{frameRate, 1};
    video_->avg_frame_rate = AVRational{frameRate, 1};
  }
  return true;
}

bool MpegTsOutput::OpenMemory() {
  if (avio_open_dyn_buf(&context_->pb) < 0) {
    context_->pb = nullptr;
    LOG(LS_ERROR) << "FFMPEG: avio_open_dyn_buf error";
    return false;
  }
  return true;
}

int MpegTsOutput::CloseMemory(uint8_t** bytes) {
  uint8_t* buffer = nullptr;
  // This frees the I/O context and passes its buffer to us: either the caller takes it and must
  // av_free it, or it is freed below.
  const int size = avio_close_dyn_buf(context_->pb, &buffer);
  context_->pb = nullptr;
  if (bytes != nullptr && size > 0) {
    *bytes = buffer;
  } else {
    av_free(buffer);
  }
  return size > 0 ? size : 0;
}

bool MpegTsOutput::WriteHeader(uint8_t** bytes, int* size) {
  if (bytes != nullptr) *bytes = nullptr;
  if (size != nullptr) *size = 0;
  if (context_ == nullptr) return false;
  if (!file_ && !OpenMemory()) return false;
  AVDictionary* options = nullptr;
  // Memory output: one PES packet per frame, none held for a fuller payload.
  if (!file_) av_dict_set(&options, "pes_payload_size", "0", 0);
  const int result = avformat_write_header(context_, &options);
  av_dict_free(&options);
  if (!file_) {
    // The buffer is closed even after a failed header; passing null then frees the bytes instead
    // of handing them out.
    const int written = CloseMemory(result >= 0 ? bytes : nullptr);
    if (size != nullptr && result >= 0) *size = written;
  }
  if (result < 0) {
    LOG(LS_ERROR) << "FFMPEG: avformat_write_header: " << TsErrorText(result);
    return false;
  }
  // Until this is set Write refuses packets and Close skips the trailer.
  header_written_ = true;
  return true;
}

AVPacket* MpegTsOutput::NewPacket(const uint8_t* data, int size, const AVStream* stream, bool video,
                                  bool key) {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr || av_new_packet(packet, size) < 0) {
    av_packet_free(&packet);
    return nullptr;
  }
  // The bytes are copied, so the caller's buffer, or the shared silent frame, can be reused at
  // once.
  std::memcpy(packet->data, data, static_cast<size_t>(size));
  // Taken last: a stamp is not spent on a packet that could not be made.
  packet->dts = video ? clock_.VideoStamp() : clock_.AudioStamp();
  // Equal stamps require pictures to arrive in display order, without B-frames, as the video_delay
  // of 0 also declares.
  packet->pts = packet->dts;
  packet->stream_index = stream->index;
  packet->duration = video ? video_ticks_ : 0;
  if (key) packet->flags |= AV_PKT_FLAG_KEY;
  return packet;
}

AVPacket* MpegTsOutput::MakeVideoPacket(const uint8_t* data, int size, bool key) {
  if (video_ == nullptr || data == nullptr || size <= 0) return nullptr;
  return NewPacket(data, size, video_, true, key);
}

AVPacket* MpegTsOutput::MakeAudioPacket(const uint8_t* data, int size) {
  if (audio_ == nullptr) return nullptr;
  // Missing audio data stands for a gap, which is filled with the silent frame; when there is
  // none, the answer is null.
  if (size <= 0 || data == nullptr) {
    LOG(LS_INFO) << "insert null audio packet to ts";
    if (silent_frame_.empty()) return nullptr;
    data = silent_frame_.data();
    size = static_cast<int>(silent_frame_.size());
  }
  return NewPacket(data, size, audio_, false, true);
}

// Consumes the packet on success and on failure, and nulls the caller's pointer. Answers -1 on
// failure, 0 for a file, and for memory the number of bytes produced, which can be 0.
int MpegTsOutput::Write(AVPacket** packet, uint8_t** bytes) {
  if (bytes != nullptr) *bytes = nullptr;
  if (packet == nullptr || *packet == nullptr) return -1;
  // OpenMemory comes last in the condition, so a refused write leaves no buffer open.
  if (context_ == nullptr || !header_written_ || (!file_ && !OpenMemory())) {
    av_packet_free(packet);
    return -1;
  }
  const int result = av_interleaved_write_frame(context_, *packet);
  // The muxer has taken over the packet's contents, even on error, but the AVPacket itself is
  // still ours to free.
  av_packet_free(packet);
  if (file_) return result < 0 ? -1 : 0;
  const int size = CloseMemory(result >= 0 ? bytes : nullptr);
  return result < 0 ? -1 : size;
}

void MpegTsOutput::Close() {
  if (context_ != nullptr) {
    // The trailer needs a written header and a still open file, so it comes before avio_closep.
    if (file_ && header_written_ && context_->pb != nullptr) av_write_trailer(context_);
    // avformat_free_context does not close the file, so this has to happen first.
    if (file_ && context_->pb != nullptr) avio_closep(&context_->pb);
    avformat_free_context(context_);
  }
  context_ = nullptr;
  // The streams were freed with their context, so these pointers must not outlive it. Clearing
  // everything also makes a second Close harmless.
  audio_ = nullptr;
  video_ = nullptr;
  header_written_ = false;
  silent_frame_.clear();
}

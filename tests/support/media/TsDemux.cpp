/*
 * Helpers that check a muxed media file by reading it back. Demux opens the file with libavformat,
 * notes the parameters and decoding stamps of its streams, and decodes the packets to count
 * pictures and samples; the Expect functions then judge the stamps, or run the ffprobe and ffmpeg
 * tools on the same file. Demux itself asserts nothing: it gathers decoding trouble as text in
 * problems, for the caller to test.
 */
#include "support/media/TsDemux.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/VSAudioEncoder.h"
#include "support/media/PipelineBoards.h"

namespace qvtest {

TempFolder::TempFolder() {
  // mkdtemp writes the final name over the X's, so the pattern must be a writable array. On
  // failure path_ stays empty and the destructor removes nothing.
  char pattern[] = "/tmp/qv-mux-XXXXXX";
  path_ = mkdtemp(pattern) != nullptr ? pattern : "";
}

TempFolder::~TempFolder() {
  std::error_code error;
  // The error_code overload reports failure without throwing, as an exception must not leave a
  // destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Demuxed Demux(const std::string& path, int width, int height) {
  Demuxed out;
  AVFormatContext* input = nullptr;
  // avformat_open_input frees the context itself on failure, so only the later exits have to close
  // it.
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return out;
  if (avformat_find_stream_info(input, nullptr) < 0) {
    avformat_close_input(&input);
    return out;
  }
  out.opened = true;
  // Runs parallel to out.streams. A stream without a decoder keeps a null entry, so that
  // packet->stream_index fits both.
  std::vector<AVCodecContext*> decoders;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* par = input->streams[i]->codecpar;
    DemuxedStream stream;
    stream.codec = par->codec_id;
    stream.width = par->width;
    stream.height = par->height;
    stream.sampleRate = par->sample_rate;
    stream.channels = par->ch_layout.nb_channels;
    out.streams.push_back(stream);
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (context != nullptr &&
        (avcodec_parameters_to_context(context, par) < 0 || avcodec_open2(context, codec, nullptr) < 0)) {
      // Also sets context to null, so a decoder that fails to open is handled below like a missing
      // one.
      avcodec_free_context(&context);
    }
    if (context == nullptr) out.problems += "no decoder for stream " + std::to_string(i) + "; ";
    decoders.push_back(context);
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Takes the frames that are ready until the decoder wants more input or has ended; both come
  // back as negative codes. The decoder at index must not be null.
  auto drain = [&](size_t index) {
    DemuxedStream& stream = out.streams[index];
    while (avcodec_receive_frame(decoders[index], frame) >= 0) {
      ++stream.decoded;
      if (stream.codec == AV_CODEC_ID_H264) {
        if (frame->width != width || frame->height != height) {
          out.problems += "a picture of " + std::to_string(frame->width) + "x" +
                          std::to_string(frame->height) + "; ";
        }
        // Overwritten by each picture, so the last one decoded remains.
        DecodedLuma& luma = out.lastPicture;
        luma.width = frame->width;
        luma.height = frame->height;
        luma.y.resize(static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height));
        // Copied row by row because linesize may include padding: with width 640 and linesize 704,
        // 64 bytes are skipped per row.
        for (int row = 0; row < frame->height; ++row) {
          std::memcpy(luma.y.data() + static_cast<size_t>(row) * static_cast<size_t>(frame->width),
                      frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0],
                      static_cast<size_t>(frame->width));
        }
      }
      if (stream.codec == AV_CODEC_ID_AAC) {
        for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
          // FFmpeg's AAC decoder gives planar float, one plane per channel. samples adds up all
          // channels, so a stereo frame of 1024 counts 2048; values within 1e-4 of zero do not
          // count as loud.
          const auto* samples = reinterpret_cast<const float*>(frame->extended_data[c]);
          for (int s = 0; s < frame->nb_samples; ++s) {
            ++stream.samples;
            if (samples[s] > 1e-4f || samples[s] < -1e-4f) ++stream.loudSamples;
          }
        }
      }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(input, packet) >= 0) {
    const auto index = static_cast<size_t>(packet->stream_index);
    // libavformat may add streams while reading; those have no entry here and are passed over.
    if (index < out.streams.size()) {
      out.streams[index].dts.push_back(packet->dts);
      ++out.streams[index].packets;
      if (decoders[index] != nullptr) {
        const int sent = avcodec_send_packet(decoders[index], packet);
        if (sent < 0) out.problems += "stream " + std::to_string(index) + " refused a packet; ";
        // Draining after each packet keeps room in the decoder, so a refused packet points to bad
        // data rather than a full queue.
        drain(index);
      }
    }
    av_packet_unref(packet);
  }
  for (size_t i = 0; i < decoders.size(); ++i) {
    if (decoders[i] == nullptr) continue;
    // A null packet starts the flush; without it the frames a decoder holds back for reordering or
    // delay would be missing from the counts.
    avcodec_send_packet(decoders[i], nullptr);
    drain(i);
    avcodec_free_context(&decoders[i]);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&input);
  return out;
}

std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    // Adds text for a failing exit, so a tool that fails without printing still gives a non-empty
    // result.
    if (pclose(pipe) != 0) out += "[exit status not 0]";
  }
  return out;
}

// The path stands in single quotes in the shell command, so it must not contain one itself.
void ExpectToolsFindNoError(const std::string& path) {
  EXPECT_EQ(RunTool("ffprobe -v error -show_streams '" + path + "' > /dev/null"), "");
  EXPECT_EQ(RunTool("ffmpeg -nostdin -v error -i '" + path + "' -f null -"), "");
}

// With strict false, stamps may repeat only while they equal the first one: 0, 0, 0, 1024, 2048
// passes, but 0, 0, 1024, 1024 fails at packet 3. Fewer than two packets pass.
void ExpectStampOrder(const DemuxedStream& stream, bool strict, const char* what) {
  for (size_t i = 1; i < stream.dts.size(); ++i) {
    if (strict || stream.dts[i - 1] > stream.dts.front()) {
      EXPECT_GT(stream.dts[i], stream.dts[i - 1]) << what << " packet " << i;
    } else {
      EXPECT_GE(stream.dts[i], stream.dts[i - 1]) << what << " packet " << i;
    }
  }
}

// The values depend on each other: BlockAlign 8 is 2 channels of 4 bytes, and FrameSize 1024 is
// the samples per channel in an AAC-LC frame.
void PublishAacBoard(PipelineBoards& boards, int rate) {
  boards.pipeline.AudioConfig.CodecID = kVSAudioCodecAAC;
  boards.pipeline.AudioConfig.SamplesPerSec = rate;
  boards.pipeline.AudioConfig.BitsPerSample = 32;
  boards.pipeline.AudioConfig.Channels = 2;
  boards.pipeline.AudioConfig.BlockAlign = 8;
  boards.pipeline.AudioConfig.FrameSize = 1024;
}
}  // namespace qvtest

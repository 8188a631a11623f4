// The A/V writer interface: wraps encoded H.264 and AAC packets with 90 kHz stamps
// and muxes them into an MPEG transport stream, into a file or packet by packet into
// memory buffers (facility "VS_Utility_AVWriter_ffmpeg": ffmpegAVWriter).
//
// Calling order: SetOutput (board, file name; "" = memory), StartRecording; once the
// first packets passed the translators, SetVideoInfo / SetAudioInfo; WriteHeader
// (file) or GenerateHeaderPacket (memory); per packet New*Packet on the encoder's
// thread, then Write*Packet (file) or Mux*Packet + FreeBuffer (memory) on the
// caller's; StopRecording.
#pragma once

#include <cstdint>

#include "base/Sigslot.h"

struct AVPacket;
struct VSBulletinBoard;
class VSPipelineStage;

inline constexpr char kQVAVStreamWritterName[] = "VS_Utility_AVWriter_ffmpeg";

// A packet on its way to the writer, made by New*Packet and owned by the caller.
struct AVWriterPacket {
  // The library packet (owns a copy of the data); the write or mux frees it.
  AVPacket* Packet = nullptr;
  // The low 32 bits of the 90 kHz decoding stamp.
  uint32_t TimeStamp = 0;
  // 0 video, 1 audio.
  uint32_t Kind = 0;
  // The caller's: e.g. the data it frees after the write.
  void* User = nullptr;
};

class QVAVStreamWritter {
 public:
  virtual ~QVAVStreamWritter() = default;

  virtual bool SetOutput(VSBulletinBoard* board, const char* fileName) = 0;
  virtual bool StartRecording(bool video, bool audio) = 0;
  virtual bool StopRecording() = 0;
  virtual bool SetVideoInfo(const uint8_t* data, uint32_t length) = 0;
  virtual bool SetAudioInfo(const uint8_t* data, uint32_t length) = 0;
  virtual bool WriteHeader() = 0;
  // The header's bytes into *bytes (released with FreeBuffer); their count, 0 on
  // failure. FFmpeg's muxer may write no header bytes (its tables go out with the
  // first packet): then 0 and a null *bytes as well, logged as a length of 0.
  virtual uint32_t GenerateHeaderPacket(uint8_t** bytes) = 0;
  // Null when the recording has no such stream or is not started.
  virtual AVWriterPacket* NewVideoPacket(const uint8_t* data, uint32_t size, const uint8_t* key) = 0;
  virtual AVWriterPacket* NewAudioPacket(const uint8_t* data, uint32_t size, void* ignored) = 0;
  virtual void WriteVideoPacket(AVWriterPacket* packet) = 0;
  virtual void WriteAudioPacket(AVWriterPacket* packet) = 0;
  // The transport-stream bytes of the packet into *bytes (FreeBuffer); their count.
  virtual uint32_t MuxVideoPacket(AVWriterPacket* packet, uint8_t** bytes) = 0;
  virtual uint32_t MuxAudioPacket(AVWriterPacket* packet, uint8_t** bytes) = 0;
  virtual void FreeBuffer(uint8_t* bytes) = 0;

  // Never emitted by the ffmpeg writer.
  sigslot::signal2<VSPipelineStage*, int> SignalEvent;
};

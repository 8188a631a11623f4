// The A/V writer over libavformat's "mpegts" muxer (MpegTsOutput): the stream set-up
// and stamp rules of the muxer stage. Every write and mux frees the library packet
// of its AVWriterPacket, also when it fails; the record itself stays the caller's.
//
// Threading: New*Packet may come from the encoders' threads (the stamps are under
// the stamp lock); the header, write and mux calls take the write lock.
// StartRecording and StopRecording come from the owner's thread while no packet
// call runs.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "media/MpegTsOutput.h"
#include "media/QVAVStreamWritter.h"

class ffmpegAVWriter : public QVAVStreamWritter {
 public:
  ~ffmpegAVWriter() override;

  bool SetOutput(VSBulletinBoard* board, const char* fileName) override;
  bool StartRecording(bool video, bool audio) override;
  bool StopRecording() override;
  bool SetVideoInfo(const uint8_t* data, uint32_t length) override { return true; }
  bool SetAudioInfo(const uint8_t* data, uint32_t length) override { return true; }
  bool WriteHeader() override;
  uint32_t GenerateHeaderPacket(uint8_t** bytes) override;
  AVWriterPacket* NewVideoPacket(const uint8_t* data, uint32_t size, const uint8_t* key) override;
  AVWriterPacket* NewAudioPacket(const uint8_t* data, uint32_t size, void* ignored) override;
  void WriteVideoPacket(AVWriterPacket* packet) override { Write(packet); }
  void WriteAudioPacket(AVWriterPacket* packet) override { Write(packet); }
  uint32_t MuxVideoPacket(AVWriterPacket* packet, uint8_t** bytes) override { return Mux(packet, bytes); }
  uint32_t MuxAudioPacket(AVWriterPacket* packet, uint8_t** bytes) override { return Mux(packet, bytes); }
  void FreeBuffer(uint8_t* bytes) override;

 private:
  AVWriterPacket* Wrap(AVPacket* packet, uint32_t kind);
  void Write(AVWriterPacket* packet);
  uint32_t Mux(AVWriterPacket* packet, uint8_t** bytes);

  std::recursive_mutex write_lock_;
  VSBulletinBoard* board_ = nullptr;
  std::string file_name_;
  bool has_file_ = false;
  // Set by StartRecording before the first New*Packet; read on the encoders' threads.
  std::atomic<bool> initialised_{false};
  MpegTsOutput output_;
};

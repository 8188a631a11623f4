// The MPEG-TS muxer stage (facility "VS_Mux_ffmpeg"): muxes the encoded H.264 video
// (packet kind 0) and AAC audio (kind 1) of its input 1 with MpegTsOutput. File mode
// writes the stream to a file; memory mode muxes each packet into a fresh memory
// buffer, hands the bytes to the debug dump and runs the stream announcer
// (QVStreamAnnouncer, port 8086) while it lives. Output 1 carries nothing; input 2
// passes through to output 2.
//
// A failed header write stops the muxer: 1007 is raised once on the event output
// and later packets are dropped (logged once). Audio packets of a recording without
// an audio stream are dropped (logged once).
//
// Threading: Init and destruction on the owner's thread while no packet arrives;
// OnDataReady on the encoders' threads, under the write lock (the stamp lock is
// taken inside it). The announcer asks its parameters on its own thread; they are
// read from the pipeline board, which the producer fills before the stages exist.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "media/MpegTsOutput.h"
#include "media/VSMuxer.h"

class QVStreamAnnouncer;
struct VSBulletinBoard;

inline constexpr char kVSMuxerffmpegName[] = "VS_Mux_ffmpeg";

class VSMuxerffmpeg : public VSMuxer {
 public:
  // |fileMode|: write to |fileName|; otherwise memory mode.
  VSMuxerffmpeg(bool fileMode, std::string fileName);
  ~VSMuxerffmpeg() override;

  using VSMuxer::Init;
  bool Init(bool video, bool audio) override;
  void OnDataReady(int type, void* packet) override;

  bool HasAudioStream() const { return output_.HasAudio(); }
  bool HasAnnouncer() const { return announcer_ != nullptr; }

 private:
  void StartAnnouncer();
  void MuxVideoData(const void* packet);
  void MuxAudioData(const void* packet);
  // Memory mode: hands the bytes to the debug dump and releases them.
  void Dump(uint8_t* bytes, int size, const char* error);

  const bool file_mode_;
  const std::string file_name_;
  VSBulletinBoard* board_ = nullptr;
  int32_t dump_ = -1;
  QVStreamAnnouncer* announcer_ = nullptr;

  std::recursive_mutex write_lock_;
  MpegTsOutput output_;             // guarded by write_lock_ after Init
  bool initialised_ = false;        // guarded by write_lock_ after Init
  bool header_pending_ = false;     // guarded by write_lock_
  bool failed_ = false;             // guarded by write_lock_
  bool dropped_logged_ = false;     // guarded by write_lock_
  bool audio_dropped_logged_ = false;  // guarded by write_lock_
};

/*
 * Feeds encoded packets into an MPEG-TS output and, in memory mode, passes the muxed bytes to a
 * debug dump. Init must succeed first: it finds the thread's board, opens the output and arms the
 * header, which the first packet then writes. OnDataReady holds the write lock throughout and
 * sends each packet by its medium to the video or audio routine, which wraps it as a library
 * packet and writes it. The factory at the end makes memory-mode stages.
 */
#include "media/VSMuxerffmpeg.h"

#include <optional>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "domain/QVStreamAnnouncer.h"
#include "media/BoardStreamAnnouncer.h"
#include "media/AudioPacket.h"
#include "media/TsDebugDump.h"
#include "media/VSBulletinBoard.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "media/VideoPacket.h"

extern "C" {
#include <libavutil/mem.h>
}

VSMuxerffmpeg::VSMuxerffmpeg(bool fileMode, std::string fileName)
    : file_mode_(fileMode), file_name_(std::move(fileName)) {}

VSMuxerffmpeg::~VSMuxerffmpeg() {
  {
    // This scope ends before the announcer is stopped, so the write lock is not held during Stop.
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    output_.Close();
  }
  if (announcer_ != nullptr) {
    announcer_->SetEnabled(false);
    announcer_->Stop();
    delete announcer_;
    announcer_ = nullptr;
  }
}

bool VSMuxerffmpeg::Init(bool video, bool audio) {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  // The board is looked up for the calling thread, so Init has to run on the thread that
  // registered it.
  board_ = static_cast<VSBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kVSBulletinBoardObjectName));
  dump_ = OpenDebugDump();
  if (board_ == nullptr) {
    LOG(LS_ERROR) << "Init: no pipeline board on this thread";
    return false;
  }
  // An empty name selects memory muxing in the Open call below, so file mode without a name is
  // refused here instead of turning into memory mode.
  if (file_mode_ && file_name_.empty()) {
    LOG(LS_ERROR) << "Init: FFMPEG: file mode without a file name";
    return false;
  }
  if (!output_.Open(board_, file_mode_ ? file_name_ : std::string(), video, audio, "Init")) {
    return false;
  }
  if (!file_mode_) StartAnnouncer();
  header_pending_ = true;
  // Set last: after a failed first Init, OnDataReady still ignores packets.
  initialised_ = true;
  return true;
}

void VSMuxerffmpeg::StartAnnouncer() {
  announcer_ = StartBoardAnnouncer(announcer_, board_, output_.HasAudio());
}

void VSMuxerffmpeg::OnDataReady(int type, void* packet) {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  if (!initialised_ || packet == nullptr) return;
  if (header_pending_) {
    // Cleared before the write, so the header is tried once even if it fails.
    header_pending_ = false;
    uint8_t* bytes = nullptr;
    int size = 0;
    if (!output_.WriteHeader(file_mode_ ? nullptr : &bytes, &size)) {
      LOG(LS_ERROR) << "OnDataReady: Muxer write header error!";
      LOG(LS_INFO) << "Muxer exiting";
      // Set before the event goes out under the held lock. The mutex is recursive, so a slot may
      // deliver a packet on this thread without deadlock, and that packet is dropped.
      failed_ = true;
      SignalEvent.emit(this, kEventExit);
    }
    // The header's bytes in memory mode are not sent.
    av_free(bytes);
  }
  // The packet that triggered a failed header write ends here too.
  if (failed_) {
    if (!dropped_logged_) {
      dropped_logged_ = true;
      LOG(LS_WARNING) << "OnDataReady: the muxer failed: packets are dropped";
    }
    return;
  }
  switch (VSPacketMedium(type)) {
    case kVSPacketAudio: MuxAudioData(packet); break;
    case kVSPacketVideo: MuxVideoData(packet); break;
    default: break;
  }
}

void VSMuxerffmpeg::MuxVideoData(const void* packet) {
  const auto* video = static_cast<const VideoPacket*>(packet);
  // A larger size would not fit the int that the output takes; the packet is dropped without a
  // log.
  if (video->Size > INT32_MAX) return;
  AVPacket* library = output_.MakeVideoPacket(static_cast<const uint8_t*>(video->Data),
                                              static_cast<int>(video->Size), video->KeyFlag != 0);
  if (library == nullptr) return;
  uint8_t* bytes = nullptr;
  const int size = output_.Write(&library, file_mode_ ? nullptr : &bytes);
  // In file mode bytes stays null and there is nothing to dump or free.
  if (!file_mode_ && size > 0) Dump(bytes, size, "VSMuxerffmpeg - Sending ts video packet error");
}

void VSMuxerffmpeg::MuxAudioData(const void* packet) {
  if (!output_.HasAudio()) {
    if (!audio_dropped_logged_) {
      audio_dropped_logged_ = true;
      LOG(LS_INFO) << "MuxAudioData: the recording has no audio stream: audio packets are dropped";
    }
    return;
  }
  const auto* audio = static_cast<const AudioPacket*>(packet);
  if (audio->Size > INT32_MAX) return;
  AVPacket* library = output_.MakeAudioPacket(static_cast<const uint8_t*>(audio->Data),
                                              static_cast<int>(audio->Size));
  if (library == nullptr) return;
  uint8_t* bytes = nullptr;
  const int size = output_.Write(&library, file_mode_ ? nullptr : &bytes);
  if (!file_mode_ && size > 0) Dump(bytes, size, "VSMuxerffmpeg - Sending ts audio packet error");
}

// Sends the bytes in pieces and logs the error once per failed piece, so three failures give three
// lines. The buffer is freed whatever the outcome, so callers must not use it afterwards.
void VSMuxerffmpeg::Dump(uint8_t* bytes, int size, const char* error) {
  const int32_t handle = dump_;
  const int failures = SendDebugDumpPieces(
      bytes, static_cast<size_t>(size),
      [handle](const uint8_t* data, uint32_t length) { return SendDebugDump(data, length, handle); });
  for (int i = 0; i < failures; ++i) LOG(LS_INFO) << error;
  av_free(bytes);
}

namespace {

class VSMuxerffmpegFactory : public VSStageFactory {
 public:
  VSMuxerffmpegFactory() : VSStageFactory({{kVSMuxerffmpegName, kNoId}}) {}

 protected:
  VSPipelineStage* NewStage(const std::string& /*name*/) override {
    return new VSMuxerffmpeg(false, std::string());
  }
};

VSMuxerffmpegFactory g_muxer_ffmpeg_factory;

}  // namespace

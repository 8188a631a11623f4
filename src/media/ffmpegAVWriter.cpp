/*
 * Wraps one MpegTsOutput as a packet writer whose result goes to a file or into memory buffers.
 * SetOutput chooses the target, StartRecording opens it and a header call follows; after that
 * New*Packet turns an encoded frame into an AVWriterPacket, which a write or mux call consumes.
 * The write lock serialises opening, closing, header and packet output, while packet creation does
 * not take it and checks initialised_ instead.
 */
#include "media/ffmpegAVWriter.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/mem.h>
}

#include "base/Logging.h"
#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"
#include "media/VSBulletinBoard.h"

ffmpegAVWriter::~ffmpegAVWriter() { StopRecording(); }

bool ffmpegAVWriter::SetOutput(VSBulletinBoard* board, const char* fileName) {
  board_ = board;
  file_name_ = fileName != nullptr ? fileName : "";
  has_file_ = !file_name_.empty();
  return true;
}

bool ffmpegAVWriter::StartRecording(bool video, bool audio) {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  board_ = static_cast<VSBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kVSBulletinBoardObjectName));
  // Cleared before Open, so that a failed restart leaves packet creation and header calls refused.
  initialised_ = false;
  if (!output_.Open(board_, has_file_ ? file_name_ : std::string(), video, audio,
                    "StartRecording")) {
    output_.Close();
    return false;
  }
  initialised_ = true;
  return true;
}

bool ffmpegAVWriter::StopRecording() {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  output_.Close();
  initialised_ = false;
  return true;
}

bool ffmpegAVWriter::WriteHeader() {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  if (initialised_ && output_.WriteHeader(nullptr, nullptr)) return true;
  LOG(LS_ERROR) << "WriteHeader: ffmpegAVWriter write header error!";
  LOG(LS_INFO) << "ffmpegAVWriter exiting";
  return false;
}

uint32_t ffmpegAVWriter::GenerateHeaderPacket(uint8_t** bytes) {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  if (bytes != nullptr) *bytes = nullptr;
  uint8_t* header = nullptr;
  int size = 0;
  // A file output is refused because the header has to come back as bytes. On failure header may
  // still be null, which av_free accepts.
  if (!initialised_ || output_.IsFile() || !output_.WriteHeader(&header, &size)) {
    av_free(header);
    LOG(LS_ERROR) << "GenerateHeaderPacket: ffmpegAVWriter write header error!";
    return 0;
  }
  LOG(LS_INFO) << "GenerateHeaderPacket: write header buffer length = " << size;
  // The caller now owns the buffer and returns it through FreeBuffer. With bytes null it is freed
  // at once, yet its size is still reported.
  if (bytes != nullptr) {
    *bytes = header;
  } else {
    av_free(header);
  }
  return static_cast<uint32_t>(size);
}

AVWriterPacket* ffmpegAVWriter::Wrap(AVPacket* packet, uint32_t kind) {
  if (packet == nullptr) return nullptr;
  auto* record = new AVWriterPacket();
  record->Packet = packet;
  // The 64-bit dts is cut to its low 32 bits, so the stamp wraps: 4294967301 becomes 5.
  record->TimeStamp = static_cast<uint32_t>(packet->dts);
  record->Kind = kind;
  return record;
}

AVWriterPacket* ffmpegAVWriter::NewVideoPacket(const uint8_t* data, uint32_t size,
                                               const uint8_t* key) {
  // Checked before the cast to int, which cannot hold a size above INT32_MAX.
  if (!initialised_ || size > INT32_MAX) return nullptr;
  return Wrap(output_.MakeVideoPacket(data, static_cast<int>(size), key != nullptr && *key != 0), 0);
}

AVWriterPacket* ffmpegAVWriter::NewAudioPacket(const uint8_t* data, uint32_t size,
                                               void* /*ignored*/) {
  if (!initialised_ || size > INT32_MAX) return nullptr;
  return Wrap(output_.MakeAudioPacket(data, static_cast<int>(size)), 1);
}

void ffmpegAVWriter::Write(AVWriterPacket* packet) {
  if (packet == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  output_.Write(&packet->Packet, nullptr);
}

uint32_t ffmpegAVWriter::Mux(AVWriterPacket* packet, uint8_t** bytes) {
  if (bytes != nullptr) *bytes = nullptr;
  if (packet == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  uint8_t* out = nullptr;
  const int size = output_.Write(&packet->Packet, &out);
  // With bytes null the packet has already gone through the muxer; its output is dropped and the
  // result is 0, unlike in GenerateHeaderPacket.
  if (size <= 0 || bytes == nullptr) {
    av_free(out);
    return 0;
  }
  *bytes = out;
  return static_cast<uint32_t>(size);
}

void ffmpegAVWriter::FreeBuffer(uint8_t* bytes) { av_free(bytes); }

namespace {

// Ties the writer to its registry name from static start to exit. claimed_ keeps the destructor
// from removing a name that this object failed to register.
class ffmpegAVWriterFactory : public FacilityFactory {
 public:
  ffmpegAVWriterFactory() {
    claimed_ = DefaultFacilityRegistry()->RegisterFactory(kQVAVStreamWritterName, this);
  }
  ~ffmpegAVWriterFactory() override {
    if (claimed_) DefaultFacilityRegistry()->UnregisterFactory(kQVAVStreamWritterName);
  }
  void* Create(const std::string& name) override {
    if (name != kQVAVStreamWritterName) return nullptr;
    return static_cast<QVAVStreamWritter*>(new ffmpegAVWriter());
  }

 private:
  bool claimed_ = false;
};

ffmpegAVWriterFactory g_ffmpeg_av_writer_factory;

}  // namespace

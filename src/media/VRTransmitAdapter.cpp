/*
 * Records encoded packets to a file or sends them as a muxed stream. OnDataReady takes the headers
 * from the first packets, wraps each accepted packet through writer_ and queues it; the worker in
 * DoWork paces the queue and hands packets to Deliver, which writes, dumps or sends them.
 * input_mutex_ serialises the callers and is taken before queue_mutex_, which guards the queue and
 * the start and stop flags. Init comes before Start, and Stop has the worker empty the queue
 * before it ends.
 */
#include "media/VRTransmitAdapter.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "core/QVObj.h"
#include "core/QVPropertySheet.h"
#include "core/Utilities.h"
#include "domain/ChannelType.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "domain/QVStream.h"
#include "domain/QVStreamAnnouncer.h"
#include "domain/QVStreamHub.h"
#include "media/AudioPacket.h"
#include "media/BoardStreamAnnouncer.h"
#include "media/H264StreamTranslator.h"
#include "media/PropertyObserverForwarder.h"
#include "media/QVAVStreamWritter.h"
#include "media/TsDebugDump.h"
#include "media/VSAudioEncoder.h"
#include "media/VSBulletinBoard.h"
#include "media/VSMP4AACTranslator.h"
#include "media/VSPPaceControlThread.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "media/VideoPacket.h"
#include "player/AudioConfig.h"
#include "player/QVFeatureBulletinBoard.h"
#include "player/QVFeatureTypes.h"
#include "player/VRVideoPumper.h"

VRTransmitAdapter::VRTransmitAdapter(VRAdapterController* controller,
                                     const VRTransmitAdapterSettings& settings)
    : controller_(controller), settings_(settings), feature_state_(kQVFeatureState_Created) {
  SetName("VRTransmitter", this);
  // Without a controller there is no pace receiver and no stream; SendFrame then answers true
  // without sending.
  if (controller_ == nullptr) return;
  if (VRVideoPumper* pumper = controller_->GetVideoPumper()) {
    SignalPace.connect(sigc::mem_fun(*pumper, &VRVideoPumper::OnPacket));
  }
  if (QVStreamHub* outer = controller_->GetOuterStreamHub()) {
    video_stream_ = outer->GetStream(CT_VIDEO_SLICE_0);
  }
}

VRTransmitAdapter::~VRTransmitAdapter() {
  // Observation ends first, so a property change does not reach members being torn down. The
  // header buffer and the queued packets go before the writer, because FreeBuffer needs it.
  StopObserving();
  for (AVWriterPacket* packet : queue_) FreeQueued(packet);
  queue_.clear();
  if (writer_ != nullptr) writer_->FreeBuffer(header_bytes_);
  delete writer_;
  if (announcer_ != nullptr) {
    announcer_->SetEnabled(false);
    announcer_->Stop();
    delete announcer_;
  }
  if (backup_ != nullptr) std::fclose(backup_);
}

bool VRTransmitAdapter::Init() {
  // The board is looked up for the calling thread, so Init must run on the thread that stored it.
  board_ = static_cast<VSBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kVSBulletinBoardObjectName));
  if (settings_.Broadcast) StartBroadcast();
  // As the output decides: without AAC on the board it records video only, and an
  // audio header that never comes must not hold the recording back.
  const ::AudioConfig audio = board_ != nullptr ? board_->AudioConfig : ::AudioConfig();
  audio_wanted_ =
      audio.CodecID == kVSAudioCodecAAC && audio.SamplesPerSec > 0 && audio.FrameSize > 0;

  writer_ = static_cast<QVAVStreamWritter*>(
      DefaultFacilityRegistry()->CreateFacility(kQVAVStreamWritterName));
  if (writer_ == nullptr) {
    LOG(LS_ERROR) << "VRTransmitAdapter: no A/V writer";
    return false;
  }
  record_to_file_ = !settings_.OutputFileName.empty();
  // A writer that cannot start does not fail Init. writer_ready_ stays false, OnDataReady drops
  // the packets, and recording never starts, so the worker waits for Stop without touching the
  // null writer_.
  if (writer_->SetOutput(board_, settings_.OutputFileName.c_str()) &&
      writer_->StartRecording(true, true)) {
    writer_ready_.store(true);
  } else {
    delete writer_;
    writer_ = nullptr;
  }

  if (board_ != nullptr && board_->FeatureBoard != nullptr &&
      board_->FeatureBoard->PlayerBoard != nullptr &&
      board_->FeatureBoard->PlayerBoard->m_PropertySheet != nullptr && forwarder_ == nullptr) {
    sheet_ = board_->FeatureBoard->PlayerBoard->m_PropertySheet;
    // The sheet is given a shared reference to the forwarder as well as the raw observer pointer.
    // The forwarder_ test above keeps a second Init from registering twice.
    forwarder_ = std::make_shared<PropertyObserverForwarder>(this);
    sheet_->Retain(forwarder_);
    sheet_->AddObserver(QV_VS_Current_BPS, forwarder_.get());
  }
  feature_state_.store(kQVFeatureState_Initialised);
  return true;
}

void VRTransmitAdapter::StartBroadcast() {
  if (settings_.BroadcastBackup && backup_ == nullptr) {
    backup_ = std::fopen(kBackupFileName, "wb");
    // The backup is optional: when it cannot be created the broadcast goes on without it.
    if (backup_ == nullptr) LOG(LS_ERROR) << "VRTransmitAdapter: cannot create " << kBackupFileName;
  }
  dump_handle_ = OpenDebugDump();
  announcer_ = StartBoardAnnouncer(announcer_, board_, true);
}

// Takes the codec header from the first usable packet of each medium; input_mutex_ must be held.
// The translator stays local until it has parsed its input, so after a failure the member is still
// null and the next packet of that medium is tried.
bool VRTransmitAdapter::PrepareHeadersLocked(int medium, void* packet) {
  if (medium == kVSPacketVideo && h264_ == nullptr) {
    const auto* video = static_cast<const VideoPacket*>(packet);
    auto translator = std::make_unique<H264StreamTranslator>();
    translator->Init();
    translator->SetInput(static_cast<const uint8_t*>(video->Data), video->Size);
    if (video->Data == nullptr || !translator->BuildDecoderConfig()) {
      LOG(LS_ERROR) << "Get H264 info error!!!";
      return false;
    }
    if (writer_ != nullptr) writer_->SetVideoInfo(translator->Record(), translator->RecordLength());
    h264_ = std::move(translator);
  } else if (medium == kVSPacketAudio && aac_ == nullptr) {
    const auto* audio = static_cast<const AudioPacket*>(packet);
    auto translator = std::make_unique<VSMP4AACTranslator>();
    translator->Init();
    translator->SetInput(static_cast<const uint8_t*>(audio->Data), audio->Size);
    if (audio->Data == nullptr || !translator->ParseHeader()) {
      LOG(LS_ERROR) << "Get AAC info error!!!";
      return false;
    }
    if (writer_ != nullptr) writer_->SetAudioInfo(translator->Output(), translator->OutputLength());
    aac_ = std::move(translator);
  }
  // With audio wanted, video alone is not enough: its packets are queued while the first AAC
  // header is awaited. Without audio the first good video packet completes the headers.
  headers_ready_ = h264_ != nullptr && (aac_ != nullptr || !audio_wanted_);
  return true;
}

// Answers whether one more packet may be queued. The caller holds queue_mutex_, which the wait
// releases so that the worker can take packets out.
bool VRTransmitAdapter::WaitForRoom(std::unique_lock<std::mutex>& lock) {
  if (queue_.size() < kMaxQueuedPackets) return true;
  // Before recording starts nothing takes packets out: waiting would not end.
  if (recording_started_) {
    // The wait aims for the lower mark kRoomQueuedPackets, so a full queue drains some way before
    // the caller resumes. If time runs out above that mark but below kMaxQueuedPackets, the packet
    // is still accepted.
    room_changed_.wait_for(lock, std::chrono::milliseconds(kSpaceWaitMs), [this] {
      return queue_.size() <= kRoomQueuedPackets || stop_requested_;
    });
    if (queue_.size() < kMaxQueuedPackets && !stop_requested_) return true;
  }
  // Logged for the first drop only, to keep a lasting jam from flooding the log.
  if (!full_logged_) {
    LOG(LS_WARNING) << "VRTransmitAdapter: the queue stays full; packets are dropped";
    full_logged_ = true;
  }
  return false;
}

void VRTransmitAdapter::OnDataReady(int type, void* packet) {
  if (packet == nullptr) return;
  const int medium = VSPacketMedium(type);
  std::lock_guard<std::mutex> input(input_mutex_);
  if (medium != kVSPacketVideo && !audio_wanted_) return;
  // A packet whose header cannot be read is dropped here. One that parses goes on even while the
  // other medium's header is still missing.
  if (!headers_ready_ && !PrepareHeadersLocked(medium, packet)) return;
  if (!writer_ready_.load()) return;
  // A type that belongs to audio but is not kVSPacketAudio may have supplied the AAC header above;
  // it is not queued as sound.
  if (medium != kVSPacketVideo && type != kVSPacketAudio) return;

  std::unique_lock<std::mutex> lock(queue_mutex_);
  if (stop_requested_ || !WaitForRoom(lock)) return;
  // The header is produced before recording_started_ releases the worker, so it precedes every
  // packet the worker takes. For a file it is written here; otherwise it is left in header_bytes_
  // for the worker to collect.
  if (!recording_started_ && headers_ready_) {
    LOG(LS_INFO) << "Start Recording";
    if (record_to_file_) {
      writer_->WriteHeader();
    } else {
      header_size_ = writer_->GenerateHeaderPacket(&header_bytes_);
    }
    recording_started_ = true;
    queue_changed_.notify_all();
  }
  AVWriterPacket* wrapped = nullptr;
  if (medium == kVSPacketVideo) {
    const auto* video = static_cast<const VideoPacket*>(packet);
    // Any nonzero KeyFlag becomes 1, so the writer sees only 0 or 1.
    const uint8_t key = video->KeyFlag != 0 ? 1 : 0;
    wrapped = writer_->NewVideoPacket(static_cast<const uint8_t*>(video->Data), video->Size, &key);
  } else {
    const auto* audio = static_cast<const AudioPacket*>(packet);
    wrapped = writer_->NewAudioPacket(static_cast<const uint8_t*>(audio->Data), audio->Size,
                                      nullptr);
  }
  if (wrapped == nullptr) return;
  queue_.push_back(wrapped);
  queue_changed_.notify_all();
  lock.unlock();
  // Emitted after queue_mutex_ is released, so the pace receiver does not hold up the worker.
  // input_mutex_ is still held, which keeps this signal in step with those from OnControlReady.
  if (medium == kVSPacketVideo) SignalPace.emit(kVSPacketVideo, nullptr);
}

void VRTransmitAdapter::OnControlReady(int type, void* data) {
  std::lock_guard<std::mutex> input(input_mutex_);
  SignalPace.emit(type, data);
}

void VRTransmitAdapter::Start() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_requested_ = false;
    stop_mode_ = StopMode::kNone;
  }
  // Reset must come before the thread starts: a worker that ended at once could otherwise have its
  // Set wiped out, and Stop would wait the full time.
  stop_done_.Reset();
  worker_started_ = QVSignalThread::Start();
  running_.store(worker_started_);
}

void VRTransmitAdapter::OnWorkStart() { feature_state_.store(kQVFeatureState_Running); }

void VRTransmitAdapter::OnWorkStop() {
  feature_state_.store(kQVFeatureState_Stopped);
  std::lock_guard<std::mutex> lock(queue_mutex_);
  stop_requested_ = true;
  // A mode already chosen by Stop is kept; without one the remaining packets are dropped.
  if (stop_mode_ == StopMode::kNone) stop_mode_ = StopMode::kDrop;
  queue_changed_.notify_all();
  room_changed_.notify_all();
}

void VRTransmitAdapter::Stop(bool release) {
  // Turns new packets away early. A caller already past that test meets stop_requested_ under
  // queue_mutex_.
  writer_ready_.store(false);
  {
    // Both conditions are notified because the worker may be waiting for packets or pausing, and a
    // caller may be waiting for room.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_requested_ = true;
    stop_mode_ = record_to_file_ ? StopMode::kWriteToFile : StopMode::kDrop;
    queue_changed_.notify_all();
    room_changed_.notify_all();
  }
  // The worker sets stop_done_ after FinishQueue, so a completed wait means the leftover packets
  // were written or freed. If the thread never started there is nothing to wait for.
  if (worker_started_ && !stop_done_.Wait(kStopWaitMs)) {
    LOG(LS_ERROR) << "VRTransmitAdapter: the sender did not stop within " << kStopWaitMs << " ms";
  }
  if (announcer_ != nullptr) announcer_->SetEnabled(false);
  StopObserving();
  running_.store(false);
  if (backup_ != nullptr) {
    std::fclose(backup_);
    backup_ = nullptr;
  }
  // Kept last, so no member is touched after Destroy.
  if (release) Destroy(true);
}

// Called by both Stop and the destructor; the second call finds forwarder_ null and returns. The
// reset comes last because RemoveObserver still needs the raw pointer.
void VRTransmitAdapter::StopObserving() {
  if (forwarder_ == nullptr) return;
  forwarder_->Unlink();
  sheet_->RemoveObserver(QV_VS_Current_BPS, forwarder_.get());
  forwarder_.reset();
}

void VRTransmitAdapter::OnPropertyChanged(const std::string& key, QVObj& /*old_value*/,
                                          QVObj& new_value) {
  if (key != QV_VS_Current_BPS) return;
  // The range is checked before narrowing: 4294967296 would become 0 as a uint32_t, which DoWork
  // takes to mean no pacing.
  if (!new_value.IsInteger() || new_value.ToInt64() < 0 ||
      new_value.ToInt64() > std::numeric_limits<uint32_t>::max()) {
    LOG(LS_ERROR) << "VRTransmitAdapter: a bit rate that is not a whole number from 0 to "
                  << std::numeric_limits<uint32_t>::max() << " is refused";
    return;
  }
  bit_rate_.store(static_cast<uint32_t>(new_value.ToInt64()));
}

void VRTransmitAdapter::DoWork() {
  LOG(LS_INFO) << "DoWork" << ": " << "Video packet file render Start";
  bool windowRestart = true;
  uint32_t windowStart = 0;
  uint64_t counter = 0;
  std::unique_lock<std::mutex> lock(queue_mutex_);
  // Packets queued before both headers are known stay put until OnDataReady starts the recording
  // or a stop arrives.
  queue_changed_.wait(lock, [this] { return recording_started_ || stop_requested_; });
  if (header_size_ > 0 && !stop_requested_) {
    uint8_t* header = header_bytes_;
    const uint32_t size = header_size_;
    // Ownership moves to the local pointer under the lock, so the destructor cannot free the same
    // buffer again.
    header_bytes_ = nullptr;
    header_size_ = 0;
    lock.unlock();
    if (!record_to_file_ && !settings_.Broadcast) failed_ = !SendFrame(header, size);
    writer_->FreeBuffer(header);
    lock.lock();
  }
  while (!stop_requested_) {
    const uint32_t rate = bit_rate_.load();
    if (rate != 0) {
      const auto now = static_cast<uint32_t>(GetMillisecondTick());
      if (windowRestart) {
        windowStart = now;
        counter = 0;
        windowRestart = false;
      }
      // Unsigned subtraction survives the 32-bit wrap: a start of 4294967290 and a now of 10 give
      // 16.
      const uint32_t elapsed = now - windowStart;
      if (elapsed > static_cast<uint32_t>(kPaceWindowMs)) {
        windowStart = now;
        // The counter holds the muxed video bytes of this window and is tested before the next
        // packet, so the last one may overshoot. At a rate of 1000, two packets of 600 both go
        // out, and the third waits because 1200 is not below 1000.
        counter = 0;
      } else if (counter >= rate) {
        // Elapsed is at most kPaceWindowMs in this branch, so the difference cannot wrap.
        const uint32_t pause = kPaceWindowMs - elapsed;
        windowStart = now;
        counter = 0;
        LOG(LS_VERBOSE) << "BPS control - sleep:" << pause;
        // Stop ends the pause.
        queue_changed_.wait_for(lock, std::chrono::milliseconds(pause),
                                [this] { return stop_requested_; });
        continue;
      }
    } else {
      // With pacing off the old start and count are stale; the next nonzero rate opens a fresh
      // window.
      windowRestart = true;
    }
    if (queue_.empty()) {
      // The wait is limited so that the loop also rereads the bit rate while no packets come.
      queue_changed_.wait_for(lock, std::chrono::milliseconds(kPaceWindowMs),
                              [this] { return !queue_.empty() || stop_requested_; });
      continue;
    }
    AVWriterPacket* packet = queue_.front();
    queue_.pop_front();
    // Packets leave one at a time, so a draining queue meets this exact size and waiting callers
    // are woken once on the way down.
    if (queue_.size() == kRoomQueuedPackets) room_changed_.notify_all();
    // Muxing and sending run without the lock, so callers can go on queueing meanwhile.
    lock.unlock();
    counter += Deliver(packet);
    lock.lock();
  }
  const StopMode mode = stop_mode_;
  lock.unlock();
  // The mode was read under the lock; FinishQueue takes that same non-recursive mutex itself, so
  // it must be free here.
  FinishQueue(mode);
  stop_done_.Set();
  LOG(LS_INFO) << "VR Transmitter Stop";
}

// Takes ownership of |packet| and answers the bytes to count for pacing: the muxed size for video,
// 0 for audio and for anything written to a file.
uint32_t VRTransmitAdapter::Deliver(AVWriterPacket* packet) {
  const bool video = packet->Kind == 0;
  if (record_to_file_) {
    video ? writer_->WriteVideoPacket(packet) : writer_->WriteAudioPacket(packet);
    FreeQueued(packet);
    return 0;
  }
  uint8_t* bytes = nullptr;
  const uint32_t size =
      video ? writer_->MuxVideoPacket(packet, &bytes) : writer_->MuxAudioPacket(packet, &bytes);
  // The muxed bytes are in a buffer of the writer's, which FreeBuffer returns below, so the packet
  // can go now.
  FreeQueued(packet);
  if (settings_.Broadcast) {
    const int32_t handle = dump_handle_;
    SendDebugDumpPieces(bytes, size, [handle](const uint8_t* piece, uint32_t length) {
      return SendDebugDump(piece, length, handle);
    });
    if (backup_ != nullptr && size > 0) std::fwrite(bytes, 1, size, backup_);
  } else if (!failed_) {
    failed_ = !SendFrame(bytes, size);
  }
  writer_->FreeBuffer(bytes);
  return video ? size : 0;
}

// Sends one frame as size, tick and payload in a single write, with both numbers in the machine's
// byte order. False means that sending must end.
bool VRTransmitAdapter::SendFrame(const uint8_t* bytes, uint32_t size) {
  if (video_stream_ == nullptr) return true;
  std::vector<uint8_t> frame(kFrameHeaderBytes + size);
  // The lowest bit of the tick is cleared, so 1001 is sent as 1000.
  const uint32_t tick = static_cast<uint32_t>(GetMillisecondTick()) & ~1u;
  std::memcpy(frame.data(), &size, 4);
  std::memcpy(frame.data() + 4, &tick, 4);
  if (size > 0) std::memcpy(frame.data() + kFrameHeaderBytes, bytes, size);
  size_t written = 0;
  int error = 0;
  const talk_base::StreamResult result =
      video_stream_->WriteAll(frame.data(), frame.size(), &written, &error);
  if (result == talk_base::SR_SUCCESS) return true;
  // A blocked write counts as a lost frame, not a broken stream: the answer is true and the next
  // frame is tried.
  if (result == talk_base::SR_BLOCK) {
    LOG(LS_ERROR) << "send video frame timeout";
    return true;
  }
  LOG(LS_ERROR) << "send video frame error";
  LOG(LS_INFO) << "Transmitter exiting";
  SignalEvent.emit(this, kEventExit);
  return false;
}

void VRTransmitAdapter::FinishQueue(StopMode mode) {
  std::deque<AVWriterPacket*> rest;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // The queue is emptied by a swap, so the slow file writes below run without the lock.
    rest.swap(queue_);
    // A later run must pass through the start of recording again, which produces its header.
    recording_started_ = false;
    room_changed_.notify_all();
  }
  for (AVWriterPacket* packet : rest) {
    if (mode == StopMode::kWriteToFile && writer_ != nullptr) {
      packet->Kind == 0 ? writer_->WriteVideoPacket(packet) : writer_->WriteAudioPacket(packet);
    }
    FreeQueued(packet);
  }
}

void VRTransmitAdapter::FreeQueued(AVWriterPacket* packet) {
  if (packet == nullptr) return;
  // av_packet_free releases only the inner packet; the wrapper around it needs its own delete.
  av_packet_free(&packet->Packet);
  delete packet;
}

namespace {

// Its static instance makes the adapter available by name from program start.
class VRTransmitAdapterFactory : public VSStageFactory {
 public:
  VRTransmitAdapterFactory() : VSStageFactory({{kVRTransmitAdapterName, kNoId}}) {}

 protected:
  // Bound to the controller stored for the building thread.
  VSPipelineStage* NewStage(const std::string& /*name*/) override {
    // A thread with no controller still gets an adapter, with default settings and nothing
    // connected.
    VRAdapterController* controller = VRAdapterController::ForCurrentThread();
    const VRTransmitAdapterSettings settings =
        controller != nullptr ? controller->GetTransmitAdapterSettings() : VRTransmitAdapterSettings();
    return new VRTransmitAdapter(controller, settings);
  }
};

VRTransmitAdapterFactory g_vr_transmit_adapter_factory;

}  // namespace

// The relay transmitter (facility "VS_Transmitter_VR_Adapter"): the pipeline's main
// transmitter while a multi-mode controller sends in the video mode. It muxes the
// encoded H.264 pictures and ADTS AAC frames into MPEG-TS with the A/V writer and
// records them into a file, or sends the TS bytes on the peer's first video-slice
// channel (0x80) as frames
//
//   +----------------------+---------------------------+-----------------+
//   | uint32 length        | uint32 millisecond tick   | TS bytes        |   host order
//   +----------------------+---------------------------+-----------------+
//
// paced to the rate the peer reports ("QV_VS_Current_BPS": TS bytes of video per
// 1000 ms window; 0 = no pacing). Each video packet it queues ticks the
// controller's video pumper (SignalPace), which feeds the pipeline's pace control.
// In the broadcast mode the bytes go to the debug dump (and the backup file) and a
// stream announcer answers on UDP instead.
//
// Recording starts with the first packet after both the H.264 parameter sets and
// an ADTS header have been seen; when the pipeline board at Init names no AAC audio
// (the pipeline has no sound, the output records video only) the parameter sets
// alone start it and audio packets are dropped. Until then packets wait in the queue (at most 16);
// a packet that finds the queue full waits for room (the sender brings it down to
// 7) at most kSpaceWaitMs, and is dropped when recording has not started or the
// wait ends without room.
//
// Lifetime: made by its factory on a thread where a controller stored itself
// (VRAdapterController). Stop(true) ends the work and deletes the adapter; after
// Stop(false) the owner deletes it. An adapter never started may be deleted.
//
// Threading: OnDataReady and OnControlReady on the encoders' threads, serialised by
// the input mutex (the pace signal is emitted under it). The sender loop runs on the
// adapter's worker thread ("VRTransmitter") and emits SignalEvent there (once).
// Init, Start and Stop on the owner's thread; Stop wakes the sender (also from a
// pacing pause) and waits for it at most kStopWaitMs. The bit rate is set by the
// property callback on any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/Event.h"
#include "base/Sigslot.h"
#include "core/QVPropertyObserver.h"
#include "core/QVSignalThread.h"
#include "media/VSTransmitter.h"
#include "player/VRAdapterController.h"

class H264StreamTranslator;
class PropertyObserverForwarder;
class QVAVStreamWritter;
class QVPropertySheet;
class QVStream;
class QVStreamAnnouncer;
class VSMP4AACTranslator;
struct AVWriterPacket;
struct VSBulletinBoard;

inline constexpr char kVRTransmitAdapterName[] = "VS_Transmitter_VR_Adapter";

class VRTransmitAdapter : public VSTransmitter,
                          public QVSignalThread,
                          public QVPropertyObserver {
 public:
  static constexpr size_t kMaxQueuedPackets = 16;
  static constexpr size_t kRoomQueuedPackets = 7;
  static constexpr int kSpaceWaitMs = 3000;
  static constexpr int kPaceWindowMs = 1000;
  static constexpr int kStopWaitMs = 10000;
  static constexpr int kFrameHeaderBytes = 8;
  // The backup file of the broadcast mode, in the working folder.
  static constexpr const char* kBackupFileName = "record.ts";

  // |controller|: the controller served (may be null: nothing is sent then);
  // |settings|: its transmitter settings.
  VRTransmitAdapter(VRAdapterController* controller, const VRTransmitAdapterSettings& settings);
  ~VRTransmitAdapter() override;

  bool Init() override;
  void OnDataReady(int type, void* packet) override;
  // Re-emitted on the pace signal.
  void OnControlReady(int type, void* data) override;
  void Start() override;
  void Stop(bool release) override;
  // "QV_VS_Current_BPS": the new rate; a value that is not a whole number from 0 to
  // 2^32-1 is refused (logged) and the rate stays.
  void OnPropertyChanged(const std::string& key, QVObj& old_value, QVObj& new_value) override;

  // (packet type, packet): to the controller's video pumper.
  sigslot::signal2<int, void*> SignalPace;

  int FeatureState() const { return feature_state_.load(); }
  uint32_t CurrentBitRate() const { return bit_rate_.load(); }
  bool RecordToFile() const { return record_to_file_; }

 protected:
  void OnWorkStart() override;
  void DoWork() override;
  void OnWorkStop() override;

 private:
  enum class StopMode { kNone, kWriteToFile, kDrop };

  // Parses the first parameter sets / ADTS header; false drops the packet.
  bool PrepareHeadersLocked(int medium, void* packet);
  // Waits (bounded) for room in the queue; false when the packet is to be dropped.
  bool WaitForRoom(std::unique_lock<std::mutex>& lock);
  // Writes, muxes and sends one packet; the TS bytes of a video packet (0 otherwise).
  uint32_t Deliver(AVWriterPacket* packet);
  // Sends one framed buffer on the video-slice stream; false after a write error.
  bool SendFrame(const uint8_t* bytes, uint32_t size);
  void FinishQueue(StopMode mode);
  void FreeQueued(AVWriterPacket* packet);
  void StopObserving();
  void StartBroadcast();

  VRAdapterController* const controller_;
  const VRTransmitAdapterSettings settings_;
  QVStream* video_stream_ = nullptr;
  VSBulletinBoard* board_ = nullptr;
  QVAVStreamWritter* writer_ = nullptr;
  bool record_to_file_ = false;
  std::atomic<bool> writer_ready_{false};
  std::atomic<bool> running_{false};
  std::atomic<int> feature_state_;
  std::atomic<uint32_t> bit_rate_{0};

  // Serialises the stage's input and the pace signal.
  std::mutex input_mutex_;
  std::unique_ptr<H264StreamTranslator> h264_;  // guarded by input_mutex_
  std::unique_ptr<VSMP4AACTranslator> aac_;     // guarded by input_mutex_
  bool headers_ready_ = false;                  // guarded by input_mutex_
  // The board names AAC audio; set by Init.
  bool audio_wanted_ = true;
  bool full_logged_ = false;                    // guarded by input_mutex_

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;  // packets, start and stop, for the sender
  std::condition_variable room_changed_;   // room and stop, for the producers
  std::deque<AVWriterPacket*> queue_;      // guarded by queue_mutex_
  bool recording_started_ = false;         // guarded by queue_mutex_
  bool stop_requested_ = false;            // guarded by queue_mutex_
  StopMode stop_mode_ = StopMode::kNone;   // guarded by queue_mutex_
  // The memory header's bytes, sent first by the sender.
  uint8_t* header_bytes_ = nullptr;  // guarded by queue_mutex_
  uint32_t header_size_ = 0;         // guarded by queue_mutex_

  talk_base::Event stop_done_{true, false};
  bool worker_started_ = false;
  // The sender reported the end (1007) and sends nothing more.
  bool failed_ = false;  // worker thread only

  QVPropertySheet* sheet_ = nullptr;
  std::shared_ptr<PropertyObserverForwarder> forwarder_;

  QVStreamAnnouncer* announcer_ = nullptr;
  int32_t dump_handle_ = -1;
  std::FILE* backup_ = nullptr;
};

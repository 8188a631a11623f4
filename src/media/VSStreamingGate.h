// The stage at the end of the default pipeline: it writes encoded video slices,
// audio frames and the audio setting onto the typed channels of the peer's stream
// hub, and reads back the receiver's pace-control words (one per video frame) and
// bit-rate reports. Pace words become tVideoConfig records for the encoder
// (SignalVideoConfig): the first read gives type 1 (3 after a scale word), a scale
// change type 3, a key-frame request type 4.
//
// Framing (little-endian; the audio setting big-endian):
//   slice i (0x80 << i)  uint32 length, uint32 ms tick, payload. In pace modes 1 and 2
//                        the length word is the encoder's size word (payload length
//                        in its low 24 bits) and the tick has bit 0 cleared
//   0x2 audio            uint32 length, uint32 stamp, payload (at most 10004 bytes)
//   0x1000 setting       uint32 sample rate, uint16 bits, uint16 frame size
//   0x800 pace           uint32 words from the receiver
//   0x2000 bit rate      uint32 words from the receiver
//
// A packet is either written whole or, when a write is held after part of it went
// out, its remainder goes first on that channel once writes pass again: packets are
// only ever dropped whole, so the receiver never reads payload as a header.
//
// Threading: Init and AttachTransport on the building thread before any stage
// thread starts. Each slice channel is written by the thread that encodes that
// slice, the audio channel by the audio encoder's thread, the setting by the
// producer's worker; ReadPaceControl runs on the video reader's thread and
// ReadBitRate on the pace-control thread. The first flag and the scale record are
// guarded by config_mutex_, which is held across SignalVideoConfig, so the relay
// behind it is never entered from two threads at once. OnSmallPacket and MarkStopping
// may come from any thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/Sigslot.h"
#include "domain/QVStream.h"
#include "media/AudioPacket.h"
#include "media/VSPipelineStage.h"
#include "media/VideoPacket.h"
#include "media/tAudioClientSetting.h"
#include "media/tVideoConfig.h"

class QVStreamHub;
class StreamingGateConfiguration;
struct VSBulletinBoard;

// The words a receiver sends on the pace channel.
enum PaceControlWord : uint32_t {
  kPaceGo = 0x66180000,
  kPaceGoToo = 0x66180001,
  kPaceKeyFrame = 0x66180002,
  kPaceScale10 = 0x66180011,
  kPaceScale15 = 0x66180012,
  kPaceScale20 = 0x66180013,
  kPaceNothing = 0xDEADBEAF,
};

class VSStreamingGate : public VSPipelineStage {
 public:
  static constexpr int kMaxSliceChannels = 4;
  static constexpr size_t kAudioFrameCapacity = 10004;
  static constexpr size_t kSmallPacketPiece = 1024;
  static constexpr uint32_t kSizeWordLengthMask = 0x00FFFFFF;
  // After a held or woken rate read the pace thread would spin: the read waits this
  // long (MarkStopping ends the wait) before it answers.
  static constexpr int kRatePauseMs = 40;
  // The audio setting's write: seconds.
  static constexpr int kSettingTimeoutSeconds = 10000;
  static constexpr uint32_t kHiDPIWidth = 1920;
  static constexpr uint32_t kHiDPIHeight = 1080;

  // |configuration|: the process-wide one unless a test gives its own; not owned.
  explicit VSStreamingGate(StreamingGateConfiguration* configuration = nullptr);
  ~VSStreamingGate() override;

  // Takes the pipeline board of this thread and builds the initial scale record;
  // false without a pipeline board or feature board.
  bool Init() override;
  void OnDataReady(int type, void* packet) override;
  void OnControlReady(int type, void* data) override;

  // Init, then keeps |data|: whether input 1 sends (the producer passes true when no
  // main transmitter takes the packets). |video| has no effect.
  virtual bool Init(bool video, bool data);
  // Reads the pace word for the next video frame (waits until the receiver sends
  // one, the stream is held or woken, or MarkStopping). False when the read failed
  // or the gate is stopping: the pipeline is to stop.
  virtual bool ReadPaceControl();
  // Reads one bit-rate report: 0 with *rate set; 1 when the read was woken or held
  // (after a pause of kRatePauseMs, *rate 0); -1 without a rate channel, on a read
  // error, the end of the stream or while stopping.
  virtual int ReadBitRate(uint32_t* rate);
  virtual void SendAudioConfig(tAudioClientSetting* setting);
  virtual void SendVideoPacket(VideoPacket* packet);
  virtual void SendAudioFrame(AudioPacket* packet);
  virtual void SendVideoFrame(VideoPacket* packet);

  // Takes the hub's streams (slice channels for the feature board's slice count,
  // capped at kMaxSliceChannels) and follows its over-delay signal. Before Start.
  void AttachTransport(QVStreamHub* hub);
  void OnSmallPacket(bool on);

  // The first step of the pipeline's teardown: from now on the gate reads and writes
  // nothing, and every wait on its streams ends (a stream's wake is latched, so a
  // wait that begins afterwards ends too). Any thread.
  void MarkStopping();
  bool IsStopping() const { return stopping_.load(); }

  uint32_t PaceMode() const { return pace_mode_; }
  int SliceChannelCount() const { return slice_count_; }
  // A copy of the scale record.
  tVideoConfig ScaleRecord();

  // The scale record, to the producer's relay (a copy, valid during the call).
  sigslot::signal1<tVideoConfig*> SignalVideoConfig;

 private:
  // One outgoing channel: its stream, a send buffer reused for every packet, and the
  // unsent remainder [pending_from, pending_to) of a packet whose write was held.
  struct Outgoing {
    QVStream* stream = nullptr;
    std::vector<uint8_t> buffer;
    size_t pending_from = 0;
    size_t pending_to = 0;
    std::atomic<bool> missing_logged{false};
  };
  enum class SendOutcome { kSent, kHeld, kFailed };

  // Writes buffer[from, to) (in pieces of kSmallPacketPiece when |pieces|); keeps
  // what a held write left over as the channel's remainder once the packet started.
  SendOutcome WriteRange(Outgoing* channel, size_t from, size_t to, bool pieces);
  // Sends a remainder left from an earlier packet; kSent when none is left.
  SendOutcome FlushPending(Outgoing* channel, bool pieces);
  // The slice channel of |packet| once any remainder on it has gone; null when the
  // packet is to be dropped (no channel, stopping, remainder held or failed).
  Outgoing* ReadySlice(const VideoPacket* packet, bool pieces);
  // Sends buffer[0, length) of a slice that the caller has just framed.
  void SendSlice(Outgoing* channel, size_t length, bool pieces);
  // Logs a held slice write, or fails the gate on an error.
  void ReportSlice(SendOutcome outcome);
  // The slice channel of |packet|, or null (the packet is dropped, logged once).
  Outgoing* SliceFor(const VideoPacket* packet);
  void VideoSendFailed();
  void NoteAudioSendFailure();
  // Emits 1007 once for the gate's life.
  void ReportExit();
  // Reads one word: SR_SUCCESS, SR_BLOCK (woken, held), SR_ERROR or SR_EOS. A word
  // cut by a wake is completed by the next read.
  talk_base::StreamResult ReadWord(QVStream* stream, uint8_t* partial, size_t* have,
                                   uint32_t* word, int* error);
  // Applies one pace word to the scale record and emits what it asks for.
  void ApplyPaceWord(uint32_t word);
  // Takes the first flag (type |= 1, emit); config_mutex_ held.
  void EmitFirstLocked();
  void EmitLocked();

  StreamingGateConfiguration* const configuration_;
  VSBulletinBoard* board_ = nullptr;
  QVStreamHub* hub_ = nullptr;
  uint32_t pace_mode_ = 0;
  bool lip_sync_ = true;
  bool heading_ = false;
  std::atomic<bool> data_{false};

  std::array<Outgoing, kMaxSliceChannels> slices_;
  int slice_count_ = 0;
  std::atomic<bool> bad_slice_logged_{false};
  Outgoing audio_;
  QVStream* setting_ = nullptr;
  QVStream* pace_ = nullptr;
  QVStream* rate_ = nullptr;

  // Reader-thread state of the pace channel.
  int heading_count_ = 0;
  uint8_t pace_partial_[4] = {};
  size_t pace_have_ = 0;
  // Pace-thread state of the rate channel.
  uint8_t rate_partial_[4] = {};
  size_t rate_have_ = 0;

  std::mutex config_mutex_;
  bool first_ = true;     // guarded by config_mutex_
  tVideoConfig scale_{};  // guarded by config_mutex_

  // Audio thread only.
  uint64_t first_audio_stamp_ = 0;
  std::atomic<bool> oversize_audio_logged_{false};
  // Audio frames failed since the last one sent; the first of a run is logged.
  std::atomic<uint32_t> audio_send_failures_{0};

  std::atomic<bool> stopped_{false};
  std::atomic<bool> small_packet_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> exit_reported_{false};
  std::mutex pause_mutex_;
  std::condition_variable pause_changed_;
};

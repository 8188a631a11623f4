// The owner of a feature's sending pipeline (facility "VideoStreamer_Producer"): it
// builds the stages its configuration names (audio reader and encoder, video reader,
// filter, video encoder, muxer, transmitters) plus the streaming gate, wires them,
// hands the stream hub to the gate, runs them from its worker thread
// "VideoStreamProducer", suspends and resumes capture, and turns any stage failure
// into one event 1007 for its owner per run.
//
// Data paths (the sink is the main transmitter when there is one, else the gate):
//   audio reader 1 -> audio encoder 1 -> sink, extra 1, extra 2 (or the muxer)
//   video reader 2 -> producer 2 (the pace word before each frame)
//   video reader 1 -> video encoder 1;  video encoder 2 -> video reader 2
//   video encoder 1 -> sink, extra 1, extra 2 (or the muxer -> sink, extras)
//
// Lifetime: made by the factory, Init on the thread that published the feature
// board, AttachTransport, Start, Stop. Stop ends the run and deletes the producer
// (also before Start): the caller must not use it afterwards.
//
// Recording: the muxer and the main transmitter are built before the video encoder;
// when either initialised it is the only consumer of the encoded video, so the
// pipeline board's slice count becomes 1 (the encoder's; the gate keeps the
// feature board's for its channels). While the gate sends several slices no extra
// transmitter is built.
//
// Teardown (end of DoWork): the gate is marked stopping first, so that no wait on a
// silent receiver holds it; then the readers, the encoders, the transmitters and
// the pace thread stop.
//
// Threading: Init, AttachTransport and Start on the owner's thread (checked); Stop
// from any one thread, as its end is the producer's. Suspend and Resume only post
// to the readers' threads, so they may come from any thread: a feature builds its
// producer on the main thread and suspends it from its controller's. DoWork, the
// stages' work-done messages and message 1007 run on the worker (checked).
// OnStageEvent may come from any stage thread and only posts; input 2 runs on the
// video reader's thread (checked). The configuration relay is serialised by relay_mutex_: the
// gate (reader and pace threads) and the video reader emit into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/Sigslot.h"
#include "base/ThreadChecker.h"
#include "core/QVConfigurable.h"
#include "core/QVSignalThread.h"
#include "media/QVVideoStreamer.h"
#include "media/VSBulletinBoard.h"
#include "media/tAudioClientSetting.h"
#include "media/tVideoConfig.h"
#include "player/AudioConfig.h"

class VSAudioEncoder;
class VSAudioReader;
class VSMuxer;
class VSPFilter;
class VSPPaceControlThread;
class VSStreamingGate;
class VSTransmitter;
class VSVideoEncoder;
class VSVideoReader;
class VideoStreamProducerConfiguration;

inline constexpr char kVideoStreamProducerName[] = "VideoStreamer_Producer";

class VideoStreamProducer : public QVVideoStreamer,
                            public QVConfigurable,
                            public QVSignalThread {
 public:
  // The message the producer posts to its worker for a stage's 1007.
  static constexpr uint32_t kMsgStageExit = 1007;
  // Facility ids of the "Default" stages.
  static constexpr int32_t kAudioReaderId = 10;
  static constexpr int32_t kAudioEncoderId = 9;
  static constexpr int32_t kVideoReaderId = 15;
  static constexpr int32_t kVideoEncoderId = 14;
  static constexpr int32_t kMuxerId = 16;

  // |configuration|: the process-wide one unless a test gives its own; not owned.
  explicit VideoStreamProducer(VideoStreamProducerConfiguration* configuration = nullptr);

  using QVVideoStreamer::Init;
  bool Init(VideoFrameReader* video, AudioReader* audio) override;
  void AttachTransport(QVStreamHub* hub) override;
  bool Start() override;
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  virtual void OnStageEvent(VSPipelineStage* stage, int code);
  // The pace control before each frame (token: an int the reader reads back).
  void OnControlReady(int type, void* data) override;

  int GetState() const { return state_.load(); }
  VSStreamingGate* GetGate() const { return gate_; }
  // Whether Init ended without an audio path.
  bool HasNoAudio() const { return no_audio_; }
  bool HasPaceThread() const { return pace_thread_ != nullptr; }

  sigslot::signal1<tAudioClientSetting*> SignalAudioClientSetting;
  // The relay of configuration records from the gate and the video reader to the
  // video reader and the video encoder.
  sigslot::signal1<tVideoConfig*> SignalVideoConfig;

 protected:
  ~VideoStreamProducer() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void DoWork() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  enum class StageKind { kAudioReader, kAudioEncoder, kVideoReader, kVideoEncoder, kMuxer,
                         kTransmitter };
  // The stage a configuration key names (the property sheet's value first), or null.
  VSPipelineStage* CreateNamed(const char* key, StageKind kind, bool useSheet);
  void Relay(tVideoConfig* config);
  void WireDataPaths();
  // Deletes every stage that exists (a failed Init, or the destructor).
  void DeleteStages();
  void ConnectEvents(VSPipelineStage* stage);

  VideoStreamProducerConfiguration* const configuration_;
  VSBulletinBoard board_;
  VSStreamingGate* gate_ = nullptr;
  VSAudioReader* audio_reader_ = nullptr;
  VSAudioEncoder* audio_encoder_ = nullptr;
  VSVideoReader* video_reader_ = nullptr;
  VSVideoEncoder* video_encoder_ = nullptr;
  VSPFilter* filter_ = nullptr;
  VSMuxer* muxer_ = nullptr;
  VSTransmitter* main_transmitter_ = nullptr;
  VSTransmitter* extra_transmitter1_ = nullptr;
  VSTransmitter* extra_transmitter2_ = nullptr;
  VSPPaceControlThread* pace_thread_ = nullptr;
  bool main_transmitter_stopped_ = false;
  bool extras_started_ = false;

  std::atomic<int> state_;
  bool no_audio_ = true;
  bool no_muxer_ = true;
  // What the audio setting carries: the reader's format, with the Opus encoder's
  // rate and frame size in place of the reader's.
  ::AudioConfig audio_config_{};
  // Set by Stop and by the first 1007 of a run; later 1007s are not reported.
  std::atomic<bool> stop_{false};
  std::mutex relay_mutex_;
  // The owner's thread, taken by the first of Init, AttachTransport, Start, Suspend
  // and Resume; the video reader's, taken by the first pace control.
  talk_base::ThreadChecker owner_thread_{false};
  talk_base::ThreadChecker video_reader_thread_{false};
};

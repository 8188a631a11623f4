/*
 * Builds, wires, runs and takes apart a chain of capture, encode, mux and send stages. Init makes
 * the stages in dependency order, notes a failure in one flag, and ends by either wiring the chain
 * or deleting what exists of it. On the worker, DoWork starts the stages, processes messages while
 * the state is Running, then ends the sources before their sinks. Stage failures on other threads
 * are posted to that loop, where OnMessage reports the first. Init must have succeeded before
 * Start, because DoWork uses the gate and the video stages without checking them.
 */
#include "media/VideoStreamProducer.h"

#include "base/Forever.h"
#include "base/Logging.h"
#include "base/SocketServer.h"
#include "base/ThreadManager.h"
#include "core/FacilityRegistry.h"
#include "core/QVPropertySheet.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "media/StreamingGateConfiguration.h"
#include "media/VSAudioEncoder.h"
#include "media/VSAudioReader.h"
#include "media/VSMuxer.h"
#include "media/VSPFilter.h"
#include "media/VSPPaceControlThread.h"
#include "media/VSPVideoFilterIpp.h"
#include "media/VSStageFactory.h"
#include "media/VSStreamingGate.h"
#include "media/VSTransmitter.h"
#include "media/VSVideoEncoder.h"
#include "media/VSVideoReader.h"
#include "media/VideoStreamProducerConfiguration.h"
#include "player/QVFeatureBulletinBoard.h"
#include "player/QVFeatureTypes.h"

namespace {

// Casts a made stage to its family, or deletes it (a name that makes a stage of
// another family yields none).
template <class Family>
Family* ProducerStageAs(VSPipelineStage* stage) {
  // Null passes through, so a caller can wrap CreateNamed directly and test one pointer for both
  // an unconfigured stage and one of the wrong kind.
  if (stage == nullptr) return nullptr;
  auto* family = dynamic_cast<Family*>(stage);
  if (family == nullptr) {
    LOG(LS_ERROR) << "a configured stage is of another kind: not used";
    // Threaded stages end through Destroy, which deletes an unstarted one.
    if (auto* threaded = dynamic_cast<QVSignalThread*>(stage)) {
      threaded->Destroy(false);
    } else {
      delete stage;
    }
  }
  return family;
}

}  // namespace

VideoStreamProducer::VideoStreamProducer(VideoStreamProducerConfiguration* configuration)
    : configuration_(configuration != nullptr ? configuration
                                              : VideoStreamProducerConfiguration::Instance()),
      state_(kQVFeatureState_Created) {
  SetName("VideoStreamProducer", nullptr);
}

VideoStreamProducer::~VideoStreamProducer() {
  // A producer stopped before Start never ran its teardown.
  if (main_transmitter_ != nullptr && !main_transmitter_stopped_) {
    main_transmitter_->Stop(true);
  }
  // Cleared so that DeleteStages does not call Stop(true) on it a second time. After a completed
  // run DoWork has cleared it already, and what remains to delete is the filter, the muxer, the
  // extra transmitters and the gate.
  main_transmitter_ = nullptr;
  DeleteStages();
}

void VideoStreamProducer::DeleteStages() {
  // Readers and encoders first: they call into the filter and the gate.
  if (video_reader_ != nullptr) video_reader_->Destroy(true);
  video_reader_ = nullptr;
  if (video_encoder_ != nullptr) video_encoder_->Destroy(true);
  video_encoder_ = nullptr;
  if (audio_reader_ != nullptr) audio_reader_->Destroy(true);
  audio_reader_ = nullptr;
  if (audio_encoder_ != nullptr) audio_encoder_->Release();
  audio_encoder_ = nullptr;
  // The pace thread was built with a pointer to the gate, so it goes before the gate. The filter
  // likewise waits until the video encoder that was given it has ended.
  delete pace_thread_;
  pace_thread_ = nullptr;
  delete filter_;
  filter_ = nullptr;
  delete muxer_;
  muxer_ = nullptr;
  if (main_transmitter_ != nullptr) main_transmitter_->Stop(true);
  main_transmitter_ = nullptr;
  for (VSTransmitter** extra : {&extra_transmitter2_, &extra_transmitter1_}) {
    if (*extra == nullptr) continue;
    // Extras that never started, or that DoWork has already stopped, have this flag false and go
    // straight to the delete.
    if (extras_started_) (*extra)->Stop(false);
    delete *extra;
    *extra = nullptr;
  }
  delete gate_;
  gate_ = nullptr;
}

// A string stored under the same key in the player's property sheet replaces the configuration's
// name; a value of another type is ignored. An empty name from either source yields null, so the
// sheet can also switch off a stage that the configuration names.
VSPipelineStage* VideoStreamProducer::CreateNamed(const char* key, StageKind kind,
                                                  bool useSheet) {
  std::string name = configuration_->Name(key);
  if (useSheet && board_.FeatureBoard != nullptr && board_.FeatureBoard->PlayerBoard != nullptr &&
      board_.FeatureBoard->PlayerBoard->m_PropertySheet != nullptr) {
    QVObj value;
    if (board_.FeatureBoard->PlayerBoard->m_PropertySheet->GetProperty(key, value) &&
        value.GetType() == OT_STR) {
      name = value.ToString();
    }
  }
  if (name.empty()) return nullptr;
  if (name == kVSPDefaultStageName) {
    switch (kind) {
      case StageKind::kAudioReader: return VSStageFactory::CreateStage(kAudioReaderId);
      case StageKind::kAudioEncoder: return VSStageFactory::CreateStage(kAudioEncoderId);
      case StageKind::kVideoReader: return VSStageFactory::CreateStage(kVideoReaderId);
      case StageKind::kVideoEncoder: return VSStageFactory::CreateStage(kVideoEncoderId);
      case StageKind::kMuxer: return VSStageFactory::CreateStage(kMuxerId);
      // Transmitters have no default stage. For the main transmitter the null makes the gate the
      // sink.
      case StageKind::kTransmitter: return nullptr;
    }
  }
  return VSStageFactory::CreateStage(name);
}

void VideoStreamProducer::ConnectEvents(VSPipelineStage* stage) {
  stage->SignalEvent.connect([this](VSPipelineStage* from, int code) { OnStageEvent(from, code); });
}

bool VideoStreamProducer::Init(VideoFrameReader* video, AudioReader* audio) {
  QV_DCHECK_RUN_ON(&owner_thread_);
  FacilityRegistry* registry = DefaultFacilityRegistry();
  main_transmitter_ = nullptr;
  auto* feature = static_cast<QVFeatureBulletinBoard*>(
      registry->GetThreadObject(kQVFeatureBulletinBoardObjectName));
  if (feature == nullptr) {
    LOG(LS_ERROR) << "Init: no feature board on this thread";
    return false;
  }
  board_ = VSBulletinBoard();
  board_.FeatureBoard = feature;
  board_.SliceCount = static_cast<uint32_t>(feature->SliceCount);
  board_.VideoWidth = feature->ResolutionWidth;
  board_.VideoHeight = feature->ResolutionHeight;
  const bool published = registry->SetThreadObject(kVSBulletinBoardObjectName, &board_);

  // Stages with threads of their own take the current thread as the receiver of
  // their work-done messages: make it this producer's worker while they are made.
  talk_base::Thread* previous = talk_base::ThreadManager::CurrentThread();
  talk_base::ThreadManager::SetCurrent(worker());

  // From here until the previous thread is restored there must be no early return: it would leave
  // the worker installed as the caller's current thread and the board still published. A failing
  // step clears ok instead, and the later blocks are skipped.
  bool ok = true;
  no_audio_ = true;
  if (audio != nullptr) {
    audio_reader_ = ProducerStageAs<VSAudioReader>(
        CreateNamed(QV_VSP_VSAudioReader_Name, StageKind::kAudioReader, true));
    // A reader that is missing or fails is not an error: the stream goes on without sound, as it
    // does for a null audio source. Once the reader works, however, a missing or failing encoder
    // makes Init fail.
    if (audio_reader_ != nullptr && !audio_reader_->Init(audio)) {
      audio_reader_->Destroy(false);
      audio_reader_ = nullptr;
    }
    if (audio_reader_ != nullptr) {
      ConnectEvents(audio_reader_);
      audio_config_ = audio_reader_->GetAudioConfig();
      board_.AudioConfig = audio_config_;
      audio_encoder_ = ProducerStageAs<VSAudioEncoder>(
          CreateNamed(QV_VSP_VSAudioEncoder_Name, StageKind::kAudioEncoder, true));
      if (audio_encoder_ != nullptr) {
        audio_encoder_->SetAudioConfig(audio_config_);
        if (!audio_encoder_->Init()) {
          audio_encoder_->Release();
          audio_encoder_ = nullptr;
        }
      }
      if (audio_encoder_ == nullptr) {
        LOG(LS_ERROR) << "Init: the audio encoder is missing or failed";
        ok = false;
      } else {
        ConnectEvents(audio_encoder_);
        no_audio_ = false;
        // The stages after the encoder see what it produces. The audio setting
        // (the producer's own copy) tells the receiver how to play the frames: an
        // Opus receiver decodes at the encoder's rate and frame size, an AAC one
        // keeps the reader's values.
        const VSAudioOutputConfig output = audio_encoder_->GetOutputConfig();
        // An unknown codec leaves the reader's format on the board. For example, with a reader at
        // 44100 and an encoder reporting 48000, the board gets 48000 for any known codec, but
        // audio_config_ changes to 48000 only for Opus and otherwise stays at 44100.
        if (output.CodecID != kVSAudioCodecUnknown) {
          board_.AudioConfig.CodecID = output.CodecID;
          board_.AudioConfig.SamplesPerSec = output.SamplesPerSec;
          board_.AudioConfig.FrameSize = output.FrameSize;
        }
        if (output.CodecID == kVSAudioCodecOpus) {
          audio_config_.SamplesPerSec = output.SamplesPerSec;
          audio_config_.FrameSize = output.FrameSize;
        }
      }
    }
  }

  if (ok) {
    video_reader_ = ProducerStageAs<VSVideoReader>(
        CreateNamed(QV_VSP_VSVideoReader_Name, StageKind::kVideoReader, true));
    if (video_reader_ != nullptr && !video_reader_->Init(video)) {
      video_reader_->Destroy(false);
      video_reader_ = nullptr;
    }
    if (video_reader_ == nullptr) {
      LOG(LS_ERROR) << "Init: the video reader is missing or failed";
      ok = false;
    } else {
      ConnectEvents(video_reader_);
      video_reader_->SignalVideoConfig.connect([this](tVideoConfig* c) { Relay(c); });
      // The reader both feeds the relay and listens to it, so a record it emits also comes back to
      // its own OnScaleChange.
      SignalVideoConfig.connect(sigc::mem_fun(*video_reader_, &VSVideoReader::OnScaleChange));
    }
  }

  if (ok) {
    muxer_ = ProducerStageAs<VSMuxer>(CreateNamed(QV_VSP_VSMUXER_Name, StageKind::kMuxer, true));
    // Needs the audio outcome settled above, since the muxer is told whether there will be an
    // audio stream. A muxer that fails is dropped without failing Init, and the encoders are then
    // wired straight to the sinks.
    if (muxer_ != nullptr && !muxer_->Init(true, !no_audio_)) {
      delete muxer_;
      muxer_ = nullptr;
    }
    no_muxer_ = muxer_ == nullptr;

    main_transmitter_ = ProducerStageAs<VSTransmitter>(
        CreateNamed(QV_VSP_VSMainTransmitter_Name, StageKind::kTransmitter, true));
    if (main_transmitter_ != nullptr && !main_transmitter_->Init()) {
      delete main_transmitter_;
      main_transmitter_ = nullptr;
    }
    main_transmitter_stopped_ = false;
    // The muxer or the main transmitter is then the only consumer of the encoded
    // video, and each slice would be a stream of its own height in one PID: encode
    // whole pictures. The gate keeps the feature board's count for its channels.
    if ((muxer_ != nullptr || main_transmitter_ != nullptr) && board_.SliceCount != 1) {
      LOG(LS_INFO) << "Init: the pipeline records through a muxer or transmitter: one slice "
                   << "instead of " << board_.SliceCount;
      // With a feature count of 4 and a muxer, this board says 1 while FeatureBoard->SliceCount
      // stays 4. It has to happen before the video encoder is made below, because the encoder
      // works with this board's count.
      board_.SliceCount = 1;
    }
  }

  if (ok) {
    video_encoder_ = ProducerStageAs<VSVideoEncoder>(
        CreateNamed(QV_VSP_VSVideoEncoder_Name, StageKind::kVideoEncoder, true));
    if (video_encoder_ == nullptr) {
      LOG(LS_ERROR) << "Init: no video encoder";
      ok = false;
    } else {
      // The filter is named by the configuration alone.
      std::string filterName = configuration_->Name(QV_VSP_VSPFilter_Name);
      if (filterName == kVSPDefaultStageName) filterName = kVSPFilterIppName;
      if (!filterName.empty()) {
        filter_ = ProducerStageAs<VSPFilter>(VSStageFactory::CreateStage(filterName));
      }
      // Handed over before the encoder's Init, and null when no filter is configured or the named
      // stage is of another kind. The filter stays owned by the producer.
      video_encoder_->SetFilter(filter_);
      if (!video_encoder_->Init()) {
        LOG(LS_ERROR) << "Init: the video encoder failed";
        video_encoder_->Destroy(false);
        video_encoder_ = nullptr;
        ok = false;
      } else {
        ConnectEvents(video_encoder_);
        SignalVideoConfig.connect(sigc::mem_fun(*video_encoder_, &VSVideoEncoder::Configure));
      }
    }
  }

  if (ok) {
    gate_ = new VSStreamingGate();
    // The second argument is true when the gate itself is the sink. A gate that fails here stays
    // in gate_, and DeleteStages removes it.
    if (!gate_->Init(true, main_transmitter_ == nullptr)) {
      ok = false;
    } else {
      ConnectEvents(gate_);
      SignalAudioClientSetting.connect(sigc::mem_fun(*gate_, &VSStreamingGate::SendAudioConfig));
      gate_->SignalVideoConfig.connect([this](tVideoConfig* c) { Relay(c); });
    }
  }

  // While the gate sends video in several slices the peer keeps them: an extra
  // transmitter (fed the same slices, each a stream of its own) is not built.
  const bool gateSendsSlices = muxer_ == nullptr && main_transmitter_ == nullptr &&
                               board_.FeatureBoard->SliceCount > 1;
  if (ok && gateSendsSlices && !configuration_->Name(QV_VSP_VSExtransmitter_Name1).empty()) {
    LOG(LS_INFO) << "Init: the gate sends " << board_.FeatureBoard->SliceCount
                 << " slices: no extra transmitter";
  }
  // With 4 slices and neither muxer nor main transmitter, both extras are skipped; with 1 slice,
  // or with either of those stages, they may be built. The second is tried only if the first
  // exists, and a failing extra does not fail Init.
  if (ok && !gateSendsSlices) {
    extra_transmitter1_ = ProducerStageAs<VSTransmitter>(
        CreateNamed(QV_VSP_VSExtransmitter_Name1, StageKind::kTransmitter, true));
    if (extra_transmitter1_ != nullptr && !extra_transmitter1_->Init()) {
      delete extra_transmitter1_;
      extra_transmitter1_ = nullptr;
    }
    if (extra_transmitter1_ != nullptr) {
      extra_transmitter2_ = ProducerStageAs<VSTransmitter>(
          CreateNamed(QV_VSP_VSExtransmitter_Name2, StageKind::kTransmitter, true));
      if (extra_transmitter2_ != nullptr && !extra_transmitter2_->Init()) {
        delete extra_transmitter2_;
        extra_transmitter2_ = nullptr;
      }
    }
  }
  // The gate resolved the mode: its configuration, replaced by the sheet's value.
  if (ok && gate_->PaceMode() == 2) {
    pace_thread_ = new VSPPaceControlThread(gate_);
    pace_thread_->SetTarget(2, &board_);
  }

  talk_base::ThreadManager::SetCurrent(previous);

  // Wiring waits until the optional stages are settled, since the choice of sink and the route
  // through the muxer depend on which of them survived their own Init.
  if (ok) WireDataPaths();
  if (published) registry->RemoveThreadObject(kVSBulletinBoardObjectName);
  if (!ok) {
    DeleteStages();
    return false;
  }
  // Stored last, when nothing in Init can fail any more: DoWork moves to Running from this state
  // alone.
  state_.store(kQVFeatureState_Initialised);
  return true;
}

void VideoStreamProducer::WireDataPaths() {
  // The main transmitter replaces the gate as sink rather than joining it. With a muxer, both
  // encoders feed it and its output goes to the sinks; without one, each encoder is connected to
  // the sinks itself.
  VSPipelineStage* sink = main_transmitter_ != nullptr ? static_cast<VSPipelineStage*>(main_transmitter_)
                                                       : gate_;
  auto toSinks = [&](VSPipelineStage* from) {
    from->ConnectData(sink);
    if (extra_transmitter1_ != nullptr) from->ConnectData(extra_transmitter1_);
    if (extra_transmitter2_ != nullptr) from->ConnectData(extra_transmitter2_);
  };
  if (!no_audio_) {
    // After a successful Init, no_audio_ being false means that both audio stages exist, so
    // neither is checked.
    audio_reader_->ConnectData(audio_encoder_);
    if (muxer_ == nullptr) {
      toSinks(audio_encoder_);
    } else {
      audio_encoder_->ConnectData(muxer_);
    }
  }
  video_reader_->SignalControl.connect(
      [this](int type, void* data) { OnControlReady(type, data); });
  video_reader_->ConnectData(video_encoder_);
  video_encoder_->ConnectControl(video_reader_);
  if (muxer_ == nullptr) {
    toSinks(video_encoder_);
  } else {
    video_encoder_->ConnectData(muxer_);
    toSinks(muxer_);
  }
}

void VideoStreamProducer::AttachTransport(QVStreamHub* hub) {
  QV_DCHECK_RUN_ON(&owner_thread_);
  if (gate_ != nullptr) gate_->AttachTransport(hub);
}

bool VideoStreamProducer::Start() {
  QV_DCHECK_RUN_ON(&owner_thread_);
  return QVSignalThread::Start();
}

void VideoStreamProducer::Stop() {
  // Set before Destroy so that a stage failing while the run winds down is not reported: OnMessage
  // finds the flag already true.
  stop_.store(true);
  // Ends the run (the teardown runs at the end of DoWork) and deletes the producer,
  // also one never started.
  Destroy(true);
}

void VideoStreamProducer::Suspend() {
  // Outside Running the call is dropped, not remembered. The check also keeps calls made before
  // Init away from a null video reader.
  if (state_.load() != kQVFeatureState_Running) return;
  video_reader_->Suspend();
  if (audio_reader_ != nullptr) audio_reader_->Suspend();
}

void VideoStreamProducer::Resume() {
  if (state_.load() != kQVFeatureState_Running) return;
  video_reader_->Resume();
  if (audio_reader_ != nullptr) audio_reader_->Resume();
}

void VideoStreamProducer::OnStageEvent(VSPipelineStage* /*stage*/, int code) {
  if (code != kEventExit) return;
  // The caller may be on the failing stage's own thread, so the event is only posted and the owner
  // hears of it from the worker.
  worker()->Post(this, kMsgStageExit);
}

void VideoStreamProducer::OnControlReady(int /*type*/, void* data) {
  QV_DCHECK_RUN_ON(&video_reader_thread_);
  // True lets the frame go on. False is treated as a failure of the gate: the exit event is raised
  // in its name, and -1 is written into the reader's int, if it passed one, as the answer.
  if (gate_->ReadPaceControl()) return;
  OnStageEvent(gate_, kEventExit);
  if (data != nullptr) *static_cast<int*>(data) = -1;
}

void VideoStreamProducer::Relay(tVideoConfig* config) {
  // The slots run on the emitting thread with this non-recursive mutex held. A slot of the video
  // reader or encoder must therefore not emit into the relay again from inside the call, or it
  // would deadlock.
  std::lock_guard<std::mutex> lock(relay_mutex_);
  SignalVideoConfig.emit(config);
}

// Stop and the first reported failure leave the flag set, so a new run clears it to be able to
// report again.
void VideoStreamProducer::OnWorkStart() { stop_.store(false); }

void VideoStreamProducer::OnWorkStop() {
  // The state changes before the wake-up; in the other order the loop could wake, still see
  // Running and go back to waiting without limit.
  state_.store(kQVFeatureState_Stopped);
  worker()->socketserver()->WakeUp();
}

void VideoStreamProducer::DoWork() {
  QV_DCHECK(worker()->IsOwnThread());
  tAudioClientSetting setting;
  if (!no_audio_ && muxer_ != nullptr) {
    setting = {0, 1, 1};
  } else if (!no_audio_) {
    setting.SampleRate = static_cast<uint32_t>(audio_config_.SamplesPerSec);
    setting.BitsPerSample = static_cast<uint16_t>(audio_config_.BitsPerSample);
    setting.FrameSize = static_cast<uint16_t>(audio_config_.FrameSize);
  }
  // Sent before any stage starts, so the gate has the setting ahead of the first audio frame. With
  // no audio path the setting goes out with its default values.
  SignalAudioClientSetting.emit(&setting);

  if (!no_audio_) {
    // Each encoder is started before the reader that feeds it, here and for video below.
    audio_encoder_->Start();
    audio_reader_->Start();
  }
  if (main_transmitter_ != nullptr) main_transmitter_->Start();
  // Extra transmitters start after the main one and stop before they are deleted.
  if (extra_transmitter1_ != nullptr) extra_transmitter1_->Start();
  if (extra_transmitter2_ != nullptr) extra_transmitter2_->Start();
  extras_started_ = true;
  video_encoder_->Start();
  video_reader_->Start();
  if (pace_thread_ != nullptr) pace_thread_->Start();
  int expected = kQVFeatureState_Initialised;
  // If OnWorkStop has already stored Stopped, the exchange fails and leaves it so. The loop is
  // then skipped and the teardown still runs.
  state_.compare_exchange_strong(expected, kQVFeatureState_Running);
  LOG(LS_INFO) << "VideoStreamConsumer before enter run loop!!!";

  while (state_.load() == kQVFeatureState_Running) {
    if (worker()->IsQuitting()) break;
    worker()->ProcessMessages(talk_base::kForever);
  }

  // Nothing may wait on the receiver from here on.
  gate_->MarkStopping();
  if (!no_audio_) {
    audio_reader_->Destroy(true);
    audio_reader_ = nullptr;
    audio_encoder_->Release();
    audio_encoder_ = nullptr;
  }
  // Reader and encoder are connected both ways, data forward and control back, so both are stopped
  // before either is destroyed.
  video_reader_->Stop();
  video_encoder_->Stop();
  video_reader_->Destroy(true);
  video_reader_ = nullptr;
  video_encoder_->Destroy(true);
  video_encoder_ = nullptr;
  if (main_transmitter_ != nullptr) {
    main_transmitter_->Stop(true);
    main_transmitter_stopped_ = true;
    main_transmitter_ = nullptr;
  }
  for (VSTransmitter* extra : {extra_transmitter2_, extra_transmitter1_}) {
    // Stopped but not deleted: the pointers stay for DeleteStages, and clearing the flag below
    // keeps it from stopping them again.
    if (extra != nullptr) extra->Stop(false);
  }
  extras_started_ = false;
  if (pace_thread_ != nullptr) {
    pace_thread_->Stop();
    delete pace_thread_;
    pace_thread_ = nullptr;
  }
  LOG(LS_INFO) << "VS Stopped!";
  state_.store(kQVFeatureState_Stopped);
}

void VideoStreamProducer::OnMessage(talk_base::Message* msg) {
  QVSignalThread::OnMessage(msg);
  if (msg->message_id != kMsgStageExit) return;
  // Posted to the worker only; the work-done message comes to the owner's thread.
  QV_DCHECK(worker()->IsOwnThread());
  // If two stages fail in one run, two messages arrive: the first finds the flag false and emits,
  // the second finds it true and is dropped. Emitting does not end the loop; the run goes on until
  // the owner calls Stop.
  if (!stop_.exchange(true)) SignalEvent.emit(this, kEventExit);
}

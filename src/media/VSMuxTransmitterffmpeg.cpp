/*
 * Wraps a muxer as a pipeline stage: incoming packets and controls pass straight to it, and its
 * signals come back through the OnMuxer methods to the next stages. Init builds the muxer from the
 * configured file name and the audio settings on the bulletin board. Without a successful Init
 * there is no muxer, and input is silently dropped.
 */
#include "media/VSMuxTransmitterffmpeg.h"

#include <string>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "media/VSAudioEncoder.h"
#include "media/VSBulletinBoard.h"
#include "media/VSMuxTransmitterffmpegConfiguration.h"
#include "media/VSMuxerffmpeg.h"
#include "media/VSStageFactory.h"

VSMuxTransmitterffmpeg::VSMuxTransmitterffmpeg(VSMuxTransmitterffmpegConfiguration* configuration)
    : configuration_(configuration != nullptr ? configuration
                                              : VSMuxTransmitterffmpegConfiguration::Instance()) {}

VSMuxTransmitterffmpeg::~VSMuxTransmitterffmpeg() { delete muxer_; }

// A repeated Init starts over: the old muxer goes first, and the file name is read afresh, so a
// changed name takes effect here.
bool VSMuxTransmitterffmpeg::Init() {
  delete muxer_;
  muxer_ = nullptr;
  const std::string name = configuration_->FileName();
  auto* board = static_cast<VSBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kVSBulletinBoardObjectName));
  // Without a board, or with another codec or no sample rate, the recording is set up without
  // audio.
  const bool audio = board != nullptr && board->AudioConfig.CodecID == kVSAudioCodecAAC &&
                     board->AudioConfig.SamplesPerSec > 0;
  auto* muxer = new VSMuxerffmpeg(!name.empty(), name);
  if (!muxer->Init(true, audio)) {
    delete muxer;
    return false;
  }
  // Connected only after the muxer's Init succeeds, so a signal it emits during Init is not
  // forwarded.
  muxer->SignalData.connect(sigc::mem_fun(*this, &VSMuxTransmitterffmpeg::OnMuxerData));
  muxer->SignalControl.connect(sigc::mem_fun(*this, &VSMuxTransmitterffmpeg::OnMuxerControl));
  muxer->SignalEvent.connect(sigc::mem_fun(*this, &VSMuxTransmitterffmpeg::OnMuxerEvent));
  muxer_ = muxer;
  return true;
}

void VSMuxTransmitterffmpeg::Stop(bool release) {
  // The object must come from new, as the factory below makes it, and must not be touched after
  // Stop(true). Stop(false) does nothing.
  if (release) delete this;
}

void VSMuxTransmitterffmpeg::OnDataReady(int type, void* packet) {
  if (muxer_ != nullptr) muxer_->OnDataReady(type, packet);
}

void VSMuxTransmitterffmpeg::OnControlReady(int type, void* data) {
  if (muxer_ != nullptr) muxer_->OnControlReady(type, data);
}

void VSMuxTransmitterffmpeg::OnMuxerData(int type, void* packet) { ForwardData(type, packet); }

void VSMuxTransmitterffmpeg::OnMuxerControl(int type, void* packet) { ForwardControl(type, packet); }

void VSMuxTransmitterffmpeg::OnMuxerEvent(VSPipelineStage* /*stage*/, int code) {
  // Listeners get this transmitter as the sender, not the inner muxer.
  SignalEvent.emit(this, code);
}

namespace {

class MuxTransmitterffmpegFactory : public VSStageFactory {
 public:
  MuxTransmitterffmpegFactory() : VSStageFactory({{kVSMuxTransmitterffmpegName, kNoId}}) {}

 protected:
  VSPipelineStage* NewStage(const std::string& /*name*/) override {
    return new VSMuxTransmitterffmpeg();
  }
};

MuxTransmitterffmpegFactory g_mux_transmitter_ffmpeg_factory;

}  // namespace

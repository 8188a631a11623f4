/*
 * Runs the H.264 and AAC encoder stages on synthetic input and collects what they emit as byte
 * vectors. Video goes in lockstep: a picture is drawn, handed over, and its token and slice
 * awaited before the next one. Audio is pushed packet by packet until enough frames have come out.
 * SharedEncodedAV keeps the results of both for the life of the process.
 */
#include "support/media/MediaSamples.h"

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "media/VSAudioEncoder.h"
#include "media/VSAudioEncoderAAC.h"
#include "media/VSPVideoFilterIpp.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "media/VSVideoEncoderx264.h"
#include "support/kit/KitTime.h"
#include "support/media/AudioProbeStage.h"
#include "support/media/EncodedSliceRecorder.h"
#include "support/media/FramePattern.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "support/media/SyntheticAudioReader.h"
#include "support/media/VideoConfigs.h"

namespace qvtest {

std::vector<std::vector<uint8_t>> EncodeH264Pictures(int width, int height, int frames) {
  std::vector<std::vector<uint8_t>> out;
  PipelineBoards boards(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // Replaces the count copied from the feature board. With one slice per picture, the wait for n +
  // 1 slices below means that picture n is complete.
  boards.pipeline.SliceCount = 1;
  EncodedSliceRecorder slices;
  ProbeStage reader;
  VSPVideoFilterIpp filter;
  auto* encoder = new VSVideoEncoderx264();
  bool ok = true;
  {
    // The boards are thread objects only inside this block, so Init and Start have to run here.
    // The board objects themselves live until the function returns, after the encoder is
    // destroyed.
    auto published = boards.Publish();
    encoder->SetFilter(&filter);
    encoder->ConnectData(&slices);
    encoder->ConnectControl(&reader);
    ok = encoder->Init() && encoder->Start();
  }
  if (ok) {
    tVideoConfig config = MakeUnscaledConfig(static_cast<uint32_t>(width),
                                             static_cast<uint32_t>(height), kVideoConfigCreate);
    encoder->Configure(&config);
  }
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
  for (int n = 0; ok && n < frames; ++n) {
    DrawFramePattern(frame.data(), width, height, width * 4, {0, 0, width, height}, n);
    encoder->OnDataReady(kVSPacketVideo, frame.data());
    // Both waits are needed before the next turn, which draws over the same pixel buffer. A
    // timeout ends the loop, and the slices already recorded are then not returned.
    ok = reader.WaitForTokens(static_cast<size_t>(n) + 1, kLongWaitMs) &&
         slices.WaitForCount(static_cast<size_t>(n) + 1, kLongWaitMs);
  }
  // Runs after a failed start as well, and comes before the filter, recorder and probe connected
  // to the encoder leave scope.
  encoder->Stop();
  encoder->Destroy(true);
  if (!ok) return out;
  for (const auto& slice : slices.Slices()) out.push_back(slice.bytes);
  return out;
}

std::vector<std::vector<uint8_t>> EncodeAdtsFrames(int rate, int count) {
  std::vector<std::vector<uint8_t>> out;
  SyntheticAudioReader::Options options;
  options.rate = rate;
  SyntheticAudioReader reader(options);
  if (!reader.init()) return out;
  auto* encoder = dynamic_cast<VSAudioEncoder*>(VSStageFactory::CreateStage(kVSAudioEncoderAACName));
  if (encoder == nullptr) return out;
  encoder->SetAudioConfig(*reader.GetAudioConfig());
  if (encoder->Init()) {
    AudioProbeStage probe;
    reader.SignalDataReady.connect(sigc::mem_fun(*encoder, &VSPipelineStage::OnDataReady));
    encoder->ConnectData(&probe);
    // 512-sample packets: two make a frame; a few more for the encoder's priming.
    for (int i = 0; i < 2 * count + 8 && static_cast<int>(out.size()) < count; ++i) {
      reader.Deliver(1);
      // Refilled from the probe on each turn, so packets seen before are not added twice. Empty
      // payloads do not count towards |count|. For a |count| of 10 the loop delivers at most 28
      // packets.
      out.clear();
      for (const auto& packet : probe.Packets()) {
        if (!packet.payload.empty()) out.push_back(packet.payload);
      }
    }
  }
  encoder->Release();
  return out;
}

// The lock is held while encoding, so a second caller waits instead of encoding the same key
// again. Entries are never erased and map nodes do not move, so the returned reference stays valid
// as other keys are added. An empty result is kept like any other.
const EncodedAV& SharedEncodedAV(int width, int height, int pictures) {
  static std::mutex mutex;
  static std::map<std::tuple<int, int, int>, EncodedAV> made;
  std::lock_guard<std::mutex> lock(mutex);
  const auto key = std::make_tuple(width, height, pictures);
  auto it = made.find(key);
  if (it == made.end()) {
    EncodedAV av;
    av.pictures = EncodeH264Pictures(width, height, pictures);
    av.frames = EncodeAdtsFrames(44100, 2 * pictures);
    it = made.emplace(key, std::move(av)).first;
  }
  return it->second;
}

}  // namespace qvtest

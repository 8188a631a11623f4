// The video path's costs for one 1080p frame: our BT.601 conversion (libswscale's
// beside it for reference), the 1.5 and 2.0 resizes with conversion, and encoding
// through the real bridge at 1, 2 and 4 slices. CPU time is the whole process's
// (every slice thread), wall time the frame's latency.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/Logging.h"
#include "media/VSPVideoFilterIpp.h"
#include "media/VSPacketType.h"
#include "media/VSVideoEncoderx264.h"
#include "support/media/EncodedSliceRecorder.h"
#include "support/media/FramePattern.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "support/media/VideoConfigs.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWaitMs = 10000;

std::vector<uint8_t> PatternFrame(int w, int h, int number) {
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
  qvtest::DrawFramePattern(frame.data(), w, h, w * 4, {0, 0, w, h}, number);
  return frame;
}

struct I420 {
  I420(int w, int h) : data(static_cast<size_t>(w) * h * 3 / 2) {
    planes[0] = data.data();
    planes[1] = planes[0] + static_cast<size_t>(w) * h;
    planes[2] = planes[1] + static_cast<size_t>(w) * h / 4;
  }
  std::vector<uint8_t> data;
  uint8_t* planes[3];
};

tVideoConfig FilterConfig(int outW, int outH, float scale) {
  return qvtest::MakeVideoConfig(kWidth, kHeight, static_cast<uint32_t>(outW),
                                 static_cast<uint32_t>(outH), 32, scale);
}

// libswscale's own BGRA to I420 at the same size, for reference (its coefficients
// and rounding differ slightly from ours).
void BM_SwscaleBGRAToI420(benchmark::State& state) {
  const std::vector<uint8_t> frame = PatternFrame(kWidth, kHeight, 7);
  SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight,
                                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  I420 out(kWidth, kHeight);
  const uint8_t* const src[1] = {frame.data()};
  const int srcStride[1] = {kWidth * 4};
  const int dstStride[3] = {kWidth, kWidth / 2, kWidth / 2};
  for (auto _ : state) {
    sws_scale(context, src, srcStride, 0, kHeight, out.planes, dstStride);
    benchmark::DoNotOptimize(out.data.data());
  }
  sws_freeContext(context);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwscaleBGRAToI420)->Unit(benchmark::kMillisecond)->UseRealTime();

// The default filter on a 1080p BGRA frame at the factor range(0) / 100: 100 only
// converts, 150 and 200 resize and convert.
void BM_FilterProcess(benchmark::State& state) {
  const float scale = static_cast<float>(state.range(0)) / 100.0f;
  const int outW = static_cast<int>(kWidth / scale) & ~1;
  const int outH = static_cast<int>(kHeight / scale) & ~1;
  const std::vector<uint8_t> frame = PatternFrame(kWidth, kHeight, 7);
  VSPVideoFilterIpp filter;
  tVideoConfig config = FilterConfig(outW, outH, scale);
  filter.SetConfig(&config);
  I420 out(outW, outH);
  for (auto _ : state) {
    filter.Process(32, frame.data(), out.planes);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterProcess)
    ->Arg(100)
    ->Arg(150)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One 1080p frame through the filter and the H.264 stage with the real bridge, at
// range(0) slices; the iteration ends when every slice has been emitted.
void BM_Encode1080p(benchmark::State& state) {
  const auto slices = static_cast<uint32_t>(state.range(0));
  qvtest::PipelineBoards boards(kWidth, kHeight);
  boards.pipeline.SliceCount = slices;
  VSPVideoFilterIpp filter;
  qvtest::EncodedSliceRecorder recorder;
  qvtest::ProbeStage reader;
  VSVideoEncoderx264* encoder = nullptr;
  {
    auto published = boards.Publish();
    encoder = new VSVideoEncoderx264();
    encoder->SetFilter(&filter);
    encoder->ConnectData(&recorder);
    encoder->ConnectControl(&reader);
    if (!encoder->Init() || !encoder->Start()) {
      state.SkipWithError("the encoder stage did not start (is QVx264Bridge.so beside me?)");
      if (encoder != nullptr) encoder->Destroy(true);
      return;
    }
  }
  tVideoConfig config = FilterConfig(kWidth, kHeight, 1.0f);
  encoder->Configure(&config);
  // Consecutive frames differ everywhere, as a desktop with moving content does.
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(PatternFrame(kWidth, kHeight, i));
  size_t sent = 0;
  auto encodeOne = [&]() {
    encoder->OnDataReady(kVSPacketVideo, frames[sent % frames.size()].data());
    ++sent;
    return recorder.WaitForCount(sent * slices, kWaitMs);
  };
  // The first picture is an IDR one; time the steady state.
  for (int i = 0; i < 3; ++i) encodeOne();
  for (auto _ : state) {
    if (!encodeOne()) {
      state.SkipWithError("no slices within the wait");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  encoder->Stop();
  encoder->Destroy(true);
}
BENCHMARK(BM_Encode1080p)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The stages' informational lines would bury the table.
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

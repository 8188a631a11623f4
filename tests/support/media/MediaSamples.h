// Encoded samples made by the pipeline's own stages, for tests that mux or parse
// them: H.264 access units from the H.264 stage (real bridge: the binary places
// QVx264Bridge.so beside itself) and ADTS AAC frames from the AAC stage.
#pragma once

#include <cstdint>
#include <vector>

namespace qvtest {

// |frames| pictures of the frame pattern (frame numbers 0, 1, ...) at width x height
// in one slice, each an Annex-B access unit (the first with SPS and PPS); empty when
// the stage cannot be made or does not deliver in time.
std::vector<std::vector<uint8_t>> EncodeH264Pictures(int width, int height, int frames);

// At least |count| ADTS frames (header and payload) of the two test tones, stereo at
// |rate|; empty on failure.
std::vector<std::vector<uint8_t>> EncodeAdtsFrames(int rate, int count);

// |pictures| H.264 pictures at width x height and twice as many ADTS frames at
// 44.1 kHz, encoded once per process for each size and count (the encoders take a
// while under sanitizers).
struct EncodedAV {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::vector<uint8_t>> frames;
};
const EncodedAV& SharedEncodedAV(int width, int height, int pictures);

}  // namespace qvtest

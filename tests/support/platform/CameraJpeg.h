// A YUYV (BT.601 limited range) picture as a camera's MJPEG frame: full range,
// 4:2:2, from libavcodec's MJPEG encoder at quantiser |qscale| (2 high quality, 4
// a webcam's). Empty when the encoder fails.
#pragma once

#include <cstdint>
#include <vector>

namespace qvtest {

std::vector<uint8_t> JpegOfYuyv(const std::vector<uint8_t>& yuyv, int width, int height,
                                int qscale);

}  // namespace qvtest

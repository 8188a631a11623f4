/*
 * Scales one packed image in two consecutive slices: the head straight from the source, the tail
 * from a padded copy. Both calls use the same context and must run top to bottom.
 */
#include "media/VSScalePackedWithin.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

int VSScalePackedWithin(SwsContext* context, const uint8_t* source, int step, int rowBytes,
                        int height, uint8_t* const dst[], const int dstSteps[],
                        std::vector<uint8_t>* tail) {
  if (context == nullptr || source == nullptr || tail == nullptr || rowBytes <= 0 ||
      step < rowBytes || height <= 0) {
    return -1;
  }
  const size_t pitch = size_t(step);
  // Rows that start less than the slack before the end of the last row's pixels.
  int tail_rows =
      static_cast<int>(std::min<size_t>(size_t(height), (kVSSwsReadSlack + pitch - 1) / pitch));
  int head_rows = height - tail_rows;
  // With 1080 rows of 7680 bytes one tail row suffices, leaving 1079; the split moves to 1078 and
  // 2.
  if (head_rows % 2 != 0) {
    --head_rows;
    ++tail_rows;
  }
  const size_t tail_bytes = pitch * size_t(tail_rows - 1) + size_t(rowBytes);
  tail->resize(tail_bytes + kVSSwsReadSlack);
  std::memcpy(tail->data(), source + pitch * size_t(head_rows), tail_bytes);
  std::memset(tail->data() + tail_bytes, 0, kVSSwsReadSlack);
  const int steps[1] = {step};
  int written = 0;
  if (head_rows > 0) {
    const uint8_t* const head[1] = {source};
    const int rc = sws_scale(context, head, steps, 0, head_rows, dst, dstSteps);
    if (rc < 0) return rc;
    written = rc;
  }
  const uint8_t* const last[1] = {tail->data()};
  // The destination pointers stay at the image's start, because libswscale places the output by
  // the slice's first row, head_rows.
  const int rc = sws_scale(context, last, steps, head_rows, tail_rows, dst, dstSteps);
  return rc < 0 ? rc : written + rc;
}

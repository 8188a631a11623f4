// Decodes one JPEG picture with libavcodec's MJPEG decoder and keeps its planes as
// they come out (no conversion of ours in between), so tests check encoded colours
// against the JFIF formulas: Y, Cb and Cr of a packed RGB colour (JfifOf) and the
// mean of a block of the decoded planes (MeanYCbCr).
//
// Threading: plain functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  // Full range ("J" formats or the JPEG range flag).
  bool fullRange = false;
  // Chroma subsampling: chroma plane sizes are width >> chromaShiftX (rounded up).
  int chromaShiftX = 0;
  int chromaShiftY = 0;
  int chromaWidth = 0;
  int chromaHeight = 0;
  // Rows packed.
  std::vector<uint8_t> y;
  std::vector<uint8_t> cb;
  std::vector<uint8_t> cr;
};

struct YCbCr {
  double y = 0;
  double cb = 0;
  double cr = 0;
};

// False when libavcodec refuses the bytes or gives no picture.
bool DecodeJpeg(const uint8_t* data, size_t size, DecodedJpeg* out);
inline bool DecodeJpeg(const std::vector<uint8_t>& bytes, DecodedJpeg* out) {
  return DecodeJpeg(bytes.data(), bytes.size(), out);
}

// The full-range JFIF values of an RGB colour.
YCbCr JfifOf(int r, int g, int b);
// The mean of the planes over the luma rectangle (x, y, w, h), chroma over the
// matching chroma samples.
YCbCr MeanYCbCr(const DecodedJpeg& picture, int x, int y, int w, int h);

// Silences libavcodec's and libswscale's own log lines (damaged pictures are
// decoded on purpose) for a scope.
class QuietAvLog {
 public:
  QuietAvLog();
  ~QuietAvLog();
  QuietAvLog(const QuietAvLog&) = delete;
  QuietAvLog& operator=(const QuietAvLog&) = delete;

 private:
  int saved_;
};

}  // namespace qvtest

// Helpers of the camera tests: a scratch folder, BMP files of the test's own
// (32-bit BGRA or 24-bit, whole or cut short), frame buffers of a given size and
// reads of their pixels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/MacVideoFrameBuffer.h"
#include "support/ScratchFolder.h"

namespace qvtest {

// A temporary folder, removed with its files at the end.
class CameraScratch : public ScratchFolder {
 public:
  CameraScratch() : ScratchFolder("qv-camera") {}
};

inline void BmpPutLE(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A bottom-up BMP (BITMAPINFOHEADER, no compression) of |bgra| (rows of width × 4
// bytes, top first) in |bits| 32 or 24 per pixel, cut to |keep| bytes when given.
inline std::vector<uint8_t> BmpBytes(int32_t width, int32_t height,
                                     const std::vector<uint8_t>& bgra, int bits = 32,
                                     size_t keep = 0) {
  const uint32_t row = (static_cast<uint32_t>(width) * (bits / 8) + 3) / 4 * 4;
  const uint32_t image = row * static_cast<uint32_t>(height);
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  BmpPutLE(&out, 54 + image, 4);
  BmpPutLE(&out, 0, 4);
  BmpPutLE(&out, 54, 4);
  BmpPutLE(&out, 40, 4);
  BmpPutLE(&out, static_cast<uint32_t>(width), 4);
  BmpPutLE(&out, static_cast<uint32_t>(height), 4);
  BmpPutLE(&out, 1, 2);
  BmpPutLE(&out, static_cast<uint32_t>(bits), 2);
  BmpPutLE(&out, 0, 4);
  BmpPutLE(&out, image, 4);
  BmpPutLE(&out, 2835, 4);
  BmpPutLE(&out, 2835, 4);
  BmpPutLE(&out, 0, 4);
  BmpPutLE(&out, 0, 4);
  for (int32_t y = height - 1; y >= 0; --y) {
    const size_t start = out.size();
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
      out.insert(out.end(), p, p + bits / 8);
    }
    out.resize(start + row, 0);
  }
  if (keep != 0 && keep < out.size()) out.resize(keep);
  return out;
}

inline bool WriteCameraFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// The 4 × 2 test picture: top row red, green, blue, white; bottom row black,
// yellow, cyan, magenta (BGRA, opaque).
inline std::vector<uint8_t> TestPicture4x2() {
  return {0, 0, 255, 255,   0, 255, 0, 255,   255, 0, 0, 255,   255, 255, 255, 255,
          0, 0, 0, 255,     0, 255, 255, 255, 255, 255, 0, 255, 255, 0, 255, 255};
}

// A frame buffer of |width| × |height| (packed rows), every byte |fill|.
inline std::unique_ptr<MacVideoFrameBuffer> FilledBuffer(int32_t width, int32_t height,
                                                         uint8_t fill) {
  auto buffer = std::make_unique<MacVideoFrameBuffer>();
  if (!buffer->Create(width, height, width, height)) return nullptr;
  const MacVideoFrameBuffer::PixelBuffer pixels = buffer->GetPixelBuffer();
  std::fill(pixels.data, pixels.data + static_cast<size_t>(pixels.bytesPerRow) * pixels.height,
            fill);
  return buffer;
}

// The BGRA bytes of pixel (x, y).
inline std::vector<int> PixelAt(const MacVideoFrameBuffer& buffer, int32_t x, int32_t y) {
  const MacVideoFrameBuffer::PixelBuffer pixels = buffer.GetPixelBuffer();
  const uint8_t* p = pixels.data + static_cast<size_t>(y) * pixels.bytesPerRow + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace qvtest

// Reads a BMP picture with libavcodec's BMP decoder, for the application's own
// images (the camera's placeholder). Only 32-bit pictures that decode as BGRA
// (4 samples per pixel) are taken.
//
// Threading: plain functions without state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BmpDecoder {
 public:
  enum class Outcome { kOk, kNoFile, kUndecodable, kNotBgra };

  // The largest file read.
  static constexpr size_t kMaxFileBytes = 64u << 20;

  struct Picture {
    // Rows of width × 4 bytes, top first.
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
  };

  // Decodes the file at |path| into |picture|; otherwise says why in |why|.
  static Outcome DecodeFile(const std::string& path, Picture* picture, std::string* why);
  // Decodes |size| bytes of a BMP file.
  static Outcome Decode(const uint8_t* data, size_t size, Picture* picture, std::string* why);
};

// Turns a camera's frames into 32-bit BGRA pictures of a given size: YUYV (4:2:2
// packed, BT.601 limited range) by libswscale, MJPEG by libavcodec's decoder and
// then libswscale. A JPEG's full-range (yuvj) picture is converted as full range.
// The scaling filter is bilinear; alpha is 255.
//
// A frame that cannot be converted (a YUYV frame shorter than its rows, an empty
// or undecodable JPEG, a size out of range) is dropped: Convert answers false and
// the first such frame of a converter is logged, with the library's text.
//
// Threading: one thread at a time (the capture's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

enum class CameraPixelFormat { kYUYV, kMJPEG };

class CameraFrameConverter {
 public:
  CameraFrameConverter();
  ~CameraFrameConverter();
  CameraFrameConverter(const CameraFrameConverter&) = delete;
  CameraFrameConverter& operator=(const CameraFrameConverter&) = delete;

  // Converts the |size| bytes at |data|, a frame of |width| × |height| in
  // |format| (YUYV rows |bytesPerLine| apart; a JPEG brings its own size and
  // ignores both), into the |dstWidth| × |dstHeight| BGRA picture at |dst| (rows
  // |dstPitch| apart, ≥ dstWidth × 4). False when the frame was dropped.
  bool Convert(CameraPixelFormat format, const uint8_t* data, size_t size, int32_t width,
               int32_t height, int32_t bytesPerLine, uint8_t* dst, int32_t dstWidth,
               int32_t dstHeight, int32_t dstPitch);

 private:
  bool ConvertYuyv(const uint8_t* data, size_t size, int32_t width, int32_t height,
                   int32_t bytesPerLine, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                   int32_t dstPitch);
  bool ConvertJpeg(const uint8_t* data, size_t size, uint8_t* dst, int32_t dstWidth,
                   int32_t dstHeight, int32_t dstPitch);
  // The scaler from |width| × |height| of |pixelFormat| (full range or not) to
  // the destination size; remade when any of them changes. Null when libswscale
  // refuses.
  SwsContext* ScalerFor(int width, int height, int pixelFormat, bool fullRange, int dstWidth,
                        int dstHeight);
  bool OpenDecoder();
  // Logs |why| for the first dropped frame only; answers false.
  bool Drop(const std::string& why);

  SwsContext* scaler_ = nullptr;
  struct ScalerKey {
    int width = 0;
    int height = 0;
    int pixelFormat = -1;
    bool fullRange = false;
    int dstWidth = 0;
    int dstHeight = 0;
    bool operator==(const ScalerKey& other) const = default;
  } key_;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* picture_ = nullptr;
  bool decoder_failed_ = false;
  bool drop_logged_ = false;
};

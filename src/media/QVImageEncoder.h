// A still-picture encoder, made by facility name (the MJPEG one is
// "QV_Image_MJPEG_Encoder"): one packed 32-bit picture in, one compressed picture
// out.
//
// Pixel formats: 1 ARGB, 2 RGBA, 3 ABGR, 4 BGRA (byte order in memory, rows packed
// without padding). Results: 0 success, -1 no codec, -2 the codec could not be
// opened (sizes out of range included), -3 the codec failed on the picture, -4 no
// converter (an unknown format included), -5 the conversion failed (a null picture
// or output pointer included).
//
// Threading: an object keeps no state between calls; calls on different objects may
// run on different threads at once.
#pragma once

class QVImageEncoder {
 public:
  virtual ~QVImageEncoder() = default;

  // Prepares the codec library; true.
  virtual bool Init() = 0;
  // Encodes |pixels| (width × height × 4 bytes) at its own size. On success with
  // output, *jpeg receives a malloc'd copy of the picture (the caller frees it) and
  // *jpegSize its length; when the codec gave nothing both stay unchanged and the
  // result is still 0.
  virtual int Encode(const void* pixels, void** jpeg, int* jpegSize, int format, int width,
                     int height, int quality) = 0;
  // The same, scaled from srcWidth × srcHeight to dstWidth × dstHeight first.
  // |length| is not used: |pixels| must hold srcWidth × srcHeight × 4 bytes.
  virtual int EncodeScaled(const void* pixels, int length, int format, int srcWidth,
                           int srcHeight, void** jpeg, int* jpegSize, int dstWidth,
                           int dstHeight, int quality) = 0;
};

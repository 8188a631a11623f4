// A still-picture decoder, made by facility name (the MJPEG one is
// "QV_Image_MJPEG_Decoder"): one compressed picture in, packed 32-bit pixels out.
// Formats and results as QVImageEncoder's; a picture that cannot be decoded
// (cut, damaged, empty) answers -3.
//
// Threading: an object keeps no state between calls; calls on different objects may
// run on different threads at once.
#pragma once

class QVImageDecoder {
 public:
  virtual ~QVImageDecoder() = default;

  // Prepares the codec library; true.
  virtual bool Init() = 0;
  // Decodes the |length| bytes at |jpeg| (no byte past them is read) into
  // |pixels|, which must hold width × height × 4 bytes; a picture of another size
  // is scaled to width × height. The bytes written on success, else a negative
  // result. |quality| is kept for the interface; decoding does not use it.
  virtual int Decode(const void* jpeg, void* pixels, int length, int format, int width,
                     int height, int quality) = 0;
};

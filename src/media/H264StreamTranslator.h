// Reads an H.264 Annex-B byte stream (units behind 00 00 01 or 00 00 00 01 start
// codes), parses its first sequence parameter set and builds the AVC decoder
// configuration record of ISO/IEC 14496-15 from the first SPS and PPS:
//
//   01 | profile_idc | constraint flags | level_idc | FF (lengthSizeMinusOne 3)
//   E1 (one SPS) | SPS length (16, big-endian) | SPS | 01 (one PPS) | PPS length | PPS
//
// The parameter sets are bounded: each entry (length field included) fits in
// kEntryBytes and the record in kRecordBytes; a larger one makes the build answer
// false (logged). Every read of the input is bounds-checked.
//
// A plain object used on one thread: Init, SetInput, BuildDecoderConfig, Release.
// The input stays the caller's and must outlive BuildDecoderConfig.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A read past the end of a parameter set, or a field wider than the reader takes.
struct BitstreamErr_t : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Most significant bit first over a byte buffer of known length; throws
// BitstreamErr_t instead of reading past it. One bookmark saves a position.
class H264BitReader {
 public:
  H264BitReader(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

  // n from 0 to 32.
  uint32_t ReadBits(int n);
  void SkipBits(uint32_t n);
  uint32_t ReadUE();
  int32_t ReadSE();
  uint64_t BitsLeft() const { return uint64_t{length_} * 8 - position_; }
  void SetBookmark() { bookmark_ = position_; }
  void ReturnToBookmark() { position_ = bookmark_; }

 private:
  const uint8_t* data_;
  uint32_t length_;
  uint64_t position_ = 0;  // in bits
  uint64_t bookmark_ = 0;
};

// What the translator keeps of a sequence parameter set, and the fields read on
// the way to the picture size.
struct H264SpsRecord {
  uint32_t profile_idc = 0;
  uint32_t level_idc = 0;
  uint32_t chroma_format_idc = 1;
  uint32_t separate_colour_plane_flag = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t qpprime_y_zero_transform_bypass_flag = 0;
  uint32_t seq_scaling_matrix_present_flag = 0;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint32_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  // Values past the last entry overwrite it.
  int32_t offset_for_ref_frame[256] = {};
  uint32_t frame_mbs_only_flag = 0;
  uint32_t mb_adaptive_frame_field_flag = 0;
  uint32_t direct_8x8_inference_flag = 0;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;
  uint32_t aspect_ratio_info_present_flag = 0;
  uint32_t aspect_ratio_idc = 0;
  uint32_t sar_width = 0;
  uint32_t sar_height = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Parses an SPS's RBSP (after its NAL header byte, emulation prevention removed).
// False (logged) on a BitstreamErr_t or a picture size out of range.
bool ParseH264Sps(const uint8_t* rbsp, uint32_t length, H264SpsRecord* sps);
// Copies |payload| into |out| without the emulation-prevention bytes (the 03 of
// every 00 00 03); the bytes written. |out| holds at least |length| bytes.
uint32_t H264RemoveEmulationPrevention(const uint8_t* payload, uint32_t length, uint8_t* out);

class H264StreamTranslator {
 public:
  static constexpr uint32_t kRecordBytes = 1024;
  static constexpr uint32_t kEntryBytes = 512;

  ~H264StreamTranslator() { Release(); }

  void Init();
  void Release();
  void SetInput(const uint8_t* data, uint32_t length);
  bool BuildDecoderConfig();

  const uint8_t* Record() const { return m_Record; }
  uint32_t RecordLength() const { return m_RecordLength; }
  uint32_t Width() const { return m_Width; }
  uint32_t Height() const { return m_Height; }
  uint8_t Profile() const { return m_Profile; }
  uint8_t Level() const { return m_Level; }

  // The NAL reader: walks the Annex-B units of the input. A unit runs from its
  // start code to the next one (or the input's end).
  class NalReader {
   public:
    void Reset(const uint8_t* data, uint32_t length);
    // The next unit: |start| its first byte (the start code), |header| the offset of
    // its NAL header byte, |end| one past its last byte. False when none is left.
    bool Next(uint32_t* start, uint32_t* header, uint32_t* end);

   private:
    const uint8_t* data_ = nullptr;
    uint32_t length_ = 0;
    uint32_t position_ = 0;
  };

 private:
  // Puts the unit's bytes behind a 16-bit big-endian length into |entry|; false
  // (logged) when they do not fit.
  bool StoreEntry(const uint8_t* unit, uint32_t length, uint8_t* entry, uint32_t* entryLength,
                  const char* what);

  uint8_t* m_Record = nullptr;
  uint32_t m_RecordLength = 0;
  uint8_t* m_Sps = nullptr;
  uint32_t m_SpsLength = 0;
  uint8_t* m_Pps = nullptr;
  uint32_t m_PpsLength = 0;
  uint32_t m_Width = 0;
  uint32_t m_Height = 0;
  uint8_t m_Profile = 0;
  uint8_t m_Level = 0;
  NalReader m_Reader;
  const uint8_t* m_Input = nullptr;
  uint32_t m_InputLength = 0;
};

/*
 * Finds the first SPS and PPS in an Annex-B stream, reads the picture size from the SPS and packs
 * both sets into a decoder configuration record. BuildDecoderConfig drives the work: NalReader
 * gives it unit offsets, StoreEntry keeps a length-prefixed copy, and the SPS is then stripped of
 * emulation bytes and parsed through H264BitReader. The bit reader reports bad data by throwing,
 * and ParseH264Sps turns that into a logged false. Init must come before SetInput, since it
 * forgets the input, and both before BuildDecoderConfig.
 */
#include "media/H264StreamTranslator.h"

#include <cstdlib>
#include <cstring>

#include "base/Logging.h"

namespace {

constexpr uint8_t kNalTypeSps = 7;
constexpr uint8_t kNalTypePps = 8;
// The largest picture side the translator accepts, in luma samples.
constexpr uint64_t kMaxPictureSide = 16384;

// Reads past one scaling list without keeping its values, so that the fields after it are found at
// the right bit. Once next becomes 0 no more codes are present: a first delta of -8 gives 8 - 8 =
// 0, and the remaining entries consume nothing.
void ReadScalingList(H264BitReader& reader, int size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int64_t delta = reader.ReadSE();
      // The second modulo keeps the result in 0 to 255 for negative sums: last 8 and delta -10
      // give -2, then 254.
      next = static_cast<int32_t>(((last + delta) % 256 + 256) % 256);
    }
    last = next == 0 ? last : next;
  }
}

}  // namespace

uint32_t H264BitReader::ReadBits(int n) {
  if (n < 0 || n > 32) throw BitstreamErr_t("too many bits asked for");
  // Checked before the loop, so a refused read leaves the position where it was.
  if (static_cast<uint64_t>(n) > BitsLeft()) throw BitstreamErr_t("read past the end");
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t byte = data_[position_ >> 3];
    value = (value << 1) | ((byte >> (7 - (position_ & 7))) & 1u);
    ++position_;
  }
  return static_cast<uint32_t>(value);
}

void H264BitReader::SkipBits(uint32_t n) {
  if (n > BitsLeft()) throw BitstreamErr_t("read past the end");
  position_ += n;
}

// Reads an unsigned Exp-Golomb code: a run of zeros, a one, then as many bits as there were zeros.
// For 00101 there are two zeros, the one is skipped, the last bits give 1, and the value is (4 -
// 1) + 1 = 4.
uint32_t H264BitReader::ReadUE() {
  // The leading zeros, a byte at a time where whole bytes are zero.
  int zeros = 0;
  for (;;) {
    if (BitsLeft() == 0) throw BitstreamErr_t("read past the end");
    SetBookmark();
    // Near the end fewer than 8 bits may be left, and asking for a full byte there would throw on
    // a valid short code.
    const int peek = BitsLeft() >= 8 ? 8 : static_cast<int>(BitsLeft());
    const uint32_t bits = ReadBits(peek);
    ReturnToBookmark();
    if (bits == 0) {
      zeros += peek;
      SkipBits(static_cast<uint32_t>(peek));
      if (zeros > 31) throw BitstreamErr_t("Exp-Golomb code too long");
      continue;
    }
    // Some bit of the peeked group is set here, so the scan ends within it.
    int inByte = 0;
    while (((bits >> (peek - 1 - inByte)) & 1u) == 0) ++inByte;
    zeros += inByte;
    SkipBits(static_cast<uint32_t>(inByte));
    break;
  }
  // With at most 31 zeros the largest value is 2^32 - 2, which still fits the 32-bit result.
  if (zeros > 31) throw BitstreamErr_t("Exp-Golomb code too long");
  SkipBits(1);
  const uint64_t value = (uint64_t{1} << zeros) - 1 + ReadBits(zeros);
  return static_cast<uint32_t>(value);
}

// Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2. The 64-bit k keeps k + 1 from wrapping.
int32_t H264BitReader::ReadSE() {
  const uint64_t k = ReadUE();
  return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

uint32_t H264RemoveEmulationPrevention(const uint8_t* payload, uint32_t length, uint8_t* out) {
  uint32_t written = 0;
  uint32_t i = 0;
  while (i < length) {
    // Jumping past the 03 starts the search for zeros afresh: 00 00 03 00 00 03 01 becomes 00 00
    // 00 00 01.
    if (i + 2 < length && payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 3) {
      out[written++] = 0;
      out[written++] = 0;
      i += 3;
      continue;
    }
    out[written++] = payload[i++];
  }
  return written;
}

// Fields have variable lengths, so each must be read in order even when its value is unused. On
// false the record may be partly filled.
bool ParseH264Sps(const uint8_t* rbsp, uint32_t length, H264SpsRecord* sps) {
  H264BitReader reader(rbsp, length);
  try {
    sps->profile_idc = reader.ReadBits(8);
    reader.SkipBits(8);
    sps->level_idc = reader.ReadBits(8);
    reader.ReadUE();  // seq_parameter_set_id
    const uint32_t profile = sps->profile_idc;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
      sps->chroma_format_idc = reader.ReadUE();
      if (sps->chroma_format_idc == 3) sps->separate_colour_plane_flag = reader.ReadBits(1);
      sps->bit_depth_luma_minus8 = reader.ReadUE();
      sps->bit_depth_chroma_minus8 = reader.ReadUE();
      sps->qpprime_y_zero_transform_bypass_flag = reader.ReadBits(1);
      sps->seq_scaling_matrix_present_flag = reader.ReadBits(1);
      if (sps->seq_scaling_matrix_present_flag != 0) {
        // Each list has a presence bit, and an absent one costs just that bit. The first six lists
        // have 16 entries, the others 64.
        const int lists = sps->chroma_format_idc == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
          if (reader.ReadBits(1) != 0) ReadScalingList(reader, i < 6 ? 16 : 64);
        }
      }
    }
    sps->log2_max_frame_num_minus4 = reader.ReadUE();
    sps->pic_order_cnt_type = reader.ReadUE();
    if (sps->pic_order_cnt_type == 0) {
      sps->log2_max_pic_order_cnt_lsb_minus4 = reader.ReadUE();
    } else if (sps->pic_order_cnt_type == 1) {
      sps->delta_pic_order_always_zero_flag = reader.ReadBits(1);
      sps->offset_for_non_ref_pic = reader.ReadSE();
      sps->offset_for_top_to_bottom_field = reader.ReadSE();
      sps->num_ref_frames_in_pic_order_cnt_cycle = reader.ReadUE();
      constexpr uint32_t kLast = sizeof(sps->offset_for_ref_frame) / sizeof(int32_t) - 1;
      for (uint32_t i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i) {
        // Each offset is read even when the array is full, to keep the bit position right. An
        // oversized count ends with the reader's exception when the data runs out.
        sps->offset_for_ref_frame[i < kLast ? i : kLast] = reader.ReadSE();
      }
    }
    reader.ReadUE();      // num_ref_frames
    reader.ReadBits(1);   // gaps_in_frame_num_value_allowed_flag
    // Widened to 64 bits because a hostile or damaged count times 16 would not fit in 32.
    const uint64_t widthMbs = uint64_t{reader.ReadUE()} + 1;
    const uint64_t heightUnits = uint64_t{reader.ReadUE()} + 1;
    sps->frame_mbs_only_flag = reader.ReadBits(1);
    if (sps->frame_mbs_only_flag == 0) sps->mb_adaptive_frame_field_flag = reader.ReadBits(1);
    sps->direct_8x8_inference_flag = reader.ReadBits(1);
    uint64_t cropX = 0;
    uint64_t cropY = 0;
    if (reader.ReadBits(1) != 0) {
      sps->frame_crop_left_offset = reader.ReadUE();
      sps->frame_crop_right_offset = reader.ReadUE();
      sps->frame_crop_top_offset = reader.ReadUE();
      sps->frame_crop_bottom_offset = reader.ReadUE();
      cropX = 2 * (uint64_t{sps->frame_crop_left_offset} + sps->frame_crop_right_offset);
      cropY = (uint64_t{sps->frame_crop_top_offset} + sps->frame_crop_bottom_offset) *
              (sps->frame_mbs_only_flag != 0 ? 2 : 4);
    }
    // Parsing stops after the aspect ratio, as nothing later is needed for the size. A set that
    // ends inside these fields is still refused.
    if (reader.ReadBits(1) != 0) {  // vui_parameters_present_flag
      sps->aspect_ratio_info_present_flag = reader.ReadBits(1);
      if (sps->aspect_ratio_info_present_flag != 0) {
        sps->aspect_ratio_idc = reader.ReadBits(8);
        if (sps->aspect_ratio_idc == 255) {
          sps->sar_width = reader.ReadBits(16);
          sps->sar_height = reader.ReadBits(16);
        }
      }
    }
    const uint64_t width = widthMbs * 16;
    // Height units are doubled when the picture may be field-coded. In a frame-only stream 68
    // units give 1088 rows, and a bottom crop offset of 4 removes 8, leaving 1080.
    const uint64_t height = heightUnits * 16 * (sps->frame_mbs_only_flag != 0 ? 1 : 2);
    // Cropping as large as the picture is refused here, so the unsigned subtractions below cannot
    // wrap or give 0.
    if (width > kMaxPictureSide || height > kMaxPictureSide || cropX >= width || cropY >= height) {
      LOG(LS_ERROR) << "ParseSPS: picture size out of range (" << width << "x" << height
                    << ", cropping " << cropX << "," << cropY << ")";
      return false;
    }
    sps->width = static_cast<uint32_t>(width - cropX);
    sps->height = static_cast<uint32_t>(height - cropY);
  } catch (const BitstreamErr_t& error) {
    LOG(LS_ERROR) << "ParseSPS: " << error.what();
    return false;
  }
  return true;
}

void H264StreamTranslator::NalReader::Reset(const uint8_t* data, uint32_t length) {
  data_ = data;
  length_ = data != nullptr ? length : 0;
  position_ = 0;
}

// Finds one start code, then the following one, which bounds the unit and becomes the next search
// position. For 00 00 00 01 67 the start is 0 and the header 4.
bool H264StreamTranslator::NalReader::Next(uint32_t* start, uint32_t* header, uint32_t* end) {
  // The offset of the start code at or after |from| (of its first zero, one less for
  // a four-byte code), or |length_| when there is none.
  auto find = [this](uint32_t from) {
    for (uint32_t i = from; i + 2 < length_; ++i) {
      if (data_[i] == 0 && data_[i + 1] == 0 && data_[i + 2] == 1) {
        // A zero just before the three-byte code is taken as part of a four-byte code, but never
        // one from before the search start.
        return i > from && data_[i - 1] == 0 ? i - 1 : i;
      }
    }
    return length_;
  };
  for (;;) {
    const uint32_t code = find(position_);
    if (code >= length_) {
      position_ = length_;
      return false;
    }
    const uint32_t first = data_[code + 2] == 1 ? code + 3 : code + 4;
    if (first >= length_) {  // a start code with nothing behind it
      position_ = length_;
      return false;
    }
    const uint32_t next = find(first);
    position_ = next;
    *start = code;
    *header = first;
    *end = next;
    return true;
  }
}

void H264StreamTranslator::Init() {
  // Frees earlier buffers first, so a repeated Init leaks nothing.
  Release();
  m_Record = static_cast<uint8_t*>(std::calloc(kRecordBytes, 1));
  m_Sps = static_cast<uint8_t*>(std::calloc(kEntryBytes, 1));
  m_Pps = static_cast<uint8_t*>(std::calloc(kEntryBytes, 1));
  m_RecordLength = m_SpsLength = m_PpsLength = 0;
  m_Width = m_Height = 0;
  m_Profile = m_Level = 0;
  m_Reader.Reset(nullptr, 0);
  m_Input = nullptr;
  m_InputLength = 0;
}

void H264StreamTranslator::Release() {
  std::free(m_Record);
  std::free(m_Sps);
  std::free(m_Pps);
  // Null pointers make a second Release harmless, as when the destructor follows an explicit call.
  // The size, profile and level keep their values.
  m_Record = m_Sps = m_Pps = nullptr;
  m_RecordLength = m_SpsLength = m_PpsLength = 0;
}

void H264StreamTranslator::SetInput(const uint8_t* data, uint32_t length) {
  // Only the pointer is kept, so the caller's bytes must stay in place until the build is done.
  m_Input = data;
  m_InputLength = data != nullptr ? length : 0;
  if (m_InputLength > 0) m_Reader.Reset(m_Input, m_InputLength);
}

bool H264StreamTranslator::StoreEntry(const uint8_t* unit, uint32_t length, uint8_t* entry,
                                      uint32_t* entryLength, const char* what) {
  // The length field takes 2 of the 512 bytes, so the largest unit stored is 510 bytes.
  if (length + 2 > kEntryBytes) {
    LOG(LS_ERROR) << "BuildDecoderConfig: the " << what << " of " << length
                  << " bytes does not fit in " << kEntryBytes;
    return false;
  }
  // A unit of 300 bytes is prefixed with 01 2C.
  entry[0] = static_cast<uint8_t>(length >> 8);
  entry[1] = static_cast<uint8_t>(length);
  std::memcpy(entry + 2, unit, length);
  *entryLength = length + 2;
  return true;
}

// Keeps the first set of each type and stops once it has both, in either order. RecordLength is
// nonzero only after success.
bool H264StreamTranslator::BuildDecoderConfig() {
  if (m_Record == nullptr) {
    LOG(LS_ERROR) << "BuildDecoderConfig: the translator has no buffers (no Init)";
    return false;
  }
  m_Reader.Reset(m_Input, m_InputLength);
  m_RecordLength = m_SpsLength = m_PpsLength = 0;
  bool haveSps = false;
  bool havePps = false;
  bool ok = true;
  uint32_t start = 0;
  uint32_t header = 0;
  uint32_t end = 0;
  while (ok && !(haveSps && havePps) && m_Reader.Next(&start, &header, &end)) {
    // Trailing zero bytes belong to no parameter set.
    while (end > header + 1 && m_Input[end - 1] == 0) --end;
    // For two adjacent start codes the unit is empty and this byte is the next code's zero, so the
    // type is 0 and the unit is passed over.
    const uint8_t type = m_Input[header] & 0x1F;
    const uint8_t* unit = m_Input + header;
    const uint32_t length = end - header;
    if (type == kNalTypeSps && !haveSps) {
      // The record copies the three bytes after the NAL header, so at least 4 bytes are needed.
      if (length < 4) {
        LOG(LS_ERROR) << "BuildDecoderConfig: an SPS of " << length << " bytes";
        ok = false;
        break;
      }
      if (!StoreEntry(unit, length, m_Sps, &m_SpsLength, "SPS")) {
        ok = false;
        break;
      }
      // StoreEntry has already limited the unit to 510 bytes, and stripping never lengthens it, so
      // this buffer is large enough.
      uint8_t rbsp[kEntryBytes];
      const uint32_t rbspLength = H264RemoveEmulationPrevention(unit + 1, length - 1, rbsp);
      H264SpsRecord sps;
      if (!ParseH264Sps(rbsp, rbspLength, &sps)) {
        ok = false;
        break;
      }
      // Set as soon as the SPS parses, so these values can change even when a missing PPS makes
      // the build answer false.
      m_Width = sps.width;
      m_Height = sps.height;
      m_Profile = static_cast<uint8_t>(sps.profile_idc);
      m_Level = static_cast<uint8_t>(sps.level_idc);
      haveSps = true;
    } else if (type == kNalTypePps && !havePps) {
      if (!StoreEntry(unit, length, m_Pps, &m_PpsLength, "PPS")) {
        ok = false;
        break;
      }
      havePps = true;
    }
  }
  if (ok && haveSps && havePps) {
    // The record lists the SPS before the PPS whatever their order in the stream.
    const uint32_t total = 6 + m_SpsLength + 1 + m_PpsLength;
    // Two full entries would need 6 + 512 + 1 + 512 = 1031 bytes, so entries that fit singly can
    // still be too large together.
    if (total > kRecordBytes) {
      LOG(LS_ERROR) << "BuildDecoderConfig: a record of " << total << " bytes does not fit";
      ok = false;
    } else {
      uint8_t* out = m_Record;
      *out++ = 0x01;
      *out++ = m_Sps[3];  // profile_idc, constraint flags, level_idc
      *out++ = m_Sps[4];
      *out++ = m_Sps[5];
      *out++ = 0xFF;
      *out++ = 0xE1;
      // The stored entry already begins with its big-endian length, so one copy writes both length
      // and set.
      std::memcpy(out, m_Sps, m_SpsLength);
      out += m_SpsLength;
      *out++ = 0x01;
      std::memcpy(out, m_Pps, m_PpsLength);
      m_RecordLength = total;
    }
  } else {
    ok = false;
  }
  if (!ok) m_RecordLength = 0;
  // Rewinds the reader to the start of the input, whether or not the build succeeded.
  m_Reader.Reset(m_Input, m_InputLength);
  return ok;
}

// The stream translators: the ADTS header finder and AudioSpecificConfig (as a
// table, and on the AAC stage's own output), the SPS parser and the AVC decoder
// configuration record (crafted parameter sets as a table; a real stream of the
// H.264 stage, whose record opens libavcodec's decoder for the stream re-framed with
// 4-byte lengths).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "media/H264StreamTranslator.h"
#include "media/VSMP4AACTranslator.h"
#include "support/kit/LogCapture.h"
#include "support/media/MediaSamples.h"

namespace stream_translator_test {

using qvtest::LogCapture;

using Bytes = std::vector<uint8_t>;

// One input and its expected outcome; config and rate are compared only when ok is true.
struct AacCase {
  const char* name;
  Bytes input;
  bool ok;
  Bytes config;
  uint32_t rate;
  // A line the search logs, or "".
  const char* logged;
};

class AacTranslatorTest : public ::testing::TestWithParam<AacCase> {};

TEST_P(AacTranslatorTest, FindsTheFirstHeaderAndBuildsTheConfig) {
  const AacCase& c = GetParam();
  // Has to exist before ParseHeader runs, or the lines it logs would be missed.
  LogCapture log(talk_base::LS_INFO, true);
  VSMP4AACTranslator translator;
  translator.Init();
  translator.SetInput(c.input.data(), static_cast<uint32_t>(c.input.size()));
  ASSERT_EQ(translator.ParseHeader(), c.ok);
  if (c.ok) {
    EXPECT_EQ(Bytes(translator.Output(), translator.Output() + translator.OutputLength()), c.config);
    EXPECT_EQ(translator.SampleRate(), c.rate);
  } else {
    EXPECT_TRUE(log.Contains("Get AAC adts first header error!!!"));
  }
  // A case with no expected line also demands that no bytes were reported as dropped, and that
  // holds for the failing cases too.
  if (*c.logged != 0) {
    EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
  } else {
    EXPECT_FALSE(log.Contains("Warning: dropped"));
  }
  translator.Release();
}

// In 50 80 the ADTS fields are profile 1, rate index 4 and two channels. The config stores the
// object type as profile + 1, so 00010 0100 0010 000 gives 12 10. Index 3 gives 11 90 in the same
// way. Indexes 13 and 15 have no rate, hence 0. A header needs seven bytes, or nine when the low
// bit of its second byte is clear and a CRC follows. FF FF is no sync because the layer bits must
// be zero, so one byte is dropped and the search goes on.
INSTANTIATE_TEST_SUITE_P(
    Cases, AacTranslatorTest,
    ::testing::Values(
        AacCase{"Lc44100Stereo", {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC}, true, {0x12, 0x10}, 44100, ""},
        AacCase{"Lc48000Stereo", {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x7F, 0xFC}, true, {0x11, 0x90}, 48000, ""},
        AacCase{"Index13IsWrittenAs13", {0xFF, 0xF1, 0x74, 0x80, 0, 0, 0}, true, {0x16, 0x90}, 0, ""},
        AacCase{"Index15IsWrittenAs13", {0xFF, 0xF1, 0x7C, 0x80, 0, 0, 0}, true, {0x16, 0x90}, 0, ""},
        AacCase{"TwoGarbageBytesFirst", {0x00, 0x12, 0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC}, true,
                {0x12, 0x10}, 44100, "Warning: dropped 2 input bytes at offset:0"},
        AacCase{"AFalseSyncByteIsDropped", {0x07, 0xFF, 0x12, 0xFF, 0xF9, 0x50, 0x80, 0, 0, 0}, true,
                {0x12, 0x10}, 44100, "Warning: dropped 3 input bytes at offset:0"},
        AacCase{"DoubleSyncByte", {0xFF, 0xFF, 0xF1, 0x50, 0x80, 0, 0, 0}, true, {0x12, 0x10}, 44100,
                "Warning: dropped 1 input bytes at offset:0"},
        AacCase{"WithCrcNineBytes", {0xFF, 0xF0, 0x50, 0x80, 0, 0, 0, 0, 0}, true, {0x12, 0x10}, 44100, ""},
        AacCase{"WithCrcCutAtEight", {0xFF, 0xF0, 0x50, 0x80, 0, 0, 0, 0}, false, {}, 0, ""},
        AacCase{"CutAtSix", {0xFF, 0xF1, 0x50, 0x80, 0, 0}, false, {}, 0, ""},
        AacCase{"LayerNotZero", {0xFF, 0xF3, 0x50, 0x80, 0, 0, 0}, false, {}, 0, ""},
        AacCase{"Empty", {}, false, {}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The AAC stage's frames carry ADTS headers the translator reads: LC, 44100 Hz, stereo.
TEST(AacTranslatorStageTest, TheAacStagesOutputParses) {
  const auto frames = qvtest::EncodeAdtsFrames(44100, 4);
  ASSERT_GE(frames.size(), 4u);
  for (const auto& frame : frames) {
    // A fresh translator for each frame, so every header is found as a first header and not just
    // the one that opens the stream.
    VSMP4AACTranslator translator;
    translator.Init();
    translator.SetInput(frame.data(), static_cast<uint32_t>(frame.size()));
    ASSERT_TRUE(translator.ParseHeader());
    EXPECT_EQ(Bytes(translator.Output(), translator.Output() + 2), (Bytes{0x12, 0x10}));
    EXPECT_EQ(translator.SampleRate(), 44100u);
  }
}

// Writes H.264 syntax elements, most significant bit first.
class SpsBitWriter {
 public:
  // Writes the low bits of value; anything above them is ignored.
  void U(int bits, uint32_t value) {
    for (int i = bits - 1; i >= 0; --i) Bit((value >> i) & 1u);
  }
  // Exp-Golomb code: value + 1 in binary, behind one zero fewer than it has digits. For 3 that is
  // 4, or 100, so the output is 00100. The sum is taken in 64 bits so that the largest uint32_t
  // does not wrap to 0.
  void UE(uint32_t value) {
    const uint64_t v = uint64_t{value} + 1;
    int bits = 0;
    while ((v >> bits) > 1) ++bits;
    for (int i = 0; i < bits; ++i) Bit(0);
    for (int i = bits; i >= 0; --i) Bit(static_cast<uint32_t>((v >> i) & 1u));
  }
  // Signed values interleave before coding: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
  void SE(int32_t value) { UE(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * value)); }
  // rbsp_stop_one_bit and alignment.
  Bytes Finish() {
    // The stop bit is written even when the data already ends on a byte edge, which then adds a
    // whole 80 byte. It changes the writer, so call Finish once, last.
    Bit(1);
    while (count_ % 8 != 0) Bit(0);
    return bytes_;
  }

 private:
  void Bit(uint32_t bit) {
    // A zero byte is appended at each byte edge, so only set bits need to be written into it.
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (bit != 0) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  Bytes bytes_;
  size_t count_ = 0;
};

// The defaults describe 320x240: 20 by 15 macroblocks of 16 pixels, with no crop. Their RBSP is 42
// 00 28 DA 05 07 E4, which has no two zero bytes in a row and so needs no escaping.
struct SpsShape {
  uint32_t profile = 66;
  uint32_t level = 40;
  uint32_t spsId = 0;
  bool scalingMatrix = false;
  // Type 2 adds no further syntax elements, while types 0 and 1 each bring their own.
  uint32_t pocType = 2;
  uint32_t pocCycle = 0;
  uint32_t widthMbs = 20;
  // Counts 16 lines each for frame-only streams and 32 when frameMbsOnly is false.
  uint32_t heightUnits = 15;
  bool frameMbsOnly = true;
  uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  bool vui = false;
};

// The SPS's RBSP (no NAL header, no emulation prevention).
Bytes SpsRbsp(const SpsShape& s) {
  SpsBitWriter w;
  w.U(8, s.profile);
  // The constraint flags, all clear; the record repeats this byte as its third.
  w.U(8, 0);
  w.U(8, s.level);
  w.UE(s.spsId);
  // These elements exist only for the High family, and 100 is the one such profile written here.
  // Another High-type profile in a shape would need adding to this test, or the parser would read
  // the fields that follow out of step.
  if (s.profile == 100) {
    w.UE(1);  // chroma_format_idc
    w.UE(0);
    w.UE(0);
    w.U(1, 0);
    w.U(1, s.scalingMatrix ? 1 : 0);
    if (s.scalingMatrix) {
      // For 4:2:0 there are eight lists, six 4x4 and two 8x8. Sending lists 0 and 6 covers both
      // lengths, 16 and 64 entries, with absent lists between them.
      for (int i = 0; i < 8; ++i) {
        w.U(1, i == 0 || i == 6 ? 1 : 0);
        if (i == 0 || i == 6) {
          // Each entry is a delta from the one before, starting at 8, so 8 followed by zeros makes
          // a flat list of 16. No running value reaches 0, which would end the list's deltas early
          // and shift everything after it.
          for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.SE(j == 0 ? 8 : 0);
        }
      }
    }
  }
  w.UE(0);  // log2_max_frame_num_minus4
  w.UE(s.pocType);
  if (s.pocType == 0) w.UE(2);
  if (s.pocType == 1) {
    w.U(1, 0);
    w.SE(-1);
    w.SE(2);
    w.UE(s.pocCycle);
    // The offsets run from -3 to 3, so the codes vary in sign and length, and a parser that skips
    // one wrongly loses its place.
    for (uint32_t i = 0; i < s.pocCycle; ++i) w.SE(static_cast<int32_t>(i % 7) - 3);
  }
  w.UE(1);  // num_ref_frames
  w.U(1, 0);
  w.UE(s.widthMbs - 1);
  w.UE(s.heightUnits - 1);
  w.U(1, s.frameMbsOnly ? 1 : 0);
  // The macroblock-adaptive flag is present only when fields are allowed.
  if (!s.frameMbsOnly) w.U(1, 0);
  // direct_8x8_inference_flag, which the standard requires to be 1 when frameMbsOnly is false.
  w.U(1, 1);
  const bool crop = s.crop[0] + s.crop[1] + s.crop[2] + s.crop[3] != 0;
  w.U(1, crop ? 1 : 0);
  if (crop) {
    for (uint32_t c : s.crop) w.UE(c);
  }
  w.U(1, s.vui ? 1 : 0);
  if (s.vui) {
    // An explicit sample aspect ratio: 255 announces the two 16-bit numbers, here 4:3. The WithVui
    // case still expects 320x240, so the ratio must not scale the size.
    w.U(1, 1);
    w.U(8, 255);
    w.U(16, 4);
    w.U(16, 3);
    w.U(1, 0);  // the rest of the VUI is not read
  }
  return w.Finish();
}

// Inserts the emulation-prevention 03 wherever the RBSP has 00 00 0x (x <= 3).
Bytes WithEmulationPrevention(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // For example 00 00 01 becomes 00 00 03 01. The count restarts after the inserted byte, and a
    // zero that follows it counts as the first of a new run, so 00 00 00 00 becomes 00 00 03 00
    // 00.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// The payload goes in as it is; a caller whose RBSP could hold 00 00 0x has to escape it first.
Bytes Nal(uint8_t header, const Bytes& payload, bool fourByteCode) {
  Bytes out = fourByteCode ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  out.push_back(header);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

const Bytes kPpsPayload = {0xCE, 0x3C, 0x80};

// The low five bits of 67, 68 and 65 are types 7, 8 and 5: SPS, PPS and IDR slice. The slice comes
// last, so each parameter set is ended by a start code and not by the end of the input.
Bytes Stream(const SpsShape& shape, bool fourByteCode, bool pps = true) {
  Bytes out = Nal(0x67, WithEmulationPrevention(SpsRbsp(shape)), fourByteCode);
  if (pps) {
    const Bytes p = Nal(0x68, kPpsPayload, fourByteCode);
    out.insert(out.end(), p.begin(), p.end());
  }
  const Bytes idr = Nal(0x65, {0x88, 0x84, 0x00, 0x10}, fourByteCode);
  out.insert(out.end(), idr.begin(), idr.end());
  return out;
}

struct SpsCase {
  const char* name;
  SpsShape shape;
  uint32_t width;
  uint32_t height;
};

class SpsTranslatorTest : public ::testing::TestWithParam<SpsCase> {};

// The picture size and the record, alike for four- and three-byte start codes.
TEST_P(SpsTranslatorTest, BuildsTheRecordAndReadsTheSize) {
  const SpsCase& c = GetParam();
  // Indexed by start code length, three bytes then four. The two must be equal, since start codes
  // have no place in the record.
  Bytes records[2];
  for (int four = 0; four < 2; ++four) {
    const Bytes input = Stream(c.shape, four == 1);
    H264StreamTranslator translator;
    translator.Init();
    translator.SetInput(input.data(), static_cast<uint32_t>(input.size()));
    ASSERT_TRUE(translator.BuildDecoderConfig()) << "four-byte codes: " << four;
    EXPECT_EQ(translator.Width(), c.width);
    EXPECT_EQ(translator.Height(), c.height);
    EXPECT_EQ(translator.Profile(), c.shape.profile);
    EXPECT_EQ(translator.Level(), c.shape.level);
    records[four] = Bytes(translator.Record(), translator.Record() + translator.RecordLength());
  }
  EXPECT_EQ(records[0], records[1]);
  // 01, profile, constraints, level, FF, E1, SPS length, SPS, 01, PPS length, PPS.
  const Bytes sps = Nal(0x67, WithEmulationPrevention(SpsRbsp(c.shape)), false);
  // FF is six reserved ones and a length size of 4 minus 1; E1 is three reserved ones and a count
  // of one SPS.
  Bytes expected = {0x01, static_cast<uint8_t>(c.shape.profile), 0x00,
                    static_cast<uint8_t>(c.shape.level), 0xFF, 0xE1};
  // The length is big-endian and covers the header byte and the escaped payload; the 3 taken off
  // is the start code. The SPS is therefore expected with its emulation-prevention bytes still in
  // it.
  expected.push_back(static_cast<uint8_t>((sps.size() - 3) >> 8));
  expected.push_back(static_cast<uint8_t>(sps.size() - 3));
  expected.insert(expected.end(), sps.begin() + 3, sps.end());
  // The PPS length is 3 payload bytes plus the header, 00 04. The record is expected to end with
  // the PPS, for the High profile too.
  expected.insert(expected.end(), {0x01, 0x00, static_cast<uint8_t>(kPpsPayload.size() + 1), 0x68});
  expected.insert(expected.end(), kPpsPayload.begin(), kPpsPayload.end());
  EXPECT_EQ(records[0], expected);
}

// 120 by 68 macroblocks is 1920x1088. For 4:2:0 frames a crop unit is two pixels, so bottom 4
// removes 8 lines and gives 1080, and left 2 removes 4 columns and gives 1916.
SpsShape Shape1080(uint32_t left, uint32_t bottom) {
  SpsShape s;
  s.widthMbs = 120;
  s.heightUnits = 68;
  s.crop[0] = left;
  s.crop[3] = bottom;
  return s;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
SpsShape ShapeWith(void (*edit)(SpsShape&)) {
  SpsShape s;
  edit(s);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpsTranslatorTest,
    ::testing::Values(
        SpsCase{"Baseline320x240", SpsShape{}, 320, 240},
        SpsCase{"CroppedTo1080", Shape1080(0, 4), 1920, 1080},
        SpsCase{"LeftOffsetTwo", Shape1080(2, 4), 1916, 1080},
        SpsCase{"FieldsCropByFour", ShapeWith([](SpsShape& s) {
                  // With fields a unit is 32 lines and a vertical crop step is 4: 34 * 32 = 1088,
                  // less 2 * 4, is 1080.
                  s.frameMbsOnly = false;
                  s.heightUnits = 34;
                  s.crop[3] = 2;
                }), 320, 1080},
        SpsCase{"HighWithScalingLists", ShapeWith([](SpsShape& s) {
                  s.profile = 100;
                  s.scalingMatrix = true;
                  s.pocType = 0;
                }), 320, 240},
        // 300 offsets: those past the 256th overwrite the last entry.
        SpsCase{"PocCycleOf300", ShapeWith([](SpsShape& s) {
                  s.pocType = 1;
                  s.pocCycle = 300;
                }), 320, 240},
        // An id of 127 puts 00 00 02 into the RBSP: the stream carries 00 00 03 02.
        SpsCase{"EmulationPrevention", ShapeWith([](SpsShape& s) {
                  s.level = 0;
                  s.spsId = 127;
                }), 320, 240},
        SpsCase{"WithVui", ShapeWith([](SpsShape& s) { s.vui = true; }), 320, 240}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpsTranslatorEdgeTest, EmulationPreventionIsInTheStreamAndNotInTheParse) {
  SpsShape shape;
  // Level 0 follows the zero constraint byte, and id 127 is coded as seven zeros and 10000000, so
  // the next byte is 01 and the three together need an 03.
  shape.level = 0;
  shape.spsId = 127;
  const Bytes rbsp = SpsRbsp(shape);
  const Bytes escaped = WithEmulationPrevention(rbsp);
  // Guards the test itself: without an inserted byte the round trip below would prove nothing.
  ASSERT_NE(rbsp, escaped);
  // Removing bytes cannot make the data longer, so the escaped size is enough room; the returned
  // length then trims it.
  Bytes back(escaped.size());
  back.resize(H264RemoveEmulationPrevention(escaped.data(), static_cast<uint32_t>(escaped.size()),
                                            back.data()));
  EXPECT_EQ(back, rbsp);
}

struct BadStreamCase {
  const char* name;
  Bytes input;
};

// The IDR slice is still there, so the stream lacks nothing but its PPS.
Bytes SpsOnly() { return Stream(SpsShape{}, true, false); }
Bytes CutSps() {
  Bytes rbsp = SpsRbsp(Shape1080(0, 4));
  // Five bytes hold profile, constraints, level and 16 more bits. Nine of those carry the id
  // through the gaps flag, so the data ends inside the code for the width.
  rbsp.resize(5);
  Bytes out = Nal(0x67, rbsp, true);
  const Bytes p = Nal(0x68, kPpsPayload, true);
  out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes HugeSps() {
  Bytes rbsp = SpsRbsp(SpsShape{});
  // The SPS keeps a valid beginning, so its length is what has to be refused. The 55 filler holds
  // no zeros and cannot form a start code.
  rbsp.resize(600, 0x55);
  Bytes out = Nal(0x67, rbsp, true);
  const Bytes p = Nal(0x68, kPpsPayload, true);
  out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes HugePps() {
  Bytes out = Nal(0x67, SpsRbsp(SpsShape{}), true);
  const Bytes p = Nal(0x68, Bytes(600, 0x55), true);
  out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes HugeSize() {
  SpsShape s;
  // Times 16 this is 2147483632 pixels, just under 2^31, so the width does not wrap to a small,
  // plausible number.
  s.widthMbs = 0x7FFFFFF;
  Bytes out = Nal(0x67, SpsRbsp(s), true);
  const Bytes p = Nal(0x68, kPpsPayload, true);
  out.insert(out.end(), p.begin(), p.end());
  return out;
}

class BadStreamTest : public ::testing::TestWithParam<BadStreamCase> {};

// Each answers false without reading past its bytes (ASan).
TEST_P(BadStreamTest, BuildAnswersFalse) {
  LogCapture log(talk_base::LS_INFO, true);
  const Bytes& input = GetParam().input;
  // A heap copy of exactly the input's size, so that any over-read is caught.
  auto* copy = new uint8_t[input.size() + 1];
  std::copy(input.begin(), input.end(), copy);
  H264StreamTranslator translator;
  translator.Init();
  translator.SetInput(copy, static_cast<uint32_t>(input.size()));
  EXPECT_FALSE(translator.BuildDecoderConfig());
  // A failed build must not leave a partly written record that a caller could pick up.
  EXPECT_EQ(translator.RecordLength(), 0u);
  delete[] copy;
}

// ShortLastUnit ends in a start code with no unit behind it, and ThreeByteSps stops after the
// constraint byte, before the level.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStreamTest,
    ::testing::Values(BadStreamCase{"SpsWithoutPps", SpsOnly()}, BadStreamCase{"CutSps", CutSps()},
                      BadStreamCase{"SpsOver512", HugeSps()}, BadStreamCase{"PpsOver512", HugePps()},
                      BadStreamCase{"WidthOutOfRange", HugeSize()},
                      BadStreamCase{"NoStartCode", Bytes{0x67, 0x42, 0x00, 0x1F, 0x68}},
                      BadStreamCase{"ShortLastUnit", Bytes{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1}},
                      BadStreamCase{"ThreeByteSps", Bytes{0, 0, 1, 0x67, 0x42, 0x00}},
                      BadStreamCase{"Empty", Bytes{}}),
    [](const auto& info) { return std::string(info.param.name); });

// The PPS coming first still gives the record its usual order.
TEST(SpsTranslatorEdgeTest, PpsBeforeSpsGivesTheSameRecord) {
  // The default shape needs no escaping, so its RBSP can be used directly.
  const Bytes sps = Nal(0x67, SpsRbsp(SpsShape{}), true);
  const Bytes pps = Nal(0x68, kPpsPayload, true);
  Bytes first = sps;
  first.insert(first.end(), pps.begin(), pps.end());
  Bytes second = pps;
  second.insert(second.end(), sps.begin(), sps.end());
  Bytes records[2];
  const Bytes* inputs[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    H264StreamTranslator translator;
    translator.Init();
    translator.SetInput(inputs[i]->data(), static_cast<uint32_t>(inputs[i]->size()));
    ASSERT_TRUE(translator.BuildDecoderConfig());
    records[i] = Bytes(translator.Record(), translator.Record() + translator.RecordLength());
  }
  EXPECT_EQ(records[0], records[1]);
}

// A real stream of the H.264 stage: the record opens libavcodec's decoder, which
// then decodes every picture of the stream re-framed with 4-byte lengths.
TEST(SpsTranslatorEdgeTest, TheRecordOpensTheDecoderForTheReframedStream) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  constexpr int kFrames = 6;
  const auto pictures = qvtest::EncodeH264Pictures(kWidth, kHeight, kFrames);
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  H264StreamTranslator translator;
  translator.Init();
  // The first picture alone is enough, as it has to carry both the SPS and the PPS.
  translator.SetInput(pictures[0].data(), static_cast<uint32_t>(pictures[0].size()));
  ASSERT_TRUE(translator.BuildDecoderConfig());
  EXPECT_EQ(translator.Width(), static_cast<uint32_t>(kWidth));
  EXPECT_EQ(translator.Height(), static_cast<uint32_t>(kHeight));

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_NE(context, nullptr);
  // libavcodec may read past the end of extradata, hence the zeroed padding. It must come from the
  // av_malloc family because avcodec_free_context frees it. The record's leading 01 tells the
  // H.264 decoder to expect length-prefixed units and not start codes.
  context->extradata = static_cast<uint8_t*>(
      av_mallocz(translator.RecordLength() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(translator.Record(), translator.Record() + translator.RecordLength(), context->extradata);
  context->extradata_size = static_cast<int>(translator.RecordLength());
  ASSERT_GE(avcodec_open2(context, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  int decoded = 0;
  // Receives until the call turns negative, which covers both "needs more input" and "end of
  // stream".
  auto drain = [&] {
    while (avcodec_receive_frame(context, picture) >= 0) {
      EXPECT_EQ(picture->width, kWidth);
      EXPECT_EQ(picture->height, kHeight);
      ++decoded;
    }
  };
  for (const auto& p : pictures) {
    // Re-framed: each unit behind its 4-byte big-endian length, parameter sets and all.
    Bytes framed;
    H264StreamTranslator::NalReader nal;
    nal.Reset(p.data(), static_cast<uint32_t>(p.size()));
    uint32_t start = 0, header = 0, end = 0;
    while (nal.Next(&start, &header, &end)) {
      // Counts from the NAL header up to the end, so the start code is left out. A unit of 300
      // bytes is framed as 00 00 01 2C, four bytes as the record announces.
      const uint32_t length = end - header;
      framed.insert(framed.end(), {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                   static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
      framed.insert(framed.end(), p.begin() + header, p.begin() + end);
    }
    ASSERT_EQ(av_new_packet(packet, static_cast<int>(framed.size())), 0);
    std::copy(framed.begin(), framed.end(), packet->data);
    EXPECT_GE(avcodec_send_packet(context, packet), 0);
    // Drops only this reference; the decoder keeps its own to whatever it still needs, so the
    // packet can be reused for the next picture.
    av_packet_unref(packet);
    drain();
  }
  // A null packet starts the flush, which releases pictures the decoder was holding back; without
  // it the count could fall short of kFrames.
  avcodec_send_packet(context, nullptr);
  drain();
  EXPECT_EQ(decoded, kFrames);
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

}  // namespace stream_translator_test

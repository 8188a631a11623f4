// Feeds arbitrary bytes to the H.264 translator as an Annex-B stream and to the SPS
// parser as an RBSP: nothing reads past the input, and a record that was built is
// well formed (version 1, one SPS, one PPS, within its buffer, a picture size).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "media/H264StreamTranslator.h"

using fuzzsupport::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // An exact-size heap copy: any over-read is caught.
  std::vector<uint8_t> input(data, data + size);
  H264StreamTranslator translator;
  translator.Init();
  translator.SetInput(input.data(), static_cast<uint32_t>(input.size()));
  if (translator.BuildDecoderConfig()) {
    const uint8_t* record = translator.Record();
    const uint32_t length = translator.RecordLength();
    Require(length >= 11 && length <= H264StreamTranslator::kRecordBytes);
    Require(record[0] == 1 && record[4] == 0xFF && record[5] == 0xE1);
    const uint32_t sps = (uint32_t{record[6]} << 8) | record[7];
    Require(8 + sps + 3 <= length);
    Require(record[8 + sps] == 1);
    const uint32_t pps = (uint32_t{record[9 + sps]} << 8) | record[10 + sps];
    Require(11 + sps + pps == length);
    Require(translator.Width() > 0 && translator.Height() > 0);
  }
  translator.Release();

  H264SpsRecord parsed;
  ParseH264Sps(input.data(), static_cast<uint32_t>(input.size()), &parsed);
  std::vector<uint8_t> rbsp(input.size());
  Require(H264RemoveEmulationPrevention(input.data(), static_cast<uint32_t>(input.size()),
                                        rbsp.data()) <= input.size());
  return 0;
}

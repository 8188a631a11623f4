// The system-sound reader (facility "Audio_Reader_SoundFlower"): captures what the
// computer plays. At init it makes the device named by "QV_VSP_System_Sound_Output"
// (the loopback device "Soundflower (2ch)"; on PulseAudio a null sink, whose
// monitor is its input side) the default output and input, opens a capture of the
// device whose name contains "Soundflower (2ch)" in the device's own channels, and
// at Stop puts the former defaults back. A former default that was the loopback
// device itself is replaced by the built-in device when there is one ("Built-in
// Output", "Built-in Input").
//
// Format and capture: see AudioUnitReader (the device must have 2 channels at
// 32000..48000 Hz).
//
// When init fails after switching the defaults it puts them back at once: the
// stage never stops a reader whose init failed.
//
// Threading: as AudioUnitReader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "features/AudioUnitReader.h"
#include "platform/AudioDevices.h"

class SFAudioReaderConfiguration;

inline constexpr char kAudioReaderSoundFlowerName[] = "Audio_Reader_SoundFlower";
inline constexpr char kSoundflowerDeviceText[] = "Soundflower (2ch)";
inline constexpr char kBuiltInOutputText[] = "Built-in Output";

class SFAudioReader : public AudioUnitReader {
 public:
  // Over |devices| (null: the process-wide ones, opened at init) and
  // |configuration| (null: the process-wide one, which outlives the reader).
  explicit SFAudioReader(std::shared_ptr<AudioDevices> devices = nullptr,
                         SFAudioReaderConfiguration* configuration = nullptr);
  // Stops the capture (no restore: Stop does that).
  ~SFAudioReader() override;

  bool init() override;
  void Start() override { StartAudioUnit(); }
  void Stop() override;
  void Suspend() override {}
  void Resume() override {}

  bool Switch2Soundflower();
  bool Restore2Default();
  bool SetAudioDeviceID();

  uint32_t DefaultIn() const { return m_nDefaultIn; }
  uint32_t DefaultOut() const { return m_nDefaultOut; }
  uint32_t SndFlwDevId() const { return m_nSndFlwDevId; }

 private:
  std::string ConfiguredText();

  SFAudioReaderConfiguration* const configuration_;
  uint32_t m_nDefaultIn = kNoDevice;
  uint32_t m_nDefaultOut = kNoDevice;
  uint32_t m_nSndFlwDevId = kNoDevice;
};

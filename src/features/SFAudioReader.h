// The system-sound reader (facility "Audio_Reader_SoundFlower"): captures what the
// computer plays. At init it makes the device named by "QV_VSP_System_Sound_Output"
// (the loopback device "Soundflower (2ch)"; on PulseAudio a null sink, whose
// monitor is its input side) the default output and input, opens a capture of the
// device whose name contains "Soundflower (2ch)", and at Stop puts the former
// defaults back. A former default that was the loopback device itself is replaced
// by the built-in device when there is one ("Built-in Output", "Built-in Input").
//
// Format: the device must have 2 channels at 32000..48000 Hz; packets carry two
// float planes (AudioBufferList: left, right), Size the bytes of one plane, or
// Size 0 and Data null for silence; PCMFormat 0, BlockAlign 8, FrameSize 1024 with
// the feature board's LongAudioFrames, else 512 (also when no board is published
// on the initialising thread; logged).
//
// When init fails after switching the defaults it puts them back at once: the
// stage never stops a reader whose init failed.
//
// Threading: init, Start and Stop on the stage's threads; Read (and so
// SignalDataReady) on the platform's capture thread, which allocates nothing: the
// planes are made when the capture opens and reused for every buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/AudioBufferList.h"
#include "media/AudioReader.h"
#include "platform/AudioDevices.h"

struct QVFeatureBulletinBoard;
class SFAudioReaderConfiguration;

inline constexpr char kAudioReaderSoundFlowerName[] = "Audio_Reader_SoundFlower";
inline constexpr char kSoundflowerDeviceText[] = "Soundflower (2ch)";
inline constexpr char kBuiltInInputText[] = "Built-in Input";
inline constexpr char kBuiltInOutputText[] = "Built-in Output";

class SFAudioReader : public AudioReader {
 public:
  static constexpr uint32_t kNoDevice = kAudioNoDevice;
  static constexpr int32_t kMinSampleRate = 32000;
  static constexpr int32_t kMaxSampleRate = 48000;
  static constexpr int32_t kShortFrameSize = 512;
  static constexpr int32_t kLongFrameSize = 1024;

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

  // Turns one capture delivery into the packet and emits it; the capture thread.
  // Answers the delivery's status (0: emitted).
  int Read(const AudioCaptureBuffer& buffer);

  bool Switch2Soundflower();
  bool Restore2Default();
  bool SetAudioDeviceID();
  bool initAudioUnit();
  // 0 on success, else the failing step's status.
  int ConfigureAudioUnit();
  int StartAudioUnit();
  int StopAudioUnit();
  void DumpMixFormat(const AudioCaptureFormat& format);

  uint32_t InputDeviceID() const { return m_nInputDeviceID; }
  uint32_t DefaultIn() const { return m_nDefaultIn; }
  uint32_t DefaultOut() const { return m_nDefaultOut; }
  uint32_t SndFlwDevId() const { return m_nSndFlwDevId; }

 private:
  // Makes the two planes of |bytes| each; false when they cannot be had.
  bool AllocateAudioBufferList(uint32_t bytes);
  void DestroyAudioBufferList();
  std::string ConfiguredText();

  std::shared_ptr<AudioDevices> devices_;
  SFAudioReaderConfiguration* const configuration_;

  std::unique_ptr<AudioCapture> m_pAudioUnit;
  AudioBufferList m_AudioBufferList;
  // The two planes' storage; empty until the capture is configured.
  std::vector<float> planes_;
  bool m_bHasBufferList = false;
  uint32_t m_nInputDeviceID = kNoDevice;
  uint32_t m_nAudioChannels = 0;
  uint32_t m_nAudioSamples = 0;
  AudioCaptureFormat m_dOutputFormat;
  AudioCaptureFormat m_dDeviceFormat;
  QVFeatureBulletinBoard* m_pBulletinBoard = nullptr;
  uint32_t m_nDefaultIn = kNoDevice;
  uint32_t m_nDefaultOut = kNoDevice;
  uint32_t m_nSndFlwDevId = kNoDevice;
};

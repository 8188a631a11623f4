// The capture half of the system-sound and microphone readers (the HAL input unit
// of the macOS readers): it opens a capture of the chosen input device, checks its
// format, fills the AudioConfig and turns every capture buffer into a packet of
// two float planes. The readers choose the device (SetAudioDeviceID) and give
// their own log texts.
//
// Format: the capture must have 2 channels at 32000..48000 Hz; packets carry two
// float planes (AudioBufferList: left, right), Size the bytes of one plane, or
// Size 0 and Data null for silence; PCMFormat 0, BlockAlign 8, FrameSize 1024 with
// the feature board's LongAudioFrames, else 512 (also when no board is published
// on the initialising thread; logged).
//
// Threading: init, Start and Stop on the stage's threads; Read (and so
// SignalDataReady) on the platform's capture thread, which allocates nothing: the
// planes are made when the capture opens and reused for every buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/AudioBufferList.h"
#include "media/AudioReader.h"
#include "platform/AudioDevices.h"

struct QVFeatureBulletinBoard;

inline constexpr char kBuiltInInputText[] = "Built-in Input";

// The lines in which the readers differ.
struct AudioUnitReaderTexts {
  const char* configureFail;
  const char* setInputDeviceFail;
  // Null: no line.
  const char* formatSupported;
  const char* readingStarted;
  const char* readFailed;
};

class AudioUnitReader : public AudioReader {
 public:
  static constexpr uint32_t kNoDevice = kAudioNoDevice;
  static constexpr int32_t kMinSampleRate = 32000;
  static constexpr int32_t kMaxSampleRate = 48000;
  static constexpr int32_t kShortFrameSize = 512;
  static constexpr int32_t kLongFrameSize = 1024;

  // Stops the capture.
  ~AudioUnitReader() override;

  // Turns one capture delivery into the packet and emits it; the capture thread.
  // Answers the delivery's status (0: emitted).
  int Read(const AudioCaptureBuffer& buffer);

  bool initAudioUnit();
  // 0 on success, else the failing step's status.
  int ConfigureAudioUnit();
  int StartAudioUnit();
  int StopAudioUnit();
  void DumpMixFormat(const AudioCaptureFormat& format);

  uint32_t InputDeviceID() const { return m_nInputDeviceID; }

 protected:
  // Over |devices| (null: the process-wide ones, taken by the reader's init). The
  // capture is opened in |captureChannels| (0: the device's own).
  AudioUnitReader(std::shared_ptr<AudioDevices> devices, const AudioUnitReaderTexts& texts,
                  uint32_t captureChannels);

  // Closes the capture (after a failed init).
  void ReleaseAudioUnit();

  std::shared_ptr<AudioDevices> devices_;
  uint32_t m_nInputDeviceID = kNoDevice;
  uint32_t m_nAudioChannels = 0;
  uint32_t m_nAudioSamples = 0;
  QVFeatureBulletinBoard* m_pBulletinBoard = nullptr;

 private:
  // Makes the two planes of |bytes| each; false when they cannot be had.
  bool AllocateAudioBufferList(uint32_t bytes);
  void DestroyAudioBufferList();

  const AudioUnitReaderTexts texts_;
  const uint32_t capture_channels_;
  std::unique_ptr<AudioCapture> m_pAudioUnit;
  AudioBufferList m_AudioBufferList;
  // The two planes' storage; empty until the capture is configured.
  std::vector<float> planes_;
  bool m_bHasBufferList = false;
  AudioCaptureFormat m_dOutputFormat;
  AudioCaptureFormat m_dDeviceFormat;
};

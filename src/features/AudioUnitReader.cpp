/*
 * Captures sound from an input device and hands it on as two separate planes of float samples.
 * initAudioUnit opens the device through ConfigureAudioUnit, checks its format and fills
 * m_AudioConfig. StartAudioUnit then registers Read as the capture callback, which splits each
 * buffer into the planes and emits it on SignalDataReady. The planes, the package and the format
 * are shared members, so configuration comes before the start and the capture is stopped before
 * the planes are freed.
 */
#include "features/AudioUnitReader.h"

#include <algorithm>
#include <cstring>

#include "base/Logging.h"
#include "core/Utilities.h"
#include "media/VSPacketType.h"
#include "player/QVFeatureBulletinBoard.h"

AudioUnitReader::AudioUnitReader(std::shared_ptr<AudioDevices> devices,
                                 const AudioUnitReaderTexts& texts, uint32_t captureChannels)
    : devices_(std::move(devices)), texts_(texts), capture_channels_(captureChannels) {}

AudioUnitReader::~AudioUnitReader() {
  // The callback writes into the planes, so the unit is stopped and destroyed before their storage
  // goes.
  ReleaseAudioUnit();
  DestroyAudioBufferList();
}

void AudioUnitReader::ReleaseAudioUnit() {
  if (m_pAudioUnit != nullptr) m_pAudioUnit->Stop();
  m_pAudioUnit.reset();
}

bool AudioUnitReader::initAudioUnit() {
  if (ConfigureAudioUnit() != 0) {
    LOG(LS_ERROR) << texts_.configureFail;
    return false;
  }
  DumpMixFormat(m_dDeviceFormat);
  // A refusal here or at the rate check leaves the opened unit in m_pAudioUnit, not yet started.
  if (m_dDeviceFormat.channels != 2) {
    LOG(LS_ERROR) << "Channels number " << m_dDeviceFormat.channels << " is not supported";
    return false;
  }
  const auto rate = static_cast<int32_t>(m_dDeviceFormat.sampleRate);
  if (rate < kMinSampleRate || rate > kMaxSampleRate) {
    LOG(LS_ERROR) << "Sampling rate (" << m_dDeviceFormat.sampleRate << ") is not supported";
    return false;
  }
  m_AudioConfig.SamplesPerSec = rate;
  m_AudioConfig.BitsPerSample = static_cast<int32_t>(m_dDeviceFormat.bitsPerChannel);
  m_AudioConfig.Channels = static_cast<int32_t>(m_dDeviceFormat.channels);
  // Matches two float samples of 4 bytes each, one per channel.
  m_AudioConfig.BlockAlign = 8;
  if (m_pBulletinBoard == nullptr) {
    LOG(LS_WARNING) << "AudioReader - no feature bulletin board on this thread: frames of "
                    << kShortFrameSize << " samples";
  }
  m_AudioConfig.FrameSize = m_pBulletinBoard != nullptr && m_pBulletinBoard->LongAudioFrames
                                ? kLongFrameSize
                                : kShortFrameSize;
  m_AudioConfig.PCMFormat = 0;
  if (texts_.formatSupported != nullptr) LOG(LS_INFO) << texts_.formatSupported;
  return true;
}

int AudioUnitReader::ConfigureAudioUnit() {
  if (m_nInputDeviceID == kNoDevice) {
    LOG(LS_ERROR) << "AudioReader - Cannot get system default input device.";
    return -1;
  }
  AudioOutcome outcome = AudioOutcome::kFailed;
  m_pAudioUnit = devices_->OpenCapture(m_nInputDeviceID, capture_channels_, &outcome);
  if (m_pAudioUnit == nullptr) {
    LOG(LS_ERROR) << texts_.setInputDeviceFail;
    // A null unit is a failure even when the outcome says kOk; -1 keeps initAudioUnit from taking
    // it for success.
    return outcome == AudioOutcome::kOk ? -1 : static_cast<int>(outcome);
  }
  m_dDeviceFormat = m_pAudioUnit->Format();
  m_nAudioChannels = 2;
  m_dOutputFormat = m_dDeviceFormat;
  m_dOutputFormat.channels = m_nAudioChannels;
  m_dOutputFormat.bitsPerChannel = 32;
  m_nAudioSamples = m_dDeviceFormat.maxFrames;
  // Each plane holds maxFrames floats of 4 bytes, so 512 frames ask for 2048 bytes. A failure is
  // only logged here; m_bHasBufferList stays false and StartAudioUnit then refuses to run.
  if (!AllocateAudioBufferList(4 * m_nAudioSamples)) {
    LOG(LS_ERROR) << "AudioReader - failed to allocate audio buffers list";
  }
  return 0;
}

bool AudioUnitReader::AllocateAudioBufferList(uint32_t bytes) {
  DestroyAudioBufferList();
  if (bytes == 0) return false;
  const size_t samples = bytes / sizeof(float);
  // The planes share one vector: 2048 bytes make 512 floats, so the second plane starts at float
  // 512. The Data pointers set below point into it, so planes_ must not be resized while the list
  // is in use.
  planes_.assign(AudioBufferList::kChannelBuffers * samples, 0.0f);
  m_AudioBufferList.BufferCount = AudioBufferList::kChannelBuffers;
  for (uint32_t i = 0; i < AudioBufferList::kChannelBuffers; ++i) {
    m_AudioBufferList.Buffers[i].Channels = 1;
    m_AudioBufferList.Buffers[i].ByteSize = bytes;
    m_AudioBufferList.Buffers[i].Data = planes_.data() + i * samples;
  }
  m_bHasBufferList = true;
  return true;
}

void AudioUnitReader::DestroyAudioBufferList() {
  m_bHasBufferList = false;
  m_AudioBufferList = AudioBufferList();
  planes_.clear();
  planes_.shrink_to_fit();
}

int AudioUnitReader::StartAudioUnit() {
  if (m_pAudioUnit == nullptr || !m_bHasBufferList) {
    LOG(LS_ERROR) << "AudioReader - failed to start hd";
    return -1;
  }
  // The callback captures this, so the reader must outlive the running capture. Read's result is
  // dropped.
  const AudioOutcome outcome =
      m_pAudioUnit->Start([this](const AudioCaptureBuffer& buffer) { Read(buffer); });
  if (outcome != AudioOutcome::kOk) {
    LOG(LS_ERROR) << "AudioReader - failed to start hd";
    return static_cast<int>(outcome);
  }
  LOG(LS_INFO) << texts_.readingStarted;
  return 0;
}

int AudioUnitReader::StopAudioUnit() {
  if (m_pAudioUnit == nullptr) {
    LOG(LS_ERROR) << "AudioReader - failed to stop hd";
    return -1;
  }
  // The unit and the planes are kept, so the checks in StartAudioUnit still pass afterwards.
  const AudioOutcome outcome = m_pAudioUnit->Stop();
  if (outcome != AudioOutcome::kOk) {
    LOG(LS_ERROR) << "AudioReader - failed to stop hd";
    return static_cast<int>(outcome);
  }
  LOG(LS_INFO) << "AudioReader - reading stoped.";
  return 0;
}

int AudioUnitReader::Read(const AudioCaptureBuffer& buffer) {
  if (buffer.status != 0) {
    LOG(LS_ERROR) << texts_.readFailed << buffer.status;
    return buffer.status;
  }
  // Silence still emits a package, with Size 0 and null Data, so listeners must test Data before
  // using it.
  if (buffer.silence || buffer.data == nullptr || buffer.frames == 0) {
    m_AudioPkg.Size = 0;
    m_AudioPkg.Data = nullptr;
  } else {
    // The capture never delivers more than its maxFrames, the planes' length.
    const uint32_t frames = std::min(buffer.frames, m_nAudioSamples);
    const uint32_t channels = std::max<uint32_t>(m_dDeviceFormat.channels, 1);
    auto* left = static_cast<float*>(m_AudioBufferList.Buffers[0].Data);
    auto* right = static_cast<float*>(m_AudioBufferList.Buffers[1].Data);
    if (buffer.interleaved) {
      const float* in = buffer.data;
      // Mono repeats its one sample in both planes. With more channels the first two are taken and
      // the rest skipped: with 2 channels, frame 3 reads floats 6 and 7.
      const uint32_t second = channels > 1 ? 1 : 0;
      for (uint32_t i = 0; i < frames; ++i, in += channels) {
        left[i] = in[0];
        right[i] = in[second];
      }
    } else {
      std::memcpy(left, buffer.data, frames * sizeof(float));
      // Planar input starts the second channel after buffer.frames samples, not after the clamped
      // count: if 600 frames were cut to 512, the right channel would still begin at float 600.
      std::memcpy(right, buffer.data + (channels > 1 ? buffer.frames : 0), frames * sizeof(float));
    }
    const uint32_t bytes = frames * static_cast<uint32_t>(sizeof(float));
    m_AudioBufferList.Buffers[0].ByteSize = bytes;
    m_AudioBufferList.Buffers[1].ByteSize = bytes;
    // Size counts the bytes of one plane, not of both: 480 frames give 1920.
    m_AudioPkg.Size = bytes;
    m_AudioPkg.Data = &m_AudioBufferList;
  }
  // The stamp keeps the low 32 bits, so it wraps about every 49.7 days of ticks.
  m_AudioPkg.TimeStemp = static_cast<uint32_t>(GetMillisecondTick());
  // The package points at members that the next Read overwrites; a listener that needs the samples
  // later must copy them before then.
  SignalDataReady.emit(kVSPacketAudio, &m_AudioPkg);
  return 0;
}

void AudioUnitReader::DumpMixFormat(const AudioCaptureFormat& format) {
  // With 32 bits and 2 channels this is 4 * 2 = 8 bytes. A packet is one frame, so both sizes
  // logged below are equal.
  const uint32_t bytesPerFrame = format.bitsPerChannel / 8 * format.channels;
  LOG(LS_INFO) << "AudioReader - hd Format";
  LOG(LS_INFO) << "Sample Rate =" << format.sampleRate;
  LOG(LS_INFO) << "Bytes Per Packet = " << bytesPerFrame;
  LOG(LS_INFO) << "Frames Per Packet = " << 1;
  LOG(LS_INFO) << "Bytes Per Frame = " << bytesPerFrame;
  LOG(LS_INFO) << "Channels Pe rFrame " << format.channels;
  LOG(LS_INFO) << "Bits Per Channel = " << format.bitsPerChannel;
  // Linear PCM ('lpcm'); float and packed (flags 9): captures deliver float samples.
  LOG(LS_INFO) << "Format = " << 0x6C70636Du;
  LOG(LS_INFO) << "Format Flags = " << 9u;
}

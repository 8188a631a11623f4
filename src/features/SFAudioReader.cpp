#include "features/SFAudioReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "core/Utilities.h"
#include "features/SFAudioReaderConfiguration.h"
#include "media/VSPacketType.h"
#include "player/QVFeatureBulletinBoard.h"

namespace {

bool SFNameContains(const std::string& name, const std::string& text) {
  auto it = std::search(name.begin(), name.end(), text.begin(), text.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return it != name.end();
}

}  // namespace

SFAudioReader::SFAudioReader(std::shared_ptr<AudioDevices> devices,
                             SFAudioReaderConfiguration* configuration)
    : devices_(std::move(devices)),
      configuration_(configuration != nullptr ? configuration
                                              : SFAudioReaderConfiguration::Instance()) {}

SFAudioReader::~SFAudioReader() {
  if (m_pAudioUnit != nullptr) m_pAudioUnit->Stop();
  m_pAudioUnit.reset();
  DestroyAudioBufferList();
}

std::string SFAudioReader::ConfiguredText() { return configuration_->SystemSoundOutput(); }

bool SFAudioReader::init() {
  if (devices_ == nullptr) devices_ = DefaultAudioDevices();
  Switch2Soundflower();
  m_nAudioSamples = 0;
  m_nAudioChannels = 0;
  if (!SetAudioDeviceID()) m_nInputDeviceID = kNoDevice;
  m_pBulletinBoard = static_cast<QVFeatureBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kQVFeatureBulletinBoardObjectName));
  if (initAudioUnit()) return true;
  LOG(LS_ERROR) << "AUDIO - Audio unit create fail";
  // Nobody stops a reader whose init failed: the former defaults come back now.
  m_pAudioUnit.reset();
  Restore2Default();
  return false;
}

void SFAudioReader::Stop() {
  StopAudioUnit();
  Restore2Default();
}

bool SFAudioReader::Switch2Soundflower() {
  m_nSndFlwDevId = kNoDevice;
  m_nDefaultOut = kNoDevice;
  m_nDefaultIn = kNoDevice;
  if (devices_->GetDefaultInput(&m_nDefaultIn) != AudioOutcome::kOk) m_nDefaultIn = kNoDevice;
  if (devices_->GetDefaultOutput(&m_nDefaultOut) != AudioOutcome::kOk) m_nDefaultOut = kNoDevice;

  const std::string text = ConfiguredText();
  if (text.empty()) return true;

  std::vector<AudioDeviceInfo> list;
  const AudioOutcome listed = devices_->ListDevices(&list);
  if (listed != AudioOutcome::kOk) {
    LOG(LS_ERROR) << "AudioObjectGetPropertyDataSize (kAudioHardwarePropertyDevices) failed: "
                  << static_cast<int>(listed);
    return false;
  }

  uint32_t input = kNoDevice;
  uint32_t output = kNoDevice;
  uint32_t builtInInput = kNoDevice;
  uint32_t builtInOutput = kNoDevice;
  for (const AudioDeviceInfo& device : list) {
    if (!device.inputName.empty()) {
      if (SFNameContains(device.inputName, text)) input = device.id;
      if (SFNameContains(device.inputName, kBuiltInInputText)) builtInInput = device.id;
      if (SFNameContains(device.inputName, kSoundflowerDeviceText)) m_nSndFlwDevId = device.id;
    }
    if (device.outputName.empty()) continue;
    if (SFNameContains(device.outputName, text)) output = device.id;
    if (SFNameContains(device.outputName, kBuiltInOutputText)) builtInOutput = device.id;
    if (SFNameContains(device.outputName, kSoundflowerDeviceText)) m_nSndFlwDevId = device.id;
  }

  bool inputFailed = false;
  if (input != kNoDevice && input != m_nDefaultIn) {
    LOG(LS_INFO) << "Change audio input device to " << text;
    if (devices_->SetDefaultInput(input) != AudioOutcome::kOk) {
      LOG(LS_ERROR) << "Change audio input device to " << text << " failed!!!";
      inputFailed = true;
    }
  }
  if (output != kNoDevice && output != m_nDefaultOut) {
    LOG(LS_INFO) << "Change audio output device to " << text;
    if (devices_->SetDefaultOutput(output) != AudioOutcome::kOk) {
      LOG(LS_ERROR) << "Change audio output device to " << text << " failed!!!";
      return false;
    }
  }
  if (inputFailed) return false;
  if (m_nDefaultIn != kNoDevice && m_nDefaultIn == m_nSndFlwDevId && builtInInput != kNoDevice) {
    m_nDefaultIn = builtInInput;
  }
  if (m_nDefaultOut != kNoDevice && m_nDefaultOut == m_nSndFlwDevId &&
      builtInOutput != kNoDevice) {
    m_nDefaultOut = builtInOutput;
  }
  return true;
}

bool SFAudioReader::Restore2Default() {
  if (ConfiguredText().empty()) return true;
  bool ok = true;
  if (m_nDefaultIn != kNoDevice && devices_->SetDefaultInput(m_nDefaultIn) != AudioOutcome::kOk) {
    LOG(LS_ERROR) << "Change audio input device to default input device failed!!!";
    ok = false;
  }
  if (m_nDefaultOut != kNoDevice &&
      devices_->SetDefaultOutput(m_nDefaultOut) != AudioOutcome::kOk) {
    LOG(LS_ERROR) << "Change audio output device to default output device failed!!!";
    ok = false;
  }
  return ok;
}

bool SFAudioReader::SetAudioDeviceID() {
  if (m_nSndFlwDevId == kNoDevice) return false;
  m_nInputDeviceID = m_nSndFlwDevId;
  return true;
}

bool SFAudioReader::initAudioUnit() {
  if (ConfigureAudioUnit() != 0) {
    LOG(LS_ERROR) << "AudioReader - hd configure fail";
    return false;
  }
  DumpMixFormat(m_dDeviceFormat);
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
  m_AudioConfig.BlockAlign = 8;
  if (m_pBulletinBoard == nullptr) {
    LOG(LS_WARNING) << "AudioReader - no feature bulletin board on this thread: frames of "
                    << kShortFrameSize << " samples";
  }
  m_AudioConfig.FrameSize = m_pBulletinBoard != nullptr && m_pBulletinBoard->LongAudioFrames
                                ? kLongFrameSize
                                : kShortFrameSize;
  m_AudioConfig.PCMFormat = 0;
  LOG(LS_INFO) << "AudioReader - audio format is supported!";
  return true;
}

int SFAudioReader::ConfigureAudioUnit() {
  if (m_nInputDeviceID == kNoDevice) {
    LOG(LS_ERROR) << "AudioReader - Cannot get system default input device.";
    return -1;
  }
  AudioOutcome outcome = AudioOutcome::kFailed;
  m_pAudioUnit = devices_->OpenCapture(m_nInputDeviceID, &outcome);
  if (m_pAudioUnit == nullptr) {
    LOG(LS_ERROR) << "AudioReader - failed to set input device";
    return outcome == AudioOutcome::kOk ? -1 : static_cast<int>(outcome);
  }
  m_dDeviceFormat = m_pAudioUnit->Format();
  m_nAudioChannels = 2;
  m_dOutputFormat = m_dDeviceFormat;
  m_dOutputFormat.channels = m_nAudioChannels;
  m_dOutputFormat.bitsPerChannel = 32;
  m_nAudioSamples = m_dDeviceFormat.maxFrames;
  if (!AllocateAudioBufferList(4 * m_nAudioSamples)) {
    LOG(LS_ERROR) << "AudioReader - failed to allocate audio buffers list";
  }
  return 0;
}

bool SFAudioReader::AllocateAudioBufferList(uint32_t bytes) {
  DestroyAudioBufferList();
  if (bytes == 0) return false;
  const size_t samples = bytes / sizeof(float);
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

void SFAudioReader::DestroyAudioBufferList() {
  m_bHasBufferList = false;
  m_AudioBufferList = AudioBufferList();
  planes_.clear();
  planes_.shrink_to_fit();
}

int SFAudioReader::StartAudioUnit() {
  if (m_pAudioUnit == nullptr || !m_bHasBufferList) {
    LOG(LS_ERROR) << "AudioReader - failed to start hd";
    return -1;
  }
  const AudioOutcome outcome =
      m_pAudioUnit->Start([this](const AudioCaptureBuffer& buffer) { Read(buffer); });
  if (outcome != AudioOutcome::kOk) {
    LOG(LS_ERROR) << "AudioReader - failed to start hd";
    return static_cast<int>(outcome);
  }
  LOG(LS_INFO) << "AudioReader - reading now ...";
  return 0;
}

int SFAudioReader::StopAudioUnit() {
  if (m_pAudioUnit == nullptr) {
    LOG(LS_ERROR) << "AudioReader - failed to stop hd";
    return -1;
  }
  const AudioOutcome outcome = m_pAudioUnit->Stop();
  if (outcome != AudioOutcome::kOk) {
    LOG(LS_ERROR) << "AudioReader - failed to stop hd";
    return static_cast<int>(outcome);
  }
  LOG(LS_INFO) << "AudioReader - reading stoped.";
  return 0;
}

int SFAudioReader::Read(const AudioCaptureBuffer& buffer) {
  if (buffer.status != 0) {
    LOG(LS_ERROR) << "AudioReader - get audio data failed with error:" << buffer.status;
    return buffer.status;
  }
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
      const uint32_t second = channels > 1 ? 1 : 0;
      for (uint32_t i = 0; i < frames; ++i, in += channels) {
        left[i] = in[0];
        right[i] = in[second];
      }
    } else {
      std::memcpy(left, buffer.data, frames * sizeof(float));
      std::memcpy(right, buffer.data + (channels > 1 ? buffer.frames : 0), frames * sizeof(float));
    }
    const uint32_t bytes = frames * static_cast<uint32_t>(sizeof(float));
    m_AudioBufferList.Buffers[0].ByteSize = bytes;
    m_AudioBufferList.Buffers[1].ByteSize = bytes;
    m_AudioPkg.Size = bytes;
    m_AudioPkg.Data = &m_AudioBufferList;
  }
  m_AudioPkg.TimeStemp = static_cast<uint32_t>(GetMillisecondTick());
  SignalDataReady.emit(kVSPacketAudio, &m_AudioPkg);
  return 0;
}

void SFAudioReader::DumpMixFormat(const AudioCaptureFormat& format) {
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

/*
 * Routes the computer's default audio devices through a loopback device for the length of a
 * capture and restores them afterwards. init first runs Switch2Soundflower, which saves the
 * current defaults and looks up device ids; SetAudioDeviceID then passes the loopback id to the
 * audio unit. Stop and a failed init both end in Restore2Default, which relies on the ids saved by
 * the switch.
 */
#include "features/SFAudioReader.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "features/SFAudioReaderConfiguration.h"
#include "player/QVFeatureBulletinBoard.h"

namespace {

// Finds |text| anywhere in |name| without regard to case, so "SOUNDFLOWER (2CH)" matches
// "Soundflower (2ch)". An empty |text| would match every name that is not empty;
// Switch2Soundflower returns before its scan in that case.
bool SFNameContains(const std::string& name, const std::string& text) {
  auto it = std::search(name.begin(), name.end(), text.begin(), text.end(), [](char a, char b) {
    // tolower is undefined for negative values other than EOF, and char may be signed, so bytes
    // above 127 need the cast.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return it != name.end();
}

const AudioUnitReaderTexts kSFAudioReaderTexts = {
    "AudioReader - hd configure fail",
    "AudioReader - failed to set input device",
    "AudioReader - audio format is supported!",
    "AudioReader - reading now ...",
    "AudioReader - get audio data failed with error:",
};

}  // namespace

SFAudioReader::SFAudioReader(std::shared_ptr<AudioDevices> devices,
                             SFAudioReaderConfiguration* configuration)
    : AudioUnitReader(std::move(devices), kSFAudioReaderTexts, 0),
      configuration_(configuration != nullptr ? configuration
                                              : SFAudioReaderConfiguration::Instance()) {}

SFAudioReader::~SFAudioReader() = default;

std::string SFAudioReader::ConfiguredText() { return configuration_->SystemSoundOutput(); }

bool SFAudioReader::init() {
  // Must come before the switch, which uses devices_ without a check.
  if (devices_ == nullptr) devices_ = DefaultAudioDevices();
  // The result is not used: even if a default could not be changed, the loopback id found by the
  // scan can still be captured from.
  Switch2Soundflower();
  m_nAudioSamples = 0;
  m_nAudioChannels = 0;
  // Without a loopback device the id is reset, so that one from an earlier init is not reused.
  if (!SetAudioDeviceID()) m_nInputDeviceID = kNoDevice;
  m_pBulletinBoard = static_cast<QVFeatureBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kQVFeatureBulletinBoardObjectName));
  if (initAudioUnit()) return true;
  LOG(LS_ERROR) << "AUDIO - Audio unit create fail";
  // Nobody stops a reader whose init failed: the former defaults come back now.
  ReleaseAudioUnit();
  Restore2Default();
  return false;
}

void SFAudioReader::Stop() {
  // The capture ends before the default devices change.
  StopAudioUnit();
  Restore2Default();
}

bool SFAudioReader::Switch2Soundflower() {
  // Cleared on each run so that ids from an earlier init do not survive. A default that cannot be
  // read stays kNoDevice, and Restore2Default then leaves that direction alone.
  m_nSndFlwDevId = kNoDevice;
  m_nDefaultOut = kNoDevice;
  m_nDefaultIn = kNoDevice;
  if (devices_->GetDefaultInput(&m_nDefaultIn) != AudioOutcome::kOk) m_nDefaultIn = kNoDevice;
  if (devices_->GetDefaultOutput(&m_nDefaultOut) != AudioOutcome::kOk) m_nDefaultOut = kNoDevice;

  const std::string text = ConfiguredText();
  // Returning here leaves m_nSndFlwDevId at kNoDevice, so SetAudioDeviceID answers false
  // afterwards.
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
  // A device can match on both sides: if id 40 carries the loopback name as input and output, and
  // |text| is part of it, then input, output and m_nSndFlwDevId all become 40. When several
  // devices match, the last one listed wins.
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
  // Nothing is set when no device matched or the match is the default already.
  if (input != kNoDevice && input != m_nDefaultIn) {
    LOG(LS_INFO) << "Change audio input device to " << text;
    if (devices_->SetDefaultInput(input) != AudioOutcome::kOk) {
      LOG(LS_ERROR) << "Change audio input device to " << text << " failed!!!";
      // Remembered instead of returned, so that the output is still switched; the failure is
      // reported after that.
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
  // Restoring a saved loopback id would leave the loopback as the default after Stop. With
  // loopback 40 and built-in input 7, a saved 40 becomes 7.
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
  // The two directions are independent: a failure on the input does not keep the output from being
  // restored.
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

/*
 * Picks a microphone and prepares the inherited audio unit to capture it. init copies the
 * configured name in, SetAudioDeviceID turns it into a device id by trying name prefixes and then
 * the default input, and the base class opens the unit. A later configuration change only replaces
 * the stored name under its lock, so the chosen id stands until init runs again.
 */
#include "features/CamMacAudioReader.h"

#include <utility>
#include <vector>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "features/CamMacAudioReaderConfig.h"
#include "player/QVFeatureBulletinBoard.h"

namespace {

const AudioUnitReaderTexts kCamMacAudioReaderTexts = {
    "AudioReader - configure fail",
    "AudioReader - failed to set hd input device",
    nullptr,
    "AudioReader - Reading started...",
    "AudioReader - Read data failed with error:",
};

// The microphone is always captured in two channels.
constexpr uint32_t kCamMacCaptureChannels = 2;

}  // namespace

CamMacAudioReader::CamMacAudioReader(std::shared_ptr<AudioDevices> devices,
                                     CamMacAudioReaderConfig* config)
    : AudioUnitReader(std::move(devices), kCamMacAudioReaderTexts, kCamMacCaptureChannels),
      config_(config != nullptr ? config : CamMacAudioReaderConfig::Instance()) {}

// ClearListener takes the lock under which changes are forwarded, so a change in progress finishes
// before the name and its mutex are destroyed.
CamMacAudioReader::~CamMacAudioReader() { config_->ClearListener(this); }

bool CamMacAudioReader::init() {
  if (devices_ == nullptr) devices_ = DefaultAudioDevices();
  m_nAudioSamples = 0;
  m_nAudioChannels = 0;
  config_->SetListener(this);
  SetSelectedAudioDevice(config_->Source());
  // Cleared first because SetAudioDeviceID leaves the id alone when it finds nothing; a repeated
  // init would otherwise keep the previous device.
  m_nInputDeviceID = kNoDevice;
  SetAudioDeviceID();
  m_pBulletinBoard = static_cast<QVFeatureBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kQVFeatureBulletinBoardObjectName));
  if (initAudioUnit()) return true;
  LOG(LS_ERROR) << "AudioReader - hd create fail";
  ReleaseAudioUnit();
  return false;
}

void CamMacAudioReader::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key != QV_Cam_Config_Audio_Source) return;
  // A value that is not text becomes the empty name, which makes the next init skip the search by
  // name.
  SetSelectedAudioDevice(value.GetType() == OT_STR ? value.ToCString() : "");
}

void CamMacAudioReader::SetSelectedAudioDevice(const std::string& name) {
  std::lock_guard<std::mutex> lock(name_mutex_);
  m_SelectedDeviceName = name;
}

std::string CamMacAudioReader::SelectedAudioDevice() {
  std::lock_guard<std::mutex> lock(name_mutex_);
  return m_SelectedDeviceName;
}

uint32_t CamMacAudioReader::FindInput(const std::string& prefix, bool inputOnly) {
  std::vector<AudioDeviceInfo> devices;
  if (devices_ == nullptr || devices_->ListDevices(&devices) != AudioOutcome::kOk) {
    return kNoDevice;
  }
  for (const AudioDeviceInfo& device : devices) {
    if (device.inputName.empty() || (inputOnly && !device.outputName.empty())) continue;
    // Compares at most the prefix's length: "Built-in Microphone [x]" matches "Built-in
    // Microphone", the shorter "Built-in" does not. An empty prefix matches every input.
    if (device.inputName.compare(0, prefix.size(), prefix) == 0) return device.id;
  }
  return kNoDevice;
}

uint32_t CamMacAudioReader::GetCamInputDevice() {
  const std::string name = SelectedAudioDevice();
  // The empty name must not reach FindInput: it would match the first input, even a monitor, and
  // the later choices would never be tried.
  return name.empty() ? kNoDevice : FindInput(name, false);
}

uint32_t CamMacAudioReader::GetSystemMicrophoneDevice() {
  return FindInput(kBuiltInMicrophoneText, true);
}

uint32_t CamMacAudioReader::GetSystemInputDevice() { return FindInput(kBuiltInInputText, true); }

bool CamMacAudioReader::SetAudioDeviceID() {
  uint32_t device = GetCamInputDevice();
  if (device == kNoDevice) device = GetSystemMicrophoneDevice();
  if (device == kNoDevice) device = GetSystemInputDevice();
  if (device == kNoDevice) {
    // The default input only when it is a microphone, else the first one.
    uint32_t fallback = kNoDevice;
    std::vector<AudioDeviceInfo> devices;
    if (devices_ != nullptr && devices_->ListDevices(&devices) == AudioOutcome::kOk) {
      uint32_t wanted = kNoDevice;
      if (devices_->GetDefaultInput(&wanted) != AudioOutcome::kOk) wanted = kNoDevice;
      // With usable inputs 4, 7 and 9 and default 7, 4 is noted first, then 7 replaces it and ends
      // the loop. If the default is a monitor, it is skipped and 4 stays.
      for (const AudioDeviceInfo& info : devices) {
        if (info.inputName.empty() || !info.outputName.empty()) continue;
        if (info.id == wanted) {
          fallback = info.id;
          break;
        }
        if (fallback == kNoDevice) fallback = info.id;
      }
    }
    device = fallback;
  }
  if (device == kNoDevice) return false;
  m_nInputDeviceID = device;
  return true;
}

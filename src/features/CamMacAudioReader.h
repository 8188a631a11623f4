// The microphone reader (facility "Audio_Reader_Cam_Mac"): the capture of
// AudioUnitReader over the microphone that "QV_Cam_Config_Audio_Source" names,
// without touching the system's default devices.
//
// Device choice at init (SetAudioDeviceID), first hit wins; names are the input
// sides' ("description [name]" on PulseAudio), compared from their beginning,
// case-sensitive:
//   1. the configured name, when not empty (GetCamInputDevice);
//   2. "Built-in Microphone" (GetSystemMicrophoneDevice);
//   3. "Built-in Input" (GetSystemInputDevice);
//   4. the default input.
// Steps 2 to 4 take only devices without an output side: a sink's monitor (what
// the computer plays) is no microphone. Step 4 takes the default input when it is
// such a device, else the first such device.
//
// The capture is asked for 2 channels at the device's own rate: PulseAudio copies
// a mono microphone to both, so only the rate can be refused (32000..48000 Hz).
// A failed init logs "AudioReader - hd create fail" and answers false; the reader
// stays its owner's, who deletes it.
//
// Threading: as AudioUnitReader. The configured name is kept under a lock of its
// own: configuration changes arrive on the posting thread and are taken at the
// next init.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "features/AudioUnitReader.h"
#include "features/CamSourceConfig.h"

class CamMacAudioReaderConfig;

inline constexpr char kAudioReaderCamMacName[] = "Audio_Reader_Cam_Mac";
inline constexpr char kBuiltInMicrophoneText[] = "Built-in Microphone";

class CamMacAudioReader : public AudioUnitReader, public CamSourceListener {
 public:
  // Over |devices| (null: the process-wide ones, taken at init) and |config|
  // (null: the process-wide one, which outlives the reader).
  explicit CamMacAudioReader(std::shared_ptr<AudioDevices> devices = nullptr,
                             CamMacAudioReaderConfig* config = nullptr);
  // Stops listening to the configuration and the capture.
  ~CamMacAudioReader() override;

  bool init() override;
  void Start() override { StartAudioUnit(); }
  void Stop() override { StopAudioUnit(); }
  void Suspend() override {}
  void Resume() override {}

  // "QV_Cam_Config_Audio_Source": the name is taken at the next init.
  void OnConfigChanged(const std::string& key, QVObj& value) override;
  void SetSelectedAudioDevice(const std::string& name);
  std::string SelectedAudioDevice();

  // Each answers the device or kNoDevice.
  uint32_t GetCamInputDevice();
  uint32_t GetSystemMicrophoneDevice();
  uint32_t GetSystemInputDevice();
  bool SetAudioDeviceID();

 private:
  // The first device (without an output side when |inputOnly|) whose input side's
  // name begins with |prefix|.
  uint32_t FindInput(const std::string& prefix, bool inputOnly);

  CamMacAudioReaderConfig* const config_;
  std::mutex name_mutex_;
  std::string m_SelectedDeviceName;  // guarded by name_mutex_
};

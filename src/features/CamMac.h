// The platform camera (facility "Cam_Mac", id 21): hands out the camera reader
// ("VideoFrameReader_Cam_Mac", initialised on first use) and the microphone reader
// ("Audio_Reader_Cam_Mac", made on first use; the audio reader stage initialises
// it), and streams at 640 × 480. It has no display controller, so it has no
// renderer: a joiner side cannot be built on it.
//
// Lifetime: the readers live until the camera is deleted (the microphone reader
// first); whoever streams from them must be stopped before.
//
// Threading: every call on the thread that builds and runs the feature, one at a
// time.
#pragma once

#include <memory>
#include <string>

#include "features/Cam.h"

class AudioDevices;
class CameraDevices;

inline constexpr char kCamMacName[] = "Cam_Mac";

// What a camera runs on. Null members take the readers from the facility registry
// (over the process-wide devices); tests give their own devices.
struct CamMacPlatform {
  std::shared_ptr<CameraDevices> cameras;
  std::shared_ptr<AudioDevices> audio;
};

class CamMac : public Cam {
 public:
  static constexpr float kWidth = 640;
  static constexpr float kHeight = 480;

  explicit CamMac(CamMacPlatform platform = {});
  ~CamMac() override;

  bool Prepare() override { return true; }
  bool Start() override { return true; }
  bool Stop() override { return true; }
  // The initialised camera reader, made on first use; null when it cannot be made.
  VideoFrameReader* GetVideoFrameReader() override;
  // The microphone reader, made (not initialised) on first use.
  AudioReader* GetAudioReader() override;
  // "Resolution": {0, 0, 640, 480}.
  void Query(const std::string& name, QVSRect* rect) override;

 private:
  CamMacPlatform platform_;
  std::unique_ptr<VideoFrameReader> m_pVideoFrameReader;
  std::unique_ptr<AudioReader> m_pAudioReader;
};

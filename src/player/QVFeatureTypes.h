// Value sets shared by the player, its features and its playback controllers:
// feature bits and facility names, option bits, requirement bits, service-channel
// flags and the state codes that features, stages and controllers report.
#pragma once

#include <cstdint>

// Feature bits (QVFeatureID): what a receiver offers and what a log-in asks for.
enum QVFeatureID : uint32_t {
  kQVFeature_Desktop = 1,
  kQVFeature_Cam = 2,
  kQVFeature_PushDesktop = 4,
  kQVFeature_PushCam = 8,
  kQVFeature_ImageCast = 64,
  kQVFeature_ConferenceInfo = 128,
  kQVFeature_FileTransporter = 256,
  kQVFeature_OnlyRX = 512,
};

// Facility names under which the features are made.
inline constexpr char kQVFeatureName_Desktop[] = "QV_Feature_Desktop";
inline constexpr char kQVFeatureName_Cam[] = "QV_Feature_Cam";
inline constexpr char kQVFeatureName_PushDesktop[] = "QV_Feature_PushDesktop";
inline constexpr char kQVFeatureName_PushCam[] = "QV_Feature_PushCam";
inline constexpr char kQVFeatureName_ImageCast[] = "QV_Feature_ImageCast";
inline constexpr char kQVFeatureName_ConferenceInfo[] = "QV_Feature_ConferenceInfo";
inline constexpr char kQVFeatureName_FileTransporter[] = "QV_FEATURE_FileTransporter";
inline constexpr char kQVFeatureName_OnlyRX[] = "QV_Feature_OnlyRX";

// Facility ids (a feature's type): desktop and push desktop share 0, camera and
// push camera share 1.
inline constexpr int32_t kQVFeatureType_Desktop = 0;
inline constexpr int32_t kQVFeatureType_Cam = 1;
inline constexpr int32_t kQVFeatureType_ImageCast = 2;
inline constexpr int32_t kQVFeatureType_ConferenceInfo = 3;

// Authentication option bits (QVFeatureOption), low 16 bits of the options word;
// 0x40 is unused. Concrete features read further bits of the same word.
enum QVFeatureOption : uint32_t {
  kQVFeatureOption_PeerHIDControl = 0x1,
  kQVFeatureOption_LipSync = 0x2,
  kQVFeatureOption_SpecifyUnicode = 0x4,
  kQVFeatureOption_Mode2 = 0x8,
  kQVFeatureOption_PeerCommand = 0x10,
  kQVFeatureOption_PeerData = 0x20,
  kQVFeatureOption_MultiThreadEncoder = 0x80,
  kQVFeatureOption_HeadingVideoFrame = 0x100,
  kQVFeatureOption_Audio = 0x200,
};

// Requirement bits: the 16-bit word exchanged as Requirements in authentication.
enum QVFeatureRequirement : uint32_t {
  kQVRequirement_MuxerPaceControl = 0x2,
  kQVRequirement_MJPEG = 0x4,
  kQVRequirement_AAC = 0x2000,
};

// Service-channel flags of QVPlayerFeature::GetServiceChannelFlags.
inline constexpr uint32_t kQVServiceChannel_Command = 0x1000000;
inline constexpr uint32_t kQVServiceChannel_Data = 0x2000000;
// The ChannelType bits opened for each service: command receive and send, data
// receive and send.
inline constexpr uint32_t kQVCommandChannelMask = 0x18;
inline constexpr uint32_t kQVDataChannelMask = 0x60;

// Service names under which the command and data services are bound.
inline constexpr char kPlayerService_CommandService[] = "PlayerService_CommandService";
inline constexpr char kPlayerService_DataService[] = "PlayerService_DataService";

// State codes (QVFeatureState) of features, pipeline stages and controllers.
enum QVFeatureState : int {
  kQVFeatureState_Created = 1000,
  kQVFeatureState_Initialised = 1001,
  kQVFeatureState_Running = 1002,
  kQVFeatureState_Stopping = 1003,
  kQVFeatureState_Stopped = 1004,
  kQVFeatureState_Suspended = 1005,
  // A stage in this state returns from its stop at once; nothing enters it.
  kQVFeatureState_Reserved = 1006,
  // Exit: left, failed, or every channel closed.
  kQVFeatureState_Exit = 1007,
};

/*
 * Turns the negotiated option and requirement words into fields of the feature's board and
 * properties on the controller's sheet, and gives the optional virtuals neutral defaults.
 * SetBulletinBoard has to come before SetRequirement, which reaches the sheet through the board's
 * PlayerBoard; without a sheet the settings are dropped with a warning. The size methods share the
 * board's resolution fields, so what SetVideoSize stores is what later queries answer. Nothing
 * here takes a lock.
 */
#include "player/QVPlayerFeature.h"

#include "base/Logging.h"
#include "core/QVObj.h"
#include "core/QVPropertySheet.h"
#include "domain/QVPlayerBulletinBoard.h"

namespace {

constexpr char QV_VS_PaceControl_Mode[] = "QV_VS_PaceControl_Mode";
constexpr char QV_VSP_VSVideoEncoder_Name[] = "QV_VSP_VSVideoEncoder_Name";
constexpr char QV_VSP_VSPFilter_Name[] = "QV_VSP_VSPFilter_Name";
constexpr char QV_VSP_VSMUXER_Name[] = "QV_VSP_VSMUXER_Name";
constexpr char QV_VSP_VSAudioEncoder_Name[] = "QV_VSP_VSAudioEncoder_Name";

// The pointer to member lets one loop in SetOptions raise whichever board flag a row names.
struct OptionLine {
  uint32_t bit;
  bool QVFeatureBulletinBoard::*flag;
  const char* text;
  talk_base::LoggingSeverity severity;
};

// Every option flag a bit can raise, in the order they are logged; 0x80 is handled
// apart because it sets a count, not a flag.
constexpr OptionLine kOptionFlags[] = {
    {kQVFeatureOption_PeerHIDControl, &QVFeatureBulletinBoard::PeerHIDControl,
     "Authentication - Option : Peer HID Control", talk_base::LS_INFO},
    {kQVFeatureOption_LipSync, &QVFeatureBulletinBoard::LipSync,
     "Authentication - Option : Lip Sync", talk_base::LS_INFO},
    {kQVFeatureOption_SpecifyUnicode, &QVFeatureBulletinBoard::SpecifyUnicode,
     "Authentication - Option : Specify unicode", talk_base::LS_INFO},
    {kQVFeatureOption_PeerCommand, &QVFeatureBulletinBoard::PeerCommand,
     "Authentication - Option : Peer Command", talk_base::LS_INFO},
    {kQVFeatureOption_PeerData, &QVFeatureBulletinBoard::PeerData,
     "Authentication - Option : Peer Data", talk_base::LS_INFO},
};

}  // namespace

QVPlayerFeature::QVPlayerFeature() = default;

QVPlayerFeature::~QVPlayerFeature() = default;

void QVPlayerFeature::SetBulletinBoard(QVPlayerBulletinBoard* board) {
  LOG(LS_INFO) << "BulletinBoard:" << static_cast<const void*>(board);
  m_FeatureBulletinBoard.PlayerBoard = board;
}

void QVPlayerFeature::SetStreamHub(QVStreamHub* hub) { m_pStreamHub = hub; }

QVStreamHub* QVPlayerFeature::GetStreamHub() { return m_pStreamHub; }

void QVPlayerFeature::Suspend() {}

void QVPlayerFeature::Resume() {}

bool QVPlayerFeature::Reconstruct() { return false; }

bool QVPlayerFeature::Reinit(talk_base::Thread*, bool) { return false; }

void QVPlayerFeature::SetReconstructFlags(uint32_t) {}

std::string QVPlayerFeature::GetName() { return m_Name; }

int QVPlayerFeature::GetType() { return m_Type; }

void QVPlayerFeature::GetVideoSize(int* width, int* height) {
  // Each pointer is tested by itself, so a caller may ask for one dimension and pass null for the
  // other.
  if (width != nullptr) *width = static_cast<int>(m_FeatureBulletinBoard.ResolutionWidth);
  if (height != nullptr) *height = static_cast<int>(m_FeatureBulletinBoard.ResolutionHeight);
}

void QVPlayerFeature::SetOptions(uint32_t options) {
  m_Options = options;
  QVFeatureBulletinBoard& board = m_FeatureBulletinBoard;
  // Recomputed on every call, unlike the flags and SliceCount below: SetOptions(0) after
  // SetOptions(0x80) gives StreamMode 1 but leaves SliceCount at 2.
  board.StreamMode = (options & kQVFeatureOption_Mode2) ? 2 : 1;
  for (const OptionLine& line : kOptionFlags) {
    if ((options & line.bit) == 0) continue;
    board.*line.flag = true;
    LOG_V(line.severity) << "SetOptions: " << line.text;
  }
  if (options & kQVFeatureOption_MultiThreadEncoder) {
    board.SliceCount = 2;
    LOG(LS_SENSITIVE) << "SetOptions: Authentication - Option : Mutilthread encoder";
  }
  if (options & kQVFeatureOption_HeadingVideoFrame) {
    board.HeadingVideoFrame = true;
    LOG(LS_SENSITIVE) << "SetOptions: Authentication - Option : Heading video frame";
  }
  if (options & kQVFeatureOption_Audio) {
    board.Audio = true;
    LOG(LS_SENSITIVE) << "SetOptions: Authentication - Option : audio";
  }
}

void QVPlayerFeature::SetVideoSize(int width, int height) {
  // The limits differ: (640, 0) is stored, while (0, 480) keeps the old size. Negative values must
  // stop here, since the casts below would turn them into huge unsigned numbers.
  if (width <= 0 || height < 0) return;
  m_FeatureBulletinBoard.ResolutionWidth = static_cast<uint32_t>(width);
  m_FeatureBulletinBoard.ResolutionHeight = static_cast<uint32_t>(height);
}

bool QVPlayerFeature::GetPresetResolution(bool wanted, int* width, int* height) {
  if (!wanted) return false;
  GetVideoSize(width, height);
  return true;
}

bool QVPlayerFeature::SetRequirement(uint32_t peerRequirement, uint32_t* agreed) {
  const uint32_t own = GetRequirement();
  // Only the low 16 bits can match the feature's 16-bit word: a peer value of 0x10001 is compared
  // as 1.
  const uint32_t peer = peerRequirement & 0xFFFF;
  // Written before the outcome is known, so after a refusal the caller still finds the peer's bits
  // here.
  if (agreed != nullptr) *agreed = peer;
  // Covers two zeros and equal nonzero words; neither touches the sheet or m_Requirement.
  if (own == peer) return true;
  if (own != 0 && peer != 0) {
    LOG(LS_ERROR) << "SetRequirement: "
                  << "Feature and peer have their own special requirements but they are different";
    return false;
  }
  // From here on exactly one of own and peer is nonzero, so one side simply takes over the other's
  // bits.
  QVPlayerBulletinBoard* player = m_FeatureBulletinBoard.PlayerBoard;
  QVPropertySheet* sheet = player != nullptr ? player->m_PropertySheet : nullptr;
  auto set = [sheet](const char* key, const QVObj& value) {
    if (sheet != nullptr) sheet->SetProperty(key, value);
  };
  if (sheet == nullptr) {
    // Without a controller's sheet the settings have nowhere to go; the agreement
    // itself still holds.
    LOG(LS_WARNING) << "SetRequirement: no property sheet for the pipeline settings";
  }
  if (own != 0) {
    LOG(LS_INFO) << "SetRequirement: Feature has special requirements and need to info peer";
    if (own & kQVRequirement_MuxerPaceControl) set(QV_VS_PaceControl_Mode, QVObj(uint32_t{1}));
    if (own & kQVRequirement_MJPEG) {
      set(QV_VSP_VSVideoEncoder_Name, QVObj("VideoStream_Encoder_Video_MJPEG"));
      set(QV_VSP_VSPFilter_Name, QVObj(""));
    }
    // Replaces the 0 stored above, because peer is 0 in this branch: own 2 against peer 0 is
    // reported as 2.
    if (agreed != nullptr) *agreed = own;
    return true;
  }
  LOG(LS_INFO) << "SetRequirement: Feature needs to reconfig video pipeline";
  // Adopting a peer's bits also names the muxer here and the audio encoder below; the branch for
  // own bits writes neither.
  if (peer & kQVRequirement_MuxerPaceControl) {
    set(QV_VSP_VSMUXER_Name, QVObj("VS_Mux_ffmpeg"));
    set(QV_VS_PaceControl_Mode, QVObj(uint32_t{1}));
  }
  if (peer & kQVRequirement_AAC) {
    set(QV_VSP_VSAudioEncoder_Name, QVObj("VideoStream_Encoder_Audio_AAC"));
  }
  if (peer & kQVRequirement_MJPEG) {
    set(QV_VSP_VSVideoEncoder_Name, QVObj("VideoStream_Encoder_Video_MJPEG"));
    set(QV_VSP_VSPFilter_Name, QVObj(""));
  }
  // Keeps the whole word, high bits included, while agreed holds the low 16. The other successful
  // returns leave the earlier value in place.
  m_Requirement = peerRequirement;
  return true;
}

// With 0 a hosting without a controller can start even when neither a command nor a data service
// was made.
uint32_t QVPlayerFeature::GetServiceChannelFlags() { return 0; }

bool QVPlayerFeature::SetServiceProvider(const std::string&, void*) { return false; }

bool QVPlayerFeature::IsPublished() { return false; }

uint32_t QVPlayerFeature::GetPeerChannelFlags() { return 0; }

int QVPlayerFeature::GetExtendedInfo() { return 0; }

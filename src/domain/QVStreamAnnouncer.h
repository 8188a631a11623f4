// Answers UDP questions about the MPEG-TS stream being sent (its video size and
// sound format), so receivers on the LAN can learn them. The media stages that
// send such a stream use it through this interface; the LAN library registers the
// implementation under kFacilityName. Users: Init, SetParameterSource,
// SetEnabled(true), Start; to stop: SetEnabled(false), Stop, delete.
//
// Threading: Init, Start, Stop and deletion come from the owner's thread; the
// parameter source is called on the announcer's own thread at each question, so
// it must be safe there and stay valid until Stop returns. SetEnabled and
// SetParameterSource are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace talk_base {
class BasicNetworkManager;
}

struct QVStreamParameters {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerSample = 0;
  int32_t channels = 0;
  int32_t samplesPerSec = 0;
};

class QVStreamAnnouncer {
 public:
  static constexpr const char* kFacilityName = "QV_StreamAnnouncer";
  static constexpr int kDefaultPort = 8086;

  // The values of the moment, or none (the answer then carries zeros).
  using ParameterSource = std::function<std::optional<QVStreamParameters>()>;

  virtual ~QVStreamAnnouncer() = default;

  // Binds the socket (the settings' listen port, else |port|); does not start the
  // thread. False, logged, when the socket cannot be made or bound.
  virtual bool Init(int port) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetParameterSource(ParameterSource source) = 0;
  // Starts the answering thread unless it runs.
  virtual void Start() = 0;
  // Ends the thread and waits for it; then disabled. Safe twice and before Start.
  virtual void Stop() = 0;

  // A new announcer from the factory registered under kFacilityName, owned by the
  // caller; null when none is registered (logged once per process).
  static QVStreamAnnouncer* Create();
};

// Process-wide settings of every announcer made after they are set. The product
// keeps the defaults; tests move them to loopback.
struct QVStreamAnnouncerSettings {
  std::string bindAddress = "0.0.0.0";
  int listenPort = 0;  // 0: the port given to Init
  int replyPort = QVStreamAnnouncer::kDefaultPort;
  // Questions are answered only from senders on these networks; null: the host's
  // up, non-loopback ones. Not owned; must outlive the announcers using it.
  talk_base::BasicNetworkManager* networks = nullptr;
  int perSenderIntervalMs = 1000;  // at most one answer per sender in this time
  int maxAnswersPerSecond = 20;    // over all senders

  static QVStreamAnnouncerSettings Get();
  static void Set(const QVStreamAnnouncerSettings& settings);
};

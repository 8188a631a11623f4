// Creates the single player core object with its exec thread and offers the
// player's operations to the facade in the facade's types: record wrappers, domain
// wrappers, playback-controller translators and strings. It wraps the player's
// belongings manager, command manager and display-view pool once, at creation.
//
// Creation: the player; its exec thread (default socket server), named
// "QVPlayerExecThread" before it starts and never renamed (the OS shows the first
// 15 characters, "QVPlayerExecThr"); the player's Init with it; the board's device
// type 5, host name (GetHostName) and user id (a name-based UUID, version 5, of the
// machine id and the user id); the thread's start; the wrappers.
//
// Destruction: the belongings-manager wrapper first (scans and sweeps end), then
// the exec thread stops, the other wrappers go, the player, and last the thread.
// Playback-controller translators made by it must be gone by then.
//
// Threading: every call on the main thread, except Connect, which the server
// object may also run on its login thread (the player serialises log-ins). Log-in,
// log-out, Disconnect and the media stop are posted to the exec thread; Connect,
// the plays, GetDomain, Suspend, Resume and Command run on the caller's thread (see
// QVPlayer.h).
#pragma once

#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/BelongingsManagerApple.h"

namespace talk_base {
class Thread;
}

class BelongingsRecordApple;
class CommandManagerApple;
class QVDisplayViewManagerApple;
class QVLiveDomainApple;
class QVLiveDomainGroupApple;
class QVPBCAppleTranslator;
class QVPlayer;
class QVVariantApple;

class QVPlayerAppleTranslator {
 public:
  // Reads the computer's host name as gethostname does: 0 on success.
  using HostNameReader = std::function<int(char* buffer, size_t size)>;

  struct Options {
    HostNameReader hostName;  // empty: gethostname
    std::string machineIdPath = "/etc/machine-id";
    uid_t uid = static_cast<uid_t>(-1);  // -1: the process's real user id
    // How long StopMedia keeps the run loop turning for the media to stop.
    double stopMediaWaitSeconds = 30.0;
  };

  // The text GetHostName answers when the host name cannot be read.
  static constexpr char kDefaultHostName[] = "QVPlayer";
  static constexpr char kExecThreadName[] = "QVPlayerExecThread";

  QVPlayerAppleTranslator();
  explicit QVPlayerAppleTranslator(const Options& options);
  ~QVPlayerAppleTranslator();
  QVPlayerAppleTranslator(const QVPlayerAppleTranslator&) = delete;
  QVPlayerAppleTranslator& operator=(const QVPlayerAppleTranslator&) = delete;

  // The override every later GetHostName answers (process-wide).
  static void SetHostName(const QString& name);
  // Removes the override.
  static void ClearHostName();
  // The override when set; otherwise the host name (read into a zeroed 64-byte
  // buffer, at most 63 bytes) cut at its first "."; kDefaultHostName when it cannot
  // be read.
  static QString GetHostName(const HostNameReader& reader = HostNameReader());
  // The board's user id: a version-5 UUID of "<machine id>:<uid>".
  static std::vector<uint8_t> MakeUserId(const std::string& machineIdPath, uid_t uid);

  void LoginDomain(const QString& domain, const QString& userName, const QString& password,
                   const QString& notificationStatus);
  void LogoutDomain(const QString& domain);
  std::unique_ptr<QVLiveDomainApple> GetDomain(const QString& domain,
                                               const QString& notificationStatus);
  int32_t PlayMedia(BelongingsRecordApple* record);
  int32_t PlayMedia(BelongingsRecordApple* record, const QString& playback);
  // Stops the playing media and keeps the run loop turning until it has stopped,
  // at most Options::stopMediaWaitSeconds (logged past it).
  void StopMedia();
  void SuspendMedia();
  void ResumeMedia();
  // QVPlayer::Connect; on 0 *pbc gets a new translator over the controller, on any
  // other result it is untouched.
  int32_t Connect(BelongingsRecordApple* record, const QString& playback,
                  std::unique_ptr<QVPBCAppleTranslator>* pbc);
  void Disconnect(QVPBCAppleTranslator* pbc);
  int32_t BroadcastMedia(QVLiveDomainGroupApple* group);
  bool StartService();
  void StopService();
  // "Notification_Command" with "CMD" and, with a value, "VALUE".
  bool Command(int32_t command, const QVVariantApple* value);

  BelongingsManagerApple* GetBelongingsManager() const { return m_pBelongingsManager.get(); }
  CommandManagerApple* GetCommandManager() const { return m_pCommandManager.get(); }
  QVDisplayViewManagerApple* GetDisplayViewManager() const {
    return m_pDisplayViewManager.get();
  }
  // A new translator for each running controller, in start order; null (not an
  // empty list) when none runs.
  std::unique_ptr<std::vector<std::unique_ptr<QVPBCAppleTranslator>>> GetPlaybackControllers();
  QVPlayer* GetQVPlayer() const { return m_pQVPlayer.get(); }
  talk_base::Thread* GetExecThread() const { return m_pPlayerExecThread.get(); }

 private:
  const Options m_Options;
  // Destroyed by hand in the destructor's order.
  std::unique_ptr<QVPlayer> m_pQVPlayer;
  std::unique_ptr<talk_base::Thread> m_pPlayerExecThread;
  std::unique_ptr<BelongingsManagerApple> m_pBelongingsManager;
  std::unique_ptr<CommandManagerApple> m_pCommandManager;
  std::unique_ptr<QVDisplayViewManagerApple> m_pDisplayViewManager;
};

// The facade object of a login with the file-share playback controller
// ("PBC_FileShare", wanted feature 256): it keeps the controller's translator while
// logged in and logs out. No factory makes that controller, so a login answers the
// player's 1 (controller not supported); the class exists with this behaviour.
//
// Status: 0 after creation, 1 logged in, 2 logged out, 3 logging in, 4 logging out.
// A login is allowed from 0 and 2 (else 3).
//
// Threading: Login and Logout on the main thread. The controller's end arrives on
// its thread and is posted to the main thread; a logout waits for it (bounded) with
// the main thread's run loop turning.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

#include "app/QVPBCGUIDelegateApple.h"

enum class FSServerStatus : int32_t {
  kCreated = 0,
  kLoggedIn = 1,
  kLoggedOut = 2,
  kLoggingIn = 3,
  kLoggingOut = 4,
};

class BelongingsRecordApple;
class QVPBCAppleTranslator;
class QVPlayerAppleTranslator;

class FSServer : public QVPBCGUIDelegateApple, public std::enable_shared_from_this<FSServer> {
 public:
  struct Options {
    QString playbackName = QStringLiteral("PBC_FileShare");
    int32_t loginPort = 6618;
    // How long a logout waits for the controller to report its end.
    double logoutWaitSeconds = 30.0;
    // The LAN domain handle a record without one gets (the system object's).
    void* domainHandle = nullptr;
  };

  // |player| is not owned and outlives the object.
  static std::shared_ptr<FSServer> Create(QVPlayerAppleTranslator* player, const Options& options);
  ~FSServer() override;
  FSServer(const FSServer&) = delete;
  FSServer& operator=(const FSServer&) = delete;

  int32_t Login(BelongingsRecordApple* record);
  void Logout();
  int32_t Status() const { return static_cast<int32_t>(m_Status); }
  QVPBCAppleTranslator* FileSharePBC() const { return m_FSPBC.get(); }

  void OnPBCStatusChanged(void* handle, uint32_t state, const QVariantMap& info) override;

 private:
  FSServer(QVPlayerAppleTranslator* player, const Options& options);
  void SetOutContextInMainThread();

  const Options m_Options;
  QVPlayerAppleTranslator* const m_pPlayer;
  std::unique_ptr<QVPBCAppleTranslator> m_FSPBC;
  void* m_hFSPBC = nullptr;
  bool m_LogoutComplete = false;
  FSServerStatus m_Status = FSServerStatus::kCreated;
};

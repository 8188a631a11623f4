/*
 * Logs in to a playback controller through the player's translator and follows the controller's
 * end as its delegate. Login keeps the translator, attaches the delegate and only then counts as
 * logged in. Logout disconnects and turns the run loop until the posted report raises a flag or
 * the wait runs out. A logout and an unrequested end both finish in SetOutContextInMainThread,
 * which detaches the delegate and drops the translator.
 */
#include "app/FSServer.h"

#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/QVPBCAppleTranslator.h"
#include "app/QVPlayerAppleTranslator.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"
#include "player/QVFeatureTypes.h"

namespace {

// The file transporter a file-share login asks for.
constexpr uint32_t kFileTransporterFeature = 256;

}  // namespace

std::shared_ptr<FSServer> FSServer::Create(QVPlayerAppleTranslator* player,
                                           const Options& options) {
  // The constructor is private, which rules out make_shared. Shared ownership is required, since
  // OnPBCStatusChanged locks weak_from_this.
  return std::shared_ptr<FSServer>(new FSServer(player, options));
}

FSServer::FSServer(QVPlayerAppleTranslator* player, const Options& options)
    : m_Options(options), m_pPlayer(player) {}

FSServer::~FSServer() {
  // The translator was given this object as a plain pointer, so it is detached before the object
  // goes.
  if (m_FSPBC != nullptr) m_FSPBC->SetGUIDelegate(nullptr);
}

int32_t FSServer::Login(BelongingsRecordApple* record) {
  if (m_Status != FSServerStatus::kCreated && m_Status != FSServerStatus::kLoggedOut) return 3;
  if (record == nullptr) return -1;
  // A domain handle already in the record is kept, whereas the port and the wanted feature are
  // overwritten at each login.
  if (record->DomainHandle() == nullptr) record->setDomainHandle(m_Options.domainHandle);
  record->setM_bValid(true);
  record->setM_Port(m_Options.loginPort);
  record->setM_WantedFeature(kFileTransporterFeature);
  m_Status = FSServerStatus::kLoggingIn;
  std::unique_ptr<QVPBCAppleTranslator> made;
  const int32_t result = m_pPlayer->Connect(record, m_Options.playbackName, &made);
  // A result of 0 without a translator is still a failure and answers -1; a nonzero result, such
  // as 1, is passed on unchanged.
  if (result != 0 || made == nullptr) {
    m_Status = FSServerStatus::kLoggedOut;
    return result != 0 ? result : -1;
  }
  m_FSPBC = std::move(made);
  // Stored before the delegate is attached, because an end report is matched against this handle.
  m_hFSPBC = m_FSPBC->GetHandle();
  // A controller already gone told nobody of its end.
  if (!m_FSPBC->SetGUIDelegate(this)) {
    SetOutContextInMainThread();
    return -10;
  }
  m_Status = FSServerStatus::kLoggedIn;
  return 0;
}

void FSServer::Logout() {
  if (m_Status != FSServerStatus::kLoggedIn) return;
  // Set before disconnecting, because the posted end report reads it: in this state the report
  // only raises the flag and leaves the translator to this method.
  m_Status = FSServerStatus::kLoggingOut;
  // A true left from an earlier logout would end the wait at once.
  m_LogoutComplete = false;
  m_pPlayer->Disconnect(m_FSPBC.get());
  if (!RunLoopWaitUntil(false, [this] { return m_LogoutComplete; },
                        m_Options.logoutWaitSeconds)) {
    if (RunLoopExitBegun()) {
      LOG(LS_INFO) << "FSServer: the controller did not report its end within the Exit's bound; logged out anyway";
    } else {
      LOG(LS_WARNING) << "FSServer: the controller did not report its end within " << m_Options.logoutWaitSeconds
                      << " s; logged out anyway";
    }
  }
  SetOutContextInMainThread();
}

void FSServer::SetOutContextInMainThread() {
  m_Status = FSServerStatus::kLoggedOut;
  // Detached while the translator still exists; the handle is cleared with it, so a report posted
  // earlier finds nothing to act on.
  if (m_FSPBC != nullptr) m_FSPBC->SetGUIDelegate(nullptr);
  m_FSPBC.reset();
  m_hFSPBC = nullptr;
}

void FSServer::OnPBCStatusChanged(void* handle, uint32_t state, const QVariantMap&) {
  if (state != kQVFeatureState_Stopped) return;
  // Null once the last owner has let go; otherwise the captured reference keeps the object alive
  // until the posted task has run.
  std::shared_ptr<FSServer> self = weak_from_this().lock();
  if (self == nullptr) return;
  // Posted, not waited for: the logged-out context detaches this very delegate.
  GuiThread::Post([self, handle] {
    // Tested when the task runs, not when it is posted: by then a logout may have dropped the
    // translator, or a new login may have brought another handle.
    if (self->m_FSPBC == nullptr || handle != self->m_hFSPBC) return;
    if (self->m_Status == FSServerStatus::kLoggingOut) {
      self->m_LogoutComplete = true;
    } else {
      self->SetOutContextInMainThread();
    }
  });
}

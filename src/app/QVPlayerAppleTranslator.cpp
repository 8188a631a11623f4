/*
 * Builds the player core with its exec thread and passes the facade's calls on to it, turning
 * strings into UTF-8 and wrapping what comes back. The constructor prepares the player and its
 * board, starts the thread, and only then announces the player to QVPBCLink, which the
 * playback-controller translators rely on. The destructor takes things apart in a fixed order,
 * because the wrappers and links use the player and the player uses the thread. The host-name
 * override belongs to the whole process and has its own lock.
 */
#include "app/QVPlayerAppleTranslator.h"

#include <QByteArray>

#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "app/BelongingsRecordApple.h"
#include "app/QVPBCAppleTranslator.h"
#include "app/QVPBCLink.h"
#include "app/QVVariantApple.h"
#include "base/Logging.h"
#include "base/MessageDigest.h"
#include "base/Thread.h"
#include "core/RunLoopWaitUntil.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "media/QVDisplayViewManagerApple.h"
#include "player/QVLiveDomainApple.h"
#include "player/QVLiveDomainGroupApple.h"
#include "player/QVPlayer.h"
#include "services/CommandManagerApple.h"

namespace {

constexpr size_t kHostNameBufferSize = 64;

// The namespace of the board's user ids (a version-4 UUID of this system's own).
constexpr std::array<uint8_t, 16> kUserIdNamespace = {0x6f, 0x1c, 0x2a, 0x4e, 0x9b, 0x3d,
                                                      0x4e, 0x70, 0x8a, 0x21, 0x3c, 0x4d,
                                                      0x5e, 0x6f, 0x7a, 0x80};

std::mutex& HostNameLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

// Read and written under HostNameLock. The optional keeps an override with an empty text apart
// from no override at all.
std::optional<QString>& HostNameOverride() {
  static std::optional<QString>* const name = new std::optional<QString>;
  return *name;
}

std::string TranslatorText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // The explicit size keeps a zero character inside the text, where a plain C string would end at
  // it.
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace

QVPlayerAppleTranslator::QVPlayerAppleTranslator() : QVPlayerAppleTranslator(Options()) {}

QVPlayerAppleTranslator::QVPlayerAppleTranslator(const Options& options) : m_Options(options) {
  m_pQVPlayer = std::make_unique<QVPlayer>();
  m_pPlayerExecThread = std::make_unique<talk_base::Thread>();
  // Named once, before it starts: the facade never renames it.
  m_pPlayerExecThread->SetName(kExecThreadName, m_pPlayerExecThread.get());
  m_pQVPlayer->Init(m_pPlayerExecThread.get());

  // The board is filled before the exec thread runs, so nothing reads it half-made.
  QVPlayerBulletinBoard* board = m_pQVPlayer->GetBulletinBoard();
  board->m_DeviceType = 5;
  board->m_HostName = TranslatorText(GetHostName(m_Options.hostName));
  const uid_t uid = m_Options.uid == static_cast<uid_t>(-1) ? ::getuid() : m_Options.uid;
  const std::vector<uint8_t> userId = MakeUserId(m_Options.machineIdPath, uid);
  // MakeUserId answers 16 bytes, so m_UserID must not grow beyond that, or the copy would read
  // past the vector.
  std::memcpy(board->m_UserID, userId.data(), sizeof(board->m_UserID));

  if (!m_pPlayerExecThread->Start()) LOG(LS_ERROR) << "The player's exec thread did not start";
  // A link made before this call gets generation 0 for good, so no controller translator may be
  // created earlier.
  QVPBCLink::PlayerStarted(m_pQVPlayer.get());

  m_pBelongingsManager =
      std::make_unique<BelongingsManagerApple>(m_pQVPlayer->GetBelongingsManager());
  m_pCommandManager = std::make_unique<CommandManagerApple>(m_pQVPlayer->GetCommandManager());
  m_pDisplayViewManager =
      std::make_unique<QVDisplayViewManagerApple>(m_pQVPlayer->GetDisplayViewManager());
}

QVPlayerAppleTranslator::~QVPlayerAppleTranslator() {
  // Scans and sweeps end, and the relay leaves the manager's signal, while the
  // domains still exist.
  m_pBelongingsManager.reset();
  // From here the links refuse calls, so none enters the player while it is taken apart; the kept
  // releases move into the returned function.
  std::function<void()> releaseKept = QVPBCLink::PlayerEnding(m_pQVPlayer.get());
  // Stopped before the player goes, so nothing posted to the thread still runs against a destroyed
  // player.
  m_pPlayerExecThread->Stop();
  m_pCommandManager.reset();
  m_pDisplayViewManager.reset();
  m_pQVPlayer.reset();
  // Every controller is gone with the player: what waited for them goes now.
  releaseKept();
  // Last, since Init gave the player this thread's pointer. Left to the members' own order, the
  // thread would go before the player, being declared after it.
  m_pPlayerExecThread.reset();
}

// The constructor copies the host name to the board, so an override set afterwards does not rename
// a player already made.
void QVPlayerAppleTranslator::SetHostName(const QString& name) {
  std::lock_guard<std::mutex> lock(HostNameLock());
  HostNameOverride() = name;
}

void QVPlayerAppleTranslator::ClearHostName() {
  std::lock_guard<std::mutex> lock(HostNameLock());
  HostNameOverride().reset();
}

QString QVPlayerAppleTranslator::GetHostName(const HostNameReader& reader) {
  {
    std::lock_guard<std::mutex> lock(HostNameLock());
    // An override is answered whole: "studio.local" stays as it is, while the same name read from
    // the system becomes "studio".
    if (HostNameOverride().has_value()) return *HostNameOverride();
  }
  char buffer[kHostNameBufferSize] = {};
  const int result = reader ? reader(buffer, kHostNameBufferSize - 1)
                            : ::gethostname(buffer, kHostNameBufferSize - 1);
  // gethostname need not end a truncated name with a zero byte, so the last byte is set whatever
  // the reader did.
  buffer[kHostNameBufferSize - 1] = '\0';
  if (result != 0 || buffer[0] == '\0') return QString::fromLatin1(kDefaultHostName);
  std::string name(buffer);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  // A name that starts with a dot, such as ".local", is empty after the cut.
  if (name.empty()) return QString::fromLatin1(kDefaultHostName);
  return QString::fromUtf8(name.c_str());
}

std::vector<uint8_t> QVPlayerAppleTranslator::MakeUserId(const std::string& machineIdPath,
                                                         uid_t uid) {
  std::string machineId;
  std::ifstream file(machineIdPath);
  // Reads the first word only, so a closing newline stays out of the id. When nothing can be read
  // the word stays empty: user 1000 then gives the name ":1000", which no longer depends on the
  // machine.
  if (!(file >> machineId)) LOG(LS_WARNING) << "No machine id in " << machineIdPath;
  std::ostringstream name;
  // The colon keeps pairs apart: "ab1" with user 23 and "ab12" with user 3 would otherwise both
  // read "ab123".
  name << machineId << ':' << uid;
  std::string input(kUserIdNamespace.begin(), kUserIdNamespace.end());
  input += name.str();
  const talk_base::SHA1Digest digest = talk_base::SHA1(input);
  // A SHA-1 digest has 20 bytes; the UUID takes the first 16.
  std::vector<uint8_t> id(digest.begin(), digest.begin() + 16);
  // The low four bits stay from the digest: 0xC7 becomes 0x57.
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x50);  // version 5
  // The low six bits stay from the digest: 0xE9 becomes 0xA9.
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  return id;
}

void QVPlayerAppleTranslator::LoginDomain(const QString& domain, const QString& userName,
                                          const QString& password,
                                          const QString& notificationStatus) {
  m_pQVPlayer->LoginDomain(TranslatorText(domain), TranslatorText(userName),
                           TranslatorText(password), TranslatorText(notificationStatus));
}

void QVPlayerAppleTranslator::LogoutDomain(const QString& domain) {
  m_pQVPlayer->LogoutDomain(TranslatorText(domain));
}

std::unique_ptr<QVLiveDomainApple> QVPlayerAppleTranslator::GetDomain(
    const QString& domain, const QString& notificationStatus) {
  QVLiveDomain* found =
      m_pQVPlayer->GetDomain(TranslatorText(domain), TranslatorText(notificationStatus));
  if (found == nullptr) return nullptr;
  return std::make_unique<QVLiveDomainApple>(found);
}

int32_t QVPlayerAppleTranslator::PlayMedia(BelongingsRecordApple* record) {
  if (record == nullptr) return kQVPlayer_NotSupported;
  return m_pQVPlayer->PlayMedia(*record->GetBelongingsRecord());
}

int32_t QVPlayerAppleTranslator::PlayMedia(BelongingsRecordApple* record,
                                           const QString& playback) {
  if (record == nullptr) return kQVPlayer_NotSupported;
  return m_pQVPlayer->PlayMediaWithPlayback(*record->GetBelongingsRecord(),
                                            TranslatorText(playback));
}

void QVPlayerAppleTranslator::StopMedia() {
  QVPlayer* player = m_pQVPlayer.get();
  player->StopMedia();
  // Other main-thread work can run during this wait, so callers must expect state to change before
  // StopMedia returns. After a timeout it returns with the media still playing.
  if (!RunLoopWaitUntil(false, [player] { return !player->IsMediaPlaying(); },
                        m_Options.stopMediaWaitSeconds)) {
    LOG(LS_WARNING) << "StopMedia: the media still plays after " << m_Options.stopMediaWaitSeconds
                    << " s";
  }
}

void QVPlayerAppleTranslator::SuspendMedia() { m_pQVPlayer->SuspendMedia(); }

void QVPlayerAppleTranslator::ResumeMedia() { m_pQVPlayer->ResumeMedia(); }

int32_t QVPlayerAppleTranslator::Connect(BelongingsRecordApple* record, const QString& playback,
                                         std::unique_ptr<QVPBCAppleTranslator>* pbc) {
  if (record == nullptr) return kQVPlayer_NotSupported;
  QVPlaybackController* controller = nullptr;
  const int result =
      m_pQVPlayer->Connect(*record->GetBelongingsRecord(), TranslatorText(playback), &controller);
  // A null |pbc| still connects; only the translator is left out.
  if (result == kQVPlayer_OK && pbc != nullptr) {
    *pbc = std::make_unique<QVPBCAppleTranslator>(controller, m_pQVPlayer.get());
  }
  return result;
}

void QVPlayerAppleTranslator::Disconnect(QVPBCAppleTranslator* pbc) {
  if (pbc == nullptr) return;
  QVPlayer* player = m_pQVPlayer.get();
  // Through the link, a controller the player has already taken down is left alone. The translator
  // itself stays with the caller.
  pbc->Link().With([player](QVPlaybackController* controller) { player->Disconnect(controller); });
}

int32_t QVPlayerAppleTranslator::BroadcastMedia(QVLiveDomainGroupApple* group) {
  return m_pQVPlayer->BroadcastMedia(group != nullptr ? group->GetLiveDomainGroup() : nullptr);
}

bool QVPlayerAppleTranslator::StartService() { return m_pQVPlayer->StartService(); }

void QVPlayerAppleTranslator::StopService() { m_pQVPlayer->StopService(); }

bool QVPlayerAppleTranslator::Command(int32_t command, const QVVariantApple* value) {
  return m_pQVPlayer->Command(command, value != nullptr ? &value->GetVariant() : nullptr);
}

std::unique_ptr<std::vector<std::unique_ptr<QVPBCAppleTranslator>>>
QVPlayerAppleTranslator::GetPlaybackControllers() {
  const std::list<QVPlaybackController*> controllers = m_pQVPlayer->GetPlaybackControllers();
  if (controllers.empty()) return nullptr;
  auto list = std::make_unique<std::vector<std::unique_ptr<QVPBCAppleTranslator>>>();
  // A controller that ends after the list was copied still gets a translator, but its link is dead
  // and its calls answer false.
  for (QVPlaybackController* controller : controllers) {
    list->push_back(std::make_unique<QVPBCAppleTranslator>(controller, m_pQVPlayer.get()));
  }
  return list;
}

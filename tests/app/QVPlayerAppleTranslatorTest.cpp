// The player translator: its exec thread's name as the system shows it, the board
// it fills, host names, user ids, an unknown controller, the running-controller
// list, the command notification and a media stop with nothing playing.
#include "app/QVPlayerAppleTranslator.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppTestFixtures.h"
#include "app/BelongingsRecordApple.h"
#include "app/NotificationTranslatorApple.h"
#include "app/QVVariantApple.h"
#include "base/Event.h"
#include "base/MessageHandler.h"
#include "base/Thread.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "player/QVPlayer.h"
#include "support/kit/KitTime.h"

namespace player_translator_test {

using apptest::TestPlayerOptions;

// The names of this process's threads, as /proc shows them.
std::vector<std::string> ThreadNames() {
  // If the directory cannot be opened the result is empty, which fails the caller's check for
  // exactly one matching name instead of passing unnoticed.
  std::vector<std::string> names;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (dirent* entry = ::readdir(tasks)) {
    // Skips the "." and ".." entries; the others are thread ids.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    // A thread can end between the directory read and this open. Its file then yields no line, and
    // it is left out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  ::closedir(tasks);
  return names;
}

// Posts a marker to a thread and waits until it runs: the thread is up by then.
class ExecMarker : public talk_base::MessageHandler {
 public:
  // Returns false if the message has not run within the long wait. The thread is handed this
  // object's address, so the marker has to live until the message has been handled.
  bool RunOn(talk_base::Thread* thread) {
    thread->Post(this, 0);
    return ran_.Wait(qvtest::kLongWaitMs);
  }
  void OnMessage(talk_base::Message*) override { ran_.Set(); }

 private:
  // Manual reset and initially unset: once signalled it stays so, and a message that runs before
  // Wait begins is not lost.
  talk_base::Event ran_{true, false};
};

class QVPlayerAppleTranslatorTest : public apptest::FakeLoginTest {};

TEST_F(QVPlayerAppleTranslatorTest, TheExecThreadKeepsTheNameItStartedWith) {
  ExecMarker marker;
  // Without this the thread might not have set its name yet, and the listing below would depend on
  // timing.
  ASSERT_TRUE(marker.RunOn(player_->GetExecThread()));
  const std::vector<std::string> names = ThreadNames();
  // Linux keeps 15 characters of a thread name, so "QVPlayerExecThread" appears as
  // "QVPlayerExecThr". The second name, also 15 characters long, must not appear, which shows that
  // the thread was not renamed later.
  EXPECT_EQ(std::count(names.begin(), names.end(), "QVPlayerExecThr"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "QVPlayer_ExecTh"), 0);
  // rfind with position 0 tests for a prefix: the thread object keeps the untruncated name and may
  // have more text after it.
  EXPECT_EQ(player_->GetExecThread()->name().rfind("QVPlayerExecThread", 0), 0u);
}

TEST_F(QVPlayerAppleTranslatorTest, TheBoardCarriesTypeFiveTheHostNameAndTheUserId) {
  QVPlayerBulletinBoard* board = player_->GetQVPlayer()->GetBulletinBoard();
  EXPECT_EQ(board->m_DeviceType, 5);
  EXPECT_EQ(board->m_HostName, apptest::kTestHostName);
  const auto options = TestPlayerOptions();
  const std::vector<uint8_t> expected =
      QVPlayerAppleTranslator::MakeUserId(options.machineIdPath, ::getuid());
  // Guards the memcmp below, which reads 16 bytes whatever the vector's size.
  ASSERT_EQ(expected.size(), 16u);
  EXPECT_EQ(std::memcmp(board->m_UserID, expected.data(), 16), 0);
}

TEST(QVPlayerAppleTranslatorUserIdTest, AVersionFiveIdOfTheMachineAndTheUser) {
  const std::string path = std::string(std::getenv("HOME")) + "/machine-id-a";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before MakeUserId reads it.
  std::ofstream(path) << "00112233445566778899aabbccddeeff\n";
  const std::vector<uint8_t> a = QVPlayerAppleTranslator::MakeUserId(path, 1000);
  // The high half of byte 6 holds the UUID version and the top two bits of byte 8 the variant,
  // binary 10. The remaining bits depend on the input, so they are masked or shifted away.
  EXPECT_EQ(a[6] >> 4, 5);
  EXPECT_EQ(a[8] & 0xC0, 0x80);
  // The same machine and user must give the same id each time, while a change in either one alone
  // must give another.
  EXPECT_EQ(a, QVPlayerAppleTranslator::MakeUserId(path, 1000));
  EXPECT_NE(a, QVPlayerAppleTranslator::MakeUserId(path, 1001));
  const std::string other = std::string(std::getenv("HOME")) + "/machine-id-b";
  std::ofstream(other) << "ffeeddccbbaa99887766554433221100\n";
  EXPECT_NE(a, QVPlayerAppleTranslator::MakeUserId(other, 1000));
}

TEST(QVPlayerAppleTranslatorHostNameTest, TheNameIsCutAtItsFirstDotOrReplaced) {
  struct Case {
    const char* read;
    int result;
    const char* expected;
  } cases[] = {{"room-pc.example.org", 0, "room-pc"},
               {"plain", 0, "plain"},
               {"", 0, "QVPlayer"},
               {".hidden", 0, "QVPlayer"},
               {"ignored", -1, "QVPlayer"}};
  for (const Case& c : cases) {
    // The lambda takes the place of the system call: it fills the buffer and returns 0 for
    // success, so the cases do not depend on the machine's real name.
    const QString name = QVPlayerAppleTranslator::GetHostName([&](char* buffer, size_t size) {
      std::strncpy(buffer, c.read, size);
      return c.result;
    });
    EXPECT_EQ(name.toStdString(), c.expected) << c.read;
  }
  // A 64-byte name is cut to what fits the buffer, with no overrun.
  const std::string longName(100, 'x');
  const QString cut = QVPlayerAppleTranslator::GetHostName([&](char* buffer, size_t size) {
    // Fills the whole buffer and leaves no terminator, so the callee has to end the string itself.
    // The 63 characters expected below are a 64-byte buffer less that terminator. The source has
    // 100 characters, so the buffer must not grow beyond that.
    std::memcpy(buffer, longName.data(), size);
    return 0;
  });
  EXPECT_EQ(cut.size(), 63);
  // The override is static and outlives this test, so it is cleared again before the end;
  // otherwise later tests would see "Override" as the host name.
  QVPlayerAppleTranslator::SetHostName("Override");
  EXPECT_EQ(QVPlayerAppleTranslator::GetHostName().toStdString(), "Override");
  QVPlayerAppleTranslator::ClearHostName();
  EXPECT_NE(QVPlayerAppleTranslator::GetHostName().toStdString(), "Override");
}

TEST_F(QVPlayerAppleTranslatorTest, AnUnknownControllerAnswersOneAndLeavesTheOutArgument) {
  BelongingsRecordApple record;
  record.setM_WantedFeature(128);
  record.setM_DiscoveringState(2);
  std::unique_ptr<QVPBCAppleTranslator> pbc;
  EXPECT_EQ(player_->Connect(&record, "PBC_NoSuchController", &pbc), 1);
  EXPECT_EQ(pbc, nullptr);
}

TEST_F(QVPlayerAppleTranslatorTest, TheRunningControllersAreNullWhenNoneRuns) {
  // With nothing running the answer is a null pointer and not an empty list, so callers must test
  // the pointer before they ask for a size.
  EXPECT_EQ(player_->GetPlaybackControllers(), nullptr);
  Connect();
  auto list = player_->GetPlaybackControllers();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]->GetHandle(), static_cast<void*>(controller_));
  // Disconnect asks the exec thread to stop it; the player then drops it.
  void* gone = controller_;
  player_->Disconnect(pbc_.get());
  EXPECT_TRUE(apptest::FakePlaybackController::WaitForDeleted(gone, qvtest::kLongWaitMs));
  // The object is gone by now, so the member is cleared to keep later code from using a dangling
  // pointer.
  controller_ = nullptr;
  // Polled because the controller's deletion and its removal from the player's list are separate
  // steps, and the wait above covers just the first.
  EXPECT_TRUE(qvtest::WaitUntil([this] { return player_->GetPlaybackControllers() == nullptr; }));
}

TEST_F(QVPlayerAppleTranslatorTest, ACommandWithoutAValuePostsTheCommandAlone) {
  // Filled without a lock or a wait, so the test relies on the callback having run by the time
  // Command returns.
  std::vector<QVariantMap> posted;
  NotificationTranslatorApple* translator = NotificationTranslatorApple::defaultNotificationTranslator();
  void* handle = translator->AddNotification(
      QLatin1String(kNotificationCommand), [&](const QVariantMap& info) { posted.push_back(info); });
  EXPECT_TRUE(player_->Command(7, nullptr));
  const QVVariantApple value = QVVariantApple::initWithint(9);
  EXPECT_TRUE(player_->Command(8, &value));
  const QVVariantApple flag = QVVariantApple::initWithbool(true);
  EXPECT_TRUE(player_->Command(9, &flag));
  // The callback captures the local vector by reference while the translator is shared beyond this
  // test, so it has to be removed before the vector goes away.
  translator->RemoveNotification(QLatin1String(kNotificationCommand), handle);
  ASSERT_EQ(posted.size(), 3u);
  // A null value leaves the VALUE key out altogether instead of sending an empty one. The int 9
  // arrives as an unsigned 64-bit number, and the bool stays a bool.
  EXPECT_EQ(posted[0], (QVariantMap{{"CMD", qlonglong(7)}}));
  EXPECT_EQ(posted[1], (QVariantMap{{"CMD", qlonglong(8)}, {"VALUE", qulonglong(9)}}));
  EXPECT_EQ(posted[2], (QVariantMap{{"CMD", qlonglong(9)}, {"VALUE", true}}));
}

TEST_F(QVPlayerAppleTranslatorTest, StoppingMediaWhenNoneIsPlayingReturnsAtOnce) {
  // Half the long wait is a generous bound for a slow machine, yet a stop that sat out the full
  // wait for media that never ends would exceed it.
  qvtest::Stopwatch watch;
  player_->StopMedia();
  EXPECT_LT(watch.ElapsedMs(), qvtest::kLongWaitMs / 2);
  EXPECT_FALSE(player_->GetQVPlayer()->IsMediaPlaying());
}

}  // namespace player_translator_test

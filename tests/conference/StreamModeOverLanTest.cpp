// Stream-mode switches across processes: a joiner presents its desktop to the host
// (the host's start) and the joiner's GUI switches the feature's stream mode. The
// joiner rebuilds its presenting feature; the host answers the begin and the done,
// rebuilds the feature that shows the joiner and its consumer follows the mode of
// its board (video mode: TS frames on the slice-0 channel, demuxed and decoded).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "conference/CSCommandNames.h"
#include "conference/CSStreamMode.h"
#include "conference/QVConferenceObserver.h"
#include "core/QVObj.h"
#include "core/QVPropertySheet.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayerFeature.h"
#include "support/conference/ConferenceLanFixtures.h"
#include "support/conference/EventJournal.h"
#include "support/kit/KitTime.h"

namespace stream_mode_over_lan_test {

using namespace conference_lan_fixtures;

class StreamModeOverLanTest : public ConferenceRoadsTest {
 protected:
  // "QV_VS_Config_Stream_Mode" of the host's only controller's board; -1 when
  // there is none.
  int HostBoardStreamMode() {
    for (QVPlaybackController* controller : player_->GetPlaybackControllers()) {
      QVObj value;
      QVPropertySheet* sheet = controller->GetBulletinBoard()->m_PropertySheet;
      if (sheet != nullptr && sheet->GetProperty("QV_VS_Config_Stream_Mode", value)) {
        return value.ToInt32();
      }
    }
    return -1;
  }

  // The video size of the host's feature once it reported running the |runs|-th
  // time (the start, then each rebuild); {0, 0} when it did not. The feature runs
  // until the test stops it.
  std::pair<int, int> HostFeatureSize(int runs) {
    std::pair<int, int> size{0, 0};
    if (!journal_.WaitFor("OnFeatureStatusChanged", kQVFeatureState_Running, runs)) return size;
    const void* last = nullptr;
    for (const qvtest::JournalEntry& entry : journal_.Of("OnFeatureStatusChanged")) {
      if (entry.value == kQVFeatureState_Running) last = entry.subject;
    }
    if (last == nullptr) return size;
    static_cast<QVPlayerFeature*>(const_cast<void*>(last))->GetVideoSize(&size.first,
                                                                          &size.second);
    return size;
  }

  // The joiner's switch to |mode| answers 0, the host takes its |switches|-th begin
  // (checkpoint 6) and then shows the test screen through a new consumer.
  void Switch(JoinerProcess* joiner, int switches, int mode, int width = 0, int height = 0) {
    ASSERT_EQ(joiner->StreamMode(mode, width, height), 0);
    ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", CSStreamMode::kCheckPointStreamModeBegin, switches));
    // The begin stopped the former consumer: what comes now is the rebuilt one's.
    const int shown = consumer_.record().Pictures();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return consumer_.record().Get().made == switches + 1; }));
    ExpectHostShows(shown, kPictureStep);
    EXPECT_EQ(HostCheckpoints(CSStreamMode::kCheckPointStreamModeBegin), switches);
  }
};

// Video mode and back, then a resize: the host's rebuilt consumer reads the relay's
// TS in video mode and slices again afterwards, and the resize reaches the host's
// rebuilt feature; no switch ends the feature on either side.
TEST_F(StreamModeOverLanTest, APresentingJoinerSwitchesTheHostsViewToVideoModeBackAndResizes) {
  JoinerProcess* north = LogInPresenter("north");
  ASSERT_EQ(HostCommand(kCmdStartFeature, "north"), 0);
  ASSERT_TRUE(north->WaitLine(FeatureLine(kQVFeatureState_Running)));
  ExpectHostShows(0, kPictureStep);
  EXPECT_EQ(HostBoardStreamMode(), 0);

  Switch(north, 1, CSStreamMode::kModeVideo);
  EXPECT_EQ(HostBoardStreamMode(), 1);
  Switch(north, 2, CSStreamMode::kModePresentation);
  EXPECT_EQ(HostBoardStreamMode(), 0);
  // A resize keeps the mode; the host's rebuilt feature takes the size.
  Switch(north, 3, CSStreamMode::kModeResize, 640, 480);
  EXPECT_EQ(HostBoardStreamMode(), 0);
  EXPECT_EQ(HostFeatureSize(4), (std::pair<int, int>(640, 480)));

  EXPECT_EQ(HostCheckpoints(5), 0);
  EXPECT_EQ(north->Count(CheckpointLine(5)), 0);
  // The rebuilt features are the running ones: the host's stop ends both, once.
  ASSERT_EQ(HostCommand(kCmdStopFeature, "north"), 0);
  ASSERT_TRUE(north->WaitLine(CheckpointLine(5)));
  ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", 5));
  Quit(north);
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "north"));
  EXPECT_EQ(north->Count(CheckpointLine(5)), 1);
  EXPECT_EQ(HostCheckpoints(5), 1);
}

}  // namespace stream_mode_over_lan_test

// A desktop preview between two joiner processes through the host: the
// administrator joiner opens a message and a data exchange with another joiner,
// asks it in the message exchange for a picture of its desktop (the test's Xvfb)
// and reads the framed picture back from the data exchange. An ordinary joiner may
// open no exchange.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "conference/QVConferenceObserver.h"
#include "conference/programs/ConferenceLanJoiner.h"
#include "support/conference/ConferenceLanFixtures.h"
#include "support/kit/KitTime.h"

namespace conference_over_lan_test {

using namespace conference_lan_fixtures;

// A joiner's own waits for the preview: the command's return, then the picture.
constexpr int kPreviewWaitMs = 3 * kCommandWaitMs;

class PreviewOverLanTest : public ConferenceRoadsTest {
 protected:
  // A joiner that presents the test's Xvfb, logged in and registered.
  JoinerProcess* LogInShowing(const std::string& id) {
    return LogIn(id, 1, kJoinerDeadlineMs, {"--display=" + display_});
  }

  // The "exchange" reply of |joiner| opening exchanges with |peer|: the code and
  // both ids; the code is kNoAnswer when nothing (or a refusal) came.
  struct Opened {
    int code = kNoAnswer;
    long long msgId = 0;
    long long dataId = 0;
  };
  static Opened OpenWith(JoinerProcess* joiner, const std::string& peer) {
    Opened out;
    std::string rest;
    if (!joiner->Ask(std::string(joiner::kExchange) + " " + peer, joiner::kExchange,
                     2 * kCommandWaitMs, &rest)) {
      return out;
    }
    std::istringstream words(rest);
    if (!(words >> out.code >> out.msgId >> out.dataId)) out.code = kNoAnswer;
    return out;
  }
};

TEST_F(PreviewOverLanTest, TheAdministratorJoinerSeesAnotherJoinersDesktop) {
  JoinerProcess* admin = LogInShowing("alpha");
  JoinerProcess* other = LogInShowing("bravo");
  ASSERT_TRUE(qvtest::WaitUntil([this] { return HostedControllers() == 2; }));
  ASSERT_EQ(admin->SetAttributes(2, "Ada", kSecondPassword), 0);
  ASSERT_EQ(other->SetAttributes(1, "Bob", "-"), 0);

  const Opened opened = OpenWith(admin, "bravo");
  ASSERT_EQ(opened.code, 0);
  EXPECT_NE(opened.msgId, 0);
  EXPECT_NE(opened.dataId, 0);

  std::string preview;
  ASSERT_TRUE(admin->Ask(std::string(joiner::kPreview) + " 320 200", joiner::kPreview,
                         kPreviewWaitMs, &preview));
  // Code 0, the size asked for, the black quadrant of the test screen.
  EXPECT_EQ(preview, "0 320 200 1");

  // The ordinary joiner is refused and opens nothing.
  EXPECT_EQ(OpenWith(other, "alpha").code, -1);

  Quit(admin);
  Quit(other);
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "alpha"));
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "bravo"));
}

}  // namespace conference_over_lan_test

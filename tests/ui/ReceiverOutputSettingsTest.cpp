// The receiver output settings on their own, over a panel of the test's: a waited
// question holds the panel through its wait, applies the answer before it
// returns, gives -10 and the alert when no answer is applied within the bound, and
// touches nothing (no alert) when the panel went during the wait.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppSetting.h"
#include "app/FacadeSelectors.h"
#include "app/GuiLoopWaits.h"
#include "app/LivenessToken.h"
#include "app/OVCScreenMirror.h"
#include "app/PBCCommandAssistant.h"
#include "ui/ControlPanelHost.h"
#include "ui/ControlPanelSeams.h"
#include "ui/ControlPanelTables.h"
#include "ui/PanelSwitches.h"
#include "ui/ReceiverOutputSettings.h"
#include "ui/ServerWindowsRig.h"

namespace receiver_output_settings_test {
namespace {

constexpr char kSelfId[] = "output-alone";

// What the panel's waited command does this time.
enum class Waited { kAnswered, kSilent, kPanelGone };

class TestPanel : public qvui::ControlPanelHost {
 public:
  ControlPanelWindow* Window() const override { return nullptr; }
  ControlPanelWindow* Load() override { return nullptr; }
  const PanelSwitches& Switches() const override { return switches_; }
  const PanelTexts& Texts() const override { return texts_; }
  const std::shared_ptr<OVCScreenMirror>& ScreenMirror() const override { return mirror_; }
  uint32_t LoginVersion() const override { return 0x10003; }
  bool IsBrisola() const override { return false; }
  void ShowOVCError(int32_t code) override { errors.push_back(code); }
  void LeavingAdminRole() override {}
  void SetButtonState(const char*, int32_t) override {}
  void Post(const char* name, const QVariant&) override { posts.append(QLatin1String(name)); }
  PBCCommandAssistant& CommandAssistant() override { return assistant_; }
  int32_t IssueWaited(const QString& cmd, const QVariantMap&, TwoObjectSelector onAnswer, bool* gone) override {
    commands.append(cmd);
    heldDuringWait = Holds() > 0;
    *gone = false;
    switch (waited) {
      case Waited::kAnswered: {
        // As the controller's thread would: the answer handed over, the wait over.
        QVariant second;
        onAnswer(QVariant(answer), second);
        return 0;
      }
      case Waited::kSilent:
        // The assistant saw an answer, but its apply never comes.
        return 0;
      case Waited::kPanelGone:
        *gone = true;
        return PBCCommandAssistant::kNoAnswer;
    }
    return PBCCommandAssistant::kNoAnswer;
  }
  // Only the token's liveness is read: it never leads to a panel object.
  LivenessToken<qvui::ControlPanelCore>::Handle WatchPanel() const override { return alive_.Watch(); }
  // A hold is one more reference to the panel; the panel's own keeps the holds
  // from ever being the last.
  GuiHold<qvui::ControlPanelHost> HoldPanel() override { return GuiHold<qvui::ControlPanelHost>(self_); }
  long Holds() const { return self_.use_count() - 1; }

  Waited waited = Waited::kAnswered;
  QVariantMap answer;
  QStringList commands;
  QStringList posts;
  std::vector<int32_t> errors;
  bool heldDuringWait = false;

 private:
  PanelSwitches switches_;
  PanelTexts texts_;
  std::shared_ptr<OVCScreenMirror> mirror_;
  PBCCommandAssistant assistant_;
  const std::shared_ptr<qvui::ControlPanelHost> self_{this, [](qvui::ControlPanelHost*) {}};
  LivenessToken<qvui::ControlPanelCore> alive_{reinterpret_cast<qvui::ControlPanelCore*>(this)};
};

struct WaitCase {
  const char* name;
  Waited waited;
  int32_t result;
  std::vector<int32_t> errors;
  // The stored resolution index afterwards (the answer says 7).
  int32_t resolution;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitedQuestionTest : public uitest::ServerWindowsRig, public ::testing::WithParamInterface<WaitCase> {
 protected:
  WaitedQuestionTest() : ServerWindowsRig(kSelfId) {}
  void SetUp() override {
    ServerWindowsRig::SetUp();
    setting_->setResolutionIndex(3);
  }
};

TEST_P(WaitedQuestionTest, HoldsThePanelAndAppliesBeforeItReturns) {
  const WaitCase& c = GetParam();
  qvui::ControlPanelSeams seams = PanelSeams();
  // The silent case waits this long for an apply that never comes.
  seams.commandWaitSeconds = 0.3;
  TestPanel panel;
  panel.waited = c.waited;
  panel.answer.insert(QStringLiteral("Res"), 7);
  qvui::ReceiverOutputSettings settings(panel, seams, /*admin=*/false);

  EXPECT_EQ(settings.getResolution(), c.result);
  EXPECT_EQ(panel.commands, QStringList{QStringLiteral("GetResolution")});
  EXPECT_TRUE(panel.heldDuringWait);
  EXPECT_EQ(panel.Holds(), 0);
  EXPECT_EQ(panel.errors, c.errors);
  EXPECT_EQ(setting_->ResolutionIndex(), c.resolution);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitedQuestionTest,
    ::testing::Values(WaitCase{"Answered", Waited::kAnswered, 0, {}, 7},
                      WaitCase{"SilentApply", Waited::kSilent, PBCCommandAssistant::kNoAnswer,
                               {PBCCommandAssistant::kNoAnswer}, 3},
                      WaitCase{"PanelGone", Waited::kPanelGone, PBCCommandAssistant::kNoAnswer, {}, 3}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace receiver_output_settings_test

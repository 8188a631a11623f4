// The receiver's output and audio settings of both control panels: the commands
// through the panel's command assistant, the answers applied to the settings and
// controls, the menu marks that follow the settings, and the restore of the stored
// settings into the local core.
//
// Answers come on the controller's thread. They are copied there and applied on
// the GUI thread through GuiThread::Post, so the controller's thread never waits
// for the GUI thread (which may itself be waiting for that thread without turning
// its loop, as when the player stops at exit). A waited question ends only once
// its queued apply has run, within the panel's bound.
#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QMenu>
#include <QRect>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/AppSetting.h"
#include "app/DesktopModes.h"
#include "app/FacadeSelectors.h"
#include "app/GUIService.h"
#include "app/GuiThread.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCEvent.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "app/PBCCommandAssistant.h"
#include "app/QVObjConversion.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"
#include "ui/ControlPanelCore.h"
#include "ui/ControlPanelWindow.h"
#include "ui/CustomShapeButton.h"
#include "ui/MenuMark.h"

namespace qvui {

// The row order carries the lookup: AspectOfResolution reads entry index - 1, so index 13 reads
// the 13th row and gives aspect code 3. A row that is moved or left out shifts the aspect of those
// after it. The outlet names are matched as strings against the window's menu items.
const ControlPanelCore::ResolutionItem ControlPanelCore::kResolutionItems[15] = {
    {1, "menuNTSC", 4},        {2, "menuPAL", 4},         {3, "menu480P", 4},
    {4, "menu576P", 4},        {5, "menu720P_50HZ", 4},   {6, "menu720P_60HZ", 4},
    {7, "menu1080I_50HZ", 4},  {8, "menu1080I_60HZ", 4},  {9, "menu1080P_50HZ", 4},
    {10, "menu1080P_60HZ", 4}, {11, "menu800X600", 2},    {12, "menu1024X768", 2},
    {13, "menu1280X800", 3},   {14, "menu1280X1024", 2},  {15, "menu1366X768", 4},
};

// An aspect code is the position here plus one: code 1 is "menuPanScan", code 4 is "menu16_9". The
// aspect column of kResolutionItems uses the same codes.
const char* const ControlPanelCore::kAspectItems[4] = {"menuPanScan", "menuLetterBox", "menu16_10", "menu16_9"};

namespace {

// What a queued answer reached: still queued, applied, or dropped (the GUI thread
// took no more work).
enum AnswerState : int { kQueued = 0, kApplied = 1, kDropped = 2 };

// The aspect code a resolution index gives under auto ratio; 0 outside the table.
int32_t AspectOfResolution(int32_t index) {
  // ApplyRes passes the receiver's number on unchecked, so this test is what keeps the read inside
  // the 15 entries.
  if (index < 1 || index > 15) return 0;
  return ControlPanelCore::kResolutionItems[index - 1].aspect;
}

// The new value of a settings event ([sender, old, new]); false without one.
bool NewSettingValue(const QVariant& argument, int32_t* value) {
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  // On failure |value| is left untouched; the callers return before they use it.
  if (change) *value = change->newValue;
  return change.has_value();
}

QImage ResourceImage(const QString& relative) {
  const QString path = GUIService::GetResourcesFilePath(relative);
  return path.isEmpty() ? QImage() : QImage(path);
}

QString RadioBandText(int32_t band) {
  if (band == 2) return QStringLiteral("2.4 GHz");
  if (band == 5) return QStringLiteral("5 GHz");
  return QStringLiteral("Not Available");
}

}  // namespace

// Commands.

int32_t ControlPanelCore::IssueSetting(const char* cmd, const char* key, int32_t value) {
  // A failure is shown here as well as returned, so callers test the result to decide whether to
  // go on and need not show it again.
  QV_DCHECK_ON_GUI_THREAD();
  QVariantMap arg;
  arg.insert(QString::fromLatin1(key), value);
  const int32_t result =
      m_CommandAssistant->IssueTo(m_Server->PlaybackController(), QString::fromLatin1(cmd), arg, false);
  if (result != 0) ShowOVCError(result);
  return result;
}

int32_t ControlPanelCore::AskReceiver(const char* cmd, AnswerApply apply, bool wait) {
  QV_DCHECK_ON_GUI_THREAD();
  // Shared, because the queued apply can run after this method has returned, either unwaited or
  // past its bound. Atomic, because the controller's thread stores kDropped while the GUI thread
  // stores kApplied and reads it.
  auto state = std::make_shared<std::atomic<int>>(kQueued);
  // Taken while the panel surely exists. The queued apply asks it again on the GUI thread, so an
  // answer that comes after the panel's end touches nothing.
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  // Runs on the controller's thread: copies the answer and queues its apply.
  TwoObjectSelector onAnswer = [alive, apply, state](const QVariant& first, QVariant&) {
    // The copy is held by value in the queued call, which outlives |first|. An answer that is no
    // map becomes an empty one, and the applies then find no entry.
    const QVariantMap answer = first.toMap();
    const bool queued = GuiThread::Post([alive, apply, state, answer] {
      // kApplied is stored even when the panel is gone, so that a waiter is released at once and
      // does not sit out its bound.
      if (ControlPanelCore* panel = alive.Get()) (panel->*apply)(answer);
      state->store(kApplied);
    });
    // Without this a refused post would leave the state at kQueued and the waiter would run to its
    // full bound.
    if (!queued) state->store(kDropped);
  };
  if (!wait) {
    // Unwaited, the result tells only whether the question went out; a later failure to apply the
    // answer is not reported.
    const int32_t result = m_CommandAssistant->IssueTo(m_Server->PlaybackController(), QString::fromLatin1(cmd),
                                                       QVariantMap(), std::move(onAnswer), false);
    if (result != 0) ShowOVCError(result);
    return result;
  }
  // Held through both waits below.
  const GuiHold<ControlPanelCore> hold(weak_from_this().lock());
  // When IssueWaited sets this, the method leaves without reading m_Seams or m_Waits and without
  // showing an error.
  bool gone = false;
  int32_t result = IssueWaited(QString::fromLatin1(cmd), QVariantMap(), std::move(onAnswer), &gone);
  if (gone) return result;
  if (result == 0) {
    // The assistant's wait ended after the answer was queued; the apply follows
    // at the loop's next turn.
    const double bound = m_Seams.commandWaitSeconds;
    bool applied = false;
    {
      // The scope covers just this wait and closes before the checks and any alert below.
      const GuiLoopWaits::Scope waiting(m_Waits);
      // Ends as soon as the state leaves kQueued, so both an applied and a dropped answer stop it;
      // with the default seam it lasts 10 seconds at most.
      applied = RunLoopWaitUntil(false, [&state] { return state->load() != kQueued; }, bound);
    }
    // The turning loop may have run the panel's closing. The result is then returned with no alert
    // and no further use of members.
    if (!alive.Alive()) return PBCCommandAssistant::kNoAnswer;
    // Both tests are needed: |applied| is false when the bound ran out, and true with kDropped
    // when the post was refused. Either way the settings do not hold the answer, so a successful
    // command still counts as unanswered.
    if (!applied || state->load() != kApplied) {
      LOG(LS_WARNING) << "the answer to " << cmd << " was not applied";
      result = PBCCommandAssistant::kNoAnswer;
    }
  }
  if (result != 0) ShowOVCError(result);
  return result;
}

int32_t ControlPanelCore::setAudioMute(int32_t mute) { return IssueSetting("SetAudioMute", "Index", mute); }

int32_t ControlPanelCore::setAudioVolume(int32_t volume) {
  return IssueSetting("SetAudioVolume", "Index", volume);
}

int32_t ControlPanelCore::SetResolution(int32_t index) { return IssueSetting("SetResolution", "Index", index); }

int32_t ControlPanelCore::SetAspectRatio(int32_t code) { return IssueSetting("SetAspectRatio", "Index", code); }

int32_t ControlPanelCore::getAudioMute() {
  // OnGetResolutionReturn sorts by the keys in the answer, not by the question, so the audio and
  // radio questions can share it; their entries pass on to ApplyAudio.
  return AskReceiver("GetAudioMute", &ControlPanelCore::OnGetResolutionReturn, false);
}

int32_t ControlPanelCore::getAudioVolume() {
  return AskReceiver("GetAudioVolume", &ControlPanelCore::OnGetResolutionReturn, false);
}

int32_t ControlPanelCore::getRadioBand() {
  return AskReceiver("GetRadioBand", &ControlPanelCore::OnGetResolutionReturn, false);
}

int32_t ControlPanelCore::getOutputType() {
  // The admin panel waits, so its HDMI and VGA menus are settled on return. The basic panel
  // returns once the question is out, and its "Type" may be applied later.
  return AskReceiver("GetOutputType", &ControlPanelCore::OnGetResolutionReturn, m_Admin);
}

int32_t ControlPanelCore::getResolution() {
  // Waited, so that a result of 0 means the answer has been through its handler.
  return AskReceiver("GetResolution", &ControlPanelCore::OnGetResolutionReturn, true);
}

int32_t ControlPanelCore::initRatio() {
  // The same question as getResolution with another handler: OnInitRatio also derives the aspect
  // under auto ratio and tells the core, while getResolution's answer just stores the index.
  return AskReceiver("GetResolution", &ControlPanelCore::OnInitRatio, false);
}

int32_t ControlPanelCore::getPlayerAttributes() {
  return AskReceiver("GetPlayerAttributes", &ControlPanelCore::OnGetPlayerAttributesReturn, false);
}

void ControlPanelCore::AskPlayerAttributes() {
  // Shown before a login (tests, a late window): nobody to ask, nothing to show.
  if (m_Server->PlaybackController() == nullptr) return;
  // Below 0x10000 the values are asked for one by one; from 0x10000 on a single question brings
  // them together. 0xFFFF thus sends four commands and 0x10000 one. None of them is waited for.
  if (LoginVersion() < 0x10000) {
    getAudioMute();
    getAudioVolume();
    getRadioBand();
    initRatio();
  } else {
    getPlayerAttributes();
  }
}

bool ControlPanelCore::AskOutputSettings() {
  // A failed question has been shown; a second alert for the same lost
  // connection would say nothing new.
  if (getOutputType() != 0) return false;
  return getResolution() == 0;
}

// Menu actions and buttons.

void ControlPanelCore::ChooseResolution(int32_t index) {
  QV_DCHECK_ON_GUI_THREAD();
  // A refused command leaves the setting alone, so the menu mark stays on the resolution chosen
  // before.
  if (SetResolution(index) != 0) return;
  m_Setting->setResolutionIndex(index);
  SendRTD1185Res(index);
}

void ControlPanelCore::SendRTD1185Res(int32_t /*ignored*/) {
  // The index is read from the setting and the argument is ignored, so ChooseResolution and
  // ApplyRes must store the new index before they call this; otherwise the old one is posted.
  Post("QV_Desktop_RTD1185_Res", static_cast<int32_t>(m_Setting->ResolutionIndex()));
}

void ControlPanelCore::ChooseAspectRatio(int32_t code) {
  QV_DCHECK_ON_GUI_THREAD();
  // Cleared before the comparison, so that choosing the code already in force still ends auto
  // ratio. With auto on and code 4 stored, "menu16_9" clears auto and sends nothing.
  m_Setting->setAutoRatio(false);
  if (m_Setting->AspectRatio() == code) return;
  m_Setting->setAspectRatio(code);
  // Stored while nothing runs; it goes out when this client's feature next runs.
  if (FeatureStatusOf(m_Server->FeatureStatus()) == OVCFeatureStatus::kRunning) SetAspectRatio(code);
}

void ControlPanelCore::setAutoRatio() {
  QV_DCHECK_ON_GUI_THREAD();
  m_Setting->setAutoRatio(true);
  // The ratio comes from this computer's screen, not from the receiver's resolution as in
  // ApplyRes.
  const int32_t code = GetTxAspectRatio();
  if (code == m_Setting->AspectRatio()) return;
  m_Setting->setAspectRatio(code);
  // As in ChooseAspectRatio, a code stored while nothing runs goes out later through
  // PushOwnFeatureSettings.
  if (FeatureStatusOf(m_Server->FeatureStatus()) == OVCFeatureStatus::kRunning) SetAspectRatio(code);
}

int32_t ControlPanelCore::AspectCodeOfSize(int32_t width, int32_t height) {
  // The division is done first, in whole numbers, and the height must match exactly. 1024x768
  // gives 256 * 3 = 768, code 2. 1280x800 fails that (960) but gives 80 * 10 = 800, code 3.
  // 1920x1080 matches neither 1440 nor 1200 and falls to code 4.
  if (height == (width / 4) * 3) return 2;
  if (height == (width / 16) * 10) return 3;
  return 4;
}

int32_t ControlPanelCore::GetTxAspectRatio() const {
  // The primary screen first, then the others in Qt's order.
  QList<QScreen*> screens = QGuiApplication::screens();
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  // The primary screen counts only when mirroring display 0; any other mode, or a non-zero
  // mirrored display, takes the screen after it.
  const bool second =
      DesktopModeOf(m_Setting->MirrorMode()) != DesktopMode::kMirror || m_Setting->MirrorDisplay() != 0;
  const qsizetype at = second ? 1 : 0;
  // Both stay 0 when the wanted screen is absent, as in extend mode with one screen;
  // AspectCodeOfSize(0, 0) then gives 2.
  int32_t width = 0;
  int32_t height = 0;
  if (at < screens.size()) {
    const QScreen* screen = screens[at];
    const QRect frame = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    // Qt's geometry is in device-independent pixels, so the ratio brings it back to real ones:
    // 1440x900 at 2.0 becomes 2880x1800, code 3.
    width = static_cast<int32_t>(frame.width() * ratio);
    height = static_cast<int32_t>(frame.height() * ratio);
  }
  return AspectCodeOfSize(width, height);
}

void ControlPanelCore::imVolumeUp_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  const int32_t volume = m_VolumeNum + 1;
  // At the top the step is dropped before m_VolumeNum changes, so nothing is sent.
  if (volume > kMaxVolume) return;
  m_VolumeNum = volume;
  setAudioVolume(volume);
}

void ControlPanelCore::imVolumeDown_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  const int32_t volume = m_VolumeNum - 1;
  // A step down from 1 is refused, so this button stops at 1. The slider can reach 0, where
  // VolumeSlider_Move shows the muted look.
  if (volume <= 0) return;
  m_VolumeNum = volume;
  setAudioVolume(volume);
}

void ControlPanelCore::VolumeSlider_Move() {
  QV_DCHECK_ON_GUI_THREAD();
  QSlider* slider = m_Window != nullptr ? m_Window->VolumeSlider() : nullptr;
  if (slider == nullptr) return;
  const int32_t volume = slider->value();
  m_VolumeNum = volume;
  setAudioVolume(volume);
  // The admin panel's button also takes the alternate image of the new look.
  if (isMute) {
    // Moving the slider while muted unmutes the receiver, whatever the new value.
    setAudioMute(0);
    ShowMuteLook(false, m_Admin ? "Mute.png" : nullptr);
  } else if (volume == 0) {
    // No mute command goes out here: volume 0 is merely shown as muted. isMute becomes true while
    // the slider stays enabled, so the next move takes the branch above and restores the unmuted
    // look.
    ShowMuteLook(true, m_Admin ? "Volume.png" : nullptr);
  }
}

void ControlPanelCore::imMute_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  // The look follows the click whatever the command's result.
  if (isMute) {
    setAudioMute(0);
    ShowMuteLook(false, "Mute.png");
    SetSliderEnabled(true);
  } else {
    setAudioMute(1);
    ShowMuteLook(true, "Volume.png");
    // After a mute by the button the volume cannot be dragged until the button, or a "Mute" answer
    // of 0, enables the slider again.
    SetSliderEnabled(false);
  }
  SetButtonState("imMute", 1);
}

// Sets state and look together. isMute is stored before the window is looked at, because the click
// handlers and PushOwnFeatureSettings read it even when there is no button to draw.
void ControlPanelCore::ShowMuteLook(bool muted, const char* alternate) {
  isMute = muted;
  CustomShapeButton* button = m_Window != nullptr ? m_Window->imMute() : nullptr;
  if (button == nullptr) return;
  const QString folder =
      m_Admin ? QStringLiteral("UI/Default/AdminPanel/Playback/") : QStringLiteral("UI/Default/Playback/");
  button->setImage(ResourceImage(folder + (muted ? QStringLiteral("Mute.png") : QStringLiteral("Volume.png"))));
  button->setHoverimage(
      ResourceImage(folder + (muted ? QStringLiteral("Mute_O.png") : QStringLiteral("Volume_O.png"))));
  // A null |alternate| keeps the pressed picture the button already has.
  if (alternate != nullptr) button->setAlternateImage(ResourceImage(folder + QLatin1String(alternate)));
  const ControlPanelWindow::StateTips& tips = m_Window->stateTips();
  // The tip names what a click will do, so a muted button shows Unmute. It must be one of the kept
  // StateTips, since StateTip finds the tip to replace by comparing it with them.
  button->setToolTip(muted ? tips.Unmute : tips.Mute);
}

void ControlPanelCore::SetSliderEnabled(bool enabled) {
  if (m_Window != nullptr && m_Window->VolumeSlider() != nullptr) m_Window->VolumeSlider()->setEnabled(enabled);
}

void ControlPanelCore::ConnectOutputSettings() {
  // The window must be set before this is called; it is used without a test.
  ControlPanelWindow* window = m_Window.data();
  for (const ResolutionItem& item : kResolutionItems) {
    if (QAction* action = window->MenuItem(QLatin1String(item.outlet))) {
      const int32_t index = item.index;
      // The window is the context object, so the connection ends with it. |this| is captured bare,
      // so the core must outlive the window's signals.
      QObject::connect(action, &QAction::triggered, window, [this, index] { ChooseResolution(index); });
    }
  }
  for (int32_t code = 1; code <= 4; ++code) {
    if (QAction* action = window->MenuItem(QLatin1String(kAspectItems[code - 1]))) {
      QObject::connect(action, &QAction::triggered, window, [this, code] { ChooseAspectRatio(code); });
    }
  }
  if (QAction* action = window->menuAutoRatio()) {
    QObject::connect(action, &QAction::triggered, window, [this] { setAutoRatio(); });
  }
  // Buttons are found by object name, and one the window lacks is passed over, so both panels can
  // run the same list.
  auto click = [window](const char* outlet, std::function<void()> run) {
    if (auto* button = window->findChild<QAbstractButton*>(QLatin1String(outlet))) {
      QObject::connect(button, &QAbstractButton::clicked, window, std::move(run));
    }
  };
  click("imVolumeUp", [this] { imVolumeUp_Click(); });
  click("imVolumeDown", [this] { imVolumeDown_Click(); });
  click("imMute", [this] { imMute_Click(); });
  if (QSlider* slider = window->VolumeSlider()) {
    // The volume scale the receiver takes; values set from its answers move the
    // slider without a signal.
    slider->setRange(0, kMaxVolume);
    // Connected after setRange, which may clamp the value and emit valueChanged; connected
    // earlier, that would send a volume command.
    QObject::connect(slider, &QSlider::valueChanged, window, [this] { VolumeSlider_Move(); });
  }
}

// Answers.

void ControlPanelCore::ApplyAudio(const QString& key, const QVariant& value) {
  int32_t number = 0;
  // A value that is no integer is dropped and its control keeps what it shows.
  if (!FacadeIntValue(value, &number)) return;
  if (key == QLatin1String("Mute")) {
    ShowMuteLook(number != 0);
    SetSliderEnabled(number == 0);
  } else if (key == QLatin1String("Volume")) {
    m_VolumeNum = number;
    if (m_Window != nullptr && m_Window->VolumeSlider() != nullptr) {
      // Unblocked, setValue would run VolumeSlider_Move, which sends the receiver its own volume
      // back and lifts a mute.
      const QSignalBlocker quiet(m_Window->VolumeSlider());
      m_Window->VolumeSlider()->setValue(number);
    }
  } else if (key == QLatin1String("RadioBand")) {
    m_Setting->m_RadioBand = RadioBandText(number);
  }
}

void ControlPanelCore::ApplyRes(int32_t value) {
  const int32_t aspect = AspectOfResolution(value);
  // With auto ratio on, value 13 stores aspect 3. A value outside the table, such as 0, leaves the
  // aspect as it is, though the index is still stored below.
  if (m_Setting->AutoRatio() && aspect != 0) m_Setting->setAspectRatio(aspect);
  m_Setting->setResolutionIndex(value);
  SendRTD1185Res(value);
}

void ControlPanelCore::OnGetResolutionReturn(const QVariantMap& answer) {
  QV_DCHECK_ON_GUI_THREAD();
  for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
    const QString& key = it.key();
    int32_t number = 0;
    if (key == QLatin1String("Type")) {
      if (!FacadeIntValue(it.value(), &number)) continue;
      if (!m_Admin) {
        // Type 1 is stored as 0 and every other type as 1.
        m_Setting->setResolutionType(number == 1 ? 0 : 1);
      } else if (m_Window != nullptr) {
        // At most one of the two menus shows: HDMI for type 1, VGA for any other, neither when
        // setting the resolution is not allowed.
        const bool allowed = m_Switches.isAllowSetResolution;
        if (QAction* hdmi = m_Window->menuHDMI()) hdmi->setVisible(allowed && number == 1);
        if (QAction* vga = m_Window->menuVGA()) vga->setVisible(allowed && number != 1);
      }
    } else if (key == QLatin1String("Res")) {
      // Stored and marked; the core hears of it only from a chosen item.
      if (FacadeIntValue(it.value(), &number)) m_Setting->setResolutionIndex(number);
    } else {
      ApplyAudio(key, it.value());
    }
  }
}

void ControlPanelCore::OnInitRatio(const QVariantMap& answer) {
  QV_DCHECK_ON_GUI_THREAD();
  int32_t number = 0;
  if (FacadeIntValue(answer.value(QStringLiteral("Res")), &number)) ApplyRes(number);
}

void ControlPanelCore::OnGetPlayerAttributesReturn(const QVariantMap& answer) {
  QV_DCHECK_ON_GUI_THREAD();
  // The map is walked in key order, "AspectRatio" before "Res", but the outcome does not rest on
  // it: with auto ratio on the aspect comes from "Res" alone, with it off from "AspectRatio"
  // alone.
  for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
    const QString& key = it.key();
    int32_t number = 0;
    if (key == QLatin1String("Res")) {
      if (FacadeIntValue(it.value(), &number)) ApplyRes(number);
    } else if (key == QLatin1String("AspectRatio")) {
      if (FacadeIntValue(it.value(), &number) && !m_Setting->AutoRatio()) m_Setting->setAspectRatio(number);
    } else if (key != QLatin1String("Type")) {
      // "Type" is passed over in this answer; OnGetResolutionReturn is where it is applied.
      ApplyAudio(key, it.value());
    }
  }
}

// Marks.

void ControlPanelCore::OnSettingChanged(const char* name, const QVariant& argument) {
  // The names are compared whole, with their trailing colon; a name that matches none of the three
  // goes on to the display settings.
  const QString handler = QLatin1String(name);
  if (handler == QLatin1String("m_Setting_ResolutionIndexChanged:")) {
    m_Setting_ResolutionIndexChanged(argument);
  } else if (handler == QLatin1String("m_Setting_AspectRatioChanged:")) {
    m_Setting_AspectRatioChanged(argument);
  } else if (handler == QLatin1String("m_Setting_AutoRatioChanged:")) {
    m_Setting_AutoRatioChanged(argument);
  } else {
    OnDisplaySettingChanged(name, argument);
  }
}

void ControlPanelCore::m_Setting_ResolutionIndexChanged(const QVariant& argument) {
  int32_t index = 0;
  if (m_Window == nullptr || !NewSettingValue(argument, &index)) return;
  // Every item is set, not just the new one, so the old mark goes out. An index outside 1 to 15
  // leaves all items unmarked.
  for (const ResolutionItem& item : kResolutionItems) {
    SetMenuMark(m_Window->MenuItem(QLatin1String(item.outlet)), item.index == index);
  }
}

void ControlPanelCore::m_Setting_AspectRatioChanged(const QVariant& argument) {
  int32_t code = 0;
  if (m_Window == nullptr || !NewSettingValue(argument, &code)) return;
  for (int32_t item = 1; item <= 4; ++item) {
    SetMenuMark(m_Window->MenuItem(QLatin1String(kAspectItems[item - 1])), item == code);
  }
}

void ControlPanelCore::m_Setting_AutoRatioChanged(const QVariant& argument) {
  int32_t value = 0;
  if (m_Window == nullptr || !NewSettingValue(argument, &value)) return;
  // This mark is separate from the four aspect marks, so Auto and the aspect it led to can be
  // marked together.
  SetMenuMark(m_Window->menuAutoRatio(), value != 0);
}

// This client's feature runs.

void ControlPanelCore::PushOwnFeatureSettings() {
  // Sends what ChooseAspectRatio and setAutoRatio merely stored while nothing ran.
  SetAspectRatio(m_Setting->AspectRatio());
  setAudioMute(isMute ? 1 : 0);
  if (m_Setting->AutoRatio()) {
    // Computed afresh, because the screens or the mirror mode may have changed since the code was
    // stored. With 4 stored and a 1280x800 screen, 4 goes out first, then 3, and 3 is stored.
    const int32_t code = GetTxAspectRatio();
    if (code != m_Setting->AspectRatio()) {
      SetAspectRatio(code);
      m_Setting->setAspectRatio(code);
    }
  } else {
    SetAspectRatio(m_Setting->AspectRatio());
  }
}

// Restore.

void ControlPanelCore::RestoreSetting() {
  // Without AutoSave nothing at all is posted and the screen mirror is left alone.
  if (!m_Setting->AutoSave()) return;
  const AppSetting& setting = *m_Setting;
  Post("QV_FT_Enable", setting.m_bFileShareEnable);
  if (setting.m_bFileShareEnable) {
    Post("QV_Desktop_Password", setting.m_FileSharePinCode);
    Post("QV_Desktop_Enable", false);
  }
  Post("QV_Feature_Video_FPS", static_cast<int32_t>(setting.m_iFPSConstraint));
  QVariantMap options;
  const int32_t profile = setting.m_iEO_ProfileIdx;
  // Only profiles 1 to 4 are written as an option; 0 adds neither the option nor its flag.
  if (profile >= 1 && profile <= 4) options.insert(QStringLiteral("QV_VS_VideoEncoder_Option_Profile"), profile);
  const bool bitRate = setting.m_iEO_BitRate != 0;
  if (bitRate) options.insert(QStringLiteral("QV_VS_VideoEncoder_Option_BitRate"), setting.m_iEO_BitRate);
  // Each flag bit goes with its setting: profile 2 with a bit rate gives 0x4002, a bit rate alone
  // 0x2, neither 0. The flags entry is inserted in each case, so the posted set is never empty.
  const int32_t flags = (profile != 0 ? 0x4000 : 0) | (bitRate ? 0x2 : 0);
  options.insert(QStringLiteral("QV_VS_VideoEncoder_Option_Flags"), flags);
  // An option set is replaced by the posted dictionary itself: wrapped in
  // {"VALUE": ...} it would reach the encoder as a set of one nil entry (a nested
  // dictionary does not survive the facade's conversion).
  m_Seams.translator->PostNotification(QStringLiteral("QV_VS_VideoEncoder_OptionSet_OEM"), options);
  // The setting says "disable" and the notification "enable", hence the negation.
  Post("QV_Desktop_Config_Overlay_Blending", !setting.m_bDisableOverlayBlending);
  Post("QV_Desktop_Config_Cursor_Blending", !setting.RemoteCursorEnable());
  if (m_ScreenMirror != nullptr) {
    if (DesktopModeOf(setting.MirrorMode()) == DesktopMode::kExtend) {
      m_ScreenMirror->setCurrentMode(1);
    } else {
      // Every mode but extend is restored as mode 0, and any non-zero MirrorDisplay becomes
      // display 1.
      m_ScreenMirror->setCurrentMode(0);
      m_ScreenMirror->setCurrentDisplayID(setting.MirrorDisplay() != 0 ? 1 : 0);
    }
  }
  Post("QV_Desktop_Auto_Adjust", setting.AutoAdj());
}

}  // namespace qvui

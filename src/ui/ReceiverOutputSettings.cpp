/*
 * Turns a control panel's clicks and slider moves into receiver commands, and the receiver's
 * answers into stored settings and control looks. Connect wires the window to the handlers; new
 * values go out through IssueSetting, while questions go through AskReceiver, which brings the
 * answer to the GUI thread and hands it to a return handler that sorts it by key. Handlers write
 * to the settings object and leave the menu marks alone: those follow the settings' change events.
 * The mute flag and the volume number are shared by clicks and answers. A chosen aspect code is
 * stored at once, but sent only while this client's feature runs, otherwise later by
 * PushOwnFeatureSettings.
 */
#include "ui/ReceiverOutputSettings.h"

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
#include "app/SessionEndWatch.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"
#include "ui/ControlPanelHost.h"
#include "ui/ControlPanelSeams.h"
#include "ui/ControlPanelWindow.h"
#include "ui/CustomShapeButton.h"
#include "ui/MenuMark.h"
#include "ui/PanelSwitches.h"

namespace qvui {

// Rows must stay in index order without gaps, because AspectOfResolution takes the row at index -
// 1 without comparing its index field. Index 13, for example, reads row 12, "menu1280X800", and
// gives aspect code 3. The menu wiring and the marks use the row's own index instead, so a row out
// of place would make the two disagree.
const ReceiverOutputSettings::ResolutionItem ReceiverOutputSettings::kResolutionItems[15] = {
    {1, "menuNTSC", 4},        {2, "menuPAL", 4},         {3, "menu480P", 4},
    {4, "menu576P", 4},        {5, "menu720P_50HZ", 4},   {6, "menu720P_60HZ", 4},
    {7, "menu1080I_50HZ", 4},  {8, "menu1080I_60HZ", 4},  {9, "menu1080P_50HZ", 4},
    {10, "menu1080P_60HZ", 4}, {11, "menu800X600", 2},    {12, "menu1024X768", 2},
    {13, "menu1280X800", 3},   {14, "menu1280X1024", 2},  {15, "menu1366X768", 4},
};

// The position is the aspect code less one: code 3 is "menu16_10". Connect and the aspect marks
// both count on this order.
const char* const ReceiverOutputSettings::kAspectItems[4] = {"menuPanScan", "menuLetterBox", "menu16_10", "menu16_9"};

namespace {

// What a queued answer reached: still queued, applied, or dropped (the GUI thread
// took no more work).
enum AnswerState : int { kQueued = 0, kApplied = 1, kDropped = 2 };

// The aspect code a resolution index gives under auto ratio; 0 outside the table.
int32_t AspectOfResolution(int32_t index) {
  // The answer comes from the receiver, so an index beyond the table is possible. ApplyRes takes
  // the 0 as "leave the aspect ratio alone".
  if (index < 1 || index > 15) return 0;
  return ReceiverOutputSettings::kResolutionItems[index - 1].aspect;
}

// The new value of a settings event ([sender, old, new]); false without one.
bool NewSettingValue(const QVariant& argument, int32_t* value) {
  // When the argument does not decode, |value| is left untouched, so callers must test the result
  // before using it.
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (change) *value = change->newValue;
  return change.has_value();
}

// A resource without a path gives a null image, so nothing is loaded from an empty file name.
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

// The server and settings pointers are taken once, here. The wait bound and the translator are
// read through |seams| at the time of use, so the seams must live as long as this object.
ReceiverOutputSettings::ReceiverOutputSettings(ControlPanelHost& panel, const ControlPanelSeams& seams,
                                               bool admin)
    : m_Panel(panel), m_Seams(seams), m_Server(seams.server.get()), m_Setting(seams.setting), m_Admin(admin), m_Alive(this) {}

// Commands.

void ReceiverOutputSettings::Fail(const char* cmd, int32_t result, Failure failure) {
  // Callers pass in the result without looking at it first, so success has to end here, before an
  // alert is shown or a line is logged.
  if (result == 0) return;
  if (failure == Failure::kLogged) {
    // Sent on the panel's own: the user asked nothing, and a session that has just
    // ended has its own alert.
    LOG(LS_WARNING) << "the panel's own " << cmd << " failed (" << result << "); not shown";
    return;
  }
  m_Panel.ShowOVCError(result);
}

int32_t ReceiverOutputSettings::IssueSetting(const char* cmd, const char* key, int32_t value, Failure failure) {
  QV_DCHECK_ON_GUI_THREAD();
  QVariantMap arg;
  arg.insert(QString::fromLatin1(key), value);
  // Sends one value under one key and returns without an answer from the receiver, so 0 does not
  // yet mean that the receiver has taken the value.
  const int32_t result =
      m_Panel.CommandAssistant().IssueTo(m_Server->PlaybackController(), QString::fromLatin1(cmd), arg, false);
  Fail(cmd, result, failure);
  return result;
}

int32_t ReceiverOutputSettings::AskReceiver(const char* cmd, AnswerApply apply, bool wait, Failure failure) {
  QV_DCHECK_ON_GUI_THREAD();
  // Shared by the sender, the answer's lambda and the queued apply. It must be on the heap: an
  // answer may arrive after this call has given up waiting and returned, when a local variable
  // would be gone.
  auto state = std::make_shared<std::atomic<int>>(kQueued);
  // The handle stands in for a bare this in the queued work, so an apply that runs after the
  // object has gone finds null and skips the handler.
  const LivenessToken<ReceiverOutputSettings>::Handle self = m_Alive.Watch();
  // Runs on the controller's thread: copies the answer and queues its apply.
  TwoObjectSelector onAnswer = [self, apply, state](const QVariant& first, QVariant&) {
    const QVariantMap answer = first.toMap();
    const bool queued = GuiThread::Post([self, apply, state, answer] {
      if (ReceiverOutputSettings* settings = self.Get()) (settings->*apply)(answer);
      // Stored after the handler has run, so a waiter that sees kApplied can rely on the settings
      // and controls being up to date. It is also stored when the object has gone, which lets a
      // waiter end early instead of sitting out its bound.
      state->store(kApplied);
    });
    // Without this a waiter would stay until the bound for an apply that will never run.
    if (!queued) state->store(kDropped);
  };
  // Unwaited questions return once sent. Their answer is applied at some later turn of the GUI
  // loop, so a caller must not read the settings for it straight away.
  if (!wait) {
    const int32_t result = m_Panel.CommandAssistant().IssueTo(m_Server->PlaybackController(),
                                                             QString::fromLatin1(cmd), QVariantMap(),
                                                             std::move(onAnswer), false);
    Fail(cmd, result, failure);
    return result;
  }
  // The panel (and so this) held through both waits below.
  const GuiHold<ControlPanelHost> hold = m_Panel.HoldPanel();
  const LivenessToken<ControlPanelCore>::Handle alive = m_Panel.WatchPanel();
  // Made before the question goes out, so that an end of the session during either wait can be
  // told apart afterwards from an ordinary failure.
  const SessionEndWatch session(*m_Server);
  bool gone = false;
  int32_t result = m_Panel.IssueWaited(QString::fromLatin1(cmd), QVariantMap(), std::move(onAnswer), &gone);
  // With the panel gone nothing more may be reported through it, so this returns ahead of Fail.
  if (gone) return result;
  if (result == 0) {
    // The assistant's wait ended after the answer was queued; the apply follows
    // at the loop's next turn.
    const double bound = m_Seams.commandWaitSeconds;
    bool applied = false;
    {
      const GuiLoopWaits::Scope waiting(m_Waits);
      // Ends on kDropped as well as on kApplied, which is why the state is read again below: a
      // wait that ended in time may still have applied nothing.
      applied = RunLoopWaitUntil(false, [&state] { return state->load() != kQueued; }, bound);
    }
    // The loop ran during the wait, so the panel may have closed meanwhile. This check comes
    // before the failure report, which would go to that panel.
    if (!alive.Alive()) return PBCCommandAssistant::kNoAnswer;
    if (!applied || state->load() != kApplied) {
      LOG(LS_WARNING) << "the answer to " << cmd << " was not applied";
      result = PBCCommandAssistant::kNoAnswer;
    }
  }
  // A wait the session's end cut short (-10) says nothing the session's alert
  // does not.
  if (result != 0 && session.EndedFor(cmd)) return result;
  Fail(cmd, result, failure);
  return result;
}

int32_t ReceiverOutputSettings::setAudioMute(int32_t mute) { return IssueSetting("SetAudioMute", "Index", mute); }

int32_t ReceiverOutputSettings::setAudioVolume(int32_t volume) {
  return IssueSetting("SetAudioVolume", "Index", volume);
}

int32_t ReceiverOutputSettings::SetResolution(int32_t index) { return IssueSetting("SetResolution", "Index", index); }

int32_t ReceiverOutputSettings::SetAspectRatio(int32_t code) { return IssueSetting("SetAspectRatio", "Index", code); }

int32_t ReceiverOutputSettings::getAudioMute() {
  // The shared handler sorts by the keys found in the answer and not by the question asked, so the
  // mute, volume, band and output type questions can all use it.
  return AskReceiver("GetAudioMute", &ReceiverOutputSettings::OnGetResolutionReturn, false);
}

int32_t ReceiverOutputSettings::getAudioVolume() {
  return AskReceiver("GetAudioVolume", &ReceiverOutputSettings::OnGetResolutionReturn, false);
}

int32_t ReceiverOutputSettings::getRadioBand() {
  return AskReceiver("GetRadioBand", &ReceiverOutputSettings::OnGetResolutionReturn, false);
}

int32_t ReceiverOutputSettings::getOutputType() {
  return AskReceiver("GetOutputType", &ReceiverOutputSettings::OnGetResolutionReturn, m_Admin);
}

int32_t ReceiverOutputSettings::getResolution() {
  return AskReceiver("GetResolution", &ReceiverOutputSettings::OnGetResolutionReturn, true);
}

int32_t ReceiverOutputSettings::initRatio() {
  // Asks the same question as getResolution but applies it differently: OnInitRatio also derives
  // the aspect code under auto ratio and posts the index to the local core, while getResolution's
  // handler just stores the index.
  return AskReceiver("GetResolution", &ReceiverOutputSettings::OnInitRatio, false);
}

int32_t ReceiverOutputSettings::getPlayerAttributes() {
  return AskReceiver("GetPlayerAttributes", &ReceiverOutputSettings::OnGetPlayerAttributesReturn, false);
}

void ReceiverOutputSettings::AskPlayerAttributes() {
  // Shown before a login (tests, a late window): nobody to ask, nothing to show.
  if (m_Server->PlaybackController() == nullptr) return;
  // Asked on the panel's own: a failure is logged, not shown.
  constexpr Failure kLogged = Failure::kLogged;
  // The results are not looked at, so one failed question does not keep the following ones from
  // being asked.
  if (m_Panel.LoginVersion() < 0x10000) {
    AskReceiver("GetAudioMute", &ReceiverOutputSettings::OnGetResolutionReturn, false, kLogged);
    AskReceiver("GetAudioVolume", &ReceiverOutputSettings::OnGetResolutionReturn, false, kLogged);
    AskReceiver("GetRadioBand", &ReceiverOutputSettings::OnGetResolutionReturn, false, kLogged);
    AskReceiver("GetResolution", &ReceiverOutputSettings::OnInitRatio, false, kLogged);
  } else {
    AskReceiver("GetPlayerAttributes", &ReceiverOutputSettings::OnGetPlayerAttributesReturn, false, kLogged);
  }
}

bool ReceiverOutputSettings::AskOutputSettings() {
  // A failed question has been shown; a second alert for the same lost
  // connection would say nothing new.
  if (getOutputType() != 0) return false;
  // In the basic panel the output type question is not waited for, so true there means that
  // question was sent and the resolution applied. In the admin panel both answers have been
  // applied by now.
  return getResolution() == 0;
}

// Menu actions and buttons.

void ReceiverOutputSettings::ChooseResolution(int32_t index) {
  QV_DCHECK_ON_GUI_THREAD();
  // A resolution that could not be sent is not stored, so the setting and the menu mark stay on
  // the previous one.
  if (SetResolution(index) != 0) return;
  m_Setting->setResolutionIndex(index);
  // Must follow the store above, because it posts the index it reads back from the settings.
  SendRTD1185Res();
}

void ReceiverOutputSettings::SendRTD1185Res() {
  m_Panel.Post("QV_Desktop_RTD1185_Res", static_cast<int32_t>(m_Setting->ResolutionIndex()));
}

void ReceiverOutputSettings::ChooseAspectRatio(int32_t code) {
  QV_DCHECK_ON_GUI_THREAD();
  // Comes before the comparison: picking the code that auto ratio had already set must still turn
  // auto off, even though nothing needs to be sent.
  m_Setting->setAutoRatio(false);
  if (m_Setting->AspectRatio() == code) return;
  m_Setting->setAspectRatio(code);
  // Stored while nothing runs; it goes out when this client's feature next runs.
  if (FeatureStatusOf(m_Server->FeatureStatus()) == OVCFeatureStatus::kRunning) SetAspectRatio(code);
}

void ReceiverOutputSettings::setAutoRatio() {
  QV_DCHECK_ON_GUI_THREAD();
  m_Setting->setAutoRatio(true);
  // Worked out from the local screen and not from the receiver's resolution. A later resolution
  // answer may replace it with the table's code through ApplyRes.
  const int32_t code = GetTxAspectRatio();
  if (code == m_Setting->AspectRatio()) return;
  m_Setting->setAspectRatio(code);
  if (FeatureStatusOf(m_Server->FeatureStatus()) == OVCFeatureStatus::kRunning) SetAspectRatio(code);
}

int32_t ReceiverOutputSettings::AspectCodeOfSize(int32_t width, int32_t height) {
  // The division comes first and drops the remainder. 1024 x 768 gives 256 * 3 = 768, so code 2;
  // 1280 x 800 gives 80 * 10 = 800, so code 3; 1366 x 768 gives 1023 and 850, matches neither and
  // ends as code 4.
  if (height == (width / 4) * 3) return 2;
  if (height == (width / 16) * 10) return 3;
  return 4;
}

int32_t ReceiverOutputSettings::GetTxAspectRatio() const {
  // The primary screen first, then the others in Qt's order.
  QList<QScreen*> screens = QGuiApplication::screens();
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    // Moves the primary to the front without listing it twice: screens A, B with B as primary
    // become B, A, so position 1 is A.
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  // Extend mode, or a mirror display other than 0, means the second screen is shared; in the
  // remaining case it is the primary.
  const bool second =
      DesktopModeOf(m_Setting->MirrorMode()) != DesktopMode::kMirror || m_Setting->MirrorDisplay() != 0;
  const qsizetype at = second ? 1 : 0;
  int32_t width = 0;
  int32_t height = 0;
  // With a single screen, position 1 does not exist and the size stays 0 x 0, which
  // AspectCodeOfSize answers with 2.
  if (at < screens.size()) {
    const QScreen* screen = screens[at];
    const QRect frame = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    // Qt's geometry is in device-independent pixels, so it is scaled first: 1440 x 900 at a ratio
    // of 2 becomes 2880 x 1800, which gives code 3.
    width = static_cast<int32_t>(frame.width() * ratio);
    height = static_cast<int32_t>(frame.height() * ratio);
  }
  return AspectCodeOfSize(width, height);
}

void ReceiverOutputSettings::imVolumeUp_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  const int32_t volume = m_VolumeNum + 1;
  // At kMaxVolume a click does nothing and sends nothing. The slider is not moved by the buttons;
  // the stored number alone changes.
  if (volume > kMaxVolume) return;
  m_VolumeNum = volume;
  setAudioVolume(volume);
}

void ReceiverOutputSettings::imVolumeDown_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  const int32_t volume = m_VolumeNum - 1;
  // The button stops at 1. Volume 0 comes from the slider or from a receiver's answer.
  if (volume <= 0) return;
  m_VolumeNum = volume;
  setAudioVolume(volume);
}

void ReceiverOutputSettings::VolumeSlider_Move() {
  QV_DCHECK_ON_GUI_THREAD();
  ControlPanelWindow* const window = m_Panel.Window();
  QSlider* slider = window != nullptr ? window->VolumeSlider() : nullptr;
  if (slider == nullptr) return;
  const int32_t volume = slider->value();
  // Keeps the buttons counting from where the slider was left: after a move to 12, volume up sends
  // 13.
  m_VolumeNum = volume;
  setAudioVolume(volume);
  // The admin panel's button also takes the alternate image of the new look.
  if (m_Mute) {
    setAudioMute(0);
    ShowMuteLook(false, m_Admin ? "Mute.png" : nullptr);
  } else if (volume == 0) {
    ShowMuteLook(true, m_Admin ? "Volume.png" : nullptr);
  }
}

void ReceiverOutputSettings::imMute_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  // The look follows the click whatever the command's result.
  if (m_Mute) {
    setAudioMute(0);
    ShowMuteLook(false, "Mute.png");
    // The slider is usable only while sound is on, and ApplyAudio keeps the same pairing when the
    // receiver reports its mute state.
    SetSliderEnabled(true);
  } else {
    setAudioMute(1);
    ShowMuteLook(true, "Volume.png");
    SetSliderEnabled(false);
  }
  m_Panel.SetButtonState("imMute", 1);
}

void ReceiverOutputSettings::ShowMuteLook(bool muted, const char* alternate) {
  // Set before the window is looked at, so the state is kept even when no window or button exists
  // to show it. PushOwnFeatureSettings later sends this flag.
  m_Mute = muted;
  ControlPanelWindow* const window = m_Panel.Window();
  CustomShapeButton* button = window != nullptr ? window->imMute() : nullptr;
  if (button == nullptr) return;
  const QString folder =
      m_Admin ? QStringLiteral("UI/Default/AdminPanel/Playback/") : QStringLiteral("UI/Default/Playback/");
  button->setImage(ResourceImage(folder + (muted ? QStringLiteral("Mute.png") : QStringLiteral("Volume.png"))));
  button->setHoverimage(
      ResourceImage(folder + (muted ? QStringLiteral("Mute_O.png") : QStringLiteral("Volume_O.png"))));
  // Callers name the picture of the opposite state: the unmuted look takes "Mute.png" as its
  // alternate. Passing null leaves the present alternate image as it is.
  if (alternate != nullptr) button->setAlternateImage(ResourceImage(folder + QLatin1String(alternate)));
  const ControlPanelWindow::StateTips& tips = window->stateTips();
  button->setToolTip(muted ? tips.Unmute : tips.Mute);
}

void ReceiverOutputSettings::SetSliderEnabled(bool enabled) {
  ControlPanelWindow* const window = m_Panel.Window();
  if (window != nullptr && window->VolumeSlider() != nullptr) window->VolumeSlider()->setEnabled(enabled);
}

void ReceiverOutputSettings::Connect(ControlPanelWindow* window) {
  // The window is the context object of these connections, so they end with it. The lambdas hold a
  // bare this, so this object must live for as long as the window can send signals.
  for (const ResolutionItem& item : kResolutionItems) {
    // A menu item the window does not have is skipped, so a panel may offer part of the table.
    if (QAction* action = window->MenuItem(QLatin1String(item.outlet))) {
      const int32_t index = item.index;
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
  auto click = [window](const char* outlet, std::function<void()> run) {
    // Buttons are found by object name, so renaming one in the window silently leaves it unwired.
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
    QObject::connect(slider, &QSlider::valueChanged, window, [this] { VolumeSlider_Move(); });
  }
}

// Answers.

void ReceiverOutputSettings::ApplyAudio(const QString& key, const QVariant& value) {
  int32_t number = 0;
  // Runs before the key is looked at, so a value that is not a number changes nothing.
  if (!FacadeIntValue(value, &number)) return;
  if (key == QLatin1String("Mute")) {
    ShowMuteLook(number != 0);
    SetSliderEnabled(number == 0);
  } else if (key == QLatin1String("Volume")) {
    m_VolumeNum = number;
    ControlPanelWindow* const window = m_Panel.Window();
    if (window != nullptr && window->VolumeSlider() != nullptr) {
      // Without the blocker, setValue would emit valueChanged, and VolumeSlider_Move would send
      // the receiver's own volume back to it and could change the mute state.
      const QSignalBlocker quiet(window->VolumeSlider());
      window->VolumeSlider()->setValue(number);
    }
  } else if (key == QLatin1String("RadioBand")) {
    m_Setting->m_RadioBand = RadioBandText(number);
    m_Setting->m_LoginRadioBand = m_Setting->m_RadioBand;
  }
}

void ReceiverOutputSettings::ApplyRes(int32_t value) {
  const int32_t aspect = AspectOfResolution(value);
  // Under auto ratio the aspect follows the receiver's resolution: index 12 stores code 2. An
  // index outside the table, or auto being off, leaves the aspect code as it was.
  if (m_Setting->AutoRatio() && aspect != 0) m_Setting->setAspectRatio(aspect);
  m_Setting->setResolutionIndex(value);
  SendRTD1185Res();
}

void ReceiverOutputSettings::OnGetResolutionReturn(const QVariantMap& answer) {
  QV_DCHECK_ON_GUI_THREAD();
  for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
    const QString& key = it.key();
    int32_t number = 0;
    // Output type 1 is stored as 0 and other numbers as 1. The admin panel stores nothing and
    // shows either the HDMI or the VGA menu, or neither when setting the resolution is not
    // allowed.
    if (key == QLatin1String("Type")) {
      if (!FacadeIntValue(it.value(), &number)) continue;
      if (!m_Admin) {
        m_Setting->setResolutionType(number == 1 ? 0 : 1);
      } else if (ControlPanelWindow* const window = m_Panel.Window()) {
        const bool allowed = m_Panel.Switches().isAllowSetResolution;
        if (QAction* hdmi = window->menuHDMI()) hdmi->setVisible(allowed && number == 1);
        if (QAction* vga = window->menuVGA()) vga->setVisible(allowed && number != 1);
      }
    } else if (key == QLatin1String("Res")) {
      // Stored and marked; the core hears of it only from a chosen item.
      if (FacadeIntValue(it.value(), &number)) m_Setting->setResolutionIndex(number);
    } else {
      ApplyAudio(key, it.value());
    }
  }
}

void ReceiverOutputSettings::OnInitRatio(const QVariantMap& answer) {
  QV_DCHECK_ON_GUI_THREAD();
  int32_t number = 0;
  if (FacadeIntValue(answer.value(QStringLiteral("Res")), &number)) ApplyRes(number);
}

void ReceiverOutputSettings::OnGetPlayerAttributesReturn(const QVariantMap& answer) {
  QV_DCHECK_ON_GUI_THREAD();
  for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
    const QString& key = it.key();
    int32_t number = 0;
    if (key == QLatin1String("Res")) {
      if (FacadeIntValue(it.value(), &number)) ApplyRes(number);
    } else if (key == QLatin1String("AspectRatio")) {
      // The reported aspect counts only with auto ratio off; with it on, the "Res" entry decides.
      // The result therefore does not depend on the order in which the map yields the two keys.
      if (FacadeIntValue(it.value(), &number) && !m_Setting->AutoRatio()) m_Setting->setAspectRatio(number);
    } else if (key != QLatin1String("Type")) {
      ApplyAudio(key, it.value());
    }
  }
}

// Marks.

void ReceiverOutputSettings::m_Setting_ResolutionIndexChanged(const QVariant& argument) {
  int32_t index = 0;
  ControlPanelWindow* const window = m_Panel.Window();
  if (window == nullptr || !NewSettingValue(argument, &index)) return;
  // Goes through the whole table so that the former item loses its mark. An index that matches no
  // row clears them all.
  for (const ResolutionItem& item : kResolutionItems) {
    SetMenuMark(window->MenuItem(QLatin1String(item.outlet)), item.index == index);
  }
}

void ReceiverOutputSettings::m_Setting_AspectRatioChanged(const QVariant& argument) {
  int32_t code = 0;
  ControlPanelWindow* const window = m_Panel.Window();
  if (window == nullptr || !NewSettingValue(argument, &code)) return;
  for (int32_t item = 1; item <= 4; ++item) {
    SetMenuMark(window->MenuItem(QLatin1String(kAspectItems[item - 1])), item == code);
  }
}

void ReceiverOutputSettings::m_Setting_AutoRatioChanged(const QVariant& argument) {
  int32_t value = 0;
  ControlPanelWindow* const window = m_Panel.Window();
  if (window == nullptr || !NewSettingValue(argument, &value)) return;
  SetMenuMark(window->menuAutoRatio(), value != 0);
}

// This client's feature runs.

void ReceiverOutputSettings::PushOwnFeatureSettings() {
  // Pushed on the panel's own: a failure is logged, not shown.
  const auto aspect = [this](int32_t code) { IssueSetting("SetAspectRatio", "Index", code, Failure::kLogged); };
  // The receiver may hold another client's values, so the stored aspect and the mute state are
  // sent again when the feature runs. Under auto ratio the screen has the last word: with 4 stored
  // and a 1280 x 800 screen, 4 goes out first, then 3, and 3 is stored.
  aspect(m_Setting->AspectRatio());
  IssueSetting("SetAudioMute", "Index", m_Mute ? 1 : 0, Failure::kLogged);
  if (m_Setting->AutoRatio()) {
    const int32_t code = GetTxAspectRatio();
    if (code != m_Setting->AspectRatio()) {
      aspect(code);
      m_Setting->setAspectRatio(code);
    }
  } else {
    aspect(m_Setting->AspectRatio());
  }
}

// Restore.

void ReceiverOutputSettings::RestoreSetting() {
  // Without auto save nothing is posted, and the local core keeps the values it has.
  if (!m_Setting->AutoSave()) return;
  const AppSetting& setting = *m_Setting;
  m_Panel.Post("QV_FT_Enable", setting.m_bFileShareEnable);
  if (setting.m_bFileShareEnable) {
    m_Panel.Post("QV_Desktop_Password", setting.m_FileSharePinCode);
    m_Panel.Post("QV_Desktop_Enable", false);
  }
  m_Panel.Post("QV_Feature_Video_FPS", static_cast<int32_t>(setting.m_iFPSConstraint));
  QVariantMap options;
  const int32_t profile = setting.m_iEO_ProfileIdx;
  if (profile >= 1 && profile <= 4) options.insert(QStringLiteral("QV_VS_VideoEncoder_Option_Profile"), profile);
  const bool bitRate = setting.m_iEO_BitRate != 0;
  if (bitRate) options.insert(QStringLiteral("QV_VS_VideoEncoder_Option_BitRate"), setting.m_iEO_BitRate);
  // The flags tell which options are set: a profile alone gives 0x4000, a bit rate alone 0x2, both
  // 0x4002. With neither, a flags value of 0 is still posted.
  const int32_t flags = (profile != 0 ? 0x4000 : 0) | (bitRate ? 0x2 : 0);
  options.insert(QStringLiteral("QV_VS_VideoEncoder_Option_Flags"), flags);
  // An option set is replaced by the posted dictionary itself: wrapped in
  // {"VALUE": ...} it would reach the encoder as a set of one nil entry (a nested
  // dictionary does not survive the facade's conversion).
  m_Seams.translator->PostNotification(QStringLiteral("QV_VS_VideoEncoder_OptionSet_OEM"), options);
  m_Panel.Post("QV_Desktop_Config_Overlay_Blending", !setting.m_bDisableOverlayBlending);
  // The sense is reversed here and for the overlay above: cursor blending is turned on when the
  // remote cursor is off.
  m_Panel.Post("QV_Desktop_Config_Cursor_Blending", !setting.RemoteCursorEnable());
  if (const std::shared_ptr<OVCScreenMirror>& mirror = m_Panel.ScreenMirror()) {
    if (DesktopModeOf(setting.MirrorMode()) == DesktopMode::kExtend) {
      mirror->setCurrentMode(1);
    } else {
      mirror->setCurrentMode(0);
      // Any display number but 0 becomes 1, matching GetTxAspectRatio, which also takes a non-zero
      // display as the second screen. Extend mode sets no display.
      mirror->setCurrentDisplayID(setting.MirrorDisplay() != 0 ? 1 : 0);
    }
  }
  m_Panel.Post("QV_Desktop_Auto_Adjust", setting.AutoAdj());
}

}  // namespace qvui

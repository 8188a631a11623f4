// A control panel's receiver output and audio settings: the resolution, aspect
// ratio, volume and mute commands through the panel's command assistant, the
// receiver's answers applied to the settings and the controls, the menu marks
// that follow the settings, the volume and mute controls, and the restore of the
// stored settings into the local core.
//
// Answers come on the controller's thread. They are copied there and applied on
// the GUI thread through GuiThread::Post, so the controller's thread never waits
// for the GUI thread (which may itself be waiting for that thread without turning
// its loop, as when the player stops at exit). A waited question ends only once
// its queued apply has run, within the panel's bound; the panel is held through
// the wait and re-checked after it.
//
// Ownership: made and owned by its panel (ControlPanelCore), which it reaches
// through ControlPanelHost; the settings object and the server outlive it.
//
// Threading: the GUI thread only (the answers' copies excepted, see above).
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>

#include "app/GuiLoopWaits.h"
#include "app/LivenessToken.h"

class AppSetting;
class ControlPanelWindow;
class OVCServer;

namespace qvui {

class ControlPanelHost;
struct ControlPanelSeams;

class ReceiverOutputSettings {
 public:
  // The highest volume the buttons and the slider give.
  static constexpr int32_t kMaxVolume = 30;
  // One row of the resolution table: the item of a receiver resolution index and
  // the aspect code it gives under auto ratio.
  struct ResolutionItem {
    int32_t index;
    const char* outlet;
    int32_t aspect;
  };
  static const ResolutionItem kResolutionItems[15];
  // The outlets of the aspect codes 1 to 4.
  static const char* const kAspectItems[4];

  // |seams| are the panel's (kept by reference); |admin| for the admin panel.
  ReceiverOutputSettings(ControlPanelHost& panel, const ControlPanelSeams& seams, bool admin);
  ReceiverOutputSettings(const ReceiverOutputSettings&) = delete;
  ReceiverOutputSettings& operator=(const ReceiverOutputSettings&) = delete;

  // Wires the volume controls and the output menu items of |window|.
  void Connect(ControlPanelWindow* window);

  // The receiver commands. Each answers 0 (sent; for a waited one: answered and
  // applied), -10 (not sent, no answer within the panel's bound, or cancelled) or
  // the receiver's code; a failure has been shown with the panel's ShowOVCError,
  // unless the session ended during a wait.
  int32_t setAudioMute(int32_t mute);
  int32_t setAudioVolume(int32_t volume);
  int32_t SetResolution(int32_t index);
  int32_t SetAspectRatio(int32_t code);
  int32_t getAudioMute();
  int32_t getAudioVolume();
  int32_t getRadioBand();
  // Waited for in the admin panel.
  int32_t getOutputType();
  // Waited for: returns once the answer has been applied on the GUI thread.
  int32_t getResolution();
  int32_t initRatio();
  int32_t getPlayerAttributes();
  // The receiver's attributes: the four questions of a receiver below 0x10000,
  // else the one; nothing before a login. Asked on the panel's own, so a failure
  // is logged, not shown.
  void AskPlayerAttributes();
  // The setup button's questions (output type, resolution); false when one failed.
  bool AskOutputSettings();

  // Menu actions: a resolution item by its index (1 to 15), an aspect item by its
  // code (1 Pan Scan, 2 Letter Box, 3 16:10, 4 16:9), and "Auto".
  void ChooseResolution(int32_t index);
  void ChooseAspectRatio(int32_t code);
  void setAutoRatio();
  void imVolumeUp_Click();
  void imVolumeDown_Click();
  void imMute_Click();
  // The slider's action: reads the slider's value.
  void VolumeSlider_Move();
  // Posts the stored resolution index to the local core.
  void SendRTD1185Res();
  // The aspect code (2 4:3, 3 16:10, 4 other) of the shared screen's size.
  int32_t GetTxAspectRatio() const;
  // The same for a size in device pixels.
  static int32_t AspectCodeOfSize(int32_t width, int32_t height);

  // Return handlers: on the GUI thread, with the answer copied off the
  // controller's thread. Values of a wrong kind are ignored.
  void OnGetResolutionReturn(const QVariantMap& answer);
  void OnInitRatio(const QVariantMap& answer);
  void OnGetPlayerAttributesReturn(const QVariantMap& answer);
  // The settings' events ([settings, old, new]): the menu marks.
  void m_Setting_ResolutionIndexChanged(const QVariant& argument);
  void m_Setting_AspectRatioChanged(const QVariant& argument);
  void m_Setting_AutoRatioChanged(const QVariant& argument);

  // The aspect ratio and mute sent when this client's own feature runs; a failure
  // is logged, not shown.
  void PushOwnFeatureSettings();
  // The stored settings into the local core (the basic panel, at its awaking).
  void RestoreSetting();

  int32_t Volume_num() const { return m_VolumeNum; }
  bool isMute() const { return m_Mute; }

 private:
  using AnswerApply = void (ReceiverOutputSettings::*)(const QVariantMap& answer);
  // What becomes of a command's failure: shown with the panel's ShowOVCError, or
  // (a command the panel sent on its own) only logged. A waited question the
  // session's end cut short shows nothing either way.
  enum class Failure { kShown, kLogged };
  void Fail(const char* cmd, int32_t result, Failure failure);
  int32_t IssueSetting(const char* cmd, const char* key, int32_t value, Failure failure = Failure::kShown);
  int32_t AskReceiver(const char* cmd, AnswerApply apply, bool wait, Failure failure = Failure::kShown);
  void ApplyRes(int32_t value);
  void ApplyAudio(const QString& key, const QVariant& value);
  // The mute button's look; |alternate|: also its alternate image ("Mute.png" or
  // "Volume.png").
  void ShowMuteLook(bool muted, const char* alternate = nullptr);
  void SetSliderEnabled(bool enabled);

  ControlPanelHost& m_Panel;
  const ControlPanelSeams& m_Seams;
  OVCServer* const m_Server;
  AppSetting* const m_Setting;
  const bool m_Admin;
  int32_t m_VolumeNum = 0;
  bool m_Mute = false;
  // Queued applies find this gone with the panel.
  LivenessToken<ReceiverOutputSettings> m_Alive;
  // The waits for a queued apply on the stack.
  GuiLoopWaits m_Waits;
};

}  // namespace qvui

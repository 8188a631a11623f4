// The driver installer of start-up, on Linux: no kernel extension and no privileged
// command. Three passes that the caller chains (check, install, load), each on a
// worker thread of its own, each reporting its start and end as an enabling stage
// through EnablingStageChanged on the GUI thread.
//
// Abilities and their states (ability states: kAbility* below):
//   0 "Virtual display":   check 1 (not installed); install -99; load 2.
//   1 "Sound redirection": check 0 when an audio device's name contains
//                          "Soundflower (2ch)" (the system-sound reader's rule), else 3
//                          when a PulseAudio server answers, else 1. Install 3 with a
//                          server, else -99. Load: a null sink "qv_soundflower" described
//                          "Soundflower (2ch)" (it lasts until the server stops) -> 0,
//                          else -99.
//   2 "WiFi drive":        check 0 when an interface of the net root has "phy80211",
//                          else 1; install and load -99.
//   any other type:        1 at check, -99 at install and load.
//
// The stage event's argument is a COPY of the state map taken when the stage
// changed (a QVariantMap): "oldValue", "newValue" (int) and, per ability of the
// pass, the type in decimal ("1") -> state (int). A handler may start the next pass
// at once: that pass's worker rewrites the installer's map, never a raised copy.
//
// Threading: create, call and destroy on the GUI thread (GuiThread). Start stages
// (1, 3, 5) are raised while the worker waits for them (bounded by stageBoundMs,
// logged when it passes); end stages (2, 4, 6) are posted after the worker wrote
// every state. The destructor stops raising, wakes a waiting worker and joins every
// worker (each call on the audio server is bounded).
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/OVCEvent.h"

class AudioDevices;

// Ability types.
inline constexpr int kAbilityVirtualDisplay = 0;
inline constexpr int kAbilitySoundRedirection = 1;
inline constexpr int kAbilityWifiDrive = 2;

// Ability states (-100 is the caller's "not yet checked"; the installer never
// writes it).
inline constexpr int kAbilityNotChecked = -100;
inline constexpr int kAbilityLoaded = 0;
inline constexpr int kAbilityNotInstalled = 1;  // also: in progress during a stage
inline constexpr int kAbilityNeedsRestart = 2;
inline constexpr int kAbilityNotLoaded = 3;
inline constexpr int kAbilityFailed = -99;

// Enabling stages.
inline constexpr int32_t kStageCheckStarted = 1;
inline constexpr int32_t kStageCheckDone = 2;
inline constexpr int32_t kStageInstallStarted = 3;
inline constexpr int32_t kStageInstallDone = 4;
inline constexpr int32_t kStageLoadStarted = 5;
inline constexpr int32_t kStageLoadDone = 6;

// EnablingStageChanged's argument: a map of "oldValue" and "newValue" (the stages)
// and each ability's state under its type written as a number.
struct EnablingStageChange {
  int32_t oldValue = 0;
  int32_t newValue = 0;
  std::map<int, int> states;  // type -> state
};
// Absent unless |argument| is such a map with whole-number stages; another key, or
// a state that is not a whole number, is left out.
std::optional<EnablingStageChange> DecodeEnablingStage(const QVariant& argument);

class AbilityEnableController {
 public:
  struct Options {
    // The sound server's devices; null: the process-wide ones (DefaultAudioDevices),
    // opened on the first pass's worker.
    std::shared_ptr<AudioDevices> audioDevices;
    // Folder of the network interfaces (one folder per interface).
    std::string sysfsNetRoot = "/sys/class/net";
    // Bound of a worker's wait for the start stage's handlers.
    int stageBoundMs = 30000;
  };

  // The authorization of privileged steps: on Linux it grants nothing (services ask
  // polkit themselves), so every privileged step answers NO and runs nothing.
  class Authorization {
   public:
    bool Grants() const { return false; }
  };

  AbilityEnableController();
  explicit AbilityEnableController(Options options);
  ~AbilityEnableController();
  AbilityEnableController(const AbilityEnableController&) = delete;
  AbilityEnableController& operator=(const AbilityEnableController&) = delete;

  // Start a pass over a copy of |abilities| on a new worker; always true.
  bool AbilityCheck(std::vector<int> abilities);
  bool AbilityInstall(std::vector<int> abilities);
  bool AbilityLoad(std::vector<int> abilities);

  // The stage of the last change (0 at creation); from any thread.
  int32_t EnablingStage() const;
  OVCEvent& EnablingStageChanged() { return m_EnablingStageChanged; }

  // "Virtual display", "Sound redirection", "WiFi drive"; null for any other type.
  static QString getAbilityName(int type);

  // The privileged steps of the installer: none is possible here. Each answers NO
  // and runs nothing (no child process, no file change).
  static std::shared_ptr<const Authorization> GetAuthorized();
  bool removeAbility(int type);
  bool copyAbility(int type);
  bool writeNVRAMArg();

  // The sink the load pass makes for ability 1.
  static constexpr char kSoundflowerSinkName[] = "qv_soundflower";
  static constexpr char kSoundflowerDescription[] = "Soundflower (2ch)";
  static constexpr uint32_t kSoundflowerChannels = 2;

 private:
  struct Shared;
  enum class Pass { kCheck, kInstall, kLoad };

  bool StartPass(Pass pass, std::vector<int> abilities);

  std::shared_ptr<Shared> shared_;
  OVCEvent m_EnablingStageChanged;
};

#include "app/AbilityEnableController.h"

#include <pthread.h>

#include <QMetaType>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/GuiThread.h"
#include "base/Logging.h"
#include "platform/AudioDevices.h"

namespace {

// The system-sound reader's rule: the text anywhere in the name, any letter case.
bool AbilityNameContains(const std::string& name, const std::string& text) {
  auto it = std::search(name.begin(), name.end(), text.begin(), text.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return it != name.end();
}

// Whether a folder of |root| (one per interface) holds "phy80211": a wireless one.
bool HasWirelessInterface(const std::string& root) {
  std::error_code error;
  std::filesystem::directory_iterator it(root, error);
  if (error) {
    LOG(LS_INFO) << "No network interfaces at " << root << ": " << error.message();
    return false;
  }
  // A bound on what a folder may list: nothing real has this many interfaces.
  constexpr int kMaxInterfaces = 4096;
  int seen = 0;
  for (const std::filesystem::directory_entry& entry : it) {
    if (++seen > kMaxInterfaces) break;
    std::error_code ignored;
    if (std::filesystem::exists(entry.path() / "phy80211", ignored)) return true;
  }
  return false;
}

}  // namespace

struct AbilityEnableController::Shared {
  explicit Shared(Options o) : options(std::move(o)) {}

  const Options options;

  mutable std::mutex mutex;
  // The start stages' calls the workers wait for; cancelled when closing.
  GuiThread::Canceller stageCalls;
  int32_t stage = 0;                    // guarded by mutex
  int32_t oldValue = 0;                 // guarded by mutex
  std::map<int, int> states;            // guarded by mutex
  bool closing = false;                 // guarded by mutex
  std::shared_ptr<AudioDevices> audio;  // guarded by mutex

  // One worker per pass; finished ones are joined when the next pass starts.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Worker> workers;  // GUI thread only

  // The map as the stage event carries it; under mutex.
  QVariantMap SnapshotLocked() const {
    QVariantMap map;
    map.insert(QStringLiteral("oldValue"), oldValue);
    map.insert(QStringLiteral("newValue"), stage);
    for (const auto& [type, state] : states) map.insert(QString::number(type), state);
    return map;
  }

  std::shared_ptr<AudioDevices> Audio() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (audio != nullptr) return audio;
    }
    // Opened outside the lock: it waits on the server (bounded).
    std::shared_ptr<AudioDevices> opened =
        options.audioDevices != nullptr ? options.audioDevices : DefaultAudioDevices();
    std::lock_guard<std::mutex> lock(mutex);
    if (audio == nullptr) audio = std::move(opened);
    return audio;
  }

  // The state of |type| after |pass| (on the worker; the audio calls are bounded).
  int Outcome(Pass pass, int type) {
    std::vector<AudioDeviceInfo> devices;
    switch (pass) {
      case Pass::kCheck:
        if (type == kAbilityWifiDrive) {
          return HasWirelessInterface(options.sysfsNetRoot) ? kAbilityLoaded : kAbilityNotInstalled;
        }
        if (type != kAbilitySoundRedirection) return kAbilityNotInstalled;
        if (Audio()->ListDevices(&devices) != AudioOutcome::kOk) return kAbilityNotInstalled;
        for (const AudioDeviceInfo& device : devices) {
          if (AbilityNameContains(device.outputName, kSoundflowerDescription) ||
              AbilityNameContains(device.inputName, kSoundflowerDescription)) {
            return kAbilityLoaded;
          }
        }
        return kAbilityNotLoaded;
      case Pass::kInstall:
        if (type != kAbilitySoundRedirection) return kAbilityFailed;
        return Audio()->ListDevices(&devices) == AudioOutcome::kOk ? kAbilityNotLoaded
                                                                   : kAbilityFailed;
      case Pass::kLoad:
        if (type == kAbilityVirtualDisplay) return kAbilityNeedsRestart;
        if (type != kAbilitySoundRedirection) return kAbilityFailed;
        return Audio()->LoadNullSink(kSoundflowerSinkName, kSoundflowerDescription,
                                     kSoundflowerChannels) == AudioOutcome::kOk
                   ? kAbilityLoaded
                   : kAbilityFailed;
    }
    return kAbilityFailed;
  }

  bool Closing() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closing;
  }
};

AbilityEnableController::AbilityEnableController() : AbilityEnableController(Options()) {}

AbilityEnableController::AbilityEnableController(Options options)
    : shared_(std::make_shared<Shared>(std::move(options))) {}

AbilityEnableController::~AbilityEnableController() {
  QV_DCHECK_ON_GUI_THREAD();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closing = true;
  }
  shared_->stageCalls.Cancel();
  for (Shared::Worker& worker : shared_->workers) worker.thread.join();
}

int32_t AbilityEnableController::EnablingStage() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->stage;
}

QString AbilityEnableController::getAbilityName(int type) {
  switch (type) {
    case kAbilityVirtualDisplay:
      return QStringLiteral("Virtual display");
    case kAbilitySoundRedirection:
      return QStringLiteral("Sound redirection");
    case kAbilityWifiDrive:
      return QStringLiteral("WiFi drive");
    default:
      return QString();
  }
}

std::shared_ptr<const AbilityEnableController::Authorization>
AbilityEnableController::GetAuthorized() {
  static const std::shared_ptr<const Authorization> token = std::make_shared<Authorization>();
  return token;
}

bool AbilityEnableController::removeAbility(int type) {
  LOG(LS_INFO) << "No driver to remove for ability " << type << " on this system";
  return false;
}

bool AbilityEnableController::copyAbility(int type) {
  LOG(LS_INFO) << "No driver to copy for ability " << type << " on this system";
  return false;
}

bool AbilityEnableController::writeNVRAMArg() { return false; }

bool AbilityEnableController::AbilityCheck(std::vector<int> abilities) {
  return StartPass(Pass::kCheck, std::move(abilities));
}

bool AbilityEnableController::AbilityInstall(std::vector<int> abilities) {
  return StartPass(Pass::kInstall, std::move(abilities));
}

bool AbilityEnableController::AbilityLoad(std::vector<int> abilities) {
  return StartPass(Pass::kLoad, std::move(abilities));
}

bool AbilityEnableController::StartPass(Pass pass, std::vector<int> abilities) {
  QV_DCHECK_ON_GUI_THREAD();
  std::shared_ptr<Shared> shared = shared_;
  // Reap workers that have finished.
  for (auto it = shared->workers.begin(); it != shared->workers.end();) {
    if (it->done.load()) {
      it->thread.join();
      it = shared->workers.erase(it);
    } else {
      ++it;
    }
  }
  Shared::Worker& worker = shared->workers.emplace_back();
  OVCEvent* event = &m_EnablingStageChanged;
  const int32_t startStage = pass == Pass::kCheck     ? kStageCheckStarted
                             : pass == Pass::kInstall ? kStageInstallStarted
                                                      : kStageLoadStarted;

  // Sets the stage (nothing for an unchanged one) and posts its event with the copy
  // it carries, under one lock: another pass cannot set and post its stage in
  // between, so the GUI thread gets the stages in the order they were set.
  enum class Posted { kUnchanged, kNoGuiThread, kPosted };
  auto setStage = [shared](int32_t stage, const std::function<bool(QVariantMap)>& post) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (stage == shared->stage) return Posted::kUnchanged;
    shared->oldValue = shared->stage;
    shared->stage = stage;
    return post(shared->SnapshotLocked()) ? Posted::kPosted : Posted::kNoGuiThread;
  };
  // Runs on the GUI thread: the controller is alive unless it is closing (it is
  // destroyed on the GUI thread, after setting closing).
  auto raise = [shared, event](const QVariantMap& copy) {
    if (shared->Closing()) return;
    event->Raise(QVariant(copy));
  };

  worker.thread = std::thread([shared, &worker, pass, abilities = std::move(abilities), startStage,
                               setStage, raise] {
    pthread_setname_np(pthread_self(), "AbilityEnabler");
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->states.clear();
      for (int type : abilities) shared->states[type] = kAbilityNotInstalled;
    }
    // The start stage is raised while this worker waits, as a GUI-thread call
    // with a bound; the wait also ends when the controller closes (its destructor
    // runs on the GUI thread and could not run the task).
    GuiThread::Call call;
    const Posted posted = setStage(startStage, [&](QVariantMap copy) {
      call = GuiThread::PostCall([raise, copy = std::move(copy)] { raise(copy); }, &shared->stageCalls);
      return call.Posted();
    });
    if (posted != Posted::kUnchanged) {
      if (posted == Posted::kNoGuiThread) {
        if (!shared->Closing()) {
          LOG(LS_WARNING) << "Ability stage " << startStage << ": no GUI thread takes the event";
        }
      } else if (!call.Wait(shared->options.stageBoundMs) && !shared->Closing()) {
        // Closing: the handlers may be the ones destroying the controller, which
        // joins this worker, so the worker waits no longer.
        LOG(LS_WARNING) << "Ability stage " << startStage << ": its handlers did not run within "
                        << shared->options.stageBoundMs << " ms; the pass goes on";
      }
    }
    for (int type : abilities) {
      if (shared->Closing()) break;
      const int result = shared->Outcome(pass, type);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->states[type] = result;
    }
    const Posted ended = setStage(startStage + 1, [&](QVariantMap copy) {
      return GuiThread::Post([raise, copy = std::move(copy)] { raise(copy); });
    });
    if (ended == Posted::kNoGuiThread) {
      LOG(LS_WARNING) << "Ability stage " << startStage + 1 << ": no GUI thread takes the event";
    }
    worker.done.store(true);
  });
  return true;
}

std::optional<EnablingStageChange> DecodeEnablingStage(const QVariant& argument) {
  if (argument.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = argument.toMap();
  const QVariant oldValue = map.value(QStringLiteral("oldValue"));
  const QVariant newValue = map.value(QStringLiteral("newValue"));
  if (oldValue.typeId() != QMetaType::Int || newValue.typeId() != QMetaType::Int) return std::nullopt;
  EnablingStageChange change;
  change.oldValue = oldValue.toInt();
  change.newValue = newValue.toInt();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    bool isNumber = false;
    const int type = it.key().toInt(&isNumber, 10);
    if (isNumber && it.value().typeId() == QMetaType::Int) change.states[type] = it.value().toInt();
  }
  return change;
}

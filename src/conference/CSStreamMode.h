// The conference controller's stream-mode transaction: the GUI's change of a
// running feature's stream mode (message 12, the requesting side, which presents
// the feature) and the peer's two steps of it (the "SetStreamModeBegin" and
// "SetStreamModeDone" intakes and messages 24, 25, the answering side, which
// displays it), with the alarm that ends a begin whose done never comes
// (message 23).
//
// Requesting side: hold the streams, "SetStreamModeBegin", stop the feature,
// continue, "SetStreamModeDone", apply the mode (board settings, a new inner hub),
// rebuild on the user interface's thread as the owner side. A missing or refused
// return of either command ends the controller; a done that could not be sent, a
// failed rebuild, or a feature that has gone during a wait are answered without
// ending it (the first two remove the feature as a stop does).
//
// Answering side: the begin holds the streams, stops the feature and arms the
// alarm; the done stops the alarm, continues the streams, applies the settings and
// posts the rebuild (not waited for); an expiry continues the streams and removes
// the feature. Only one alarm is armed at a time (a second begin is refused), and
// an expiry acts only when its alarm is still the armed one, so a late expiry of
// an ended transaction never touches the next.
//
// Features are named by name and registry entry serial and looked up again after
// every wait: a stop or an end meanwhile leaves nothing dangling.
//
// Ownership: owned by its controller (reached by reference); owns the armed alarm.
//
// Threading: the intakes on the command service's delivery thread (each waits for
// the controller's thread at most the timings' stream_sync_ms); exec* and
// OnTransactionTimeout on the controller's thread (checked); the alarm's expiry on
// the alarm's thread only posts message 23. m_TransactionLock guards the alarm.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "conference/CSFeatureRegistry.h"

class CSTransactionAlarm;
class Map;
class PBCConferenceService;
class QVPlayerFeature;
struct CSStreamModeRequest;
struct CSSynchronousRequest;

class CSStreamMode {
 public:
  // "ErrorCode" answers.
  static constexpr int32_t kFailed = -1;
  static constexpr int32_t kBadMode = -3;
  static constexpr int32_t kNoFeature = -5;
  static constexpr int32_t kReentered = -7;
  // QVStreamMode values and the size change of the running mode.
  static constexpr int32_t kModePresentation = 1;
  static constexpr int32_t kModeVideo = 2;
  static constexpr int32_t kModeResize = 3;
  // The checkpoint of a begin taken by the answering side.
  static constexpr int32_t kCheckPointStreamModeBegin = 6;
  // Streams kept live while the media streams are held.
  static constexpr unsigned kKeptWhileHeld = 0x4000;
  // Reconstruct flags: before the stop, and for a resize after the done.
  static constexpr uint32_t kReconstructStop = 8;
  static constexpr uint32_t kReconstructResize = 9;
  // The peer commands.
  static constexpr char kBegin[] = "SetStreamModeBegin";
  static constexpr char kDone[] = "SetStreamModeDone";

  explicit CSStreamMode(PBCConferenceService& owner);
  // Stops an armed alarm.
  ~CSStreamMode();
  CSStreamMode(const CSStreamMode&) = delete;
  CSStreamMode& operator=(const CSStreamMode&) = delete;

  // The peer's commands (delivery thread, or the controller's).
  void OnBegin(const Map& args, Map* returns);
  void OnDone(const Map& args, Map* returns);

  // Message 12.
  void execSetStreamMode(CSStreamModeRequest& request);
  // Messages 24 and 25: answer |request|'s call.
  void execRxSetStreamConfigBegin(CSSynchronousRequest& request);
  void execRxSetStreamConfigDone(CSSynchronousRequest& request);
  int32_t execRxSetStreamConfigBegin(const std::string& name, const Map& args);
  int32_t execRxSetStreamConfigDone(const std::string& name, const Map& args);
  // Message 23 with the expired alarm's serial.
  void OnTransactionTimeout(uint64_t alarmSerial);

  // The video-mode producer settings, in order, into the controller board's sheet.
  void ConfigVideoModeStream();
  // The end procedure: disarms the alarm. Controller's thread.
  void End();
  // Whether an alarm is armed (tests and diagnostics). Any thread.
  bool IsArmed();

 private:
  // The alarm's expiry (alarm's thread): posts message 23 with |serial|.
  void PostTransactionTimeout(uint64_t serial);
  // Runs a peer step on the controller's thread and waits, bounded; -5 when it
  // did not answer in time or was dropped.
  int32_t RunSynchronous(uint32_t id, const std::string& name, const Map& args);
  // Takes the armed alarm out (under the lock); the caller stops and deletes it.
  std::unique_ptr<CSTransactionAlarm> Disarm(uint64_t onlySerial, std::string* name,
                                             CSFeatureRegistry::Serial* serial);
  // Stops and removes the feature of |name| as a stop does (checkpoint 5).
  void RemoveFeature(const std::string& name);
  // The requesting side's steps after the checks; the answer code and whether the
  // failure ends the controller.
  int32_t Transact(int32_t mode, const Map& guiArgs, const std::string& name,
                   CSFeatureRegistry::Serial serial, bool* fatal);

  PBCConferenceService& m_Owner;
  // A locally driven transaction runs (controller's thread).
  bool m_SettingStreamMode = false;

  std::mutex m_TransactionLock;
  std::unique_ptr<CSTransactionAlarm> m_TransactionAlarm;           // guarded
  CSFeatureRegistry::Serial m_AlarmFeature = CSFeatureRegistry::kNone;  // guarded
};

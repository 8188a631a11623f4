// The payload records of a conference controller's messages (see CSMessageId.h).
// The queue owns a record from the post until it is dispatched or dropped; the
// controller's thread deletes it after handling it.
//
// A message that is not carried out is answered all the same, so no poster waits
// for nothing: Drop (the controller ended before it got there) answers a return
// handler "<command>Return" {"ErrorCode": -6} and a synchronous poster -5; Refuse
// (the message is not handled) answers -1 to both. Each poster is answered once:
// a record deleted without an answer (purged with its queue) is dropped then.
//
// Threading: a record is built on the posting thread and then used only on the
// controller's thread (or on the thread that drops it), except the state that a
// synchronous request shares with its poster, which is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/Event.h"
#include "base/MessageData.h"
#include "core/Map.h"

class QVCommandHandler;
class QVPlayerFeature;

class CSPayload : public talk_base::MessageData {
 public:
  // What a return handler gets for a message dropped at the controller's end.
  static constexpr int32_t kDroppedReturnCode = -6;
  // What a synchronous poster gets for a message dropped at the controller's end.
  static constexpr int32_t kDroppedSyncCode = -5;
  // What both get for a message the controller does not handle.
  static constexpr int32_t kRefusedCode = -1;

  // Base: nobody to answer.
  virtual void Drop() {}
  virtual void Refuse() {}
};

// A record whose poster (a GUI command) passed a return handler (not owned, may
// be null): it gets "<command>Return" at most once.
class CSReturnPayload : public CSPayload {
 public:
  CSReturnPayload(std::string command, QVCommandHandler* handler)
      : m_Command(std::move(command)), m_pHandler(handler) {}
  // A record deleted unanswered (purged with a queue) is answered as dropped.
  ~CSReturnPayload() override { Drop(); }

  const std::string& command() const { return m_Command; }
  // Calls the handler with (command + "Return", |result|, no returns); later calls
  // do nothing.
  void Answer(Map& result);
  // Answers {"ErrorCode": code}.
  void AnswerError(int32_t code);
  void Drop() override { AnswerError(kDroppedReturnCode); }
  void Refuse() override { AnswerError(kRefusedCode); }
  // Forgets the handler without answering it: for a record that was never posted
  // (its poster learns the outcome from its own result).
  void Disarm() { m_pHandler = nullptr; }

 private:
  std::string m_Command;
  QVCommandHandler* m_pHandler;
};

struct CSAttributesRequest : CSReturnPayload {
  CSAttributesRequest(std::string command, QVCommandHandler* handler)
      : CSReturnPayload(std::move(command), handler) {}
  // The base's destructor would answer without the mark below.
  ~CSAttributesRequest() override { Drop(); }
  // Dropped: -6 as the peer's refusal would read, marked as this side's failure
  // ("NoReturn") and as the controller's end ("ControllerEnding"), so that the
  // caller takes it neither for the peer's answer nor for a failure to tell.
  void Drop() override;
  int32_t roleType = 0;
  std::string userName;
  std::string password;
};

struct CSStartRequest : CSReturnPayload {
  CSStartRequest(std::string command, QVCommandHandler* handler)
      : CSReturnPayload(std::move(command), handler) {}
  std::string featureName;
  uint32_t displayId = 0;
  uint32_t displayMode = 0;
  bool useHostResolution = false;
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t resolutionIndex = -1;  // the receiver chip's resolution index; -1 none
};

struct CSNamedRequest : CSReturnPayload {
  CSNamedRequest(std::string command, QVCommandHandler* handler, std::string feature)
      : CSReturnPayload(std::move(command), handler), featureName(std::move(feature)) {}
  std::string featureName;
};

// A feature already created and entered in the controller's running features,
// named by its entry: the name and the entry's serial (a feature gone meanwhile
// is not found, even when a new one of the name runs or has its address).
struct CSFeatureHandOver : CSPayload {
  CSFeatureHandOver(std::string name, uint64_t s) : featureName(std::move(name)), serial(s) {}
  std::string featureName;
  uint64_t serial;
};

// A running feature's report names it by name and registry entry serial, never by
// address: one that has gone by the time the report is handled is not found.
struct CSFeatureStatus : CSPayload {
  CSFeatureStatus(std::string name, uint64_t s, int32_t st)
      : featureName(std::move(name)), serial(s), state(st) {}
  std::string featureName;
  uint64_t serial;  // CSFeatureRegistry::Serial; kNone for the controller's own feature
  int32_t state;
};

struct CSFeatureName : CSPayload {
  explicit CSFeatureName(std::string name) : featureName(std::move(name)) {}
  std::string featureName;
};

// A GUI command whose whole argument map travels on (a copy, owned here).
struct CSCommandRequest : CSReturnPayload {
  CSCommandRequest(std::string command, QVCommandHandler* handler, const Map& args)
      : CSReturnPayload(std::move(command), handler), arguments(std::make_unique<Map>(args)) {}
  std::unique_ptr<Map> arguments;
};

struct CSStreamModeRequest : CSCommandRequest {
  CSStreamModeRequest(std::string command, QVCommandHandler* handler, const Map& args,
                      std::string feature)
      : CSCommandRequest(std::move(command), handler, args), featureName(std::move(feature)) {}
  std::string featureName;
};

struct CSFlag : CSPayload {
  explicit CSFlag(bool v) : value(v) {}
  bool value;
};

struct CSNumber : CSPayload {
  explicit CSNumber(int32_t v) : value(v) {}
  int32_t value;
};

struct CSExchangeNumber : CSPayload {
  explicit CSExchangeNumber(uint32_t id) : exchangeId(id) {}
  uint32_t exchangeId;
};

// What a synchronous poster and the controller's thread share: the poster's copy
// of the arguments, the answer and the event that says it is there. Both hold it,
// so a poster that stops waiting leaves nothing the controller could write into.
class CSSyncCall {
 public:
  CSSyncCall(std::string feature, const Map& args)
      : featureName(std::move(feature)), arguments(args) {}

  // The first answer counts; it sets the event.
  void Finish(int32_t result);
  // Waits up to |ms| (kForever: without limit) for the answer; false when none came.
  bool Wait(int ms, int32_t* result);

  const std::string featureName;
  Map arguments;

 private:
  std::mutex m_Lock;
  bool m_Finished = false;  // guarded by m_Lock
  int32_t m_Result = 0;     // guarded by m_Lock
  talk_base::Event m_Done{true, false};
};

struct CSSynchronousRequest : CSPayload {
  explicit CSSynchronousRequest(std::shared_ptr<CSSyncCall> c) : call(std::move(c)) {}
  // A record deleted unanswered releases its poster as dropped.
  ~CSSynchronousRequest() override { Drop(); }
  void Drop() override { call->Finish(kDroppedSyncCode); }
  void Refuse() override { call->Finish(kRefusedCode); }
  std::shared_ptr<CSSyncCall> call;
};

// An intake's request to arm the channel wait of the entry |serial| for |mask|
// on the controller's thread before it answers the peer; the poster waits on the
// call (0 armed, -1 the entry has gone, -5 dropped).
struct CSArmChannelsRequest : CSSynchronousRequest {
  CSArmChannelsRequest(std::shared_ptr<CSSyncCall> c, uint64_t s, uint32_t m)
      : CSSynchronousRequest(std::move(c)), serial(s), mask(m) {}
  uint64_t serial;
  uint32_t mask;
};

// The expiry of a stream-mode transaction's alarm, by the alarm's serial: only the
// alarm still armed acts on it.
struct CSAlarmExpiry : CSPayload {
  explicit CSAlarmExpiry(uint64_t s) : serial(s) {}
  uint64_t serial;
};

// Observer of a message or data exchange's joints.
//
// Events and their info (null where none):
//   1 a joint joined      {"JointName": string, "CurrentJointCount": uint32}
//   2 a joint left        {"JointName": string, "CurrentJointCount": uint32}
//   3 both joints present
//   4 back to one joint
//
// Threading: called on the exchange manager's worker thread. |info| is valid during
// the call only.
#pragma once

class Map;

class QVExchangeObserver {
 public:
  enum Event : int {
    kEventJointJoined = 1,
    kEventJointLeft = 2,
    kEventComplete = 3,
    kEventIncomplete = 4,
  };

  virtual ~QVExchangeObserver() = default;
  virtual void OnExchangeEvent(unsigned exchangeId, int event, Map* info) = 0;
};

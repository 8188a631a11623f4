// What a window or flow implements to hear the system object's discovery reports.
//
// Threading: called on the reporting tracer's thread, one report after the other;
// an observer hands what it needs over to the main thread itself. The record lives
// only for the call: an observer that keeps it takes a copy (copyWithZone).
#pragma once

#include <cstdint>

class BelongingsRecordApple;

class BelongingsScanObserver {
 public:
  virtual ~BelongingsScanObserver() = default;

  // A receiver was found (the record's discovering state is 1).
  virtual void addDiscoverBelongingRecord(BelongingsRecordApple* record) = 0;
  // A receiver disappeared (discovering state 0).
  virtual void delDiscoverBelongingRecord(BelongingsRecordApple* record) = 0;
  // Every report: 0 scan start, 1 record of the scan, 2 scan stopped, 3 probing
  // start, 4 record of a probe, 5 probing stopped.
  virtual void OnScanEvent(int32_t status) = 0;
};

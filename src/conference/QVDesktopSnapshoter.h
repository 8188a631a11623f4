// One still picture of the desktop for the desktop preview service: borrows a
// platform desktop (kDesktopFacilityId, or the maker's) and its screen reader and
// captures a single frame, scaled to the requested size when the reader can scale.
//
// Init and Start run their bodies as "FeatureInit" and "FeatureStart" on
// "GUIThreadExecutor" and wait for them at most the operation bound: a desktop is
// made where the user interface makes its desktops. Init answers false when no
// desktop or reader was had (or the operation did not run in time); Start, Snapshot
// and Stop then touch nothing.
//
// States: 1000 made, 1001 initialised, 1002 started, 1004 stopped.
//
// Threading: Init, Start, Snapshot, Stop and deletion on one caller's thread (the
// conference controller's); the operation bodies on the executor's thread while the
// caller waits. A body still running after its wait gave up is waited for by the
// destructor (the operation link's Clear), so it never outlives the snapshoter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Sigslot.h"
#include "core/QVOperationDefs.h"
#include "features/FeatureSupport.h"
#include "media/QVSRect.h"

class Desktop;
class GuiOperationLink;
class VideoFrameReader;

class QVDesktopSnapshoter : public QVOperationDefs, public sigslot::has_slots<> {
 public:
  static constexpr int kDefaultOperationBoundMs = 20000;

  // |maker| null: the desktop by kDesktopFacilityId.
  explicit QVDesktopSnapshoter(DesktopMaker maker = nullptr,
                               int operationBoundMs = kDefaultOperationBoundMs);
  ~QVDesktopSnapshoter() override;
  QVDesktopSnapshoter(const QVDesktopSnapshoter&) = delete;
  QVDesktopSnapshoter& operator=(const QVDesktopSnapshoter&) = delete;

  bool Init();
  void Start();
  // Stops the desktop once; a second Stop does nothing.
  void Stop();
  // Captures into a new malloc'd block that the caller frees (*pixels, *length
  // bytes, rows packed, 4 bytes a pixel in the reader's order: BGRA). |rect| in:
  // the requested size; out: the size captured (the source's when the reader
  // cannot scale). Without pixels (*pixels null, *length 0) on any failure, which
  // is logged. False only when the snapshoter has no reader.
  bool Snapshot(void** pixels, uint32_t* length, QVSRect* rect);

  void ExecOperation(const std::string& name, Map& args, Map& results) override;
  void OnOperationReturn(const std::string& name, Map& results) override;

  int32_t GetState() const { return m_State; }

 private:
  // Runs |operation| on the executor and waits; its "ErrorCode" (-1 when it did
  // not run in time).
  int32_t RunOperation(const char* operation);

  const DesktopMaker m_Maker;
  const int m_OperationBoundMs;
  std::shared_ptr<GuiOperationLink> m_Link;
  // Written by the operation bodies while the caller waits for them.
  std::unique_ptr<Desktop> m_Desktop;
  VideoFrameReader* m_Reader = nullptr;
  int32_t m_State;
  // The operation's answer (executor's thread) and what Init made of it (caller's).
  std::atomic<bool> m_bInitOK{false};
  bool m_bReady = false;
};

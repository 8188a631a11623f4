/*
 * Takes one still of the desktop in steps that depend on each other: Init, Start, Snapshot, Stop.
 * Init and Start post an operation to the GUI executor through m_Link and block for its code; the
 * body lands in ExecOperation and the return hook in OnOperationReturn. The init body sets up
 * m_Desktop and m_Reader, and Snapshot then uses the reader directly on the caller's thread.
 * m_bReady, set at the end of Init, is the gate that keeps the later steps off a desktop that was
 * never had.
 */
#include "conference/QVDesktopSnapshoter.h"

#include <cstdlib>
#include <cstring>

#include "base/Logging.h"
#include "core/QVOperationManager.h"
#include "features/Desktop.h"
#include "media/VSFrameBuffer.h"
#include "media/VSFrameBufferList.h"
#include "media/VideoFrameReader.h"
#include "player/GuiOperationLink.h"
#include "player/QVFeatureTypes.h"
#include "services/QVSError.h"

namespace {

constexpr char kSnapshoterInit[] = "FeatureInit";
constexpr char kSnapshoterStart[] = "FeatureStart";

}  // namespace

QVDesktopSnapshoter::QVDesktopSnapshoter(DesktopMaker maker, int operationBoundMs)
    : m_Maker(std::move(maker)),
      m_OperationBoundMs(operationBoundMs),
      m_Link(GuiOperationLink::Create("QVDesktopSnapshoter")),
      m_State(kQVFeatureState_Created) {}

QVDesktopSnapshoter::~QVDesktopSnapshoter() {
  // A body still running on the executor uses the desktop: wait for it first.
  m_Link->Clear();
  // The raw reader pointer came from the desktop, so it is dropped before the desktop goes.
  m_Reader = nullptr;
  m_Desktop.reset();
}

int32_t QVDesktopSnapshoter::RunOperation(const char* operation) {
  // Both callbacks hold a bare this and a bare operation pointer. The pointer stays good because
  // the callers pass this file's static constants; this stays good because the destructor clears
  // the link first.
  auto call = m_Link->Post(
      kGUIThreadExecutorName, operation, this,
      [this, operation](Map& args, Map& results) { ExecOperation(operation, args, results); },
      [this, operation](const Map& results) {
        Map copy = results;
        OnOperationReturn(operation, copy);
      });
  const int32_t code = call->WaitResult(m_OperationBoundMs);
  if (code < 0) LOG(LS_ERROR) << "QVDesktopSnapshoter: " << operation << " failed: " << code;
  return code;
}

bool QVDesktopSnapshoter::Init() {
  // Set before the operation runs, so the state reads initialised even when Init then answers
  // false.
  m_State = kQVFeatureState_Initialised;
  const int32_t code = RunOperation(kSnapshoterInit);
  // Answered once the return hook ran; a hook that comes after a wait gave up runs
  // no more (the call is abandoned), so m_bReady is the caller's alone.
  m_bReady = code >= 0 && m_bInitOK.load();
  return m_bReady;
}

void QVDesktopSnapshoter::Start() {
  // Without this check the start body could dereference a null m_Desktop or m_Reader.
  if (!m_bReady) return;
  RunOperation(kSnapshoterStart);
}

void QVDesktopSnapshoter::Stop() {
  if (m_State == kQVFeatureState_Stopped) return;
  if (m_bReady) m_Desktop->Stop();
  m_State = kQVFeatureState_Stopped;
  LOG(LS_INFO) << "QVDesktopSnapshoter stop!";
}

void QVDesktopSnapshoter::ExecOperation(const std::string& name, Map& /*args*/, Map& results) {
  if (name == kSnapshoterInit) {
    m_Desktop.reset(MakeDesktop(m_Maker));
    m_Reader = nullptr;
    if (m_Desktop != nullptr && m_Desktop->Init(false)) m_Reader = m_Desktop->GetVideoFrameReader();
    // One test covers three failures: no desktop made, its Init refused, or no reader given.
    // Dropping the desktop here leaves m_Desktop and m_Reader either both set or both null.
    if (m_Reader == nullptr) {
      LOG(LS_ERROR) << "QVDesktopSnapshoter: no desktop or screen reader";
      m_Desktop.reset();
    }
    results[kQVSErrorCodeKey] = QVObj(static_cast<int32_t>(m_Reader != nullptr ? 0 : -1));
  } else if (name == kSnapshoterStart) {
    m_State = kQVFeatureState_Running;
    m_Desktop->Start();
    m_Reader->Start();
    results[kQVSErrorCodeKey] = QVObj(static_cast<int32_t>(0));
  }
}

void QVDesktopSnapshoter::OnOperationReturn(const std::string& name, Map& results) {
  if (name != kSnapshoterInit) return;
  auto it = results.find(kQVSErrorCodeKey);
  // Only a negative integer counts as failure: 0 gives true, -1 gives false, and a missing or
  // non-integer code gives true.
  m_bInitOK = !(it != results.end() && it->second.IsInteger() && it->second.ToInt32() < 0);
}

bool QVDesktopSnapshoter::Snapshot(void** pixels, uint32_t* length, QVSRect* rect) {
  *pixels = nullptr;
  *length = 0;
  if (!m_bReady) return false;
  const QVSRect source = m_Reader->GetFrameSize();
  VSFrameBufferList* list = m_Reader->GetFrameBufferList();
  const bool scaled = m_Reader->DoesSupportFrameBufferScaled();
  // A reader that cannot scale draws the whole source: its buffer is the source's
  // size, never smaller.
  const QVSRect size = scaled ? QVSRect{0, 0, rect->width, rect->height} : source;
  const int64_t width = static_cast<int64_t>(size.width);
  const int64_t height = static_cast<int64_t>(size.height);
  if (list == nullptr || width <= 0 || height <= 0 || !list->Allocate(1, size, size)) {
    LOG(LS_ERROR) << "VS Frame buffer setup fail";
    // True with *pixels still null and *rect as requested: the result only tells that there was a
    // reader, so a caller has to test the pixels.
    return true;
  }
  m_Reader->Reconfigure();
  VSFrameBuffer* buffer = list->First();
  const bool captured =
      buffer != nullptr &&
      (scaled ? m_Reader->CaptureFrameToFrameBuffer(buffer, size, source, size)
              : m_Reader->CaptureFrameToFrameBuffer(buffer, source, source, source));
  if (!captured) {
    LOG(LS_ERROR) << "Capture Display failed!!!";
    return true;
  }
  void* copy = nullptr;
  buffer->CopyData(&copy, VSFrameBuffer::kCopyPackedRows);
  if (copy == nullptr) {
    LOG(LS_ERROR) << "Capture Display failed!!!";
    return true;
  }
  // Packed rows have no padding, so the size is width * height * 4, computed in 64 bits: 1920 x
  // 1080 gives 8294400 bytes.
  const size_t bytes = static_cast<size_t>(width * height * 4);
  // The buffer's copy goes back to it at once: the caller's block outlives the
  // reader and its list.
  void* block = std::malloc(bytes);
  if (block != nullptr) std::memcpy(block, copy, bytes);
  buffer->FreeData(copy);
  // Reported only after FreeData, so the buffer's copy is given back on this path too.
  if (block == nullptr) {
    LOG(LS_ERROR) << "QVDesktopSnapshoter: out of memory for " << bytes << " bytes";
    return true;
  }
  *pixels = block;
  *length = static_cast<uint32_t>(bytes);
  // Tells the caller the real row width: a 320 x 180 request on a 1920 x 1080 source comes back as
  // 1920 x 1080 when the reader cannot scale.
  rect->width = size.width;
  rect->height = size.height;
  return true;
}

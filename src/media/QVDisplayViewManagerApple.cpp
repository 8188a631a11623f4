/*
 * Connects window-side callbacks to the display-view pool by wrapping them in an object that the
 * pool holds by raw pointer. The wrapper may therefore be deleted only once the pool has accepted
 * a replacement or null; otherwise it is parked in a process-wide list.
 */
#include "media/QVDisplayViewManagerApple.h"

#include <memory>
#include <mutex>
#include <vector>

#include "base/Logging.h"
#include "core/Map.h"
#include "player/QVDisplayViewManager.h"

namespace {

// Wrappers whose adapter ended while the pool still used them; kept for the
// process, as the pool may still call them.
void KeepDisplayViewControllerWrapper(QVDisplayViewControllerAppleWrapper* wrapper) {
  // Allocated with new and never deleted, so no static destructor frees the kept wrappers at
  // process exit.
  static std::mutex* kept_mutex = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<QVDisplayViewControllerAppleWrapper>>;
  std::lock_guard<std::mutex> lock(*kept_mutex);
  kept->emplace_back(wrapper);
}

}  // namespace

QVDisplayViewManagerApple::QVDisplayViewManagerApple(QVDisplayViewManager* manager)
    : m_pManager(manager) {}

QVDisplayViewManagerApple::~QVDisplayViewManagerApple() {
  QVDisplayViewControllerAppleWrapper* wrapper = m_pDisplayViewControllerAppleWrapper;
  if (wrapper == nullptr) return;
  // When the pool already holds another controller, the short-circuit leaves that one in place and
  // only the wrapper is deleted.
  if (m_pManager->GetController() != wrapper || m_pManager->SetController(nullptr)) {
    delete wrapper;
    return;
  }
  LOG(LS_WARNING) << "Display-view controller kept: a view is still in use";
  KeepDisplayViewControllerWrapper(wrapper);
}

bool QVDisplayViewManagerApple::SetDisplayViewController(
    const QVDisplayViewControllerCallbacks& controller) {
  auto wrapper = std::make_unique<QVDisplayViewControllerAppleWrapper>(controller);
  // On refusal the unique_ptr frees the new wrapper.
  if (!m_pManager->SetController(wrapper.get())) return false;
  // The pool no longer reaches the former wrapper.
  delete m_pDisplayViewControllerAppleWrapper;
  // Ownership leaves the unique_ptr only after the pool has accepted the wrapper.
  m_pDisplayViewControllerAppleWrapper = wrapper.release();
  return true;
}

int32_t QVDisplayViewManagerApple::GetDisplayMode() { return m_pManager->GetDisplayMode(); }

bool QVDisplayViewManagerApple::SetDisplayMode(int32_t mode) {
  return m_pManager->SetDisplayMode(mode);
}

bool QVDisplayViewManagerApple::SetDisplayViews(const std::map<std::string, void*>& views) {
  Map map;
  for (const auto& [key, view] : views) map[key] = QVObj(view);
  return m_pManager->SetDisplayViews(map);
}

#include "app/DisplayChangeNotifier.h"

#include <mutex>

#include "app/GuiThread.h"
#include "base/Logging.h"
#include "platform/DisplayServices.h"

// Shared with the display service's callback and the timer's task, which may
// outlive the notifier by a moment.
struct DisplayChangeNotifier::State {
  std::function<void()> onChange;  // called on the GUI thread only
  int coalesceMs = 0;
  std::mutex mutex;
  uint64_t timer = 0;   // guarded by mutex; 0: no burst pending
  bool alive = true;    // guarded by mutex
};

DisplayChangeNotifier::DisplayChangeNotifier(DisplayServices* services,
                                             std::function<void()> onChange, int coalesceMs)
    : m_Services(services), m_State(std::make_shared<State>()) {
  m_State->onChange = std::move(onChange);
  m_State->coalesceMs = coalesceMs;
  if (m_Services == nullptr) return;
  std::weak_ptr<State> weak = m_State;
  m_Token = m_Services->AddReconfigurationCallback([weak](uint32_t, uint32_t) {
    std::shared_ptr<State> state = weak.lock();
    if (state == nullptr) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->alive || state->timer != 0) return;
    state->timer = GuiThread::StartTimer(state->coalesceMs, [weak] {
      std::shared_ptr<State> fired = weak.lock();
      if (fired == nullptr) return;
      {
        std::lock_guard<std::mutex> lock(fired->mutex);
        if (!fired->alive) return;
        fired->timer = 0;
      }
      if (fired->onChange) fired->onChange();
    });
  });
  if (m_Token == 0) LOG(LS_WARNING) << "Display changes are not reported on this system";
}

DisplayChangeNotifier::~DisplayChangeNotifier() {
  QV_DCHECK_ON_GUI_THREAD();
  // First the callback (it waits for one in flight), so no timer starts after the
  // cancel below.
  if (m_Token != 0) m_Services->RemoveReconfigurationCallback(m_Token);
  uint64_t timer = 0;
  {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->alive = false;
    timer = m_State->timer;
    m_State->timer = 0;
  }
  GuiThread::CancelTimer(timer);
}

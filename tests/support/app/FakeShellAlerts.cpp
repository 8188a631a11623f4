/*
 * Records each alert, sheet and error as a Shown entry and takes the answer from a queue of
 * scripted codes, or from a default when the queue is empty. RunModal returns its answer;
 * BeginSheet and BeginAbove meet in BeginAnswered, which calls the answer back or parks it in
 * m_Held until Answer. One mutex guards the records, scripts and counters, while the listener and
 * the answers run after it is released, so they can call back into the fake. ScopedFakeShellAlerts
 * installs a fresh fake for one scope.
 */
#include "support/app/FakeShellAlerts.h"

#include <utility>

namespace apptest {

int FakeShellAlerts::RunModal(const Alert& alert) {
  const Shown shown{Shown::kModal, alert, nullptr, {}, 0, {}};
  int index = 0;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Shown.push_back(shown);
    if (m_ModalScript.empty()) {
      index = m_ModalDefault;
    } else {
      index = m_ModalScript.front();
      m_ModalScript.pop_front();
    }
  }
  // The index is already picked here, so a ScriptModal called by the listener serves the next
  // modal alert, not this one.
  Heard(shown);
  return index;
}

void FakeShellAlerts::BeginSheet(const Alert& alert, ShellWindow* owner,
                                 std::function<void(int code)> answer) {
  BeginAnswered({Shown::kSheet, alert, owner, {}, 0, {}}, std::move(answer));
}

void FakeShellAlerts::BeginAbove(const Alert& alert, ShellWindow* window,
                                 std::function<void(int code)> answer) {
  BeginAnswered({Shown::kAbove, alert, window, {}, 0, {}}, std::move(answer));
}

bool FakeShellAlerts::RaiseAlertsAbove() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  ++m_Raises;
  return false;
}

void FakeShellAlerts::BeginAnswered(Shown shown, std::function<void(int code)> answer) {
  // A placeholder: the scripted and default branches overwrite it, and the held branch never
  // passes it on.
  int code = kOtherReturn;
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Shown.push_back(shown);
    // A scripted code wins over holding: with m_Hold set and one code queued, the first sheet
    // answers at once and the second waits.
    if (!m_SheetScript.empty()) {
      code = m_SheetScript.front();
      m_SheetScript.pop_front();
    } else if (m_Hold) {
      // An empty answer is queued too, so HeldSheets counts it and Answer still returns true for
      // it.
      m_Held.push_back(std::move(answer));
      held = true;
    } else {
      code = m_SheetDefault;
    }
  }
  // A held sheet is already queued at this point, so the listener may call Answer for it.
  Heard(shown);
  // The held flag is needed because the answer has been moved from in that case and must not be
  // tested or called.
  if (!held && answer) answer(code);
}

void FakeShellAlerts::PresentError(const QString& domain, int code, const QString& description) {
  const Shown shown{Shown::kError, {}, nullptr, domain, code, description};
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Shown.push_back(shown);
  }
  Heard(shown);
}

void FakeShellAlerts::SetListener(std::function<void(const Shown&)> listener) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Listener = std::move(listener);
}

void FakeShellAlerts::Heard(const Shown& shown) {
  std::function<void(const Shown&)> listener;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Copied so that the listener can replace itself through SetListener while it runs.
    listener = m_Listener;
  }
  if (listener) listener(shown);
}

void FakeShellAlerts::Quit(int status) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Quits.push_back(status);
}

void FakeShellAlerts::HideWindowsForExit() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  ++m_HiddenForExit;
}

int FakeShellAlerts::WindowsHiddenForExit() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_HiddenForExit;
}

void FakeShellAlerts::ScriptModal(int index) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_ModalScript.push_back(index);
}

void FakeShellAlerts::SetModalDefault(int index) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_ModalDefault = index;
}

void FakeShellAlerts::ScriptSheet(int code) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_SheetScript.push_back(code);
}

void FakeShellAlerts::SetSheetDefault(int code) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_SheetDefault = code;
}

void FakeShellAlerts::HoldSheets(bool hold) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Turning holding off does not release sheets already held; those still need Answer.
  m_Hold = hold;
}

bool FakeShellAlerts::Answer(int code) {
  std::function<void(int)> answer;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Held.empty()) return false;
    answer = std::move(m_Held.front());
    // Removed before it runs, so a sheet that the answer opens joins the back of the queue and a
    // nested Answer reaches the next one.
    m_Held.pop_front();
  }
  if (answer) answer(code);
  return true;
}

std::vector<FakeShellAlerts::Shown> FakeShellAlerts::Alerts() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Shown;
}

size_t FakeShellAlerts::Count(Shown::Kind kind) const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  size_t n = 0;
  for (const Shown& shown : m_Shown) n += shown.kind == kind ? 1 : 0;
  return n;
}

std::vector<int> FakeShellAlerts::Quits() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Quits;
}

int FakeShellAlerts::Raises() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Raises;
}

size_t FakeShellAlerts::HeldSheets() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Held.size();
}

ScopedFakeShellAlerts::ScopedFakeShellAlerts() : m_Alerts(std::make_shared<FakeShellAlerts>()) {
  ShellAlerts::Install(m_Alerts);
}

// Installs null, not the alerts that were there before the scope, so these scopes are not meant to
// nest.
ScopedFakeShellAlerts::~ScopedFakeShellAlerts() { ShellAlerts::Install(nullptr); }

}  // namespace apptest

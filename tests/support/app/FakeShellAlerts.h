// The alerts of the app tests: every alert, sheet, error and quit is recorded;
// modal alerts and sheets answer from a script (then a default). Sheets (and
// alerts above a window, which answer as sheets do) answer at once, on the calling
// thread, unless held; held sheets answer through Answer. A listener hears each
// one as it is shown.
//
// Threading: every call is safe from any thread (a lock; answers run unlocked).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/ShellAlerts.h"

namespace apptest {

class FakeShellAlerts : public ShellAlerts {
 public:
  struct Shown {
    enum Kind { kModal, kSheet, kError, kAbove } kind;
    Alert alert;             // kModal, kSheet, kAbove
    ShellWindow* owner = nullptr;  // kSheet; kAbove: the window it stands above
    QString domain;          // kError
    int code = 0;            // kError
    QString description;     // kError
  };

  int RunModal(const Alert& alert) override;
  void BeginSheet(const Alert& alert, ShellWindow* owner,
                  std::function<void(int code)> answer) override;
  void BeginAbove(const Alert& alert, ShellWindow* window,
                  std::function<void(int code)> answer) override;
  // Counted; answers false (the fake keeps no alert open).
  bool RaiseAlertsAbove() override;
  void PresentError(const QString& domain, int code, const QString& description) override;
  void Quit(int status) override;
  // Counted; the fake shows no window.
  void HideWindowsForExit() override;

  // Called (unlocked, on the showing thread) with every alert, sheet and error as
  // it is shown; null: none.
  void SetListener(std::function<void(const Shown&)> listener);

  // The next modal alert answers |index|; unscripted ones answer ModalDefault.
  void ScriptModal(int index);
  void SetModalDefault(int index);
  // The next sheet answers |code| at once; unscripted ones answer SheetDefault, or
  // wait for Answer when held.
  void ScriptSheet(int code);
  void SetSheetDefault(int code);
  void HoldSheets(bool hold);
  // Answers the oldest held sheet; false when none waits.
  bool Answer(int code);

  std::vector<Shown> Alerts() const;
  size_t Count(Shown::Kind kind) const;
  std::vector<int> Quits() const;
  int Raises() const;
  int WindowsHiddenForExit() const;
  size_t HeldSheets() const;

 private:
  mutable std::mutex m_Mutex;
  std::vector<Shown> m_Shown;
  std::deque<int> m_ModalScript;
  std::deque<int> m_SheetScript;
  int m_ModalDefault = 0;
  int m_SheetDefault = kDefaultReturn;
  bool m_Hold = false;
  std::deque<std::function<void(int)>> m_Held;
  std::vector<int> m_Quits;
  int m_Raises = 0;
  int m_HiddenForExit = 0;
  std::function<void(const Shown&)> m_Listener;

  void Heard(const Shown& shown);
  void BeginAnswered(Shown shown, std::function<void(int code)> answer);
};

// Installs a FakeShellAlerts for the scope; removes it at the end.
class ScopedFakeShellAlerts {
 public:
  ScopedFakeShellAlerts();
  ~ScopedFakeShellAlerts();
  ScopedFakeShellAlerts(const ScopedFakeShellAlerts&) = delete;
  ScopedFakeShellAlerts& operator=(const ScopedFakeShellAlerts&) = delete;

  FakeShellAlerts& alerts() { return *m_Alerts; }

 private:
  std::shared_ptr<FakeShellAlerts> m_Alerts;
};

}  // namespace apptest

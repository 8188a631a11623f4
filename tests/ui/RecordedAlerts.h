// The program's alert boxes for the road tests, each alert also recorded by the
// road's fake (apptest::FakeShellAlerts); errors and quits only recorded.
#pragma once

#include <QString>

#include <functional>
#include <utility>

#include "support/app/FakeShellAlerts.h"
#include "ui/AlertPresenter.h"

namespace uitest {

class RecordedAlerts : public AlertPresenter {
 public:
  // kOnScreen: modal alerts are real boxes too, running their own loop; |onModal|
  // is called as each begins (the test answers it from inside that loop).
  // kRecordedOnly: the fake answers them (nothing waits on a person).
  enum class Modal { kOnScreen, kRecordedOnly };

  RecordedAlerts(apptest::FakeShellAlerts& record, Modal modal, std::function<void()> onModal = {})
      : record_(record), modal_(modal), onModal_(std::move(onModal)) {}

  int RunModal(const Alert& alert) override {
    return Run(alert, [this](const Alert& shown) { return AlertPresenter::RunModal(shown); });
  }
  // Recorded as a modal alert, as the shell's default road records it.
  int RunSessionModal(const Alert& alert) override {
    return Run(alert, [this](const Alert& shown) { return AlertPresenter::RunSessionModal(shown); });
  }
  void BeginSheet(const Alert& alert, ShellWindow* owner, std::function<void(int code)> answer) override {
    record_.BeginSheet(alert, owner, nullptr);
    AlertPresenter::BeginSheet(alert, owner, std::move(answer));
  }
  void BeginAbove(const Alert& alert, ShellWindow* window, std::function<void(int code)> answer) override {
    record_.BeginAbove(alert, window, nullptr);
    AlertPresenter::BeginAbove(alert, window, std::move(answer));
  }
  void PresentError(const QString& domain, int code, const QString& description) override {
    record_.PresentError(domain, code, description);
  }
  void Quit(int status) override { record_.Quit(status); }

 private:
  int Run(const Alert& alert, const std::function<int(const Alert&)>& onScreen) {
    const int answer = record_.RunModal(alert);
    if (modal_ == Modal::kRecordedOnly) return answer;
    if (onModal_) onModal_();
    return onScreen(alert);
  }

  apptest::FakeShellAlerts& record_;
  const Modal modal_;
  const std::function<void()> onModal_;
};

}  // namespace uitest

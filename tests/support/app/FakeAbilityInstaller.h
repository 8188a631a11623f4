// A driver installer that installs nothing: it records the delegate's calls, as
// "check:1,2", "install:1", "load:1", and the test drives the stages itself
// through AbilityStage and the delegate's OnEnablingStageChanged.
//
// Threading: the main thread.
#pragma once

#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/OVCEvent.h"

namespace apptest {

class FakeAbilityInstaller : public AbilityInstaller {
 public:
  explicit FakeAbilityInstaller(std::shared_ptr<std::vector<std::string>> calls)
      : m_Calls(std::move(calls)) {}
  OVCEvent& EnablingStageChanged() override { return m_Event; }
  void AbilityCheck(const std::vector<int>& abilities) override { Note("check", abilities); }
  void AbilityInstall(const std::vector<int>& abilities) override { Note("install", abilities); }
  void AbilityLoad(const std::vector<int>& abilities) override { Note("load", abilities); }

 private:
  void Note(const char* what, const std::vector<int>& abilities) {
    std::string text = std::string(what) + ":";
    for (size_t i = 0; i < abilities.size(); ++i) {
      text += (i == 0 ? "" : ",") + std::to_string(abilities[i]);
    }
    m_Calls->push_back(text);
  }

  std::shared_ptr<std::vector<std::string>> m_Calls;
  OVCEvent m_Event;
};

// The installer's state map for |stage|, with each ability's state.
inline QVariantMap AbilityStage(int stage, const std::map<int, int>& abilities = {}) {
  QVariantMap state{{QStringLiteral("oldValue"), stage - 1}, {QStringLiteral("newValue"), stage}};
  for (const auto& entry : abilities) state.insert(QString::number(entry.first), entry.second);
  return state;
}

}  // namespace apptest

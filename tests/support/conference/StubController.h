// A playback controller that is not a conference controller, for registry entries
// of the conference host: it records the GUI commands it gets (names and the last
// arguments) and answers them as told. Nothing else does anything.
//
// Threading: used from the test thread.
#pragma once

#include <string>
#include <vector>

#include "core/Map.h"
#include "player/QVPlaybackController.h"

namespace qvtest {

class StubController : public QVPlaybackController {
 public:
  void OnMessage(talk_base::Message*) override {}
  bool Start() override { return true; }
  void Stop() override {}
  bool SetupFeature(QVPlayerFeature*) override { return false; }
  QVStreamHub* SetStreamHub(QVStreamHub*) override { return nullptr; }
  QVStreamHub* GetInnerStreamHub() override { return nullptr; }
  QVStreamHub* GetOuterStreamHub() override { return nullptr; }
  bool Command(const std::string& name, Map& args, QVCommandHandler*) override {
    commands.push_back(name);
    last_args = args;
    return answer;
  }

  bool answer = true;
  std::vector<std::string> commands;
  Map last_args;
};

}  // namespace qvtest

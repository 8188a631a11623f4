// An exchange observer that records every event it hears, for the message and
// data exchange tests.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Map.h"
#include "core/QVObj.h"
#include "services/QVExchangeObserver.h"

namespace exchangetest {

struct ExchangeEvent {
  unsigned id;
  int event;
  std::string jointName;
  unsigned count;
  bool hasInfo;
  std::thread::id thread;  // where the observer was called
};

class ObserverRecorder : public QVExchangeObserver {
 public:
  void OnExchangeEvent(unsigned exchangeId, int event, Map* info) override {
    ExchangeEvent e{exchangeId, event, "", 0, info != nullptr, std::this_thread::get_id()};
    if (info != nullptr) {
      e.jointName = (*info)["JointName"].ToCString();
      EXPECT_EQ((*info)["CurrentJointCount"].GetType(), OT_U32);
      e.count = (*info)["CurrentJointCount"].ToUInt32();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  // The events heard since the last call.
  std::vector<ExchangeEvent> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ExchangeEvent> out;
    out.swap(events_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<ExchangeEvent> events_;
};

}  // namespace exchangetest

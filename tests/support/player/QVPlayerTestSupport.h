// Fixtures of the player's own tests: a player on a running exec thread, a
// recorder of notifications, and a way to wait until the exec thread has worked
// through what was posted to it.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Event.h"
#include "base/MessageHandler.h"
#include "base/Thread.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerConfiguration.h"
#include "support/kit/KitTime.h"

namespace playertest {

// Records the notifications posted under the names it observes (any thread).
class NotificationRecorder : public QVNotification {
 public:
  struct Entry {
    std::string name;
    Map info;
  };

  explicit NotificationRecorder(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& name : names_) DefaultNotificationManager()->AddObserver(name, this);
  }
  ~NotificationRecorder() override {
    for (const std::string& name : names_) {
      DefaultNotificationManager()->RemoveObserver(name, this);
    }
  }

  void OnNotification(const std::string& name, Map& info) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back(Entry{name, info});
    }
    changed_.notify_all();
  }

  std::vector<Entry> Entries(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Entry> out;
    for (const Entry& e : entries_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Waits until |count| notifications of |name| arrived; false after |ms|.
  bool WaitFor(const std::string& name, size_t count, int ms = qvtest::kLongWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      size_t n = 0;
      for (const Entry& e : entries_) n += e.name == name ? 1 : 0;
      return n >= count;
    });
  }
  // The int32 values of |key| in the notifications of |name|, in order.
  std::vector<int32_t> Ints(const std::string& name, const std::string& key) {
    std::vector<int32_t> out;
    for (Entry& e : Entries(name)) {
      auto it = e.info.find(key);
      if (it != e.info.end()) out.push_back(it->second.ToInt32());
    }
    return out;
  }

 private:
  const std::vector<std::string> names_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// Posts a marker to |thread| and waits (bounded) until it is dispatched: what
// was posted before it has run.
class ThreadFlusher : public talk_base::MessageHandler {
 public:
  bool Flush(talk_base::Thread* thread) {
    done_.Reset();
    thread->Post(this, 0);
    return done_.Wait(qvtest::kLongWaitMs);
  }
  void OnMessage(talk_base::Message*) override { done_.Set(); }

 private:
  talk_base::Event done_{false, false};
};

// Sets a player configuration key the way the settings do (by notification) and
// puts the old value back at scope end.
class ScopedConfigValue {
 public:
  ScopedConfigValue(const std::string& key, const QVObj& value)
      : key_(key), old_(QVPlayerConfiguration::GetInstance()->GetProperty(key)) {
    Set(value);
  }
  ~ScopedConfigValue() { Set(old_); }
  void Set(const QVObj& value) {
    Map info;
    info["VALUE"] = value;
    DefaultNotificationManager()->PostNotification(key_, info);
  }

 private:
  std::string key_;
  QVObj old_;
};

// A player whose exec thread runs; the destructor stops the thread first, then
// deletes the player, as the facade does.
class PlayerHarness {
 public:
  PlayerHarness() : player_(new QVPlayer()) {}
  ~PlayerHarness() { Destroy(); }

  bool Start() { return player_->InitAndStart(&exec_); }
  void Destroy() {
    // The player never stops its exec thread, least of all from the thread's own
    // body (which would make it delete itself, here a member).
    EXPECT_FALSE(exec_.delete_self_when_complete());
    exec_.Stop();
    player_.reset();
  }
  // Waits until the exec thread has run what was posted so far.
  bool Flush() { return flusher_.Flush(&exec_); }

  QVPlayer* player() { return player_.get(); }
  talk_base::Thread* exec() { return &exec_; }

 private:
  ThreadFlusher flusher_;
  talk_base::Thread exec_;
  std::unique_ptr<QVPlayer> player_;
};

}  // namespace playertest

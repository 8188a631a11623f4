// One stream over the streams of several unicast-group members (a fan-out): a
// write goes to every live member in turn, a read reads each live member into a
// buffer of its own and gives the caller the first live member's bytes.
//
// Members: a member whose call fails or does not finish (any result but success)
// is closed, marked failed and skipped by this and every later call; the others
// go on. A call answers SR_ERROR (0) only when no member is left; otherwise
// SR_SUCCESS with the first live member's count. GetState answers open while any
// member is live, closed when none is. SetTimeout (the base's) is kept here only;
// Close closes every member.
//
// Ownership: the member streams stay their hubs' or the group's; the fan-out
// registers with its group, which takes a member's streams out of every fan-out
// (RemoveMember) before it deletes them, and detaches every fan-out when it dies.
//
// Threading: calls may come from any thread; one mutex serialises them with
// RemoveMember, so a member is never deleted while a call uses it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "domain/QVStream.h"

class QVLanUnicastGroup;

class QVLanUnicastStream : public QVStream {
 public:
  struct Member {
    std::string key;  // the member's address text
    QVStream* stream;
  };

  // Over |members| (in member order); |group| (may be null) has registered it and
  // is told when it goes.
  QVLanUnicastStream(QVLanUnicastGroup* group, const std::vector<Member>& members);
  ~QVLanUnicastStream() override;

  talk_base::StreamState GetState() const override;
  talk_base::StreamResult Read(void* buffer, size_t length, size_t* read, int* error) override;
  talk_base::StreamResult Write(const void* data, size_t length, size_t* written,
                                int* error) override;
  void Close() override;
  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) override;
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds, int microseconds) override;
  talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error, int tries,
                                  int seconds, int microseconds) override;
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                   int* error) override;

  // Takes the streams of the member |key| out (group only; waits for a call in
  // progress).
  void RemoveMember(const std::string& key);
  // Takes every member out (the group is going; group only).
  void DetachGroup();
  // Members not failed.
  size_t GetLiveCount() const;

 private:
  struct Entry {
    std::string key;
    QVStream* stream;
    bool failed;
  };
  using Call = std::function<talk_base::StreamResult(QVStream*, void*, size_t*, int*)>;

  // Runs |call| on every live member (|buffer| of |length| per member for reads,
  // null for writes); the first live member's outcome is the caller's.
  talk_base::StreamResult FanOut(const Call& call, void* readBuffer, size_t length, size_t* count,
                                 int* error);

  mutable std::mutex m_Mutex;
  std::vector<Entry> m_Members;        // guarded by m_Mutex
  QVLanUnicastGroup* m_pGroup;         // guarded by m_Mutex
};

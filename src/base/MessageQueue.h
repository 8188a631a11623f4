// A thread-safe queue of messages for one consuming thread, waiting on a socket
// server so that the consumer serves socket events and messages in one place.
//
// Ownership of payloads: the queue owns a message's pdata from Post until the
// message is dispatched or cleared. Dispatch deletes pdata after the handler's
// OnMessage returns (a handler keeps it by setting msg->pdata to null); Clear, a
// handler's destruction and the queue's destruction delete the data of the messages
// they remove. A message taken with Get and never passed to Dispatch leaves its
// data to the caller.
//
// Capacity: unbounded. These are control queues: each message is an operation
// (log in, connect, stop, a timer's wake-up, a socket's completion) posted at
// human or protocol-control rates, never media data. Dropping one would lose an
// operation that a poster may be waiting for, and blocking posters could deadlock
// threads that post to each other. A queue longer than kWarnQueueSize is logged once
// (a consumer that has stopped serving it) and re-armed when it drains to half.
//
// Quit: after Quit, Get still returns the messages posted before the Quit that are
// due, then returns false without waiting. Messages posted after the Quit stay
// queued for a Restart (or are deleted with the queue).
//
// Threading: Post, PostDelayed, Clear, Quit, IsQuitting, Restart, size, empty,
// Dispose and set_socketserver are safe from any thread. Get, Peek and Dispatch are
// called by the one thread that consumes the queue (its Thread, or the OS thread
// that stands in for it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/Event.h"
#include "base/Forever.h"
#include "base/Message.h"
#include "base/MessageData.h"

namespace talk_base {

class MessageHandler;
class SocketServer;

// The payload of a Dispose message: deletes the object when the payload is deleted.
template <class T>
class DisposeData : public MessageData {
 public:
  explicit DisposeData(T* doomed) : doomed_(doomed) {}
  ~DisposeData() override { delete doomed_; }

 private:
  T* doomed_;
};

class MessageQueue {
 public:
  static constexpr size_t kWarnQueueSize = 10000;
  // A time-sensitive message dispatched later than this after its post is logged.
  static constexpr int kMaxMsgLatency = 150;

  // With |ss| null the queue creates and owns a PhysicalSocketServer; a given server
  // is not owned and must outlive the queue (or be replaced first).
  explicit MessageQueue(SocketServer* ss = nullptr);
  virtual ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // The server the consumer currently waits on. Another thread's set_socketserver
  // may delete it: use the pointer only where that cannot happen.
  SocketServer* socketserver();

  // Installs |ss| and takes ownership of it; null installs a new default
  // PhysicalSocketServer. The server owned before is deleted: at once when no Get is
  // waiting on it, otherwise it is woken and deleted when the last such wait
  // returns, so the consumer goes on to wait on the new server. An unowned server
  // installed before is only released (SetMessageQueue(nullptr)).
  void set_socketserver(SocketServer* ss);
  // As set_socketserver, but the queue does not own |ss|: the caller deletes it after
  // replacing it, and not while a Get that began before the replacement may still be
  // inside its Wait (replace it from the consuming thread, or stop that thread first).
  void set_socketserver_unowned(SocketServer* ss);

  // Asks the consumer to stop: sets the quit flag and wakes a waiting Get.
  virtual void Quit();
  bool IsQuitting();
  // Clears the quit flag.
  void Restart();

  // Takes the next due message into |pmsg| (sent messages are dispatched here
  // first). Waits up to |cms_wait| ms (kForever: until a message arrives or Quit),
  // serving the socket server's I/O meanwhile when |process_io| is true. Returns true
  // with a message; false when the time has passed, when quitting and nothing posted
  // before the Quit is due, or when the socket server's wait failed.
  bool Get(Message* pmsg, int cms_wait = kForever, bool process_io = true);
  // As Get, but the message stays first in line: the next Get returns it again.
  bool Peek(Message* pmsg, int cms_wait = 0);

  void Post(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr,
            bool time_sensitive = false);
  // Posts a message that becomes due |cms_delay| ms from now (monotonic clock).
  void PostDelayed(int cms_delay, MessageHandler* phandler, uint32_t id = 0,
                   MessageData* pdata = nullptr);

  // Removes the queued messages of |phandler| (null: every handler) with |id|
  // (MQID_ANY: every id), including pending sends, whose senders are released. With
  // |removed| the removed messages are appended there and the caller owns their
  // data; without it their data is deleted.
  void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY, MessageList* removed = nullptr);

  // Calls the handler's OnMessage, then deletes pmsg->pdata and sets it to null.
  virtual void Dispatch(Message* pmsg);

  // Messages queued (posted, delayed and peeked; not pending sends).
  size_t size();
  bool empty() { return size() == 0; }
  // Milliseconds until a queued message is due: 0 when one is, kForever when none.
  int GetDelay();

  // Deletes |doomed| on the consuming thread, when the queue gets to it.
  template <class T>
  void Dispose(T* doomed) {
    if (doomed) PostDispose(new DisposeData<T>(doomed));
  }

 protected:
  // A blocking send (Thread::Send): the record lives on the sender's stack until
  // |done| is set, after the message ran (|ran| true) or was discarded.
  struct SendRecord {
    Message msg;
    bool ran = false;
    Event done{false, false};
  };

  // Queues |record| and wakes the consumer; false (nothing queued) while sends are
  // not accepted.
  bool EnqueueSend(SendRecord* record);
  // Thread opens sends while its body runs and closes them when it ends; closing
  // releases every pending send unrun.
  void AcceptSends(bool accept);
  // Dispatches pending sends one by one on the calling (consuming) thread.
  void ReceiveSends();

 private:
  struct Queued {
    Message msg;
    uint64_t seq;
  };

  void PostDispose(MessageData* data);
  void InstallServer(SocketServer* ss, bool owned);
  // Registers the caller as waiting on the current server and returns it.
  SocketServer* AcquireServer();
  void ReleaseServer(SocketServer* ss);
  int WaitersOnLocked(SocketServer* ss) const;
  // Takes the next deliverable message, moving due delayed ones into line and
  // collecting disposals into |disposed|. Sets |cms_delay| to the time until the
  // next delayed message when nothing is deliverable.
  bool TakeNextLocked(Message* pmsg, int* cms_delay, std::vector<MessageData*>* disposed);
  void PushLocked(const Message& msg);
  void CheckSizeLocked();

  std::mutex mutex_;
  std::deque<Queued> msgq_;
  // Keyed by (due time in TimeMillis(), post sequence): due order, then post order.
  std::map<std::pair<int64_t, uint64_t>, Message> delayed_;
  std::list<SendRecord*> sendlist_;
  bool accept_sends_ = false;
  uint64_t next_seq_ = 0;
  bool stop_ = false;
  // While quitting, only messages with a sequence below this are delivered.
  uint64_t quit_seq_ = 0;
  bool peek_kept_ = false;
  Message peek_msg_;
  bool size_warned_ = false;

  SocketServer* ss_ = nullptr;
  bool owns_ss_ = false;
  // Servers with a Get waiting in them, with the number of waiters.
  std::vector<std::pair<SocketServer*, int>> waiters_;
  // Owned servers replaced while waited on; deleted by the last waiter.
  std::vector<SocketServer*> retired_;
};

}  // namespace talk_base

/*
 * Serves posted, delayed, blocking-send and disposal messages to one consumer, which sleeps inside
 * a socket server between them. Posters add entries under mutex_ and wake that server; Get then
 * runs pending sends, moves due delayed messages into line and returns the first deliverable one,
 * or waits again. One counter, next_seq_, numbers immediate and delayed posts alike, and Quit uses
 * it as its cut-off. Handlers and payload destructors run with mutex_ released, because they may
 * call back into the queue and the mutex is not recursive.
 */
#include "base/MessageQueue.h"

#include <algorithm>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/MessageHandler.h"
#include "base/MessageQueueManager.h"
#include "base/PhysicalSocketServer.h"
#include "base/SocketServer.h"
#include "base/TimeUtils.h"

namespace talk_base {

MessageQueue::MessageQueue(SocketServer* ss) {
  if (ss) {
    ss_ = ss;
    owns_ss_ = false;
  } else {
    ss_ = new PhysicalSocketServer;
    owns_ss_ = true;
  }
  ss_->SetMessageQueue(this);
  MessageQueueManager::Add(this);
}

MessageQueue::~MessageQueue() {
  // First leave the registry, so that no dying handler reaches into this queue.
  MessageQueueManager::Remove(this);
  // Closing sends before the purge releases blocked senders with their messages unrun, and no new
  // record can be queued afterwards.
  AcceptSends(false);
  Clear(nullptr);
  std::vector<SocketServer*> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    QV_DCHECK_MSG(waiters_.empty(), "message queue destroyed while a Get waits on it");
    doomed.swap(retired_);
    if (owns_ss_) {
      doomed.push_back(ss_);
    } else {
      ss_->SetMessageQueue(nullptr);
    }
    ss_ = nullptr;
  }
  for (SocketServer* ss : doomed) delete ss;
}

SocketServer* MessageQueue::socketserver() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ss_;
}

void MessageQueue::set_socketserver(SocketServer* ss) {
  InstallServer(ss ? ss : new PhysicalSocketServer, true);
}

void MessageQueue::set_socketserver_unowned(SocketServer* ss) {
  if (!ss) {
    set_socketserver(nullptr);
    return;
  }
  InstallServer(ss, false);
}

// Swaps the server under the lock, then settles the old one: an owned server nobody waits on is
// deleted here, an owned one with waiters goes to retired_ for ReleaseServer to delete, and an
// unowned one is only detached. Detaching and deleting happen after the lock is released.
void MessageQueue::InstallServer(SocketServer* ss, bool owned) {
  ss->SetMessageQueue(this);
  SocketServer* doomed = nullptr;
  SocketServer* released = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SocketServer* old = ss_;
    const bool old_owned = owns_ss_;
    ss_ = ss;
    owns_ss_ = owned;
    // Reinstalling the same server changes only its ownership; going on would delete or detach the
    // server still in use.
    if (old == ss) return;
    if (WaitersOnLocked(old) > 0) {
      // Woken under the lock: the last waiter may delete a retired server as soon
      // as its wait returns.
      old->WakeUp();
      if (old_owned) retired_.push_back(old);
    } else if (old_owned) {
      doomed = old;
    }
    if (!old_owned) released = old;
  }
  if (released) released->SetMessageQueue(nullptr);
  delete doomed;
}

int MessageQueue::WaitersOnLocked(SocketServer* ss) const {
  for (const auto& w : waiters_) {
    if (w.first == ss) return w.second;
  }
  return 0;
}

// Counts the wait before the lock is dropped, so InstallServer sees it and does not delete the
// server under a sleeping Get. Each call needs one ReleaseServer with the returned pointer, since
// ss_ may have changed by then.
SocketServer* MessageQueue::AcquireServer() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& w : waiters_) {
    if (w.first == ss_) {
      ++w.second;
      return ss_;
    }
  }
  waiters_.emplace_back(ss_, 1);
  return ss_;
}

void MessageQueue::ReleaseServer(SocketServer* ss) {
  SocketServer* doomed = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(),
                           [ss](const auto& w) { return w.first == ss; });
    QV_CHECK(it != waiters_.end());
    if (--it->second == 0) {
      waiters_.erase(it);
      auto r = std::find(retired_.begin(), retired_.end(), ss);
      if (r != retired_.end()) {
        retired_.erase(r);
        doomed = ss;
      }
    }
  }
  delete doomed;
}

void MessageQueue::Quit() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first Quit sets the cut-off. With next_seq_ at 7, messages 0 to 6 stay deliverable
  // and 7 onwards wait for Restart; a repeated Quit does not let later posts through.
  if (!stop_) {
    stop_ = true;
    quit_seq_ = next_seq_;
  }
  ss_->WakeUp();
}

bool MessageQueue::IsQuitting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

void MessageQueue::Restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = false;
}

bool MessageQueue::TakeNextLocked(Message* pmsg, int* cms_delay,
                                  std::vector<MessageData*>* disposed) {
  const int64_t now = TimeMillis();
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    auto it = delayed_.begin();
    // A delayed message joins the back of the line but keeps the sequence of its post, so a
    // message delayed before Quit still passes the cut-off when it comes due.
    msgq_.push_back(Queued{it->second, it->first.second});
    delayed_.erase(it);
  }
  *cms_delay = kForever;
  if (!delayed_.empty()) {
    // A wait too long for an int is shortened; Get then wakes early, finds nothing due and
    // computes the rest.
    const int64_t wait = delayed_.begin()->first.first - now;
    *cms_delay = static_cast<int>(std::min<int64_t>(wait, 0x7fffffff));
  }
  // Sequences in msgq_ need not ascend, so a message past the cut-off is skipped rather than
  // ending the scan. With quit_seq_ 8, a line of 9 then 3 (a delayed message that came due) still
  // yields 3.
  for (auto it = msgq_.begin(); it != msgq_.end();) {
    if (stop_ && it->seq >= quit_seq_) {
      ++it;
      continue;
    }
    Message msg = it->msg;
    it = msgq_.erase(it);
    if (msg.message_id == MQID_DISPOSE) {
      disposed->push_back(msg.pdata);
      continue;
    }
    *pmsg = msg;
    if (size_warned_ && msgq_.size() + delayed_.size() < kWarnQueueSize / 2) size_warned_ = false;
    return true;
  }
  return false;
}

bool MessageQueue::Get(Message* pmsg, int cms_wait, bool process_io) {
  // A negative wait counts as 0. For kForever the deadline is never read.
  const int64_t deadline = (cms_wait == kForever) ? 0 : TimeMillisAfter(std::max(cms_wait, 0));
  bool waited = false;
  while (true) {
    // Sends run on each pass, so a sender that wakes a waiting Get is served before the queue is
    // looked at.
    ReceiveSends();
    int cms_next = kForever;
    std::vector<MessageData*> disposed;
    bool got = false;
    bool stopping = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A peeked message is returned before the quit flag is considered, so quitting does not hold
      // it back.
      if (peek_kept_) {
        *pmsg = peek_msg_;
        peek_kept_ = false;
        return true;
      }
      got = TakeNextLocked(pmsg, &cms_next, &disposed);
      stopping = stop_;
    }
    // Deleted outside the lock: a disposed object may be a handler, whose destructor clears this
    // very queue.
    for (MessageData* data : disposed) delete data;
    if (got) return true;
    if (stopping) return false;

    if (cms_wait != kForever) {
      const int64_t left = deadline - TimeMillis();
      // The time limit counts only after one wait, so Get with 0 ms still polls the socket server
      // once and then checks the queue again.
      if (waited && left <= 0) return false;
      const int remaining = static_cast<int>(std::max<int64_t>(left, 0));
      // Sleeps until the nearer of the caller's limit and the next delayed message: with 100 ms
      // left and a message due in 30, the wait is 30 and the next pass delivers it.
      cms_next = (cms_next == kForever) ? remaining : std::min(cms_next, remaining);
    }
    SocketServer* ss = AcquireServer();
    const bool ok = ss->Wait(cms_next, process_io);
    ReleaseServer(ss);
    if (!ok) {
      LOG(LS_ERROR) << "Get: the socket server's wait failed";
      return false;
    }
    waited = true;
  }
}

bool MessageQueue::Peek(Message* pmsg, int cms_wait) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peek_kept_) {
      *pmsg = peek_msg_;
      return true;
    }
  }
  if (!Get(pmsg, cms_wait)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  peek_msg_ = *pmsg;
  peek_kept_ = true;
  return true;
}

void MessageQueue::PushLocked(const Message& msg) {
  msgq_.push_back(Queued{msg, next_seq_++});
  CheckSizeLocked();
  // Waking under the lock keeps InstallServer from replacing and deleting ss_ in the middle of the
  // call.
  ss_->WakeUp();
}

void MessageQueue::CheckSizeLocked() {
  if (!size_warned_ && msgq_.size() + delayed_.size() >= kWarnQueueSize) {
    size_warned_ = true;
    LOG(LS_WARNING) << "Message queue holds " << msgq_.size() + delayed_.size()
                    << " messages: its thread does not keep up";
  }
}

void MessageQueue::Post(MessageHandler* phandler, uint32_t id, MessageData* pdata,
                        bool time_sensitive) {
  QV_DCHECK_MSG(phandler != nullptr, "Post without a handler");
  if (!phandler) {
    delete pdata;
    return;
  }
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  if (time_sensitive) {
    msg.ts_sensitive = Time() + kMaxMsgLatency;
    // Zero marks a message as not time-sensitive, so a deadline that lands on 0 is moved to 1.
    if (msg.ts_sensitive == 0) msg.ts_sensitive = 1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  PushLocked(msg);
}

void MessageQueue::PostDelayed(int cms_delay, MessageHandler* phandler, uint32_t id,
                               MessageData* pdata) {
  if (cms_delay <= 0) {
    Post(phandler, id, pdata);
    return;
  }
  QV_DCHECK_MSG(phandler != nullptr, "PostDelayed without a handler");
  if (!phandler) {
    delete pdata;
    return;
  }
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  std::lock_guard<std::mutex> lock(mutex_);
  // The sequence makes every key unique, so no message is lost when two fall due in the same
  // millisecond; the earlier post comes first.
  delayed_.emplace(std::make_pair(TimeMillisAfter(cms_delay), next_seq_++), msg);
  CheckSizeLocked();
  // The consumer recomputes its wait with the new deadline.
  ss_->WakeUp();
}

void MessageQueue::PostDispose(MessageData* data) {
  Message msg;
  msg.message_id = MQID_DISPOSE;
  msg.pdata = data;
  std::lock_guard<std::mutex> lock(mutex_);
  PushLocked(msg);
}

// Collects matches under the lock and deletes payloads only after it. MessageQueueManager::Clear
// passes |removed| because it still holds the registry lock here, where a payload destructor must
// not run.
void MessageQueue::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed) {
  MessageList local;
  MessageList* out = removed ? removed : &local;
  std::vector<SendRecord*> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peek_kept_ && peek_msg_.Match(phandler, id)) {
      out->push_back(peek_msg_);
      peek_kept_ = false;
    }
    for (auto it = msgq_.begin(); it != msgq_.end();) {
      if (it->msg.Match(phandler, id)) {
        out->push_back(it->msg);
        it = msgq_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = delayed_.begin(); it != delayed_.end();) {
      if (it->second.Match(phandler, id)) {
        out->push_back(it->second);
        it = delayed_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = sendlist_.begin(); it != sendlist_.end();) {
      if ((*it)->msg.Match(phandler, id)) {
        out->push_back((*it)->msg);
        released.push_back(*it);
        it = sendlist_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The sender's record dies as soon as it is released: touch it no more.
  for (SendRecord* record : released) {
    record->ran = false;
    record->done.Set();
  }
  if (!removed) {
    for (Message& msg : local) delete msg.pdata;
  }
}

void MessageQueue::Dispatch(Message* pmsg) {
  if (pmsg->ts_sensitive != 0) {
    // The deadline already includes the allowed latency, so it is added back for the log: posted
    // at 1000, due by 1150 and dispatched at 1200 gives late 50 and a logged 200 ms.
    const int32_t late = TimeDiff(Time(), pmsg->ts_sensitive);
    if (late > 0) {
      LOG(LS_WARNING) << "Message " << pmsg->message_id << " dispatched " << late + kMaxMsgLatency
                      << " ms after its post";
    }
  }
  if (pmsg->phandler) pmsg->phandler->OnMessage(pmsg);
  delete pmsg->pdata;
  pmsg->pdata = nullptr;
}

size_t MessageQueue::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return msgq_.size() + delayed_.size() + (peek_kept_ ? 1 : 0);
}

int MessageQueue::GetDelay() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (peek_kept_ || !msgq_.empty()) return 0;
  if (delayed_.empty()) return kForever;
  const int64_t wait = delayed_.begin()->first.first - TimeMillis();
  return static_cast<int>(std::clamp<int64_t>(wait, 0, 0x7fffffff));
}

bool MessageQueue::EnqueueSend(SendRecord* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked under the same lock as the insertion, so no record slips in after AcceptSends(false)
  // has emptied the list and leaves its sender blocked.
  if (!accept_sends_) return false;
  sendlist_.push_back(record);
  ss_->WakeUp();
  return true;
}

void MessageQueue::AcceptSends(bool accept) {
  std::list<SendRecord*> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accept_sends_ = accept;
    if (!accept) released.swap(sendlist_);
  }
  for (SendRecord* record : released) {
    delete record->msg.pdata;
    record->msg.pdata = nullptr;
    record->ran = false;
    // Set comes last: the record is on the sender's stack and may vanish once the sender wakes.
    record->done.Set();
  }
}

void MessageQueue::ReceiveSends() {
  while (true) {
    SendRecord* record = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (sendlist_.empty()) return;
      record = sendlist_.front();
      // Taken off the list before dispatch, so a Clear made by the handler cannot release the same
      // record a second time.
      sendlist_.pop_front();
    }
    Dispatch(&record->msg);
    record->ran = true;
    record->done.Set();
  }
}

}  // namespace talk_base

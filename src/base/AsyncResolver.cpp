/*
 * Runs one blocking getaddrinfo call on a thread of its own and hands the outcome back through a
 * Shared block that both sides hold. Start fills the block and launches Work; Work stores
 * addresses and error there, then posts to the owner, whose OnMessage copies them into the
 * resolver and emits the signal. Without an owner, Work does both itself. Destroy sets a flag in
 * the block under its mutex, so a worker that finishes later returns without touching the
 * resolver.
 */
#include "base/AsyncResolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/Logging.h"
#include "base/MessageQueueManager.h"
#include "base/Thread.h"

namespace talk_base {
namespace {

constexpr uint32_t kMsgWorkDone = 1;

int ErrorFromGai(int gai, int saved_errno) {
  switch (gai) {
    case 0:
      return 0;
    case EAI_AGAIN:
      return EAGAIN;
    case EAI_MEMORY:
      return ENOMEM;
    case EAI_SYSTEM:
      return saved_errno != 0 ? saved_errno : EHOSTUNREACH;
    default:
      return EHOSTUNREACH;
  }
}

}  // namespace

// Held by shared_ptr from the resolver and the worker, so a detached worker can still lock the
// mutex after the resolver is deleted. The worker may use the raw resolver pointer only after
// finding cancelled false.
struct AsyncResolver::Shared {
  std::mutex mutex;
  // Set by Destroy: the worker drops its results and reports nothing.
  bool cancelled = false;
  std::string host;
  AsyncResolver* resolver = nullptr;
  // Where SignalWorkDone is emitted; null for the worker thread.
  MessageQueue* owner = nullptr;
  std::vector<uint32_t> ips;
  int error = 0;
};

AsyncResolver::AsyncResolver() : shared_(std::make_shared<Shared>()) {}

AsyncResolver::~AsyncResolver() = default;

void AsyncResolver::set_address(const SocketAddress& address) { address_ = address; }

void AsyncResolver::Start() {
  // Assigning to a std::thread that is still joinable ends the process, so a second launch must
  // not get through.
  if (started_) return;
  started_ = true;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->host = address_.hostname().empty() ? address_.IPAsString() : address_.hostname();
    shared_->resolver = this;
    shared_->owner = Thread::Current();
  }
  worker_ = std::thread(&AsyncResolver::Work, shared_);
}

void AsyncResolver::Work(std::shared_ptr<Shared> shared) {
  pthread_setname_np(pthread_self(), "AsyncResolver");
  std::string host;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    host = shared->host;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  errno = 0;
  const int gai = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  const int saved_errno = errno;
  std::vector<uint32_t> ips;
  if (gai == 0) {
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
      const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      ips.push_back(ntohl(sa->sin_addr.s_addr));
    }
    freeaddrinfo(result);
  }
  int error = ErrorFromGai(gai, saved_errno);
  // A zero error therefore means at least one address was found.
  if (error == 0 && ips.empty()) error = EHOSTUNREACH;
  if (error != 0) LOG(LS_INFO) << "AsyncResolver: " << host << ": " << ErrnoText(error);

  AsyncResolver* resolver = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->cancelled) return;
    shared->ips = std::move(ips);
    shared->error = error;
    if (shared->owner) {
      // Under the lock: a Destroy cannot slip between the check and the post, and
      // a message already posted is purged by the resolver's destruction.
      MessageQueueManager::PostIfAlive(shared->owner, shared->resolver, kMsgWorkDone, nullptr);
      return;
    }
    resolver = shared->resolver;
  }
  // Called without the lock: TakeResults takes the same non-recursive mutex, and so does a Destroy
  // from a slot.
  resolver->TakeResults();
  resolver->SignalWorkDone(resolver);
}

void AsyncResolver::TakeResults() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  addresses_ = shared_->ips;
  error_ = shared_->error;
  if (!addresses_.empty()) address_.SetResolvedIP(addresses_.front());
}

void AsyncResolver::OnMessage(Message* msg) {
  if (msg->message_id != kMsgWorkDone) return;
  TakeResults();
  // The worker posted as its last step: this join is brief.
  if (worker_.joinable()) worker_.join();
  // Last: a slot may destroy this resolver.
  SignalWorkDone(this);
}

void AsyncResolver::Destroy(bool wait) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->cancelled = true;
  }
  if (worker_.joinable()) {
    // A slot running on the worker may ask to wait; a thread cannot join itself, so it detaches.
    // Either way the thread must not be joinable when its destructor runs.
    if (wait && worker_.get_id() != std::this_thread::get_id()) {
      worker_.join();
    } else {
      worker_.detach();
    }
  }
  delete this;
}

}  // namespace talk_base

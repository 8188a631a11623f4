#include "ui/QtGuiThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/Check.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"

QtGuiThread::QtGuiThread() : m_Thread(std::this_thread::get_id()) {
  QV_CHECK_MSG(QCoreApplication::instance() != nullptr, "QtGuiThread needs a QCoreApplication");
  m_WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  QV_CHECK_MSG(m_WakeFd >= 0, "eventfd failed");
  m_Notifier = new QSocketNotifier(m_WakeFd, QSocketNotifier::Read);
  QObject::connect(m_Notifier, &QSocketNotifier::activated, m_Notifier, [this] { OnWake(); });
}

QtGuiThread::~QtGuiThread() {
  if (IsGuiThread()) {
    Shutdown();
    return;
  }
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Notifier != nullptr) {
    // Not shut down on its thread: the notifier cannot be touched here; it is left.
    LOG(LS_ERROR) << "QtGuiThread: destroyed off the GUI thread without Shutdown";
  }
  if (m_WakeFd >= 0) ::close(m_WakeFd);
  m_WakeFd = -1;
}

bool QtGuiThread::IsGuiThread() const { return std::this_thread::get_id() == m_Thread; }

bool QtGuiThread::Post(std::function<void()> task) {
  std::function<void()> refused;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Closed) {
      refused = std::move(task);
    } else if (m_Tasks.size() >= kMaxQueued) {
      if (!m_RefusedLogged) {
        LOG(LS_ERROR) << "QtGuiThread: " << kMaxQueued << " tasks queued; later posts refused";
        m_RefusedLogged = true;
      }
      refused = std::move(task);
    } else {
      const bool wasEmpty = m_Tasks.empty();
      m_Tasks.push_back(std::move(task));
      if (wasEmpty) {
        // The main thread drains the whole queue per wake, so only the first post
        // into an empty queue needs one.
        const uint64_t one = 1;
        ssize_t written;
        do {
          written = ::write(m_WakeFd, &one, sizeof one);
        } while (written < 0 && errno == EINTR);
        // EAGAIN: the counter is full, so a wake is pending anyway.
      }
      return true;
    }
  }
  // The refused task (and its captures) goes outside the lock.
  return false;
}

size_t QtGuiThread::Queued() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Tasks.size();
}

void QtGuiThread::Install() {
  QV_DCHECK(IsGuiThread());
  GuiThread::Install(shared_from_this());
  std::weak_ptr<QtGuiThread> weak = weak_from_this();
  SetRunLoopHook([weak](int ms) {
    if (auto self = weak.lock()) self->RunLoop(ms);
  });
}

void QtGuiThread::Uninstall() {
  QV_DCHECK(IsGuiThread());
  SetRunLoopHook(RunLoopHook());
  if (GuiThread::Installed().get() == this) GuiThread::Install(nullptr);
}

void QtGuiThread::OnWake() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    uint64_t count = 0;
    if (m_WakeFd >= 0) {
      ssize_t got;
      do {
        got = ::read(m_WakeFd, &count, sizeof count);
      } while (got < 0 && errno == EINTR);
    }
  }
  if (m_Loop != nullptr) m_Loop->quit();
  RunQueued();
}

void QtGuiThread::RunQueued() {
  QV_DCHECK(IsGuiThread());
  // One task at a time: a task that turns a nested loop (a modal alert) sees the
  // tasks behind it run there, still in order.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (m_Tasks.empty()) return;
      task = std::move(m_Tasks.front());
      m_Tasks.pop_front();
    }
    task();
  }
}

void QtGuiThread::RunLoop(int ms) {
  QV_DCHECK(IsGuiThread());
  if (ms <= 0 || Queued() > 0) {
    QCoreApplication::processEvents();
    RunQueued();
    return;
  }
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.quit(); });
  const auto start = std::chrono::steady_clock::now();
  timer.start(ms);
  QEventLoop* const outer = std::exchange(m_Loop, &loop);
  const int status = loop.exec();
  m_Loop = outer;
  if (status == -1) {
    // Qt refuses new loops while the application quits: wait on the wake alone
    // rather than spin.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    if (spent < ms) WaitWithoutQt(static_cast<int>(ms - spent));
    RunQueued();
  }
}

void QtGuiThread::WaitWithoutQt(int ms) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Tasks.empty() || m_WakeFd < 0) return;
    fd = m_WakeFd;
  }
  // Only this thread closes the descriptor (Shutdown), so it stays valid here.
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, ms);
  } while (ready < 0 && errno == EINTR);
  if (ready > 0) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    uint64_t count = 0;
    ssize_t got;
    do {
      got = ::read(m_WakeFd, &count, sizeof count);
    } while (got < 0 && errno == EINTR);
  }
}

void QtGuiThread::Shutdown() {
  QV_DCHECK(IsGuiThread());
  std::deque<std::function<void()>> dropped;
  QSocketNotifier* notifier = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closed = true;
    dropped.swap(m_Tasks);
    notifier = std::exchange(m_Notifier, nullptr);
  }
  // The notifier goes before its descriptor.
  delete notifier;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_WakeFd >= 0) ::close(m_WakeFd);
    m_WakeFd = -1;
  }
  // |dropped| (the tasks' captures) goes outside the lock.
}

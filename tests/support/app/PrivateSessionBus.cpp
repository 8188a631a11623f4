/*
 * Builds an isolated D-Bus session with a secret service and ties its life to one object. Start
 * works strictly in order: find both programs, make the folder, write the bus configuration, start
 * the bus, start the keyring with the bus address in its environment, wait until the secrets name
 * has an owner, and only then point this process at the bus. Pids and paths go into the object as
 * soon as they are known, so dropping it after a failure stops what was started.
 */
#include "support/app/PrivateSessionBus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/platform/ServerProcess.h"

extern char** environ;

namespace apptest {

namespace {

// Owning this name is the sign that the keyring is ready; a running process alone is not enough.
constexpr char kSecretsName[] = "org.freedesktop.secrets";

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Never negative, because GDBus reads a timeout of -1 as its default one. A deadline 250 ms past
  // gives 0, not -250.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Whether |name| gets an owner on the bus at |address| before the deadline (or
// before |pid| exits): NameOwnerChanged wakes the wait, NameHasOwner covers an
// owner that came first.
bool WaitForBusName(const std::string& address, const char* name, pid_t pid,
                    std::chrono::steady_clock::time_point deadline) {
  // GDBus delivers a subscription's signals in the context that was the thread default when
  // subscribing. With a context of its own, iterated by this thread, the callback writes |owned|
  // right here and no locking is needed.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  bool owned = false;
  if (bus != nullptr) {
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", name, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          const gchar* newOwner = nullptr;
          // The signal carries the name, its old owner and its new owner; an empty new owner means
          // the name was given up, which does not count. &s borrows the string from |parameters|,
          // so nothing is freed.
          g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
          if (newOwner != nullptr && *newOwner != 0) *static_cast<bool*>(data) = true;
        },
        &owned, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, RemainingMs(deadline), nullptr, nullptr);
    if (reply != nullptr) {
      gboolean has = FALSE;
      g_variant_get(reply, "(b)", &has);
      if (has) owned = true;
      g_variant_unref(reply);
    }
    while (!owned && RemainingMs(deadline) > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      // A tick bounds each turn, so a daemon that dies is noticed.
      GSource* tick = g_timeout_source_new(100);
      g_source_set_callback(
          tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, context);
      g_main_context_iteration(context, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  } else if (error != nullptr) {
    g_error_free(error);
  }
  // Runs what is already queued, without blocking, before the context is released.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return owned;
}

std::vector<std::string> EnvironmentWith(const std::string& address) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // The inherited entry has to go: with two entries of one name, getenv would usually find the
    // earlier one, and the child would join the wrong bus.
    if (text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
    env.push_back(text);
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  return env;
}

}  // namespace

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::Start(std::string* why) {
  const std::string daemon = qvtest::FindServerProgram("dbus-daemon");
  const std::string keyring = qvtest::FindServerProgram("gnome-keyring-daemon");
  if (daemon.empty() || keyring.empty()) {
    *why = "dbus-daemon or gnome-keyring-daemon is not installed "
           "(apt-get install dbus-daemon gnome-keyring)";
    return nullptr;
  }
  // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
  // real path.
  char pattern[] = "/tmp/qv-bus.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    *why = "mkdtemp failed";
    return nullptr;
  }
  std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus());
  bus->folder_ = pattern;
  const std::string config = bus->folder_ + "/bus.conf";
  {
    // The block closes the stream, so the file is fully written before the daemon reads it. The
    // own="*" rule lets the keyring claim its name, which dbus-daemon otherwise refuses.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>"
           "<listen>unix:path=" << bus->folder_ << "/bus</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  // Both daemons share this deadline: if the bus takes 3000 ms, the keyring has about 17000 ms of
  // the 20000 left.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  std::string address;
  bus->busPid_ = qvtest::StartDbusDaemon(
      daemon, {"--config-file=" + config, "--nofork", "--nopidfile"}, deadline, &address);
  if (bus->busPid_ < 0) {
    *why = "dbus-daemon gave no address within " + std::to_string(kStartTimeoutMs) + " ms";
    return nullptr;
  }
  bus->address_ = address;

  // --unlock reads the password from stdin; one empty line makes (and unlocks)
  // the login keyring, the default collection. The shell execs the daemon, so
  // the PID is the daemon's.
  const std::vector<std::string> env = EnvironmentWith(address);
  // sh -c takes the argument after the script as $0, so the keyring's path reaches exec without
  // being pasted into the script, and the quotes keep a path with spaces whole.
  bus->keyringPid_ = qvtest::SpawnServerProcess(
      {"/bin/sh", "-c",
       "exec \"$0\" --foreground --unlock --components=secrets <<EOF\n\nEOF\n", keyring},
      &env, -1);
  if (bus->keyringPid_ < 0 || !WaitForBusName(address, kSecretsName, bus->keyringPid_, deadline)) {
    *why = "gnome-keyring-daemon did not own " + std::string(kSecretsName) + " within " +
           std::to_string(kStartTimeoutMs) + " ms";
    return nullptr;
  }
  // Copied at once, since setenv may invalidate the pointer from getenv. The optional keeps a
  // variable that was unset apart from one that was set but empty.
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS"); old != nullptr) {
    bus->oldAddress_ = old;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return bus;
}

PrivateSessionBus::~PrivateSessionBus() {
  if (!address_.empty()) {
    if (oldAddress_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  if (keyringPid_ > 0) qvtest::StopServerProcess(keyringPid_, kStopTimeoutMs);
  if (busPid_ > 0) qvtest::StopServerProcess(busPid_, kStopTimeoutMs);
  std::error_code ignored;
  // Comes after the daemons are stopped, as the bus socket lives in this folder. The error_code
  // overload reports a failed removal without throwing out of the destructor.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace apptest

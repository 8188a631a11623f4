// Linked into every executable of a ThreadSanitizer build (see the root
// CMakeLists.txt). Qt's QProcess starts a child with clone(CLONE_VM | CLONE_VFORK):
// the child runs in the parent's memory until it calls exec, and the runtime's
// interceptors it passes through on the way (close, dup2, execve) then change the
// parent's own sanitizer state, so that later, unrelated work of the parent is
// reported as racing. Here such a clone is made a copy-on-write one, as a fork is:
// the child's steps touch its own copy only. QProcess learns of a failed exec
// through its pipe either way. Other clones pass unchanged.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdlib>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  using Clone = int (*)(int (*)(void*), void*, int, void*, pid_t*, void*, pid_t*);
  static const Clone libcClone = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
  if (libcClone == nullptr) std::abort();
  // The optional arguments are read whatever |flags| says, as the C library's own
  // wrapper does; the kernel only looks at those |flags| asks for.
  va_list rest;
  va_start(rest, arg);
  pid_t* parentTid = va_arg(rest, pid_t*);
  void* tls = va_arg(rest, void*);
  pid_t* childTid = va_arg(rest, pid_t*);
  va_end(rest);
  constexpr int kVfork = CLONE_VM | CLONE_VFORK;
  if ((flags & kVfork) == kVfork && (flags & CLONE_THREAD) == 0) flags &= ~kVfork;
  return libcClone(fn, stack, flags, arg, parentTid, tls, childTid);
}

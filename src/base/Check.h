// CHECK guards invariants and is always on; DCHECK guards programmer errors and is on
// in debug and sanitizer builds. Neither is used on data from the network, a file or
// a device: such data is bounds-checked, logged and dropped instead.
#pragma once

namespace talk_base {
[[noreturn]] void CheckFailed(const char* file, int line, const char* expr, const char* msg);
}

#define QV_CHECK(cond)                                                   \
  do {                                                                   \
    if (!(cond)) ::talk_base::CheckFailed(__FILE__, __LINE__, #cond, ""); \
  } while (0)

#define QV_CHECK_MSG(cond, msg)                                            \
  do {                                                                     \
    if (!(cond)) ::talk_base::CheckFailed(__FILE__, __LINE__, #cond, msg); \
  } while (0)

#if !defined(NDEBUG) || defined(QV_DCHECK_ALWAYS_ON)
#define QV_DCHECK_IS_ON 1
#define QV_DCHECK(cond) QV_CHECK(cond)
#define QV_DCHECK_MSG(cond, msg) QV_CHECK_MSG(cond, msg)
#else
#define QV_DCHECK_IS_ON 0
#define QV_DCHECK(cond) \
  do {                  \
    (void)sizeof(cond); \
  } while (0)
#define QV_DCHECK_MSG(cond, msg) QV_DCHECK(cond)
#endif

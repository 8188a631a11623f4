/*
 * Keeps one pointer per thread in a pthread key; callers fetch the key first, which creates it,
 * then pass it to the setter and getter.
 */
#include "core/SchedulerContext.h"

#include "base/Check.h"

namespace {

pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;

void MakeKey() {
  const int err = pthread_key_create(&g_key, nullptr);
  QV_CHECK_MSG(err == 0, "no thread-specific key left for the scheduler context");
}

}  // namespace

pthread_key_t GetSchedulerContextKey() {
  // Concurrent first callers wait here until MakeKey has returned, so none reads g_key unset.
  pthread_once(&g_key_once, &MakeKey);
  return g_key;
}

void SetSchedulerContext(pthread_key_t key, SchedulerContext* context) {
  pthread_setspecific(key, context);
}

SchedulerContext* GetSchedulerContext(pthread_key_t key) {
  return static_cast<SchedulerContext*>(pthread_getspecific(key));
}

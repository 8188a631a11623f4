// The first statement of every death test of a DCHECK: such a test runs only where
// DCHECKs are on (debug builds and the sanitizer trees) and skips elsewhere
// (Release, RelWithDebInfo with NDEBUG), where the checked call would not die but
// run on and do what the check forbids.
#pragma once

#include <gtest/gtest.h>

#include "base/Check.h"

#define QV_SKIP_UNLESS_DCHECKS_ON()                                        \
  do {                                                                     \
    if (!QV_DCHECK_IS_ON) GTEST_SKIP() << "DCHECKs are off in this build"; \
  } while (0)

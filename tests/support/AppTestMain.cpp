// The app and pairing tests' main: isolated from the machine (IsolatedTestMain.h),
// with the locale C.UTF-8, so the user's preferred languages do not depend on the
// machine.
#include <cstdlib>

#include "support/IsolatedTestMain.h"

int main(int argc, char** argv) {
  return qvtest::RunIsolatedTests(argc, argv, "qv-app-tests", [] {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
    ::setenv("LANG", "C.UTF-8", 1);
  });
}

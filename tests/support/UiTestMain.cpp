// The Qt tests' main: isolated from the machine (IsolatedTestMain.h), and Qt draws
// offscreen. A test that wants a display starts its own server and names it; the
// tests that need Qt itself on X (tests/ui/XcbTestApp.h) make their application on
// the process's Xvfb with the xcb platform, and skip under the thread sanitizer,
// where Qt stays offscreen (Qt is not instrumented: its xcb thread would be
// reported).
#include <cstdlib>

#include "support/IsolatedTestMain.h"

int main(int argc, char** argv) {
  return qvtest::RunIsolatedTests(argc, argv, "qv-ui-tests",
                                  [] { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); });
}

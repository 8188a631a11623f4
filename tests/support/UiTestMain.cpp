// The Qt tests' main: isolated from the machine (IsolatedTestMain.h), and Qt draws
// offscreen. A test that wants a display starts its own server and names it.
#include <cstdlib>

#include "support/IsolatedTestMain.h"

int main(int argc, char** argv) {
  return qvtest::RunIsolatedTests(argc, argv, "qv-ui-tests",
                                  [] { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); });
}

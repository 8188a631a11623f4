// The runner of the tests' helper programs (the receiver stand-in, the joiners):
// a child that says more than its socket holds while the test reads none of it
// still runs to its end, and what it said is read afterwards.
#include "support/kit/ChildProcess.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "support/kit/KitTime.h"

namespace child_process_test {

using qvtest::kLongWaitMs;

TEST(ChildProcessTest, AChildThatSaysMoreThanTheSocketHoldsIsNotHeldInItsWrite) {
  // 4 MiB of "y" lines, far beyond what a socket buffers, then its last line.
  qvtest::ChildProcess child("/bin/sh", {"-c", "yes | head -c 4194304; echo last"});
  ASSERT_TRUE(child.started()) << child.Problem();
  int status = -1;
  ASSERT_TRUE(child.WaitExit(2 * kLongWaitMs, &status)) << "still held in its write";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.State();
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line, kLongWaitMs)) << child.Problem();
  EXPECT_EQ(line, "y");
}

}  // namespace child_process_test

#include <gtest/gtest.h>

#include "base/Logging.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests exercise error paths on purpose; keep their output to warnings and up.
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  return RUN_ALL_TESTS();
}

// gloox builds the filter strings of its Jingle extensions as function-local
// statics on first use. gloox is not instrumented, so ThreadSanitizer never sees
// the guard that orders a later reader after the construction: when two client
// threads of one test process meet them first, it reports a race. Reporting
// symbolizes (seconds for a large binary on a loaded machine) while it holds
// ThreadSanitizer's thread registry, so every thread start and end in the process
// stalls meanwhile, and bounded waits of the running test expire. Built here on the
// main thread before any test starts a client thread, every later read is ordered
// after the construction through that thread's creation.
#include "support/jingle/GlooxStaticsWarmUp.h"

#include <gloox/jinglecontent.h>
#include <gloox/jingleiceudp.h>
#include <gloox/jinglesession.h>
#include <gtest/gtest.h>

#include "jingle/JingleWireContents.h"

namespace jingletest {

void WarmUpGlooxStatics() {
  const qvjingle::ReceivedJingle jingle;
  const gloox::Jingle::Content content;
  const gloox::Jingle::ICEUDP transport;
  const gloox::Jingle::Session::Reason reason(gloox::Jingle::Session::Reason::Success);
  jingle.filterString();
  content.filterString();
  transport.filterString();
  reason.filterString();
}

namespace {

class GlooxStaticsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { WarmUpGlooxStatics(); }
};

// Registered at static initialisation: gtest owns the environment.
[[maybe_unused]] ::testing::Environment* const kGlooxStatics =
    ::testing::AddGlobalTestEnvironment(new GlooxStaticsEnvironment);

}  // namespace
}  // namespace jingletest

// Builds gloox's function-local Jingle statics on the calling thread (see
// GlooxStaticsWarmUp.cpp). The test binaries do it before any test; a program
// that starts several clients of its own calls it first, on its main thread.
#pragma once

namespace jingletest {

void WarmUpGlooxStatics();

}  // namespace jingletest

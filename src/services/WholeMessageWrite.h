// One whole message among writers that share a write lock (a command service's):
// the message is handed over to the stream under the lock, so messages go out
// unbroken and in the order of their hand-overs, and its write is waited for
// after the lock is released. A stream written by another thread (the LAN message
// transporter's event thread) may need that thread to take the same lock (a
// command's return) before it gets to the message: nobody waits for it under the
// lock.
//
// Threading: any thread; the lock is the callers' shared one.
#pragma once

#include <cstddef>

#include "base/StreamInterface.h"

class QVStream;
namespace talk_base {
class CriticalSection;
}

// As |stream|'s WriteWithTimeout with (seconds, 0); |writeLock| may be null.
talk_base::StreamResult WriteWholeMessage(QVStream* stream, talk_base::CriticalSection* writeLock,
                                          const void* data, size_t length, int seconds,
                                          size_t* written, int* error);

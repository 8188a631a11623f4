/*
 * Gives the abstract channel an out-of-line destructor with no cleanup of its own.
 */
#include "jingle/ControlMediaChannel.h"

namespace qvjingle {

ControlMediaChannel::~ControlMediaChannel() = default;

}  // namespace qvjingle

/*
 * Defines the interface's destructor out of line, in one place.
 */
#include "jingle/VideoMediaChannel.h"

namespace qvjingle {

VideoMediaChannel::~VideoMediaChannel() = default;

}  // namespace qvjingle

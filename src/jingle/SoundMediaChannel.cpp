/*
 * Defines the media channel interface's virtual destructor out of line.
 */
#include "jingle/SoundMediaChannel.h"

namespace qvjingle {

SoundMediaChannel::~SoundMediaChannel() = default;

}  // namespace qvjingle

/*
 * Defines the base channel's destructor and a plain enabled switch.
 */
#include "jingle/QVJingleBaseChannel.h"

namespace qvjingle {

QVJingleBaseChannel::~QVJingleBaseChannel() = default;

void QVJingleBaseChannel::SetEnabled(bool enabled) { m_Enabled.store(enabled); }

}  // namespace qvjingle

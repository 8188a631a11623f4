/*
 * Fallback answers for domains that do not override these calls.
 */
#include "domain/QVLiveDomain.h"

QVLiveDomain::QVLiveDomain() = default;

QVLiveDomain::~QVLiveDomain() = default;

bool QVLiveDomain::Logout() { return true; }

int QVLiveDomain::GetStatus() { return m_Status; }

int QVLiveDomain::GetLoginState() { return m_LoginState; }

buzz::XmlElement* QVLiveDomain::GetChannelInfo() { return nullptr; }

unsigned QVLiveDomain::NextSerial() { return 0; }

QVStreamHub* QVLiveDomain::OpenHostChannelsTelling(unsigned channelMask, unsigned* openedMask,
                                                   unsigned channelId,
                                                   const std::function<void()>&) {
  // The callback is dropped, so callers cannot rely on it having run. The call is virtual and
  // lands in the concrete domain's own host set-up.
  return OpenHostChannels(channelMask, openedMask, channelId);
}

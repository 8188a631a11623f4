/*
 * Supplies the defaults a concrete group inherits: the stored domain pointer, two status words
 * starting at 0, and no host-side hub.
 */
#include "domain/QVLiveDomainGroup.h"

QVLiveDomainGroup::QVLiveDomainGroup(QVLiveDomain* domain) : m_Domain(domain) {}

QVLiveDomainGroup::~QVLiveDomainGroup() = default;

int QVLiveDomainGroup::GetStatus() { return m_Status; }

int QVLiveDomainGroup::GetLoginState() { return m_LoginState; }

QVLiveDomain* QVLiveDomainGroup::GetDomain() { return m_Domain; }

QVStreamHub* QVLiveDomainGroup::OpenHostChannels() { return nullptr; }

/*
 * Stores the domain and interval for derived tracers, which inherit a refusing DirectProbe.
 */
#include "domain/QVPeerTracer.h"

QVPeerTracer::QVPeerTracer(QVLiveDomain* domain, unsigned intervalMs)
    : m_Domain(domain), m_Interval(intervalMs) {}

QVPeerTracer::~QVPeerTracer() = default;

bool QVPeerTracer::DirectProbe(BelongingsRecord& /*target*/) { return false; }

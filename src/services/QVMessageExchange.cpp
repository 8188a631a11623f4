/*
 * Reports the completeness flag that the exchange base class keeps.
 */
#include "services/QVMessageExchange.h"

QVMessageExchange::QVMessageExchange() = default;

QVMessageExchange::~QVMessageExchange() = default;

bool QVMessageExchange::IsComplete() { return m_Complete; }

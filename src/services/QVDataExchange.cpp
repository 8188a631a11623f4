/*
 * Holds the out-of-line members; readiness is simply the base's complete flag.
 */
#include "services/QVDataExchange.h"

QVDataExchange::QVDataExchange() = default;

QVDataExchange::~QVDataExchange() = default;

bool QVDataExchange::IsReady() { return m_Complete; }

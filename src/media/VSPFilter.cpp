/*
 * Keeps a filter's copy of its configuration; a create record is stored before Reconfigure runs,
 * so an override already sees it.
 */
#include "media/VSPFilter.h"

bool VSPFilter::SetConfig(tVideoConfig* config) {
  if (config != nullptr) m_VideoCfg = *config;
  return true;
}

void VSPFilter::OnVideoConfig(tVideoConfig* config) {
  if (config == nullptr) return;
  if (config->Type == kVideoConfigCreate) m_VideoCfg = *config;
  Reconfigure(config);
}

bool VSPFilter::Reconfigure(tVideoConfig* config) {
  if (config != nullptr) m_VideoCfg = *config;
  return true;
}

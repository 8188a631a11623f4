/*
 * Frees the buffer on destruction; after Take that is free(nullptr), a no-op.
 */
#include "jingle/ControlData.h"

#include <cstdlib>

namespace qvjingle {

ControlData::~ControlData() { std::free(m_pBuffer); }

char* ControlData::Take() {
  char* buffer = m_pBuffer;
  m_pBuffer = nullptr;
  return buffer;
}

}  // namespace qvjingle

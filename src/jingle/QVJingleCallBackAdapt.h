// The receiver of pushed bytes: the channel stores the piece in m_pData/m_Length and
// calls Callback, which consumes it. The piece is valid only during the call.
//
// Threading: Callback runs on the data channel's pump thread and must not block
// (the pump neither reads nor sends meanwhile).
#pragma once

#include <cstdint>

namespace qvjingle {

class QVJingleCallBackAdapt {
 public:
  virtual ~QVJingleCallBackAdapt() = default;
  virtual void Callback() = 0;
  // Nothing calls it.
  virtual void Callback2() {}

  const char* m_pData = nullptr;
  int32_t m_Length = 0;
};

}  // namespace qvjingle

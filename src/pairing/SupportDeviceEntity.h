// One USB id pair the dongle controller watches for arrivals: one per pairing
// profile whose CheckUsbVidPid is set. A plain record.
#pragma once

#include <cstdint>

struct SupportDeviceEntity {
  int32_t m_Vid = 0;
  int32_t m_Pid = 0;
};

// The record of one attached USB device as the dongle controller keeps it: what
// the USB watcher reported of it (the name already cut to printable text), and
// the volume of the dongle when a profile matched it by label. The bundle path
// stays empty: no application bundle is run from the dongle here. A plain record.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

struct KRUSBInformation {
  std::string deviceName;
  std::string locationID;  // bus number and device path; for logs and identity only
  uint16_t VendorID = 0;
  uint16_t ProductID = 0;
  QString m_DongleVolumeName;
  QString m_DongleBundlePath;
};

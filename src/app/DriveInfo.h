// One dongle drive found at launch (kept in the delegate's drive pool): the
// matching profile (one of the profile list; the record only refers to it), the
// drive's URL (empty: none) and whether it launched the application. A plain
// record, held by std::shared_ptr.
//
// Threading: none of its own; the GUI thread's.
#pragma once

#include <QUrl>

#include <memory>

class ProfileData;

struct DriveInfo {
  std::shared_ptr<ProfileData> pdData;
  QUrl driveUrl;
  bool activation = false;
};

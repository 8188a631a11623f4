// Makes the stream announcer by its facility name (QVStreamAnnouncer::kFacilityName):
// a QVLanBCAnnouncer2 with the process-wide announcer settings of the moment. One
// static instance registers itself during static initialisation and unregisters
// at exit.
#pragma once

#include <string>

#include "core/FacilityFactory.h"

class LanStreamAnnouncerFactory : public FacilityFactory {
 public:
  LanStreamAnnouncerFactory();
  ~LanStreamAnnouncerFactory() override;

  // A new QVLanBCAnnouncer2 as a QVStreamAnnouncer* (the caller owns it); null for
  // any other name.
  void* Create(const std::string& name) override;
};

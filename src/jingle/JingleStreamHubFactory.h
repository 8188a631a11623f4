// Makes the stream hub of a Jingle media session: registered by a static object
// under the name "StreamHub_Jingle" while the program runs.
#pragma once

#include <string>

#include "core/FacilityFactory.h"

namespace qvjingle {

class JingleStreamHubFactory : public FacilityFactory {
 public:
  static constexpr const char* kFacilityName = "StreamHub_Jingle";

  JingleStreamHubFactory();
  ~JingleStreamHubFactory() override;

  // For kFacilityName: a new QVJingleStreamHub (role 0, owned by the current Jingle
  // domain, with its options) as void*; the caller casts it back to
  // QVJingleStreamHub* and owns it. Null for other names.
  void* Create(const std::string& name) override;
};

}  // namespace qvjingle

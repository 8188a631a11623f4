// One joiner of the conference this computer hosts, as the conference host keeps
// it (by copy) and as its callers describe a joiner to it.
#pragma once

#include <cstdint>
#include <string>

class QVPlaybackController;

struct CSInfo {
  // FieldMask bits for QVConferenceHost::UpdateJoiner.
  static constexpr uint32_t kFieldRoleType = 0x1;
  static constexpr uint32_t kFieldUserName = 0x2;
  // RoleType values.
  static constexpr int32_t kRoleNormal = 1;
  static constexpr int32_t kRoleAdministrator = 2;

  uint32_t FieldMask = 0;
  int32_t RoleType = 0;
  std::string JoinerID;  // the registry's key
  std::string UserName;
  int32_t DefaultFeature = 0;                  // the feature the joiner asked for at authentication
  QVPlaybackController* Controller = nullptr;  // serves the joiner; not owned
};

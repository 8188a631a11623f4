#include "player/QVFeatureBulletinBoardConfiguration.h"

QVFeatureBulletinBoardConfiguration::QVFeatureBulletinBoardConfiguration(
    NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(QV_Feature_Video_FPS, QVObj(kNoFrameRate));
}

void QVFeatureBulletinBoardConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key != QV_Feature_Video_FPS) return;
  // A posted value that is not a number leaves the frame rate as it was.
  switch (value.GetType()) {
    case OT_S32:
    case OT_U32:
    case OT_S64:
    case OT_U64:
    case OT_F32:
    case OT_F64:
      fps_.store(value.ToInt32());
      break;
    default:
      break;
  }
}

QVFeatureBulletinBoardConfiguration* QVFeatureBulletinBoardConfiguration::Instance() {
  static QVFeatureBulletinBoardConfiguration* instance = new QVFeatureBulletinBoardConfiguration();
  return instance;
}

namespace {
// Built at static start so that a post before the first feature reaches it.
[[maybe_unused]] QVFeatureBulletinBoardConfiguration* const g_static_instance =
    QVFeatureBulletinBoardConfiguration::Instance();
}  // namespace

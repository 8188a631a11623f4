#include "player/QVFeatureBulletinBoardConfiguration.h"

QVFeatureBulletinBoardConfiguration::QVFeatureBulletinBoardConfiguration(
    NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(QV_Feature_Video_FPS, QVObj(kNoFrameRate));
}

void QVFeatureBulletinBoardConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key != QV_Feature_Video_FPS) return;
  // A posted value that is not a number leaves the frame rate as it was.
  if (value.IsInteger() || value.IsFloating()) fps_.store(value.ToInt32());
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

#include "app/AppDelegate.h"

#include "app/OVCEvent.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "base/Logging.h"

namespace {
AppDelegate* g_AppDelegate = nullptr;
}  // namespace

AppDelegate::AppDelegate(AppDelegateOptions options)
    : m_Options(std::move(options)), m_Alive(std::make_shared<AppDelegate*>(this)) {}

AppDelegate::~AppDelegate() {
  if (g_AppDelegate == this) g_AppDelegate = nullptr;
}

AppDelegate* AppDelegate::defaultAppDelegate() { return g_AppDelegate; }

void AppDelegate::applicationDidFinishLaunching(const QStringList& args) {
  LOG(LS_INFO) << "last arg:" << (args.isEmpty() ? QString() : args.last()).toStdString();
  g_AppDelegate = this;
}

std::shared_ptr<KRDongleController> AppDelegate::GetDongleController() const {
  return m_DongleFlowController ? m_DongleFlowController->DongleController() : nullptr;
}

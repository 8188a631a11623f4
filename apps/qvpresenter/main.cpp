// qvpresenter: the presentation client. The shell's resources, then the Qt loop
// with the application delegate; windows and flows join the parts' factory as the
// windows' layer implements them (until then it answers null and the program runs
// without windows).
#include <QStringList>

#include <memory>
#include <utility>

#include "app/AppDelegate.h"
#include "app/ShellParts.h"
#include "app/ShellResources.h"
#include "pairing/DonglePairingFlow.h"
#include "ui/QtShell.h"

int main(int argc, char** argv) {
  InitShellResourceRoot();
  return RunQtShell(argc, argv, [](const QStringList& args) -> std::shared_ptr<void> {
    AppDelegateOptions options;
    options.parts = ShellPartsFactory{};
    // Null when the Wi-Fi service cannot start: the shell then runs without it.
    options.parts.dongleFlow = []() -> std::shared_ptr<DongleFlowController> {
      return DonglePairingFlow::Create();
    };
    auto delegate = std::make_shared<AppDelegate>(std::move(options));
    delegate->applicationDidFinishLaunching(args);
    return delegate;
  });
}

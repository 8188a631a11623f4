/*
 * Runs the window's receiver scan and LAN probe through the facade and keeps one refresh button
 * and spinner in step with the probe. ToggleProbe handles a click and remembers the button and
 * spinner that came with it; SpinnerOn, SpinnerOff and StopProbe later act on that remembered
 * pair. ToggleProbe and StopProbe only ask for the end, so a caller that needs the probe to be
 * over calls WaitForProbeStop after them.
 */
#include "ui/WifiPairingLanProbe.h"

#include <QImage>
#include <QString>

#include <utility>

#include "app/GUIService.h"
#include "app/GuiThread.h"
#include "app/ReceiverFacade.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"
#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"

namespace qvui {

namespace {

const char kProbeRefreshImage[] = "UI/Default/PairingWindow/Refresh.png";
const char kProbeRefreshHoverImage[] = "UI/Default/PairingWindow/Refresh_O.png";

// A null image when the resource is not there.
QImage LoadProbeImage(const char* relative) {
  const QString path = GUIService::GetResourcesFilePath(QString::fromLatin1(relative));
  return path.isEmpty() ? QImage() : QImage(path);
}

}  // namespace

WifiPairingLanProbe::WifiPairingLanProbe(std::shared_ptr<ReceiverFacade> facade, BelongingsScanObserver* observer,
                                         const GuiLoopWaits& waits, double stopBoundSeconds)
    : m_Facade(std::move(facade)), m_Observer(observer), m_Waits(waits), m_StopBoundSeconds(stopBoundSeconds),
      m_Alive(this) {}

void WifiPairingLanProbe::StartWindowScan() {
  QV_DCHECK_ON_GUI_THREAD();
  // Keeps the result of the add, so a refused add is tried again on the next start and an accepted
  // one is not repeated. Joining comes before the scan starts so that its first reports find the
  // observer in place.
  if (!m_Observing) m_Observing = m_Facade->AddBelongingsObserver(m_Observer);
  m_Facade->StartScanBelongings();
  m_ScanStarted = true;
}

void WifiPairingLanProbe::StopWindowScan() {
  QV_DCHECK_ON_GUI_THREAD();
  if (!m_ScanStarted) return;
  m_Facade->StopScanBelongings();
  m_ScanStarted = false;
}

void WifiPairingLanProbe::LeaveObservers() {
  if (!m_Observing) return;
  m_Facade->RemoveBelongingsObserver(m_Observer);
  m_Observing = false;
}

bool WifiPairingLanProbe::ToggleProbe(CustomShapeButton* button, BusyIndicator* spinner) {
  switch (m_State) {
    case kProbeIdle:
      m_Button = button;
      m_Spinner = spinner;
      if (m_Facade->StartProbeLanDomain()) {
        m_State = kProbing;
        // Stays disabled until SpinnerOn enables it, so a second click cannot stop a probe whose
        // start is not yet reported. If the facade refuses the start, the state stays idle and the
        // button stays usable for another try.
        button->setEnabled(false);
      }
      return true;
    case kProbing:
      m_Button = button;
      m_Spinner = spinner;
      m_Facade->StopProbeLanDomain();
      m_State = kProbeStopping;
      return false;
    default: return false;
  }
}

void WifiPairingLanProbe::StopProbe() {
  QV_DCHECK_ON_GUI_THREAD();
  // Null until the first ToggleProbe, so a stop before any refresh touches no widget.
  if (m_Spinner != nullptr) {
    m_Spinner->stopAnimation();
    m_Spinner->hide();
  }
  m_Facade->StopProbeLanDomain();
  m_State = kProbeStopping;
}

void WifiPairingLanProbe::WaitForProbeStop() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_State != kProbeStopping) return;
  const LivenessToken<WifiPairingLanProbe>::Handle alive = m_Alive.Watch();
  {
    const GuiLoopWaits::Scope waiting(m_Waits);
    // The handle is captured by value and tested first: once the probe is destroyed, the short
    // circuit keeps the predicate from reading m_State through a dangling this.
    RunLoopWaitUntil(false, [this, alive] { return !alive.Alive() || m_State != kProbeStopping; },
                     m_StopBoundSeconds);
  }
  // The loop may have destroyed this object, so no member may be touched before this check.
  if (!alive.Alive()) return;
  // Still stopping here means the bound passed. Without the fall back to idle, ToggleProbe would
  // keep taking its default branch and no refresh could start again.
  if (m_State == kProbeStopping) {
    LOG(LS_WARNING) << "WiFiPairingWindow - the probe did not report its end; probe state 0";
    m_State = kProbeIdle;
  }
}

void WifiPairingLanProbe::SpinnerOn() {
  if (m_Spinner != nullptr) {
    m_Spinner->show();
    m_Spinner->raise();
    m_Spinner->startAnimation();
  }
  if (m_Button != nullptr) {
    // From here a click reaches the kProbing branch of ToggleProbe and stops the probe.
    m_Button->setEnabled(true);
    m_Button->setImage(QImage());
    m_Button->setAlternateImage(QImage());
    m_Button->setHoverimage(QImage());
  }
}

void WifiPairingLanProbe::SpinnerOff() {
  if (m_Spinner != nullptr) {
    m_Spinner->stopAnimation();
    m_Spinner->hide();
  }
  if (m_Button != nullptr) {
    m_Button->setImage(LoadProbeImage(kProbeRefreshImage));
    m_Button->setHoverimage(LoadProbeImage(kProbeRefreshHoverImage));
  }
  // Set from whatever state held before, so a probe that ends by itself goes from probing straight
  // to idle.
  m_State = kProbeIdle;
  if (m_Button != nullptr) m_Button->setEnabled(true);
}

}  // namespace qvui

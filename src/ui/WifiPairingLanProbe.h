// The Wi-Fi pairing window's receiver scan and LAN probe: whether the window has
// started the scan (m_bStartScanBelongings, and its place among the scan
// observers), the probe state (m_ProbeState: 0 idle, 1 probing, 2 stopping) and
// the refresh button and spinner last used (imCurrentRefreshBtn,
// cpiCurrentRefresh; Wi-Fi or device, not owned).
//
// The probe goes 0 -> 1 when a refresh starts it, 1 -> 2 when it is stopped, and
// 2 -> 0 when the scan reports its end (SpinnerOff) or when WaitForProbeStop's
// bound passes.
//
// Lifetime: a member of the window's controller, which outlives the facade's
// reports to it (posted, dropped once the controller is gone). Threading: the GUI
// thread.
#pragma once

#include <memory>

#include "app/GuiLoopWaits.h"
#include "app/LivenessToken.h"

class BelongingsScanObserver;
class BusyIndicator;
class CustomShapeButton;
class ReceiverFacade;

namespace qvui {

class WifiPairingLanProbe {
 public:
  static constexpr int kProbeIdle = 0;
  static constexpr int kProbing = 1;
  static constexpr int kProbeStopping = 2;

  // |observer|: the window, handed to the facade as the scan observer; |waits|:
  // the window's count of its GUI-loop waits. Both outlive the probe.
  WifiPairingLanProbe(std::shared_ptr<ReceiverFacade> facade, BelongingsScanObserver* observer,
                      const GuiLoopWaits& waits, double stopBoundSeconds);
  WifiPairingLanProbe(const WifiPairingLanProbe&) = delete;
  WifiPairingLanProbe& operator=(const WifiPairingLanProbe&) = delete;

  int m_ProbeState() const { return m_State; }
  bool m_bStartScanBelongings() const { return m_ScanStarted; }
  CustomShapeButton* imCurrentRefreshBtn() const { return m_Button; }
  BusyIndicator* cpiCurrentRefresh() const { return m_Spinner; }

  // Joins the scan observers (once) and starts the scan.
  void StartWindowScan();
  // Stops the scan the window started.
  void StopWindowScan();
  // Leaves the scan observers (waits for a report that runs).
  void LeaveObservers();

  // The probe step of a refresh click with |button| and |spinner|: starts an idle
  // probe (true) or stops a running one (false; a stopping one: nothing, false).
  bool ToggleProbe(CustomShapeButton* button, BusyIndicator* spinner);
  // Stops the current spinner, StopProbeLanDomain, probe state 2.
  void StopProbe();
  // Waits (bounded, turning the GUI loop) while the probe is stopping; at the
  // bound probe state 0.
  void WaitForProbeStop();
  // The scan reported the probe's start: the current spinner turns, its button
  // is enabled without images.
  void SpinnerOn();
  // The scan reported the probe's end: the current spinner stops, its button
  // gets the refresh look back and is enabled; probe state 0.
  void SpinnerOff();

 private:
  const std::shared_ptr<ReceiverFacade> m_Facade;
  BelongingsScanObserver* const m_Observer;
  const GuiLoopWaits& m_Waits;
  const double m_StopBoundSeconds;
  int m_State = kProbeIdle;
  bool m_ScanStarted = false;
  bool m_Observing = false;
  CustomShapeButton* m_Button = nullptr;
  BusyIndicator* m_Spinner = nullptr;
  // The wait re-checks it: the window may go while the loop turns.
  LivenessToken<WifiPairingLanProbe> m_Alive;
};

}  // namespace qvui

// The desktop-mirroring feature object the shell makes once and hands to both
// control panels: the display mode (0 mirror, 1 extend), the display to mirror (0
// the main one, else the second), the mirror-area switch. It posts them to the
// desktop feature's configuration as keys ({"VALUE": x}), plugs and unplugs the
// virtual monitor of the extend mode, sends the new screen size to the receiver when
// the screen changes while mirroring, and raises ScreenChanged (null) for the
// panels on every screen change.
//
// Screens come from DisplayServices: the first is the main display, the second the
// next online one; a frame (and the visible frame, the same here) is the display's
// bounds in points (bounds over its scale factor), truncated; 0 x 0 when absent.
// Without a virtual display driver (Linux) the extend mode is not offered.
//
// Ownership: shared (std::shared_ptr, as every feature); the driver client and the
// display services are not owned and outlive it.
//
// Threading: the main thread.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>

#include "app/OVCEvent.h"
#include "app/OVCFeature.h"

class DisplayServices;
class VirtualDisplay;

class OVCScreenMirror : public OVCFeature {
 public:
  // Posts one configuration key.
  using KeyPoster = std::function<void(const QString& key, const QVariant& value)>;
  // Whether a driver install awaits the machine's restart (no connection then).
  using RestartPending = std::function<bool()>;

  struct Seams {
    VirtualDisplay* virtualDisplay = nullptr;
    DisplayServices* displays = nullptr;
    KeyPoster postKey;  // empty: the process-wide notification translator
    RestartPending restartPending;  // empty: the driver restart marker
  };

  explicit OVCScreenMirror(Seams seams);
  ~OVCScreenMirror() override;

  int32_t CurrentMode() const { return m_CurrentMode; }
  void setCurrentMode(int32_t mode);
  int32_t CurrentDisplayID() const { return m_CurrentDisplayID; }
  void setCurrentDisplayID(int32_t display);
  bool isMirrorArea() const { return m_isMirrorArea; }
  bool hasVirtualDisplay() const { return m_hasVirtualDisplay; }
  // The displays the capture reads (the shell's display services); null when none
  // was given.
  DisplayServices* Displays() const { return m_Seams.displays; }
  OVCEvent& ScreenChanged() { return m_ScreenChanged; }
  int32_t CurrentStatus() const { return m_CurrentStatus; }

  bool StartMirrorArea();
  void StopMirrorArea();
  void ChangeMirrorArea(int32_t left, int32_t top, int32_t width, int32_t height);
  // The screen parameters changed.
  void OnScreenChanged();

  bool MakeConnectionToVDD();
  void RemoveConnectionToVDD();
  void PlugMonitor();
  void UnPlugMonitor();
  void SetMonitorToExtend();
  void SetDisplayMode2Core();

  void OnFeatureStart() override;
  void OnFeatureDidStart() override;
  void OnFeatureRestart() override;
  void OnFeatureStop() override;
  void OnFeatureDidStop() override;

 private:
  void PostKey(const char* key, const QVariant& value);
  // The extend-mode test of a start or restart.
  void CheckExtendMode();
  // The size (points, truncated) of the first or second screen; 0 x 0 when absent.
  void ScreenSize(bool second, int32_t* width, int32_t* height);

  const Seams m_Seams;
  int32_t m_CurrentMode = 0;
  int32_t m_CurrentDisplayID = 0;
  bool m_isMirrorArea = false;
  bool m_VDDConnect = false;
  uint32_t m_dpIDs[8] = {};
  uint32_t m_numDisplays = 0;
  OVCEvent m_ScreenChanged;
  int32_t m_CurrentStatus = 5;
  int32_t m_iScreenWidth = 0;
  int32_t m_iScreenHeight = 0;
  bool m_hasVirtualDisplay = false;
};

// The platform desktop (facility "Desktop_Mac", id 19): shares the display the
// desktop configuration names through a MacDisplayController, makes the
// system-sound reader, replays the peer's remote input (a QVHIDEventProcessor on
// the hub's remote-input channel, connected to a HIDInputHandlerMac), answers the
// resolution to stream and, with "QV_Desktop_Auto_Adjust", switches the shared
// display to the receiver's preset and puts it back at Stop.
//
// Query("Resolution" or "PresetResolution", rect, adjust) reads
// "QV_Desktop_Extended", "QV_Desktop_MirrorMain" and "QV_Desktop_Auto_Adjust" each
// time. The second display is the second online one, or the main display when only
// one is online.
//
// Lifetime: Init makes the remote-input objects and the display controller (a
// second Init replaces them), Start starts the remote input, Stop stops it,
// deinitialises the controller and restores a changed resolution; deletion stops
// and deletes everything the desktop made.
//
// Threading: every call on the thread that builds and runs the feature, one at a
// time. The remote-input handler runs on the processor's thread; the resolution
// signal of the controller on the platform's watcher thread (it only logs here).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Sigslot.h"
#include "features/Desktop.h"
#include "features/DisplayResolution.h"

class AudioReader;
class AudioRender;
class DisplayPlatform;
class DisplayServices;
class HIDInputHandlerMac;
class InputInjector;
class MacDisplayController;
class QVHIDEventProcessor;

inline constexpr char kDesktopMacName[] = "Desktop_Mac";

// What a desktop runs on. The defaults are the process's own; tests give theirs.
struct DesktopMacPlatform {
  // Null: the process-wide display platform, the screen reader by facility name.
  std::shared_ptr<DisplayPlatform> display;
  // Null: the resolution state of the process-wide platform; with |display| given,
  // one of the desktop's own over it.
  DisplayResolution* resolution = nullptr;
  // The remote input's injector for each Init; null: the injector of $DISPLAY.
  std::function<std::unique_ptr<InputInjector>()> injector;
  // The system-sound reader; null: the facility "Audio_Reader_SoundFlower".
  std::function<std::unique_ptr<AudioReader>()> audio_reader;
};

class DesktopMac : public Desktop, public sigslot::has_slots<> {
 public:
  explicit DesktopMac(DesktopMacPlatform platform = {});
  ~DesktopMac() override;

  bool CreateDisplayController() override;
  bool Init(bool joinerSide) override;
  bool Start() override;
  bool Stop() override;
  void AttachTransport(QVStreamHub* hub) override;
  AudioRender* GetAudioRender() override;
  AudioReader* GetAudioReader() override;
  void Query(const std::string& name, QVSRect* rect, bool adjust) override;
  bool CheckUpperBoundRes() override;
  bool SetReconstructMark(bool mark) override;

  // The process-wide flag SetReconstructMark writes (the negated mark).
  static bool ReconstructFlag();

  QVHIDEventProcessor* HIDProcessor() const { return m_pHIDProcessor.get(); }
  HIDInputHandlerMac* HIDHandler() const { return m_pHIDHandler.get(); }
  MacDisplayController* MacController() const;
  // The receiver's preset chosen by the last adjustment.
  const DisplayPreset& Preset() const { return preset_; }

 private:
  void ReadConfiguration();
  uint32_t MainDisplay();
  uint32_t SecondDisplay();
  // Writes the display's pixel rectangle into |rect|; unchanged when it is not online.
  void PixelRect(uint32_t display, QVSRect* rect);
  void OnResolution(unsigned int displayId, unsigned int flags);
  void StopRemoteInput();

  DesktopMacPlatform platform_;
  DisplayServices* services_;
  std::unique_ptr<DisplayResolution> own_resolution_;
  DisplayResolution* resolution_;

  std::unique_ptr<AudioReader> m_pAudioReader;
  std::unique_ptr<AudioRender> m_pAudioRender;
  bool audio_render_made_ = false;
  DisplayPreset preset_;
  bool m_bMirrorMain = true;
  bool m_bAutoAdjust = false;
  std::unique_ptr<QVHIDEventProcessor> m_pHIDProcessor;
  std::unique_ptr<HIDInputHandlerMac> m_pHIDHandler;
  bool m_bExtended = false;

  static std::atomic<bool> reconstruct_flag_;
};

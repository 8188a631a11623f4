// A client of the test's Xvfb that sets the scene the display code is tested in:
// monitors, modes, a painted root window, a cursor and the pointer. Reset() puts
// the plain server back (automatic monitor, output and screen 3840x2160 with only
// the output's own mode, root cursor unset, root black); every test starts and ends
// with it.
//
// The test picture (PaintPattern/PatternRgb): an area in four coloured quadrants
// (colours per seed), a vertical and a horizontal line one pixel wide at an eighth
// of the area, and a marker rectangle (kMarkerWidth × kMarkerHeight) at
// MarkerOrigin, all in colours 0xRRGGBB, which a capture holds as bytes B, G, R.
//
// Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DisplayTypes.h"

struct _XDisplay;
struct _XGC;

namespace qvtest {

class X11TestClient {
 public:
  static constexpr int32_t kMarkerWidth = 24;
  static constexpr int32_t kMarkerHeight = 16;
  static constexpr uint32_t kLineRgb = 0x00FFFF;
  // The monitors AddMonitors defines.
  static constexpr DisplayRect kMonitorA{0, 0, 1920, 1080};
  static constexpr DisplayRect kMonitorB{1920, 0, 1920, 1080};

  explicit X11TestClient(const std::string& display);
  ~X11TestClient();
  X11TestClient(const X11TestClient&) = delete;
  X11TestClient& operator=(const X11TestClient&) = delete;

  // Connected, with the server's one output.
  bool ok() const { return display_ != nullptr && output_ != 0; }
  // The root window's current size, read from the server.
  DisplayRect RootSize();

  void Reset();
  // *MON-A (primary, on the output) at kMonitorA and MON-B (no output) at kMonitorB.
  void AddMonitors();
  // Defines (or redefines) a monitor; |onOutput| gives it the server's output.
  void SetMonitor(const char* name, const DisplayRect& area, bool primary, bool onOutput);
  void DeleteMonitor(const char* name);
  // Adds 800x600, 1280x720 and 1920x1080 to the output.
  void AddModes();
  // Switches the output to its mode of |width| × |height| and the screen to that
  // size (grown first or shrunk after); false when the output has no such mode.
  bool SetOutputSize(int32_t width, int32_t height);
  // The display id of a monitor name (its atom).
  uint32_t MonitorId(const char* name);
  // The automatic monitor of the output (named after the output).
  uint32_t OutputMonitorId();

  void Fill(const DisplayRect& area, uint32_t rgb);
  // The screen of the desktop tests: the test modes added, the output at 800 × 600,
  // white with a black top-left quadrant, synchronised; false when the output could
  // not switch.
  bool PaintQuadrantScreen();
  void PaintPattern(const DisplayRect& area, int seed);
  static uint32_t PatternRgb(int32_t width, int32_t height, int seed, int32_t x, int32_t y);
  static uint32_t QuadrantRgb(int seed, int quadrant);
  static uint32_t MarkerRgb(int seed);
  static DisplayRect MarkerRect(int32_t width, int32_t height);

  // Whether two colours differ by at most |tolerance| in each channel (a scaled
  // picture may be off by one).
  static bool RgbNear(uint32_t a, uint32_t b, int tolerance = 2);
  // The colour (0xRRGGBB) of pixel (x, y) of a BGRX picture.
  static uint32_t RgbAt(const uint8_t* data, int32_t bytesPerRow, int32_t x, int32_t y);
  // Pixels of the |width| × |height| BGRX picture at |data| that differ from the
  // root it shows: pixel (i, j) shows root pixel (rootX + i, rootY + j), which is the
  // pattern of |seed| inside |painted| and black elsewhere.
  static int64_t CountPatternMismatches(const uint8_t* data, int32_t bytesPerRow, int32_t width,
                                        int32_t height, int32_t rootX, int32_t rootY,
                                        const DisplayRect& painted, int seed);

  // Makes |argb| (premultiplied, w × h) the root window's cursor.
  void SetCursorImage(const std::vector<uint32_t>& argb, int32_t width, int32_t height,
                      int32_t xhot, int32_t yhot);
  void WarpPointer(int32_t x, int32_t y);
  // Where the pointer is on the root window; false when the server does not say.
  bool QueryPointer(int32_t* x, int32_t* y);
  void Sync();

 private:
  // The output's mode of that size, 0 when none.
  unsigned long FindMode(int32_t width, int32_t height);
  void AddMode(int32_t width, int32_t height);

  _XDisplay* display_ = nullptr;
  unsigned long root_ = 0;    // Window
  unsigned long output_ = 0;  // RROutput
  std::string output_name_;
  _XGC* gc_ = nullptr;
};

}  // namespace qvtest

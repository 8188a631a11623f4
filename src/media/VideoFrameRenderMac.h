// The video renderer created as "VideoFrame_Render_Mac" (facility id 22). It owns a
// display view that it places into the host view it is given, and keeps the
// pictures given to RenderFrame as three planes ("textures": Y on unit 0, U on 1,
// V on 2) with the drawing state of its shaders, for the window layer to draw when
// the view's layer asks for a redraw (MacDisplayVideoLayer::TakeNeedsDisplay).
//
// The first picture after Start (or ever) creates the textures: Y from the picture,
// U and V filled with 128, so it shows without colour. Later pictures replace all
// three planes, but only while the view is animating (after Start or Resume,
// before Suspend or Stop). Stop deletes the textures and the shader state and takes
// the view out of its host.
//
// The renderer listens to its MacVFRConfiguration from Init until it is destroyed
// (or another renderer is initialised): "YES" for QV_VS_Config_Take_ScreenShot asks
// for a screenshot, taken (as nothing: there is no screen to read) at the next draw.
//
// Threading: Init and destruction run on the creating thread while no other call
// runs. Every other call may come from any thread: the state is guarded by the
// view's context lock (MacDisplayVideoLayer::ContextLock); the work the platform
// hands to the main thread runs on the calling thread under that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/QVObj.h"
#include "media/MacDisplayView.h"
#include "media/MacVFRConfiguration.h"
#include "media/VideoFrameRender.h"

class RenderHostView;
struct QVFeatureBulletinBoard;

inline constexpr char kVideoFrameRenderMacName[] = "VideoFrame_Render_Mac";
inline constexpr int32_t kVideoFrameRenderMacId = 22;

class VideoFrameRenderMac : public VideoFrameRender {
 public:
  // Larger picture sides are refused by RenderFrame.
  static constexpr uint32_t kMaxImageSide = 16384;

  struct Plane {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bytes;  // width × height, rows packed
  };
  // The three textures: names 0 when none exist.
  struct Textures {
    uint32_t names[3] = {0, 0, 0};
    Plane planes[3];
    // Pictures uploaded into existing textures so far (the creating one excluded).
    uint64_t uploads = 0;
  };
  // What the shaders are given at a draw.
  struct DrawState {
    float viewport[4] = {0, 0, 0, 0};  // x, y, width, height
    float position[8] = {};
    float texCoord[8] = {};
    // Generic attributes 2..7: view width, view height, x + dx, y + dy, a + da,
    // (ds + 1) × s.
    float attributes[6] = {};
    bool program = false;  // the shaders are prepared
    uint64_t draws = 0;    // draws with textures so far
  };

  explicit VideoFrameRenderMac(MacVFRConfiguration* config = MacVFRConfiguration::Instance());
  // Stops listening to the configuration (only if still the listener) and
  // destroys the view.
  ~VideoFrameRenderMac() override;

  // Takes the picture size from the calling thread's feature board (0 without
  // one), creates the display view of |rect| and becomes the configuration's
  // listener. A second Init replaces the view.
  bool Init(const QVSRect& rect) override;
  // The argument-less form stays the base's (it throws).
  using VideoFrameRender::GetRenderView;
  // Places the view into |host| unless it is the host of the last call; answers
  // the view (null before Init).
  MacDisplayView* GetRenderView(RenderHostView* host) override;
  void Start() override;
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  void PrepareRenderingImage(ImageData* image) override;
  // False for no picture, no data, a side of 0 or above kMaxImageSide, or before
  // Init; true otherwise, whether or not the picture was taken.
  bool RenderFrame(ImageData* image) override;

  // Called by the view: draws (records) the current picture and takes a requested
  // screenshot; nothing without textures.
  void render();
  void resizeWithWidth(unsigned width, unsigned height, unsigned x, unsigned y, bool isScaled,
                       const QVSRect& visibleRect);
  // From the configuration.
  void OnConfigChanged(const std::string& key, QVObj& value);

  // A copy of the textures; false (|out| untouched) when none exist.
  bool CopyTextures(Textures* out);
  DrawState GetDrawState();
  MacDisplayView* DisplayView() { return m_pDisplayView.get(); }
  bool IsStarted();
  bool IsScreenShotRequested() const { return m_bTakeScreenShot.load(); }
  std::string FilePrefix();
  float ImageWidth();
  float ImageHeight();

 private:
  std::recursive_mutex& ContextLock() { return m_pDisplayView->Layer()->ContextLock(); }
  // The work the platform runs on the main thread (context lock held).
  void PrepareGLStuff();
  void Clean();
  void CreateTextures(const uint8_t* data, uint32_t width, uint32_t height);
  void UploadTextures(const uint8_t* data, uint32_t width, uint32_t height);
  void ScreenShot() {}

  MacVFRConfiguration* const config_;
  std::unique_ptr<MacDisplayView> m_pDisplayView;
  // Guarded by the view's context lock from here on.
  bool program = false;
  Textures textures_;
  float position[8] = {};
  float texCoord[8] = {};
  float x = 0, y = 0, a = 0, s = 1;
  float dx = 0, dy = 0, da = 0, ds = 0;
  unsigned visibleWidth = 0, visibleHeight = 0;
  bool enabledArrays = false;
  float viewPortStartX = 0, viewPortStartY = 0;
  unsigned _viewWidth = 0, _viewHeight = 0;
  uint64_t draws_ = 0;
  QVFeatureBulletinBoard* m_pBulletinBoard = nullptr;
  bool m_bStarted = false;
  RenderHostView* m_ControllerView = nullptr;
  float m_ImageWidth = 0, m_ImageHeight = 0;
  std::string m_FilePrefix;
  bool m_bInitTexture = false;
  // Set from the configuration's posting thread.
  std::atomic<bool> m_bTakeScreenShot{false};
  std::atomic<bool> bad_picture_logged_{false};
};

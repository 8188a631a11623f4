/*
 * Keeps a picture as one luma and two chroma planes in memory, together with the placement values
 * a draw needs. Init makes the view, GetRenderView puts it into a host, Start resets the textures
 * and starts the animation, and Stop drops the textures. RenderFrame copies pictures in, while
 * render counts draws and serves screenshot requests. ContextLock() guards this shared state;
 * apart from Init, which has just made the view, the methods that take it first check that a view
 * exists.
 */
#include "media/VideoFrameRenderMac.h"

#include <algorithm>
#include <cstring>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "media/RenderHostView.h"
#include "player/QVFeatureBulletinBoard.h"

namespace {

// Each texture's stand-in name: unit n has name n + 1.
constexpr uint32_t kVfrTextureName[3] = {1, 2, 3};
// Chroma value that shows no colour.
constexpr uint8_t kVfrNeutralChroma = 128;

// A truncated float picture or view side; 0 for negative, NaN or too large values.
uint32_t VfrTruncatedSide(float value, uint32_t limit) {
  // The negated test also catches NaN, for which every comparison is false. With limit 100, 100.9
  // gives 100 and 101 gives 0. The upper bound also keeps the cast within uint32_t, where it would
  // otherwise be undefined.
  if (!(value >= 0) || value >= static_cast<float>(limit) + 1) return 0;
  return static_cast<uint32_t>(value);
}

// Reads width * height bytes with no gaps between rows. The product is formed in size_t so that
// large sides do not wrap at 32 bits.
void VfrCopyPlane(VideoFrameRenderMac::Plane* plane, const uint8_t* data, uint32_t width,
                  uint32_t height) {
  plane->width = width;
  plane->height = height;
  plane->bytes.assign(data, data + static_cast<size_t>(width) * height);
}

}  // namespace

// The configuration must not be null: Init and the destructor use it unchecked.
VideoFrameRenderMac::VideoFrameRenderMac(MacVFRConfiguration* config) : config_(config) {}

VideoFrameRenderMac::~VideoFrameRenderMac() {
  config_->ClearListener(this);
  if (m_pDisplayView) {
    m_pDisplayView->SetRender(nullptr);
    m_pDisplayView.reset();
  }
}

bool VideoFrameRenderMac::Init(const QVSRect& rect) {
  // The board is looked up for the calling thread. Without one the image size is 0, and later
  // pictures do not change it.
  m_pBulletinBoard = static_cast<QVFeatureBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kQVFeatureBulletinBoardObjectName));
  m_ImageWidth = m_pBulletinBoard ? static_cast<float>(m_pBulletinBoard->ResolutionWidth) : 0;
  m_ImageHeight = m_pBulletinBoard ? static_cast<float>(m_pBulletinBoard->ResolutionHeight) : 0;
  // A repeated Init replaces the view. Forgetting the host makes the next GetRenderView add the
  // new view even when the host is the same.
  if (m_pDisplayView) {
    m_pDisplayView->SetRender(nullptr);
    m_pDisplayView.reset();
    m_ControllerView = nullptr;
  }
  m_pDisplayView = std::make_unique<MacDisplayView>(rect);
  m_pDisplayView->SetRender(this);
  {
    std::lock_guard<std::recursive_mutex> lock(ContextLock());
    _viewWidth = visibleWidth = VfrTruncatedSide(rect.width, UINT32_MAX - 1);
    _viewHeight = visibleHeight = VfrTruncatedSide(rect.height, UINT32_MAX - 1);
    viewPortStartX = viewPortStartY = 0;
    m_FilePrefix = config_->ScreenShotFilePrefix();
  }
  config_->SetListener(this);
  m_bTakeScreenShot.store(false);
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  // The started flag outlives a repeated Init, and Start would return early on it, so the new
  // view's animation has to be started here.
  if (m_bStarted) m_pDisplayView->startAnimation();
  return true;
}

MacDisplayView* VideoFrameRenderMac::GetRenderView(RenderHostView* host) {
  if (!m_pDisplayView) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  // Asking again with the same host adds nothing twice. A null host is only remembered; the view
  // is not taken out of the earlier host here.
  if (host != m_ControllerView) {
    m_ControllerView = host;
    if (host != nullptr) {
      m_pDisplayView->setAutoresizingMask(MacDisplayView::kFlexibleWidthHeight);
      host->AddSubview(m_pDisplayView.get());
      host->AddSublayer(m_pDisplayView->Layer());
      m_pDisplayView->setWantsLayer(true);
    }
  }
  return m_pDisplayView.get();
}

void VideoFrameRenderMac::Start() {
  if (!m_pDisplayView) return;
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  // A second Start must not reach PrepareGLStuff, which would throw away the current picture.
  if (m_bStarted) return;
  PrepareGLStuff();
  m_pDisplayView->startAnimation();
  m_bStarted = true;
}

void VideoFrameRenderMac::Stop() {
  if (!m_pDisplayView) return;
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  if (!m_bStarted) return;
  Clean();
  m_bStarted = false;
}

// Leaves the textures and the started flag alone, so render can still draw the last picture.
void VideoFrameRenderMac::Suspend() {
  if (m_pDisplayView) m_pDisplayView->stopAnimation();
}

void VideoFrameRenderMac::Resume() {
  if (m_pDisplayView) m_pDisplayView->startAnimation();
}

void VideoFrameRenderMac::PrepareRenderingImage(ImageData*) {}

void VideoFrameRenderMac::PrepareGLStuff() {
  // The shaders are the window layer's; here they count as loaded.
  program = true;
  enabledArrays = false;
  // Pictures taken before Start are dropped: the next one creates the textures.
  textures_ = Textures{};
  m_bInitTexture = false;
  x = y = a = 0;
  s = 1;
  dx = dy = da = ds = 0;
  // Corners pair up by index: (-1, -1) takes texture point (0, 0) and (1, 1) takes (1, 1).
  const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  const float coords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  std::copy(std::begin(quad), std::end(quad), position);
  std::copy(std::begin(coords), std::end(coords), texCoord);
}

// Stop calls this with the lock held and the view present. Clearing m_bInitTexture makes the next
// picture create the textures anew.
void VideoFrameRenderMac::Clean() {
  program = false;
  textures_ = Textures{};
  m_bInitTexture = false;
  m_pDisplayView->cleanup();
  LOG(LS_INFO) << "VFR mac cleaned gl resource!!!";
}

// True means the picture was accepted, not that it is shown: once textures exist, a picture
// arriving while the view is not animating is skipped. Refused pictures return false, and only the
// first is logged.
bool VideoFrameRenderMac::RenderFrame(ImageData* image) {
  const uint32_t width = image ? VfrTruncatedSide(image->width, kMaxImageSide) : 0;
  const uint32_t height = image ? VfrTruncatedSide(image->height, kMaxImageSide) : 0;
  if (image == nullptr || image->data == nullptr || width == 0 || height == 0) {
    if (!bad_picture_logged_.exchange(true)) {
      LOG(LS_ERROR) << "RenderFrame: picture without data or of a refused size";
    }
    return false;
  }
  if (!m_pDisplayView) return false;
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  if (!m_bInitTexture) {
    LOG(LS_INFO) << "Start to init texture!";
    CreateTextures(image->data, width, height);
    m_bInitTexture = true;
  } else if (m_pDisplayView->IsAnimating()) {
    UploadTextures(image->data, width, height);
    m_pDisplayView->Layer()->setNeedsDisplay();
  }
  return true;
}

void VideoFrameRenderMac::CreateTextures(const uint8_t* data, uint32_t width, uint32_t height) {
  for (int unit = 0; unit < 3; ++unit) textures_.names[unit] = kVfrTextureName[unit];
  VfrCopyPlane(&textures_.planes[0], data, width, height);
  // The caller's chroma is not read: the first picture shows without colour.
  for (int unit = 1; unit < 3; ++unit) {
    Plane& plane = textures_.planes[unit];
    plane.width = width / 2;
    plane.height = height / 2;
    plane.bytes.assign(static_cast<size_t>(plane.width) * plane.height, kVfrNeutralChroma);
  }
}

// The data must hold three packed planes, as no length is checked. For 1920x1080 that is 2073600
// luma bytes and twice 518400 chroma bytes, 3110400 in all. Odd sides round down: 5x3 has 2x1
// chroma. Planes take the new size, so a size change needs no new textures.
void VideoFrameRenderMac::UploadTextures(const uint8_t* data, uint32_t width, uint32_t height) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  VfrCopyPlane(&textures_.planes[0], data, width, height);
  VfrCopyPlane(&textures_.planes[1], data + luma, width / 2, height / 2);
  VfrCopyPlane(&textures_.planes[2], data + luma + chroma, width / 2, height / 2);
  ++textures_.uploads;
}

void VideoFrameRenderMac::render() {
  if (!m_pDisplayView) return;
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  // Name 0 means no picture has come yet. Returning before the flag is read keeps a screenshot
  // request pending until there is something to draw.
  if (textures_.names[0] == 0) return;
  enabledArrays = true;
  ++draws_;
  if (m_bTakeScreenShot.exchange(false)) ScreenShot();
}

void VideoFrameRenderMac::resizeWithWidth(unsigned width, unsigned height, unsigned fromX,
                                          unsigned fromY, bool isScaled,
                                          const QVSRect& visibleRect) {
  if (!m_pDisplayView) return;
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  _viewWidth = width;
  _viewHeight = height;
  if (isScaled) {
    dx = dy = 0;
  } else {
    // Turns pixels into the quad's coordinates, which span 2 across the view: x = 100 at width 800
    // gives -0.25, y = 60 at height 600 gives 0.2. A zero side gives 0 instead of a division by
    // zero.
    dx = width > 0 ? -2 * visibleRect.x / static_cast<float>(width) : 0;
    dy = height > 0 ? 2 * visibleRect.y / static_cast<float>(height) : 0;
  }
  viewPortStartX = static_cast<float>(fromX);
  viewPortStartY = static_cast<float>(fromY);
}

void VideoFrameRenderMac::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key != QV_VS_Config_Take_ScreenShot || value.GetType() != OT_STR) return;
  // Another value does not cancel a request already made; render clears the flag when it takes the
  // shot.
  if (std::strcmp(value.ToCString(), "YES") == 0) m_bTakeScreenShot.store(true);
}

bool VideoFrameRenderMac::CopyTextures(Textures* out) {
  if (!m_pDisplayView) return false;
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  // Before the first picture the caller's structure is left untouched.
  if (textures_.names[0] == 0) return false;
  *out = textures_;
  return true;
}

// Without a view the answer is a default DrawState; otherwise all values are read under one lock
// and belong together.
VideoFrameRenderMac::DrawState VideoFrameRenderMac::GetDrawState() {
  DrawState state;
  if (!m_pDisplayView) return state;
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  state.viewport[0] = viewPortStartX;
  state.viewport[1] = viewPortStartY;
  state.viewport[2] = static_cast<float>(_viewWidth);
  state.viewport[3] = static_cast<float>(_viewHeight);
  std::copy(std::begin(position), std::end(position), state.position);
  std::copy(std::begin(texCoord), std::end(texCoord), state.texCoord);
  state.attributes[0] = static_cast<float>(_viewWidth);
  state.attributes[1] = static_cast<float>(_viewHeight);
  state.attributes[2] = x + dx;
  state.attributes[3] = y + dy;
  state.attributes[4] = a + da;
  // With the values set by PrepareGLStuff, s = 1 and ds = 0, this is 1.
  state.attributes[5] = (ds + 1) * s;
  state.program = program;
  state.draws = draws_;
  return state;
}

bool VideoFrameRenderMac::IsStarted() {
  if (!m_pDisplayView) return m_bStarted;
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  return m_bStarted;
}

std::string VideoFrameRenderMac::FilePrefix() {
  if (!m_pDisplayView) return m_FilePrefix;
  std::lock_guard<std::recursive_mutex> lock(ContextLock());
  return m_FilePrefix;
}

float VideoFrameRenderMac::ImageWidth() { return m_ImageWidth; }
float VideoFrameRenderMac::ImageHeight() { return m_ImageHeight; }

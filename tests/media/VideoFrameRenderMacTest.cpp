// The headless video renderer: abstract bases, factory, textures, animation,
// clean-up, screenshots, the display view's fit and the configuration listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/FacilityRegistry.h"
#include "core/Map.h"
#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "media/AudioRender.h"
#include "media/InternalInconsistencyException.h"
#include "media/MacDisplayView.h"
#include "media/MacVFRConfiguration.h"
#include "media/RenderHostView.h"
#include "media/VideoFrameRender.h"
#include "media/VideoFrameRenderMac.h"
#include "player/QVFeatureBulletinBoard.h"
#include "support/kit/LogCapture.h"

namespace {

// A packed YUV 4:2:0 picture whose planes hold distinct patterns.
std::vector<uint8_t> RenderTestPicture(uint32_t width, uint32_t height, uint8_t seed) {
  // The picture is the full-size luma plane followed by two chroma planes of half the width and
  // height. For 64 by 48 that is 3072 + 768 + 768 = 4608 bytes. The moduli differ and the start
  // values step from seed to seed + 2, so a plane read from the wrong offset doesn't compare
  // equal.
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  std::vector<uint8_t> bytes(luma + 2 * chroma);
  for (size_t i = 0; i < luma; ++i) bytes[i] = static_cast<uint8_t>(seed + i % 199);
  for (size_t i = 0; i < chroma; ++i) {
    bytes[luma + i] = static_cast<uint8_t>(seed + 1 + i % 97);
    bytes[luma + chroma + i] = static_cast<uint8_t>(seed + 2 + i % 89);
  }
  return bytes;
}

// The image only borrows the vector's storage, so the vector must outlive each use of the image
// and must not be resized meanwhile. Width and height are floats, which lets tests pass fractions
// and NaN.
ImageData RenderTestImage(const std::vector<uint8_t>& bytes, float width, float height) {
  ImageData image;
  image.data = bytes.data();
  image.width = width;
  image.height = height;
  return image;
}

// Returning the message lets callers compare plain strings. A call that doesn't throw yields
// "nothing thrown", which fails the comparison like any wrong message, while an exception of
// another type passes through.
std::string MustOverrideReason(const std::function<void()>& call) {
  try {
    call();
  } catch (const InternalInconsistencyException& e) {
    return e.what();
  }
  return "nothing thrown";
}

// Renderers are locals of the test bodies, so they are destroyed before these members, and their
// destructors can still reach the configuration and the host view.
class VideoFrameRenderMacTest : public ::testing::Test {
 protected:
  // The key is the notification's name and the value travels under "VALUE". Since config_ is built
  // on the same manager, a post here reaches the renderer that is currently its listener.
  void PostConfig(const char* key, const QVObj& value) {
    Map info;
    info["VALUE"] = value;
    manager_.PostNotification(key, info);
  }

  // Init makes the new renderer the configuration's listener, so each call takes that role from
  // the renderer made before it. EXPECT is used because a fatal ASSERT can't be used in a function
  // that returns a value.
  std::unique_ptr<VideoFrameRenderMac> NewRender(const QVSRect& rect = {0, 0, 800, 600}) {
    auto render = std::make_unique<VideoFrameRenderMac>(&config_);
    EXPECT_TRUE(render->Init(rect));
    return render;
  }

  NotificationManager manager_;
  // Takes the address of manager_, so it must be declared after it: members are built in
  // declaration order and destroyed in reverse.
  MacVFRConfiguration config_{&manager_};
  RenderHostView host_{QVSRect{0, 0, 800, 600}};
};

TEST(RenderBasesTest, EveryAbstractOperationThrowsItsName) {
  VideoFrameRender video;
  AudioRender audio;
  ImageData image;
  RenderHostView host{QVSRect{}};
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // GetRenderView is listed twice because both overloads must throw, and both report the same
  // name. The lambdas capture the objects above by reference, so the table must not outlive them.
  const Case cases[] = {
      {"Init", [&] { video.Init(QVSRect{}); }},
      {"Start", [&] { video.Start(); }},
      {"Stop", [&] { video.Stop(); }},
      {"Suspend", [&] { video.Suspend(); }},
      {"Resume", [&] { video.Resume(); }},
      {"PrepareRenderingImage", [&] { video.PrepareRenderingImage(&image); }},
      {"RenderFrame", [&] { video.RenderFrame(&image); }},
      {"GetRenderView", [&] { video.GetRenderView(); }},
      {"GetRenderView", [&] { video.GetRenderView(&host); }},
      {"Restart", [&] { video.Restart(); }},
      {"initWith", [&] { audio.initWith(44100); }},
      {"Deinit", [&] { audio.Deinit(); }},
      {"Start", [&] { audio.Start(); }},
      {"Stop", [&] { audio.Stop(); }},
      {"Suspend", [&] { audio.Suspend(); }},
      {"Resume", [&] { audio.Resume(); }},
      {"Render", [&] { audio.Render(nullptr, 0); }},
  };
  // For the first row the expected text is "You must override Init in a subclass".
  for (const Case& c : cases) {
    EXPECT_EQ(MustOverrideReason(c.call), std::string("You must override ") + c.name +
                                              " in a subclass");
  }
  // The platform renderer leaves these two to the base.
  VideoFrameRenderMac mac;
  // This renderer is never initialised, so the throw depends on neither a view nor a
  // configuration.
  EXPECT_EQ(MustOverrideReason([&] { mac.GetRenderView(); }),
            "You must override GetRenderView in a subclass");
  EXPECT_EQ(MustOverrideReason([&] { mac.Restart(); }),
            "You must override Restart in a subclass");
}

TEST(RenderFactoryTest, VideoRendererById22AndNoAudioRenderer) {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  // Asking by id and by name must both give a renderer, and each call hands over a new object that
  // this test has to free.
  for (void* made : {registry->CreateFacility(kVideoFrameRenderMacId),
                     registry->CreateFacility(kVideoFrameRenderMacName)}) {
    ASSERT_NE(made, nullptr);
    // The cast from void* is valid only if the factory returned the address as a
    // VideoFrameRender*. The dynamic_cast after it then proves the concrete type.
    std::unique_ptr<VideoFrameRender> render(static_cast<VideoFrameRender*>(made));
    EXPECT_NE(dynamic_cast<VideoFrameRenderMac*>(render.get()), nullptr);
  }
  EXPECT_EQ(registry->CreateFacility(kAudioRenderAudioQueueName), nullptr);
}

TEST_F(VideoFrameRenderMacTest, InitTakesBoardSizeConfigPrefixAndBecomesListener) {
  // Init reads the picture size from the board, so the board has to be registered before the
  // renderer is made. It is removed afterwards, both because it is a local and so that the second
  // renderer below finds none.
  QVFeatureBulletinBoard board;
  board.ResolutionWidth = 1280;
  board.ResolutionHeight = 720;
  FacilityRegistry* registry = DefaultFacilityRegistry();
  ASSERT_TRUE(registry->SetThreadObject(kQVFeatureBulletinBoardObjectName, &board));
  // Posted while no renderer exists, so the configuration itself has to keep the value until Init
  // asks for it.
  PostConfig(QV_VS_Config_ScreenShot_FilePrefix, QVObj("Shot"));
  // The fractions show that the viewport is truncated: 800.7 becomes 800, where rounding would
  // give 801.
  auto render = NewRender(QVSRect{0, 0, 800.7f, 600.2f});
  registry->RemoveThreadObject(kQVFeatureBulletinBoardObjectName);

  EXPECT_EQ(render->ImageWidth(), 1280);
  EXPECT_EQ(render->ImageHeight(), 720);
  EXPECT_EQ(render->FilePrefix(), "Shot");
  EXPECT_EQ(config_.GetListener(), render.get());
  VideoFrameRenderMac::DrawState state = render->GetDrawState();
  EXPECT_EQ(state.viewport[2], 800);
  EXPECT_EQ(state.viewport[3], 600);
  // Init neither builds the drawing program nor starts the animation; Start does both.
  EXPECT_FALSE(state.program);
  EXPECT_FALSE(render->DisplayView()->IsAnimating());

  // Without a board the size is 0.
  auto other = NewRender();
  EXPECT_EQ(other->ImageWidth(), 0);
  // The first renderer is still alive here, so the later Init has replaced it as listener.
  EXPECT_EQ(config_.GetListener(), other.get());
}

TEST_F(VideoFrameRenderMacTest, RenderViewIsAddedOnceAndMovesToAnotherHost) {
  auto render = NewRender();
  // A null host is allowed: the view is returned without being attached anywhere.
  EXPECT_EQ(render->GetRenderView(nullptr), render->DisplayView());
  EXPECT_TRUE(host_.Subviews().empty());

  MacDisplayView* view = render->GetRenderView(&host_);
  ASSERT_EQ(view, render->DisplayView());
  EXPECT_EQ(render->GetRenderView(&host_), view);
  // A second request with the same host must not add the view or its layer again, so each list
  // holds one entry.
  EXPECT_EQ(host_.Subviews(), std::vector<MacDisplayView*>{view});
  EXPECT_EQ(host_.Sublayers(), std::vector<MacDisplayVideoLayer*>{view->Layer()});
  EXPECT_EQ(view->AutoresizingMask(), 18u);
  EXPECT_TRUE(view->WantsLayer());

  RenderHostView other{QVSRect{0, 0, 320, 240}};
  // Passing another host moves the view: both it and its layer leave the old host's lists, so it
  // is never shown in two places.
  render->GetRenderView(&other);
  EXPECT_EQ(other.Subviews(), std::vector<MacDisplayView*>{view});
  EXPECT_EQ(other.Sublayers(), std::vector<MacDisplayVideoLayer*>{view->Layer()});
  EXPECT_TRUE(host_.Subviews().empty());
  EXPECT_TRUE(host_.Sublayers().empty());
  EXPECT_EQ(view->Superview(), &other);

  // A destroyed renderer leaves no view behind in its host.
  render.reset();
  EXPECT_TRUE(other.Subviews().empty());
  EXPECT_TRUE(other.Sublayers().empty());
}

TEST_F(VideoFrameRenderMacTest, FirstPictureCreatesGreyChromaAndStillViewUploadsNothing) {
  auto render = NewRender();
  VideoFrameRenderMac::Textures textures;
  // There is nothing to copy until a first picture has fixed the texture sizes.
  EXPECT_FALSE(render->CopyTextures(&textures));

  const std::vector<uint8_t> first = RenderTestPicture(64, 48, 10);
  ImageData image = RenderTestImage(first, 64, 48);
  ASSERT_TRUE(render->RenderFrame(&image));
  ASSERT_TRUE(render->CopyTextures(&textures));
  EXPECT_EQ(textures.names[0], 1u);
  EXPECT_EQ(textures.names[2], 3u);
  // The first picture gives its real luma, but both chroma planes are filled with 128, the neutral
  // value, so it shows without colour. For 64 by 48 each chroma plane is 32 by 24.
  EXPECT_EQ(textures.planes[0].bytes, std::vector<uint8_t>(first.begin(), first.begin() + 64 * 48));
  for (int unit = 1; unit < 3; ++unit) {
    EXPECT_EQ(textures.planes[unit].width, 32u);
    EXPECT_EQ(textures.planes[unit].height, 24u);
    EXPECT_EQ(textures.planes[unit].bytes, std::vector<uint8_t>(32 * 24, 128));
  }
  // The caller's picture is not written to.
  EXPECT_EQ(first, RenderTestPicture(64, 48, 10));

  // Not animating (never started): later pictures are not taken.
  const std::vector<uint8_t> second = RenderTestPicture(64, 48, 70);
  image = RenderTestImage(second, 64, 48);
  // True means the picture was acceptable, not that it was uploaded: a view that isn't animating
  // drops it and still reports success.
  EXPECT_TRUE(render->RenderFrame(&image));
  VideoFrameRenderMac::Textures after;
  ASSERT_TRUE(render->CopyTextures(&after));
  // Creating the textures doesn't count as an upload, so the counter is still 0 after two
  // pictures.
  EXPECT_EQ(after.uploads, 0u);
  // The two pictures use seeds 10 and 70, so equal luma bytes prove that the second one was not
  // copied.
  EXPECT_EQ(after.planes[0].bytes, textures.planes[0].bytes);
  EXPECT_FALSE(render->DisplayView()->Layer()->TakeNeedsDisplay());
}

TEST_F(VideoFrameRenderMacTest, AnimatingViewTakesThePlanesAtTheirOffsets) {
  auto render = NewRender();
  render->Start();
  ASSERT_TRUE(render->DisplayView()->IsAnimating());
  MacDisplayVideoLayer* layer = render->DisplayView()->Layer();
  // Reading the flag also clears it. Without this the check after the pictures could be met by the
  // request that Start left behind.
  EXPECT_TRUE(layer->TakeNeedsDisplay());  // the animation's start

  const std::vector<uint8_t> first = RenderTestPicture(640, 480, 1);
  ImageData image = RenderTestImage(first, 640, 480);
  ASSERT_TRUE(render->RenderFrame(&image));  // creates the textures
  const std::vector<uint8_t> second = RenderTestPicture(640, 480, 33);
  // Sizes are cut to whole pixels before the plane offsets are worked out. At 640 by 480 the first
  // chroma plane starts at byte 307200, the second at 384000, and the picture ends at 460800.
  // Rounding up to 641 would shift every row.
  image = RenderTestImage(second, 640.9f, 480.9f);
  ASSERT_TRUE(render->RenderFrame(&image));
  EXPECT_TRUE(layer->TakeNeedsDisplay());

  VideoFrameRenderMac::Textures textures;
  ASSERT_TRUE(render->CopyTextures(&textures));
  // Only the second picture counts, as the first one created the textures.
  EXPECT_EQ(textures.uploads, 1u);
  const size_t luma = 640 * 480;
  const size_t chroma = 320 * 240;
  EXPECT_EQ(textures.planes[0].width, 640u);
  EXPECT_EQ(textures.planes[0].height, 480u);
  EXPECT_EQ(textures.planes[0].bytes, std::vector<uint8_t>(second.begin(), second.begin() + luma));
  EXPECT_EQ(textures.planes[1].width, 320u);
  EXPECT_EQ(textures.planes[1].height, 240u);
  EXPECT_EQ(textures.planes[1].bytes,
            std::vector<uint8_t>(second.begin() + luma, second.begin() + luma + chroma));
  EXPECT_EQ(textures.planes[2].width, 320u);
  EXPECT_EQ(textures.planes[2].height, 240u);
  EXPECT_EQ(textures.planes[2].bytes, std::vector<uint8_t>(second.begin() + luma + chroma,
                                                           second.end()));

  // Suspended: nothing is taken; resumed: the next picture is.
  render->Suspend();
  // While suspended the call still succeeds, but the upload count stays at 1 and no redraw is
  // requested.
  ASSERT_TRUE(render->RenderFrame(&image));
  ASSERT_TRUE(render->CopyTextures(&textures));
  EXPECT_EQ(textures.uploads, 1u);
  EXPECT_FALSE(layer->TakeNeedsDisplay());
  render->Resume();
  ASSERT_TRUE(render->RenderFrame(&image));
  ASSERT_TRUE(render->CopyTextures(&textures));
  EXPECT_EQ(textures.uploads, 2u);
}

TEST_F(VideoFrameRenderMacTest, StopCleansAndStartPreparesAgain) {
  auto render = NewRender();
  // Attached before Start so that the check after Stop can show the view being taken out of its
  // host.
  render->GetRenderView(&host_);
  render->Start();
  render->Start();  // already started: nothing more
  VideoFrameRenderMac::DrawState state = render->GetDrawState();
  EXPECT_TRUE(state.program);
  EXPECT_EQ(state.attributes[5], 1);  // (ds + 1) × s
  // The corners are x, y pairs in the order bottom left, bottom right, top left, top right, and
  // span the whole -1 to 1 range of OpenGL's clip space.
  const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(state.position[i], quad[i]);

  const std::vector<uint8_t> picture = RenderTestPicture(32, 16, 5);
  ImageData image = RenderTestImage(picture, 32, 16);
  ASSERT_TRUE(render->RenderFrame(&image));
  // The second call is a real upload, so the counter isn't 0 when Stop is called and the check
  // after the restart shows that it began again.
  ASSERT_TRUE(render->RenderFrame(&image));

  // Stop drops the textures and the program, ends the animation and detaches the view from its
  // host. The display view itself survives, which is why Start works again without another Init.
  render->Stop();
  VideoFrameRenderMac::Textures textures;
  EXPECT_FALSE(render->CopyTextures(&textures));
  EXPECT_FALSE(render->GetDrawState().program);
  EXPECT_FALSE(render->IsStarted());
  EXPECT_FALSE(render->DisplayView()->IsAnimating());
  EXPECT_TRUE(host_.Subviews().empty());
  render->Stop();  // already stopped: nothing

  render->Start();
  EXPECT_TRUE(render->GetDrawState().program);
  ASSERT_TRUE(render->RenderFrame(&image));
  ASSERT_TRUE(render->CopyTextures(&textures));
  // After a restart the next picture is treated as a first one: the textures are created anew,
  // with grey chroma and no upload counted.
  EXPECT_EQ(textures.uploads, 0u);
  EXPECT_EQ(textures.planes[1].bytes, std::vector<uint8_t>(16 * 8, 128));
}

TEST_F(VideoFrameRenderMacTest, BadPicturesAreRefusedWithoutTextures) {
  qvtest::LogCapture log(talk_base::LS_ERROR, true);
  auto render = NewRender();
  render->Start();
  // Holds just 384 bytes, for 16 by 16, so the oversized cases must be refused before any byte is
  // read.
  const std::vector<uint8_t> bytes = RenderTestPicture(16, 16, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    bool with_data;
    float width;
    float height;
  };
  // A height of 0.5 would truncate to 0 rows. NaN makes every ordered comparison false, so a test
  // for "too small" or "too large" alone would let it through. 1e30 doesn't fit an integer, and
  // such a conversion is undefined in C++, so the range has to be checked on the float.
  const Case cases[] = {
      {"no data", false, 16, 16},   {"width 0", true, 0, 16},
      {"height under 1", true, 16, 0.5f}, {"negative", true, -16, 16},
      {"NaN", true, nan, 16},       {"too wide", true, 16385, 16},
      {"too high", true, 16, 1e30f},
  };
  for (const Case& c : cases) {
    ImageData image = RenderTestImage(bytes, c.width, c.height);
    if (!c.with_data) image.data = nullptr;
    EXPECT_FALSE(render->RenderFrame(&image)) << c.what;
  }
  EXPECT_FALSE(render->RenderFrame(nullptr));
  VideoFrameRenderMac::Textures textures;
  EXPECT_FALSE(render->CopyTextures(&textures));
  // Seven cases and the null image make eight refusals but a single log entry, so a stream of bad
  // pictures doesn't flood the log.
  EXPECT_EQ(log.Count("RenderFrame: picture without data or of a refused size"), 1);

  // Before Init there is no view to show anything in.
  VideoFrameRenderMac bare(&config_);
  ImageData image = RenderTestImage(bytes, 16, 16);
  EXPECT_FALSE(bare.RenderFrame(&image));
  // Start without Init has no effect and doesn't throw, so callers have to look at IsStarted to
  // notice.
  bare.Start();
  EXPECT_FALSE(bare.IsStarted());
}

TEST_F(VideoFrameRenderMacTest, ScreenShotRequestsAndTheirDraw) {
  auto render = NewRender();
  render->Start();
  struct Case {
    const char* key;
    QVObj value;
    bool requested;
  };
  // Only the exact string "YES" under the screenshot key sets the request. Other letter case, a
  // boolean true and an empty value don't count, nor does "YES" under another key.
  const Case cases[] = {
      {QV_VS_Config_Take_ScreenShot, QVObj("YES"), true},
      {QV_VS_Config_Take_ScreenShot, QVObj("yes"), false},
      {QV_VS_Config_Take_ScreenShot, QVObj("NO"), false},
      {QV_VS_Config_Take_ScreenShot, QVObj(true), false},
      {QV_VS_Config_Take_ScreenShot, QVObj(), false},
      {QV_VS_Config_FullScreen, QVObj("YES"), false},
  };
  for (const Case& c : cases) {
    // A new renderer for each row keeps a request set by one row from satisfying the next. Its
    // Init makes it the listener, and no Start is needed for a request to be recorded.
    VideoFrameRenderMac fresh(&config_);
    ASSERT_TRUE(fresh.Init(QVSRect{0, 0, 10, 10}));
    PostConfig(c.key, c.value);
    EXPECT_EQ(fresh.IsScreenShotRequested(), c.requested) << c.value.ToString();
  }
  // The last renderer initialised listens; the earlier one is not asked.
  EXPECT_FALSE(render->IsScreenShotRequested());

  // The rows' renderers have replaced the first one as listener, so a new one is needed to receive
  // the next post.
  auto listening = NewRender();
  listening->Start();
  PostConfig(QV_VS_Config_Take_ScreenShot, QVObj("YES"));
  ASSERT_TRUE(listening->IsScreenShotRequested());
  // Without textures a draw does nothing, so the request waits for a picture.
  listening->DisplayView()->Layer()->drawInOpenGLContext();
  EXPECT_TRUE(listening->IsScreenShotRequested());
  EXPECT_EQ(listening->GetDrawState().draws, 0u);
  const std::vector<uint8_t> picture = RenderTestPicture(8, 8, 3);
  ImageData image = RenderTestImage(picture, 8, 8);
  ASSERT_TRUE(listening->RenderFrame(&image));
  // The first picture has created the textures, so this draw goes through: it is counted and uses
  // up the request. One request therefore serves one draw.
  listening->DisplayView()->Layer()->drawInOpenGLContext();
  EXPECT_FALSE(listening->IsScreenShotRequested());
  EXPECT_EQ(listening->GetDrawState().draws, 1u);
}

TEST(MacDisplayViewTest, CalcRectFitsThePictureIntoTheRect) {
  struct Case {
    float orig_width, orig_height;
    QVSRect rect;
    QVSRect fit;
  };
  // The picture is scaled to the tighter side and centred on the other. For 1280 by 720 in a
  // square of 1000, the height is 1000 × 720 / 1280 = 562.5 and the top offset (1000 - 562.5) / 2
  // = 218.75. These values are exact in binary, so comparing floats for equality is sound.
  const Case cases[] = {
      {1280, 720, {0, 0, 1000, 1000}, {0, 218.75f, 1000, 562.5f}},
      {720, 1280, {0, 0, 1000, 1000}, {218.75f, 0, 562.5f, 1000}},
      {640, 360, {0, 0, 1280, 720}, {0, 0, 1280, 720}},  // equal ratios
      {0, 0, {0, 0, 1000, 1000}, {0, 0, 1000, 1000}},    // no picture size
  };
  for (const Case& c : cases) {
    MacDisplayView view(QVSRect{0, 0, 1000, 1000});
    view.setOrigSize(c.orig_width, c.orig_height);
    EXPECT_EQ(view.calcRect(c.rect), c.fit) << c.orig_width << "x" << c.orig_height;
  }
}

TEST_F(VideoFrameRenderMacTest, ResizedViewGivesTheRendererItsFittedViewport) {
  auto render = NewRender();
  MacDisplayView* view = render->DisplayView();
  view->setOrigSize(1280, 720);
  // Changing the frame size makes the view compute its fitted rect and pass it to the renderer,
  // with no call from the test. The viewport holds whole pixels, so 218.75 becomes 218 and 562.5
  // becomes 562.
  view->setFrameSize(1000, 1000);
  VideoFrameRenderMac::DrawState state = render->GetDrawState();
  EXPECT_EQ(state.viewport[0], 0);
  EXPECT_EQ(state.viewport[1], 218);
  EXPECT_EQ(state.viewport[2], 1000);
  EXPECT_EQ(state.viewport[3], 562);
  EXPECT_EQ(state.attributes[2], 0);  // scaled: no shift

  // Here the rect's offset becomes a shift in clip space, which is two units across: 50 of 200 is
  // a quarter of the width, hence half a unit. The horizontal and vertical shifts have opposite
  // signs.
  render->resizeWithWidth(200, 100, 0, 0, false, QVSRect{50, 25, 200, 100});
  state = render->GetDrawState();
  EXPECT_EQ(state.attributes[2], -0.5f);  // -2 × 50 / 200
  EXPECT_EQ(state.attributes[3], 0.5f);   // 2 × 25 / 100

  // The area is clipped to the 1000 by 1000 frame. Horizontally 900 to 1200 becomes 900 to 1000,
  // so the width is 100; vertically -50 to 250 becomes 0 to 250, so the height is 250.
  view->setVisibleArea(QVSRect{900, -50, 300, 300});
  EXPECT_EQ(view->visibleArea(), (QVSRect{900, 0, 100, 250}));
  // An area wholly outside the frame becomes the zero rect rather than one with a negative width.
  view->setVisibleArea(QVSRect{2000, 0, 10, 10});
  EXPECT_EQ(view->visibleArea(), QVSRect{});
}

TEST(MacDisplayViewTest, AnimationIntervalIgnoresValuesUpToZero) {
  MacDisplayView view(QVSRect{0, 0, 100, 100});
  const int64_t initial = view.animationFrameInterval();
  EXPECT_EQ(initial, 1);
  // Zero and negative intervals are ignored without an error and the previous value stays.
  view.setAnimationFrameInterval(0);
  view.setAnimationFrameInterval(-3);
  EXPECT_EQ(view.animationFrameInterval(), initial);
  view.startAnimation();
  // The interval can be changed while the animation runs, and doing so doesn't stop it.
  view.setAnimationFrameInterval(4);
  EXPECT_EQ(view.animationFrameInterval(), 4);
  EXPECT_TRUE(view.IsAnimating());
}

TEST(MacDisplayViewTest, LayerRecordsDisplayMaskChanges) {
  MacDisplayView view(QVSRect{0, 0, 100, 100});
  MacDisplayVideoLayer* layer = view.Layer();
  EXPECT_TRUE(layer->canDrawInOpenGLContext());
  // Asking twice for the same mask must not ask for a restart; only the change from 0 to 4 does,
  // and the new mask is then remembered.
  layer->openGLPixelFormatForDisplayMask(0);
  layer->openGLPixelFormatForDisplayMask(0);
  EXPECT_FALSE(layer->needRestartVideo());
  layer->openGLPixelFormatForDisplayMask(4);
  EXPECT_TRUE(layer->needRestartVideo());
  EXPECT_EQ(layer->origMask(), 4u);
}

TEST_F(VideoFrameRenderMacTest, OlderRendererDestroyedLeavesTheNewerListening) {
  auto older = NewRender();
  auto newer = NewRender();
  ASSERT_EQ(config_.GetListener(), newer.get());
  // A destructor may clear the listener only if it is still the listener itself. Clearing it
  // unconditionally would cut off the newer renderer.
  older.reset();
  EXPECT_EQ(config_.GetListener(), newer.get());
  PostConfig(QV_VS_Config_Take_ScreenShot, QVObj("YES"));
  EXPECT_TRUE(newer->IsScreenShotRequested());

  // This renderer is the listener, so its destruction must clear the pointer, or the post below
  // would reach a destroyed object.
  newer.reset();
  EXPECT_EQ(config_.GetListener(), nullptr);
  PostConfig(QV_VS_Config_Take_ScreenShot, QVObj("YES"));  // reaches nobody
}

// Renderers come and go on this thread while another posts changes: a change is
// never forwarded to a renderer that has gone.
TEST_F(VideoFrameRenderMacTest, ListenerChangesRaceWithPosts) {
  std::atomic<bool> done{false};
  std::thread poster([&] {
    int posts = 0;
    // The minimum of 50 posts makes sure the poster does some work even if the loop on the main
    // thread finishes first.
    while (!done.load() || posts < 50) {
      PostConfig(QV_VS_Config_Take_ScreenShot, QVObj(posts % 2 ? "YES" : "NO"));
      ++posts;
    }
  });
  // Each round covers both ways a renderer can go: the first is destroyed after being replaced,
  // the second at the end of the round while it is still listening.
  for (int i = 0; i < 200; ++i) {
    auto first = NewRender(QVSRect{0, 0, 16, 16});
    auto second = NewRender(QVSRect{0, 0, 16, 16});
    first.reset();
    // Only this thread changes the listener, so the result is certain even though posts are
    // running.
    EXPECT_EQ(config_.GetListener(), second.get());
  }
  done.store(true);
  // The poster uses locals by reference, so it must be joined before the test returns.
  poster.join();
  EXPECT_EQ(config_.GetListener(), nullptr);
}

// Pictures arrive on one thread while the window layer's thread draws and copies
// the textures and this thread suspends and resumes: every copy is one whole
// picture (or the grey first one).
TEST_F(VideoFrameRenderMacTest, PicturesFromOneThreadDrawnByAnother) {
  auto render = NewRender(QVSRect{0, 0, 64, 48});
  render->GetRenderView(&host_);
  render->Start();
  constexpr uint32_t kWidth = 64, kHeight = 48;
  std::atomic<bool> produced{false};
  std::thread producer([&] {
    std::vector<uint8_t> bytes(kWidth * kHeight * 3 / 2);
    for (int k = 0; k < 300; ++k) {
      const size_t luma = kWidth * kHeight;
      // Each picture holds k, k + 1 and k + 2 in its three planes, so a copy that mixes two
      // pictures can be recognised. A chroma plane is a quarter of the luma size: 768 of 3072
      // bytes. Values wrap at 256, so k = 255 gives 255, 0 and 1.
      std::fill(bytes.begin(), bytes.begin() + luma, static_cast<uint8_t>(k));
      std::fill(bytes.begin() + luma, bytes.end() - luma / 4, static_cast<uint8_t>(k + 1));
      std::fill(bytes.end() - luma / 4, bytes.end(), static_cast<uint8_t>(k + 2));
      ImageData image = RenderTestImage(bytes, kWidth, kHeight);
      EXPECT_TRUE(render->RenderFrame(&image));
    }
    // Set after the last picture, this ends the window thread's loop.
    produced.store(true);
  });
  std::atomic<int> torn{0};
  std::thread window([&] {
    MacDisplayVideoLayer* layer = render->DisplayView()->Layer();
    VideoFrameRenderMac::Textures textures;
    while (!produced.load()) {
      if (layer->TakeNeedsDisplay()) layer->drawInOpenGLContext();
      // Fails until the first picture has created the textures, so the loop simply tries again.
      if (!render->CopyTextures(&textures)) continue;
      const uint8_t y = textures.planes[0].bytes[0];
      const uint8_t u = textures.planes[1].bytes[0];
      const uint8_t v = textures.planes[2].bytes[0];
      // Every byte of a plane must equal its first one; a difference means the copy caught an
      // upload half done.
      for (int unit = 0; unit < 3; ++unit) {
        for (uint8_t b : textures.planes[unit].bytes) {
          if (b != textures.planes[unit].bytes[0]) ++torn;
        }
      }
      const bool grey = u == 128 && v == 128;
      // The planes must also belong together. The casts repeat the producer's wrap-around: y = 254
      // expects u = 255 and v = 0. Grey chroma is accepted with any luma, as the first picture has
      // it.
      const bool whole = u == static_cast<uint8_t>(y + 1) && v == static_cast<uint8_t>(y + 2);
      if (!grey && !whole) ++torn;
    }
  });
  // Suspending at arbitrary moments makes some pictures be dropped. RenderFrame still returns true
  // for those, so the producer's check holds.
  for (int i = 0; i < 100; ++i) {
    render->Suspend();
    render->Resume();
    (void)render->GetDrawState();
  }
  // The window thread runs until the producer has finished, and both use the renderer, so both are
  // joined before the count is read and Stop takes the textures away.
  producer.join();
  window.join();
  EXPECT_EQ(torn.load(), 0);
  render->Stop();
}

}  // namespace

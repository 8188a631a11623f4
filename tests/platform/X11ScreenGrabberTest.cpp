// The X11 grabber against the test's Xvfb: pixel-exact grabs through shared memory
// (into its own image, straight into its memory, and with one copy), clamping to
// the root, and a grab the server refuses.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/linux/X11ScreenGrabber.h"

#include <cstring>

#include "platform/HeapPixelMemory.h"
#include "support/platform/LogCounter.h"
#include "support/platform/XvfbFixture.h"

namespace {

using qvtest::X11TestClient;

// Covers columns 100 to 739 and rows 50 to 409, well inside the 3840x2160 root. A tightly packed
// row of it takes 640 * 4 = 2560 bytes, the stride several tests use.
constexpr DisplayRect kPainted{100, 50, 640, 360};
constexpr int kSeed = 1;

class X11ScreenGrabberTest : public qvtest::XvfbFixture {
 protected:
  // The base may skip or fail, and then there is no server to paint on. Returning early leaves
  // grabber_ null, which no test sees, as gtest does not run the body after a skip or a fatal
  // failure here.
  void SetUp() override {
    qvtest::XvfbFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    client().PaintPattern(kPainted, kSeed);
    grabber_ = std::make_unique<X11ScreenGrabber>(name());
  }

  std::unique_ptr<X11ScreenGrabber> grabber_;
};

TEST_F(X11ScreenGrabberTest, GrabsAreExactThroughSharedMemory) {
  ASSERT_TRUE(grabber_->IsAvailable());
  EXPECT_TRUE(grabber_->UsesSharedMemory());
  // The painted area and a margin of black around it.
  const DisplayRect area{kPainted.x - 8, kPainted.y - 4, kPainted.width + 16, kPainted.height + 8};
  // The area is {92, 46, 656, 368}, so a row is 656 * 4 = 2624 bytes without padding.
  ScreenGrabber::Image image;
  DisplayRect grabbed;
  ASSERT_EQ(grabber_->Grab(area, &image, &grabbed), ScreenGrabber::Outcome::kCaptured);
  EXPECT_EQ(grabbed, area);
  ASSERT_EQ(image.width, area.width);
  EXPECT_EQ(image.bytesPerRow, area.width * 4);
  EXPECT_EQ(X11TestClient::CountPatternMismatches(image.data, image.bytesPerRow, image.width,
                                                  image.height, area.x, area.y, kPainted, kSeed),
            0);
  // A second, smaller grab reuses the image.
  const DisplayRect marker = X11TestClient::MarkerRect(kPainted.width, kPainted.height);
  // The 4x4 grab lies at the marker's corner, so pixel (3, 3) is its last one. The stride is read
  // from the image again, as it may have changed with the new size.
  ASSERT_EQ(grabber_->Grab({kPainted.x + marker.x, kPainted.y + marker.y, 4, 4}, &image, nullptr),
            ScreenGrabber::Outcome::kCaptured);
  EXPECT_EQ(X11TestClient::RgbAt(image.data, image.bytesPerRow, 3, 3),
            X11TestClient::MarkerRgb(kSeed));
}

TEST_F(X11ScreenGrabberTest, GrabIntoPlacesTheAreaStraightOrThroughOneCopy) {
  struct Case {
    const char* what;
    int32_t bytesPerRow;
    size_t offset;
  };
  // The second case starts at byte 2800 * 3 + 16 = 8416, which is row 3, pixel 4. Its last row
  // ends at 8416 + 359 * 2800 + 2560 = 1016176, within the 1120000 bytes allocated below.
  for (const Case& c : {Case{"rows as wide as the area: straight from the server", 640 * 4, 0},
                        Case{"wider rows: one copy", 700 * 4, 700 * 4 * 3 + 16}}) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PixelMemory> memory = grabber_->NewPixelMemory(700 * 4 * 400);
    ASSERT_NE(memory, nullptr);
    // A known filler makes stray writes visible: the byte just before the offset must still hold
    // it after the grab.
    std::memset(memory->data(), 0x5A, memory->size());
    DisplayRect grabbed;
    ASSERT_EQ(grabber_->GrabInto(kPainted, memory.get(), c.offset, c.bytesPerRow, &grabbed),
              ScreenGrabber::Outcome::kCaptured);
    EXPECT_EQ(grabbed, kPainted);
    EXPECT_EQ(X11TestClient::CountPatternMismatches(memory->data() + c.offset, c.bytesPerRow,
                                                    kPainted.width, kPainted.height, kPainted.x,
                                                    kPainted.y, kPainted, kSeed),
              0);
    // Nothing before the offset was written.
    if (c.offset > 0) {
      EXPECT_EQ(memory->data()[c.offset - 1], 0x5A);
    }
  }
}

// This memory does not come from the grabber's NewPixelMemory. It holds exactly 2560 * 360 =
// 921600 bytes, so the last row ends at its very end.
TEST_F(X11ScreenGrabberTest, PlainMemoryTakesOneCopy) {
  std::unique_ptr<PixelMemory> memory = HeapPixelMemory::Make(640 * 4 * 360);
  ASSERT_NE(memory, nullptr);
  ASSERT_EQ(grabber_->GrabInto(kPainted, memory.get(), 0, 640 * 4, nullptr),
            ScreenGrabber::Outcome::kCaptured);
  EXPECT_EQ(X11TestClient::CountPatternMismatches(memory->data(), 640 * 4, kPainted.width,
                                                  kPainted.height, kPainted.x, kPainted.y,
                                                  kPainted, kSeed),
            0);
}

TEST_F(X11ScreenGrabberTest, AreasAreClampedToTheRootAndEmptyOnesSkipped) {
  ScreenGrabber::Image image;
  DisplayRect grabbed;
  // Columns 3800 to 3839 and rows 2100 to 2159 remain of the request: 40 by 60 pixels.
  ASSERT_EQ(grabber_->Grab({3800, 2100, 100, 100}, &image, &grabbed),
            ScreenGrabber::Outcome::kCaptured);
  EXPECT_EQ(grabbed, (DisplayRect{3800, 2100, 40, 60}));
  EXPECT_EQ(image.width, 40);
  EXPECT_EQ(image.height, 60);
  // Three ways to have nothing left: starting at the first column past the root, ending at -10
  // before it begins, and having no width.
  EXPECT_EQ(grabber_->Grab({3840, 0, 10, 10}, &image, &grabbed), ScreenGrabber::Outcome::kEmpty);
  EXPECT_EQ(grabber_->Grab({-20, -20, 10, 10}, &image, &grabbed), ScreenGrabber::Outcome::kEmpty);
  EXPECT_EQ(grabber_->Grab({0, 0, 0, 10}, &image, &grabbed), ScreenGrabber::Outcome::kEmpty);

  // GrabInto keeps the clamped part where it belongs in the memory.
  std::unique_ptr<PixelMemory> memory = grabber_->NewPixelMemory(100 * 4 * 100);
  std::memset(memory->data(), 0x5A, memory->size());
  // Ten columns and ten rows fall off the root, leaving 90 by 90. Root pixel (0, 0) belongs at row
  // 10, column 10 of the memory, byte 10 * 400 + 40 = 4040.
  ASSERT_EQ(grabber_->GrabInto({-10, -10, 100, 100}, memory.get(), 0, 400, &grabbed),
            ScreenGrabber::Outcome::kCaptured);
  EXPECT_EQ(grabbed, (DisplayRect{0, 0, 90, 90}));
  // Byte 0 belongs to the part cut off and keeps the filler. Pixel (10, 10) was written: it shows
  // the root's black, since the painted area only starts at (100, 50).
  EXPECT_EQ(memory->data()[0], 0x5A);
  EXPECT_EQ(X11TestClient::RgbAt(memory->data(), 400, 10, 10), 0u);
}

TEST_F(X11ScreenGrabberTest, AreasThatDoNotFitTheMemoryAreRefused) {
  // Exactly 16384 bytes, so each call below breaks one condition: 65 rows need 16640 bytes, an
  // offset of 4 pushes the last row over the end, a stride of 200 is shorter than the 256 bytes of
  // a row, and the last has no memory at all.
  std::unique_ptr<PixelMemory> memory = grabber_->NewPixelMemory(64 * 4 * 64);
  EXPECT_EQ(grabber_->GrabInto({0, 0, 64, 65}, memory.get(), 0, 256, nullptr),
            ScreenGrabber::Outcome::kFailed);
  EXPECT_EQ(grabber_->GrabInto({0, 0, 64, 64}, memory.get(), 4, 256, nullptr),
            ScreenGrabber::Outcome::kFailed);
  EXPECT_EQ(grabber_->GrabInto({0, 0, 64, 64}, memory.get(), 0, 200, nullptr),
            ScreenGrabber::Outcome::kFailed);
  EXPECT_EQ(grabber_->GrabInto({0, 0, 64, 64}, nullptr, 0, 256, nullptr),
            ScreenGrabber::Outcome::kFailed);
}

TEST_F(X11ScreenGrabberTest, AGrabTheServerRefusesFailsThatCallAndTheProcessLives) {
  client().AddModes();
  ScreenGrabber::Image image;
  // The grabber learns the root's size: 3840x2160.
  ASSERT_EQ(grabber_->Grab({0, 0, 16, 16}, &image, nullptr), ScreenGrabber::Outcome::kCaptured);
  // Another client shrinks the root behind its back.
  ASSERT_TRUE(client().SetOutputSize(1920, 1080));
  // Created before the first refusal and kept to the end, so that it counts both the one from Grab
  // and the one from GrabInto.
  qvtest::LogCounter refused("refused a grab");
  // Inside the size it knows, past the real root: the server refuses the request.
  EXPECT_EQ(grabber_->Grab({2000, 0, 64, 64}, &image, nullptr), ScreenGrabber::Outcome::kFailed);
  // The same request is now empty rather than failed: after the refusal the grabber knows the new
  // width of 1920, and column 2000 lies past it.
  EXPECT_EQ(grabber_->Grab({2000, 0, 64, 64}, &image, nullptr), ScreenGrabber::Outcome::kEmpty);
  EXPECT_EQ(grabber_->Grab({0, 0, 16, 16}, &image, nullptr), ScreenGrabber::Outcome::kCaptured);
  // The same straight into the grabber's memory.
  ASSERT_TRUE(client().SetOutputSize(3840, 2160));
  // A capture at column 3000 shows that the grabber knows the larger root again. Without this step
  // it would still clamp to 1920, and the GrabInto below would come back empty instead of reaching
  // the server.
  ASSERT_EQ(grabber_->Grab({3000, 0, 16, 16}, &image, nullptr), ScreenGrabber::Outcome::kCaptured);
  ASSERT_TRUE(client().SetOutputSize(1920, 1080));
  // Rows of 64 * 4 = 256 bytes at offset 0 match the area's width, so no copy is needed in
  // between.
  std::unique_ptr<PixelMemory> memory = grabber_->NewPixelMemory(64 * 64 * 4);
  EXPECT_EQ(grabber_->GrabInto({3000, 0, 64, 64}, memory.get(), 0, 256, nullptr),
            ScreenGrabber::Outcome::kFailed);
  // Logged once per grabber.
  EXPECT_EQ(refused.count(), 1);
}

TEST_F(X11ScreenGrabberTest, WithoutSharedMemoryXGetImageIsUsedAndSaidOnce) {
  // The counter comes before the grabber so that a message logged during construction is counted
  // as well.
  qvtest::LogCounter fallback("capturing with XGetImage");
  // Passing false turns shared memory off although the server offers it, as the first test shows
  // with the fixture's own grabber.
  X11ScreenGrabber grabber(name(), false);
  ASSERT_TRUE(grabber.IsAvailable());
  EXPECT_FALSE(grabber.UsesSharedMemory());
  ScreenGrabber::Image image;
  ASSERT_EQ(grabber.Grab(kPainted, &image, nullptr), ScreenGrabber::Outcome::kCaptured);
  EXPECT_EQ(X11TestClient::CountPatternMismatches(image.data, image.bytesPerRow, image.width,
                                                  image.height, kPainted.x, kPainted.y, kPainted,
                                                  kSeed),
            0);
  // Even without shared memory the grabber hands out memory of its own, and GrabInto has to fill
  // it with the same exact pixels.
  std::unique_ptr<PixelMemory> memory = grabber.NewPixelMemory(640 * 4 * 360);
  ASSERT_EQ(grabber.GrabInto(kPainted, memory.get(), 0, 640 * 4, nullptr),
            ScreenGrabber::Outcome::kCaptured);
  EXPECT_EQ(X11TestClient::CountPatternMismatches(memory->data(), 640 * 4, kPainted.width,
                                                  kPainted.height, kPainted.x, kPainted.y,
                                                  kPainted, kSeed),
            0);
  // Two grabs by different routes, yet one message: the fallback is announced per grabber, not per
  // grab.
  EXPECT_EQ(fallback.count(), 1);
}

}  // namespace

// Without an X server the display platform answers "not available" everywhere.
#include "platform/DisplayPlatform.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/HeapPixelMemory.h"
#include "platform/null/NullDisplayPlatform.h"

namespace {

// Holds the contract of a platform without displays: the service objects exist and can be called,
// and the refusal comes in their results. A caller therefore needs no null check on the services,
// only on the outcome.
void ExpectNothingAvailable(DisplayPlatform& platform) {
  DisplayServices* displays = platform.Displays();
  EXPECT_FALSE(displays->IsAvailable());
  EXPECT_TRUE(displays->OnlineDisplays(16).empty());
  EXPECT_EQ(displays->MainDisplay(), 0u);
  DisplayRect bounds;
  EXPECT_FALSE(displays->Bounds(1, &bounds));
  EXPECT_TRUE(displays->Modes(1).empty());
  DisplayMode mode;
  EXPECT_FALSE(displays->CurrentMode(1, &mode));
  EXPECT_FALSE(displays->SetMode(1, 1));
  // Token 0 means that nothing was registered; the callback list's own tokens are non-zero.
  EXPECT_EQ(displays->AddReconfigurationCallback([](uint32_t, uint32_t) {}), 0u);

  std::unique_ptr<ScreenGrabber> grabber = platform.NewScreenGrabber();
  EXPECT_FALSE(grabber->IsAvailable());
  ScreenGrabber::Image image;
  EXPECT_EQ(grabber->Grab({0, 0, 8, 8}, &image, nullptr), ScreenGrabber::Outcome::kNotAvailable);
  // Pixel memory is handed out even though no grab can succeed. Eight rows of 8 pixels at 4 bytes
  // take 8 * 32 = 256 bytes, so the refusal below is not for want of room.
  std::unique_ptr<PixelMemory> memory = grabber->NewPixelMemory(256);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->size(), 256u);
  EXPECT_EQ(grabber->GrabInto({0, 0, 8, 8}, memory.get(), 0, 32, nullptr),
            ScreenGrabber::Outcome::kNotAvailable);

  CursorSource::Cursor cursor;
  EXPECT_EQ(platform.NewCursorSource()->Current(&cursor), CursorSource::Outcome::kNotAvailable);
}

TEST(NullDisplayPlatformTest, NoDisplayNameGivesTheNullPlatform) {
  std::shared_ptr<DisplayPlatform> platform = OpenDisplayPlatform("");
  // The cast also gives null for an empty pointer, so this one check covers a missing platform and
  // one of another type before the dereference.
  ASSERT_NE(dynamic_cast<NullDisplayPlatform*>(platform.get()), nullptr);
  ExpectNothingAvailable(*platform);
}

TEST(NullDisplayPlatformTest, AServerThatDoesNotAnswerGivesTheNullPlatform) {
  // No server listens on display 9999 of this machine.
  std::shared_ptr<DisplayPlatform> platform = OpenDisplayPlatform(":9999");
  // A failed connection has to end in a usable platform, not in a null pointer.
  ASSERT_NE(dynamic_cast<NullDisplayPlatform*>(platform.get()), nullptr);
  ExpectNothingAvailable(*platform);
}

TEST(NullDisplayPlatformTest, TheDefaultPlatformWithoutDisplayIsTheNullOne) {
  // The test fixtures unset DISPLAY for the whole process.
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
  // With DISPLAY set, this could reach a real server, hence the check before it.
  ExpectNothingAvailable(*DefaultDisplayPlatform());
}

// A size of zero yields a null pointer rather than an empty block, so the result must be checked
// before use.
TEST(HeapPixelMemoryTest, ZeroBytesGiveNone) {
  EXPECT_EQ(HeapPixelMemory::Make(0), nullptr);
  std::unique_ptr<HeapPixelMemory> memory = HeapPixelMemory::Make(64);
  ASSERT_NE(memory, nullptr);
  // Index 63 is the last of the 64 bytes, so the zero fill is checked at the far end.
  EXPECT_EQ(memory->data()[63], 0);
}

}  // namespace

// The camera reader over fake cameras: the newest picture per capture, nothing
// before the first, the placeholder frame while closed (a 4 × 2 test BMP in its
// true colours, placeholders that do not load, one larger than the frame),
// destinations of other sizes (scaled, in bounds), the camera chosen by name at
// Start, Stop closing the camera, a device error closing the reader until the next
// Start, and configuration posts from another thread while readers come and go.
#include "features/MacCamVideoFrameReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/NotificationManager.h"
#include "features/CameraTestPictures.h"
#include "features/MacCamVideoFrameReaderConfig.h"
#include "media/InternalInconsistencyException.h"
#include "platform/ResourceFolder.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/platform/FakeCameraDevices.h"

namespace mac_cam_video_frame_reader_test {

using qvtest::FakeCameraDevices;
using qvtest::FilledBuffer;
using qvtest::LogCapture;
using qvtest::PixelAt;
using Pixel = std::vector<int>;

constexpr uint8_t kUntouched = 0x77;

class MacCamVideoFrameReaderTest : public ::testing::Test {
 protected:
  MacCamVideoFrameReaderTest() : cameras_(std::make_shared<FakeCameraDevices>()) {
    EXPECT_TRUE(
        qvtest::WriteCameraFile(TestBmp(), qvtest::BmpBytes(4, 2, qvtest::TestPicture4x2())));
  }

  std::string TestBmp() const { return scratch_.File("test.bmp"); }
  std::unique_ptr<MacCamVideoFrameReader> MakeReader(const std::string& placeholder) {
    auto reader = std::make_unique<MacCamVideoFrameReader>(cameras_, &config_, placeholder);
    EXPECT_TRUE(reader->init());
    return reader;
  }
  void Post(const char* name) {
    manager_.PostNotification(QV_Cam_Config_Video_Source, Map{{"VALUE", QVObj(name)}});
  }
  // A capture of the whole picture into the whole |buffer|.
  static bool Capture(MacCamVideoFrameReader* reader, MacVideoFrameBuffer* buffer) {
    const QVSRect dst{0, 0, static_cast<float>(buffer->width()),
                      static_cast<float>(buffer->height())};
    return reader->CaptureFrameToFrameBuffer(buffer, dst, reader->GetFrameSize(), dst);
  }

  LogCapture log_{talk_base::LS_INFO, true};
  NotificationManager manager_;
  MacCamVideoFrameReaderConfig config_{&manager_};
  qvtest::CameraScratch scratch_;
  std::shared_ptr<FakeCameraDevices> cameras_;
};

TEST_F(MacCamVideoFrameReaderTest, EachCaptureShowsTheNewestPicture) {
  cameras_->Add("Cam A");
  auto reader = MakeReader(TestBmp());
  EXPECT_EQ(reader->GetFrameSize(), (QVSRect{0, 0, 640, 480}));
  ASSERT_NE(reader->GetFrameBufferList(), nullptr);
  reader->Start();
  reader->Start();
  EXPECT_TRUE(reader->IsOpen());
  EXPECT_EQ(cameras_->Events(), (std::vector<std::string>{"open Cam A 640x480", "start"}));
  EXPECT_FALSE(reader->SetImageSize(320, 240));

  // Open, nothing delivered yet: NO, nothing drawn, nothing logged.
  auto buffer = FilledBuffer(640, 480, kUntouched);
  const size_t lines = log_.Lines().size();
  EXPECT_FALSE(Capture(reader.get(), buffer.get()));
  EXPECT_EQ(log_.Lines().size(), lines);
  EXPECT_EQ(PixelAt(*buffer, 0, 0), (Pixel{kUntouched, kUntouched, kUntouched, kUntouched}));

  for (uint32_t n = 1; n <= 5; ++n) ASSERT_TRUE(cameras_->Feed(n));
  ASSERT_TRUE(Capture(reader.get(), buffer.get()));
  for (const auto& [x, y] : {std::pair{0, 0}, {639, 0}, {320, 240}, {639, 479}}) {
    EXPECT_EQ(PixelAt(*buffer, x, y), (Pixel{5, 0, 0, 255})) << x << "," << y;
  }
  ASSERT_TRUE(cameras_->Feed(6));
  ASSERT_TRUE(Capture(reader.get(), buffer.get()));
  EXPECT_EQ(PixelAt(*buffer, 100, 100), (Pixel{6, 0, 0, 255}));
  // Captures again without a new picture show the same one.
  ASSERT_TRUE(Capture(reader.get(), buffer.get()));
  EXPECT_EQ(PixelAt(*buffer, 100, 100), (Pixel{6, 0, 0, 255}));

  // Stop closes the camera; captures then draw the placeholder frame.
  reader->Stop();
  EXPECT_FALSE(reader->IsOpen());
  EXPECT_FALSE(cameras_->IsOpen());
  EXPECT_EQ(cameras_->Events().back(), "close");
  EXPECT_TRUE(log_.Contains("close camera succeed."));
  EXPECT_FALSE(Capture(reader.get(), buffer.get()));
  EXPECT_EQ(PixelAt(*buffer, 100, 100), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(*buffer, 318, 239), (Pixel{0, 0, 255, 255}));
  // Stop on a closed camera only logs.
  const int closes = log_.Count("close camera ...");
  reader->Stop();
  EXPECT_EQ(log_.Count("close camera ..."), closes + 1);
  EXPECT_EQ(cameras_->Events().size(), 3u);
  EXPECT_THROW(reader->Reconfigure(), InternalInconsistencyException);
}

// No camera: black with the 4 × 2 picture at ((640 − 4) / 2, (480 − 2) / 2) in its
// own colours, and NO.
TEST_F(MacCamVideoFrameReaderTest, WithoutACameraTheCaptureDrawsThePlaceholder) {
  auto reader = MakeReader(TestBmp());
  EXPECT_EQ(reader->PlaceholderWidth(), 4);
  EXPECT_EQ(reader->PlaceholderHeight(), 2);
  EXPECT_TRUE(log_.Contains("size w = 4.000000, h = 2.000000"));
  reader->Start();
  EXPECT_TRUE(log_.Contains("capture device open failed."));
  EXPECT_FALSE(reader->IsOpen());
  auto buffer = FilledBuffer(640, 480, kUntouched);
  EXPECT_FALSE(Capture(reader.get(), buffer.get()));
  EXPECT_TRUE(log_.Contains(
      "-[MacCamVideoFrameReader CaptureFrameToFrameBuffer:dstRect:srcRect:drwRect:]: "
      "VideoFrameReader - Read frame error!"));
  const std::vector<uint8_t> picture = qvtest::TestPicture4x2();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = picture.data() + (y * 4 + x) * 4;
      EXPECT_EQ(PixelAt(*buffer, 318 + x, 239 + y), (Pixel{p[0], p[1], p[2], p[3]}))
          << x << "," << y;
    }
  }
  EXPECT_EQ(PixelAt(*buffer, 318, 239), (Pixel{0, 0, 255, 255}));  // red
  for (const auto& [x, y] : {std::pair{0, 0}, {317, 239}, {322, 239}, {318, 238}, {318, 241},
                             {639, 479}}) {
    EXPECT_EQ(PixelAt(*buffer, x, y), (Pixel{0, 0, 0, 0})) << x << "," << y;
  }
}

struct PlaceholderCase {
  const char* name;
  // What the file holds; empty: no file at the path.
  std::vector<uint8_t> bytes;
  const char* logged;
};

class MacCamPlaceholderTest : public MacCamVideoFrameReaderTest,
                              public ::testing::WithParamInterface<PlaceholderCase> {};

// A placeholder that does not load leaves none, with one line; captures while
// closed then draw black only.
TEST_P(MacCamPlaceholderTest, APlaceholderThatDoesNotLoadLeavesBlack) {
  const PlaceholderCase& c = GetParam();
  const std::string path = scratch_.File("placeholder.bmp");
  if (!c.bytes.empty()) {
    ASSERT_TRUE(qvtest::WriteCameraFile(path, c.bytes));
  }
  auto reader = MakeReader(path);
  EXPECT_EQ(reader->PlaceholderWidth(), 0);
  EXPECT_EQ(log_.Count(c.logged), 1);
  auto buffer = FilledBuffer(640, 480, kUntouched);
  EXPECT_FALSE(Capture(reader.get(), buffer.get()));
  for (const auto& [x, y] : {std::pair{0, 0}, {318, 239}, {320, 240}, {639, 479}}) {
    EXPECT_EQ(PixelAt(*buffer, x, y), (Pixel{0, 0, 0, 0})) << x << "," << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MacCamPlaceholderTest,
    ::testing::Values(
        PlaceholderCase{"Truncated", qvtest::BmpBytes(4, 2, qvtest::TestPicture4x2(), 32, 60),
                        "no placeholder"},
        PlaceholderCase{"TwentyFourBits", qvtest::BmpBytes(4, 2, qvtest::TestPicture4x2(), 24),
                        "not 4 samples per pixel"},
        PlaceholderCase{"Missing", {}, "don't find this resource."}),
    [](const ::testing::TestParamInfo<PlaceholderCase>& info) { return info.param.name; });

// The shipped placeholder is found through the resource folder; without a folder
// there is none.
TEST_F(MacCamVideoFrameReaderTest, TheResourceFolderHoldsTheShippedPlaceholder) {
  SetResourceFolder("");
  {
    auto reader = MakeReader("");
    EXPECT_EQ(reader->PlaceholderWidth(), 0);
    EXPECT_EQ(log_.Count("don't find this resource."), 1);
  }
  SetResourceFolder(QV_TEST_RESOURCE_DIR);
  auto reader = MakeReader("");
  SetResourceFolder("");
  EXPECT_GT(reader->PlaceholderWidth(), 0);
  EXPECT_LE(reader->PlaceholderWidth(), 640);
  EXPECT_GT(reader->PlaceholderHeight(), 0);
  EXPECT_LE(reader->PlaceholderHeight(), 480);
  EXPECT_EQ(log_.Count("spixel = 4"), 1);
}

struct SizeCase {
  int32_t width;
  int32_t height;
};

class MacCamDestinationTest : public MacCamVideoFrameReaderTest,
                              public ::testing::WithParamInterface<SizeCase> {};

// Destinations of other sizes get the picture scaled into them, a placeholder
// larger than the frame and a 1:1 copy larger than the buffer are cut to it:
// nothing is written out of bounds (ASan).
TEST_P(MacCamDestinationTest, EveryDestinationIsDrawnInBounds) {
  const SizeCase& c = GetParam();
  std::vector<uint8_t> white(700 * 500 * 4, 255);
  ASSERT_TRUE(
      qvtest::WriteCameraFile(scratch_.File("large.bmp"), qvtest::BmpBytes(700, 500, white)));
  cameras_->Add("Cam A");
  cameras_->SetPainter(&FakeCameraDevices::PaintHalves);
  auto reader = MakeReader(scratch_.File("large.bmp"));
  ASSERT_EQ(reader->PlaceholderWidth(), 700);

  // Closed: the placeholder's middle fills the whole frame.
  auto buffer = FilledBuffer(c.width, c.height, kUntouched);
  EXPECT_FALSE(Capture(reader.get(), buffer.get()));
  for (const auto& [x, y] : {std::pair{0, 0}, {c.width - 1, c.height - 1}, {c.width / 2, 0}}) {
    EXPECT_EQ(PixelAt(*buffer, x, y), (Pixel{255, 255, 255, 255})) << x << "," << y;
  }

  // Open: the halves, scaled.
  reader->Start();
  ASSERT_TRUE(cameras_->Feed(1));
  ASSERT_TRUE(Capture(reader.get(), buffer.get()));
  for (const auto& [x, y] : {std::pair{0, 0}, {c.width / 4, c.height / 2}, {0, c.height - 1}}) {
    EXPECT_EQ(PixelAt(*buffer, x, y), (Pixel{255, 255, 255, 255})) << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{c.width - 1, 0}, {c.width * 3 / 4, c.height / 2}}) {
    EXPECT_EQ(PixelAt(*buffer, x, y), (Pixel{0, 0, 0, 255})) << x << "," << y;
  }

  // 1:1 (source and destination rectangles of the frame's size), cut to the
  // buffer: its top left shows the picture's top left, pixel for pixel.
  auto copied = FilledBuffer(c.width, c.height, kUntouched);
  const QVSRect frame = reader->GetFrameSize();
  ASSERT_TRUE(reader->CaptureFrameToFrameBuffer(copied.get(), frame, frame, frame));
  const int32_t lastX = std::min(c.width, 640) - 1;
  const int32_t lastY = std::min(c.height, 480) - 1;
  EXPECT_EQ(PixelAt(*copied, 0, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(PixelAt(*copied, 319, lastY), (Pixel{255, 255, 255, 255}));
  if (lastX >= 320) {
    EXPECT_EQ(PixelAt(*copied, lastX, lastY), (Pixel{0, 0, 0, 255}));
  }

  // Letterboxed (a destination of another size): R inside D, the rest as it was.
  if (c.width == 640) return;
  auto boxed = FilledBuffer(c.width, c.height, kUntouched);
  const QVSRect dst{0, 0, static_cast<float>(c.width), static_cast<float>(c.height)};
  const QVSRect drw{0, static_cast<float>(c.height / 4), static_cast<float>(c.width),
                    static_cast<float>(c.height / 2)};
  ASSERT_TRUE(reader->CaptureFrameToFrameBuffer(boxed.get(), dst, reader->GetFrameSize(), drw));
  EXPECT_EQ(PixelAt(*boxed, 0, 0), (Pixel{kUntouched, kUntouched, kUntouched, kUntouched}));
  EXPECT_EQ(PixelAt(*boxed, 1, c.height / 2), (Pixel{255, 255, 255, 255}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MacCamDestinationTest,
                         ::testing::Values(SizeCase{320, 240}, SizeCase{640, 480},
                                           SizeCase{1280, 720}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// A picture of another size than the frame is not copied: the placeholder frame
// and NO.
TEST_F(MacCamVideoFrameReaderTest, APictureOfAnotherSizeDrawsThePlaceholder) {
  cameras_->Add("Cam A");
  cameras_->SetFrameSize(320, 240);
  auto reader = MakeReader(TestBmp());
  reader->Start();
  ASSERT_TRUE(cameras_->Feed(7));
  auto buffer = FilledBuffer(640, 480, kUntouched);
  EXPECT_FALSE(Capture(reader.get(), buffer.get()));
  EXPECT_EQ(PixelAt(*buffer, 0, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(*buffer, 318, 239), (Pixel{0, 0, 255, 255}));
}

// The configured name is compared with the cameras' names at Start; a change while
// open waits for the next Start; a name no camera has takes the default.
TEST_F(MacCamVideoFrameReaderTest, ANamePostedWhileOpenAppliesAtTheNextStart) {
  cameras_->Add("Cam A");
  cameras_->Add("Cam B");
  Post("Cam B");
  auto reader = MakeReader(TestBmp());
  reader->Start();
  Post("Cam A");
  EXPECT_EQ(cameras_->Events(), (std::vector<std::string>{"open Cam B 640x480", "start"}));
  reader->Stop();
  reader->Start();
  Post("No Such Camera");
  reader->Stop();
  reader->Start();
  reader->Stop();
  EXPECT_EQ(cameras_->Events(),
            (std::vector<std::string>{"open Cam B 640x480", "start", "close",
                                      "open Cam A 640x480", "start", "close",
                                      "open Cam A 640x480", "start", "close"}));
}

// A device error ends the capture: the reader acts closed (the placeholder, NO)
// until the next Start closes the ended capture and opens the camera again.
TEST_F(MacCamVideoFrameReaderTest, ADeviceErrorClosesTheReaderUntilTheNextStart) {
  cameras_->Add("Cam A");
  auto reader = MakeReader(TestBmp());
  reader->Start();
  ASSERT_TRUE(cameras_->Feed(3));
  auto buffer = FilledBuffer(640, 480, kUntouched);
  ASSERT_TRUE(Capture(reader.get(), buffer.get()));
  ASSERT_TRUE(cameras_->Fail(ENODEV));
  EXPECT_FALSE(reader->IsOpen());
  EXPECT_FALSE(Capture(reader.get(), buffer.get()));
  EXPECT_EQ(PixelAt(*buffer, 0, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(*buffer, 318, 239), (Pixel{0, 0, 255, 255}));

  reader->Start();
  EXPECT_TRUE(reader->IsOpen());
  EXPECT_EQ(cameras_->Events(), (std::vector<std::string>{"open Cam A 640x480", "start", "close",
                                                          "open Cam A 640x480", "start"}));
  ASSERT_TRUE(cameras_->Feed(9));
  ASSERT_TRUE(Capture(reader.get(), buffer.get()));
  EXPECT_EQ(PixelAt(*buffer, 0, 0), (Pixel{9, 0, 0, 255}));
}

// Names posted from another thread while readers are made, started, fed and
// destroyed: each post reaches only a live reader (TSan, ASan), and a destroyed
// reader is no listener any more.
TEST_F(MacCamVideoFrameReaderTest, PostsFromAnotherThreadWhileReadersComeAndGo) {
  cameras_->Add("Cam A");
  cameras_->Add("Cam B");
  std::atomic<bool> stop{false};
  std::atomic<int> posts{0};
  std::thread poster([&] {
    while (!stop.load()) {
      Post(posts.fetch_add(1) % 2 == 0 ? "Cam A" : "Cam B");
    }
  });
  auto buffer = FilledBuffer(640, 480, kUntouched);
  for (uint32_t i = 1; i <= 30; ++i) {
    auto reader = MakeReader(TestBmp());
    reader->Start();
    ASSERT_TRUE(cameras_->Feed(i));
    ASSERT_TRUE(Capture(reader.get(), buffer.get()));
    EXPECT_EQ(PixelAt(*buffer, 10, 10), (Pixel{static_cast<int>(i), 0, 0, 255}));
    reader->Stop();
  }
  ASSERT_TRUE(qvtest::WaitUntil([&] { return posts.load() > 10; }));
  stop.store(true);
  poster.join();
  EXPECT_EQ(config_.GetListener(), nullptr);
  EXPECT_FALSE(cameras_->IsOpen());
}

}  // namespace mac_cam_video_frame_reader_test

// The video pumper's pace words and its reads (waiting, woken by Stop, bounded by a
// time-out), and the stream hub that serves it beside the peer's hub.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "domain/ChannelType.h"
#include "player/QVFeatureTypes.h"
#include "player/VRStreamHub.h"
#include "player/VRVideoPumper.h"
#include "support/BoundedCall.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"

namespace vr_video_pumper_test {

using qvtest::BoundedCall;
using qvtest::kLongWaitMs;
using qvtest::Stopwatch;
using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

struct Word {
  StreamResult result = SR_ERROR;
  uint32_t value = 0;
  size_t read = 99;
  int error = 0;
};

Word ReadWord(VRVideoPumper& pumper, int seconds = -1, int microseconds = 0) {
  Word word;
  uint8_t buffer[8] = {};
  word.result = pumper.ReadWithTimeout(buffer, sizeof(buffer), &word.read, &word.error, seconds,
                                       microseconds);
  std::memcpy(&word.value, buffer, 4);
  return word;
}

TEST(VRVideoPumperTest, StartsWithTheStartWordThenOneNoChangeWordPerVideoPacket) {
  VRVideoPumper pumper;
  EXPECT_EQ(pumper.GetState(), talk_base::SS_CLOSED);
  // Not open yet: no word, whatever is offered.
  pumper.OnPacket(0, nullptr);
  EXPECT_EQ(ReadWord(pumper, 0, 1000).result, SR_ERROR);
  ASSERT_TRUE(pumper.Init());
  EXPECT_EQ(pumper.GetState(), talk_base::SS_OPENING);
  ASSERT_TRUE(pumper.Start());
  EXPECT_EQ(pumper.GetState(), talk_base::SS_OPEN);

  // Video (low four bits 0, marked or not) counts; audio and other media do not.
  for (int type : {0, 1, 0x10, 2, 0, 0x11}) pumper.OnPacket(type, nullptr);
  const uint32_t expected[] = {VRVideoPumper::kPaceSourceStarted, VRVideoPumper::kPaceNoChange,
                               VRVideoPumper::kPaceNoChange, VRVideoPumper::kPaceNoChange};
  for (uint32_t value : expected) {
    const Word word = ReadWord(pumper);
    ASSERT_EQ(word.result, SR_SUCCESS);
    EXPECT_EQ(word.read, 4u);
    EXPECT_EQ(word.value, value);
  }
  EXPECT_EQ(pumper.QueuedWords(), 0u);

  // Nothing else moves through the pumper.
  uint8_t bytes[4] = {};
  size_t moved = 7;
  int error = 0;
  EXPECT_EQ(pumper.Write(bytes, 4, &moved, &error), SR_ERROR);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(pumper.WriteAll(bytes, 4, &moved, &error), SR_ERROR);
  EXPECT_EQ(pumper.Read(bytes, 4, &moved, &error), SR_ERROR);
  EXPECT_EQ(pumper.ReadAll(bytes, 4, &moved, &error, 1, 0, 0), SR_ERROR);
  EXPECT_EQ(pumper.WriteWithTimeout(bytes, 4, &moved, &error, 0, 0), SR_ERROR);
  // A buffer too small for a word is refused, the word stays.
  pumper.OnPacket(0, nullptr);
  EXPECT_EQ(pumper.ReadWithTimeout(bytes, 3, &moved, &error, 0, 0), SR_ERROR);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(pumper.QueuedWords(), 1u);
}

TEST(VRVideoPumperTest, AWaitingReadEndsWithTheNextWordOrAtStop) {
  VRVideoPumper pumper;
  pumper.Init();
  pumper.Start();
  ASSERT_EQ(ReadWord(pumper).value, VRVideoPumper::kPaceSourceStarted);

  {
    BoundedCall<Word> reader([&] { return ReadWord(pumper); });
    pumper.OnPacket(0, nullptr);
    const Word word = reader.Get();
    EXPECT_EQ(word.result, SR_SUCCESS);
    EXPECT_EQ(word.value, VRVideoPumper::kPaceNoChange);
  }

  BoundedCall<Word> reader([&] { return ReadWord(pumper); });
  // Give the read time to begin waiting; either way Stop must end it.
  EXPECT_FALSE(reader.WaitFor(20));
  Stopwatch watch;
  pumper.Close();  // stops it
  const Word word = reader.Get();
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_EQ(word.result, SR_ERROR);
  EXPECT_EQ(word.error, kQVStreamErrorClosed);
  EXPECT_EQ(pumper.State(), kQVFeatureState_Stopped);
  EXPECT_EQ(pumper.GetState(), talk_base::SS_CLOSED);
  // Words after the stop are not queued; one queued before stays, but is not read.
  pumper.OnPacket(0, nullptr);
  EXPECT_EQ(pumper.QueuedWords(), 0u);
  pumper.Stop();  // twice is harmless
}

TEST(VRVideoPumperTest, ATimedReadEndsAtItsTimeOutAndAWakeEndsAnUnlimitedOne) {
  VRVideoPumper pumper;
  pumper.Start();
  ReadWord(pumper);
  Stopwatch watch;
  const Word timed = ReadWord(pumper, 0, 50000);
  EXPECT_GE(watch.ElapsedMs(), 50);
  EXPECT_EQ(timed.result, SR_BLOCK);
  EXPECT_EQ(timed.error, kQVStreamErrorHeld);

  BoundedCall<Word> reader([&] { return ReadWord(pumper); });
  // The wake may come before the read waits: repeat it until the read has ended.
  ASSERT_TRUE(qvtest::WaitUntil([&] {
    pumper.WakeUp();
    return reader.WaitFor(5);
  }));
  EXPECT_EQ(reader.Get().result, SR_BLOCK);
  EXPECT_EQ(pumper.State(), kQVFeatureState_Running);
}

TEST(VRVideoPumperTest, UnreadWordsAreBounded) {
  qvtest::LogCapture log(talk_base::LS_WARNING, true);
  VRVideoPumper pumper;
  pumper.Start();
  for (size_t i = 0; i < VRVideoPumper::kMaxQueuedWords + 10; ++i) pumper.OnPacket(0, nullptr);
  EXPECT_EQ(pumper.QueuedWords(), VRVideoPumper::kMaxQueuedWords);
  EXPECT_EQ(log.Count("pace words unread"), 1);
}

TEST(VRStreamHubTest, ServesThePumperAndPassesOtherTypesToThePeersHub) {
  VRVideoPumper pumper;
  qvtest::MapStreamHub peer;
  auto pace = qvtest::SocketStream::CreateSocketPair();
  auto slice = qvtest::SocketStream::CreateSocketPair();
  QVStream* peerPace = peer.Adopt(CT_PACE_CONTROL, std::move(pace.first));
  QVStream* peerSlice = peer.Adopt(CT_VIDEO_SLICE_0, std::move(slice.first));
  int owner = 0;
  VRStreamHub hub(&pumper, &peer, &owner);
  EXPECT_EQ(hub.GetOwner(), &owner);
  EXPECT_EQ(hub.GetStream(CT_PACE_CONTROL), &pumper);
  // The peer reports its bit rate on its pace channel in this mode.
  EXPECT_EQ(hub.GetStream(CT_BITRATE), peerPace);
  EXPECT_EQ(hub.GetStream(CT_VIDEO_SLICE_0), peerSlice);
  EXPECT_EQ(hub.GetStream(CT_AUDIO), nullptr);

  // Release and return do nothing; closing stops only the pumper.
  pumper.Start();
  hub.Release();
  hub.ReturnConnectedStream(peerSlice);
  EXPECT_EQ(peer.ReturnCount(), 0);
  EXPECT_EQ(peer.ReleaseCount(), 0);
  hub.CloseAllStreams();
  EXPECT_EQ(pumper.State(), kQVFeatureState_Stopped);
  EXPECT_EQ(peerSlice->GetState(), talk_base::SS_OPEN);

  VRStreamHub alone(&pumper, nullptr, nullptr);
  EXPECT_EQ(alone.GetStream(CT_PACE_CONTROL), &pumper);
  EXPECT_EQ(alone.GetStream(CT_BITRATE), nullptr);
  EXPECT_EQ(alone.GetStream(CT_VIDEO_SLICE_0), nullptr);
}

}  // namespace vr_video_pumper_test

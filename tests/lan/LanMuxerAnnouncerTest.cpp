// The memory-mode MPEG-TS muxer with the LAN library's announcer, as the product
// runs them: a "TR815" question over loopback is answered with the recording's
// values from the pipeline board; the muxer's end takes the announcer away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/QVStreamAnnouncer.h"
#include "media/VSAudioEncoder.h"
#include "media/VSBulletinBoard.h"
#include "media/VSMuxer.h"
#include "media/VSMuxerffmpeg.h"
#include "media/VSStageFactory.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/media/PipelineBoards.h"

namespace lan_muxer_announcer_test {

// A socket on 127.0.0.1 at |port| (0: any); -1 when it cannot be bound.
int LoopbackUdp(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int32_t LittleEndianAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[offset]) |
                              static_cast<uint32_t>(bytes[offset + 1]) << 8 |
                              static_cast<uint32_t>(bytes[offset + 2]) << 16 |
                              static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// Sends "TR815" to the announcer's port and returns what reaches the reply port
// within |waitMs|; none when nothing came.
std::optional<std::vector<uint8_t>> Ask(const QVStreamAnnouncerSettings& settings, int waitMs) {
  const int sender = LoopbackUdp(0);
  const int catcher = LoopbackUdp(settings.replyPort);
  std::optional<std::vector<uint8_t>> answer;
  if (sender >= 0 && catcher >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(settings.listenPort));
    const char question[] = "TR815";
    if (::sendto(sender, question, 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 5) {
      pollfd entry{catcher, POLLIN, 0};
      if (::poll(&entry, 1, waitMs) == 1) {
        std::vector<uint8_t> bytes(2048);
        const ssize_t n = ::recv(catcher, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (n >= 0) {
          bytes.resize(static_cast<size_t>(n));
          answer = bytes;
        }
      }
    }
  }
  if (sender >= 0) ::close(sender);
  if (catcher >= 0) ::close(catcher);
  return answer;
}

TEST(LanMuxerAnnouncerTest, TheMemoryMuxerAnswersWithTheBoardsValues) {
  // No per-sender pause, so that the last question's silence means no announcer.
  QVStreamAnnouncerSettings settings = lantest::LanTestAnnouncerSettings();
  settings.perSenderIntervalMs = 0;
  QVStreamAnnouncerSettings::Set(settings);
  qvtest::PipelineBoards boards(1280, 720);
  boards.pipeline.AudioConfig.CodecID = kVSAudioCodecAAC;
  boards.pipeline.AudioConfig.SamplesPerSec = 44100;
  boards.pipeline.AudioConfig.BitsPerSample = 16;
  boards.pipeline.AudioConfig.Channels = 2;
  boards.pipeline.AudioConfig.BlockAlign = 4;
  boards.pipeline.AudioConfig.FrameSize = 1024;

  std::unique_ptr<VSMuxer> muxer(
      dynamic_cast<VSMuxer*>(VSStageFactory::CreateStage(kVSMuxerffmpegName)));
  ASSERT_NE(muxer, nullptr);
  {
    auto published = boards.Publish();
    ASSERT_TRUE(muxer->Init(true, true));
  }
  ASSERT_TRUE(static_cast<VSMuxerffmpeg*>(muxer.get())->HasAnnouncer());

  const std::optional<std::vector<uint8_t>> answer = Ask(settings, qvtest::kLongWaitMs);
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->size(), 1024u);
  EXPECT_EQ(std::string(answer->begin(), answer->begin() + 3), "YYY");
  EXPECT_EQ(LittleEndianAt(*answer, 3), 1280);
  EXPECT_EQ(LittleEndianAt(*answer, 7), 720);
  EXPECT_EQ(LittleEndianAt(*answer, 11), 16);
  EXPECT_EQ(LittleEndianAt(*answer, 15), 2);
  EXPECT_EQ(LittleEndianAt(*answer, 19), 44100);
  for (size_t i = 23; i < answer->size(); ++i) ASSERT_EQ((*answer)[i], 0) << "byte " << i;

  // The muxer's end stops and deletes its announcer: the port answers no more.
  muxer.reset();
  EXPECT_FALSE(Ask(settings, 300).has_value());
  lantest::UseLanTestAnnouncerSettings();
}

}  // namespace lan_muxer_announcer_test

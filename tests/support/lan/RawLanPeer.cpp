/*
 * Plays the peer's side of the LAN protocol over two separate loopback connections, one for the
 * log-in and one for the message channel. A test sends the log-in, reads the token and port from
 * the answer, opens the channel with them and then exchanges frames. Each connection has its own
 * buffer of received bytes, because one recv may bring part of a frame or several; a single frame
 * reader serves both. There is no background thread, so data moves only inside a call.
 */
#include "support/lan/RawLanPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/lan/LanTestListener.h"

namespace lantest {

namespace {

constexpr uint16_t kRawLogInType = 1;
constexpr uint16_t kRawChannelCreateType = 9;
constexpr uint16_t kRawChannelAnswerType = 10;
constexpr uint16_t kRawCommandType = 2;
constexpr uint16_t kRawDataType = 8;
constexpr uint16_t kRawAliveCheckType = 15;
constexpr uint16_t kRawAliveAnswerType = 16;
constexpr uint32_t kRawMessageChannelType = 0x4000;
// Type 2, version 1, reserved 1 and length 2 bytes make the 6.
constexpr size_t kRawHeaderSize = 6;

using RawClock = std::chrono::steady_clock;

// Sends first and polls only when the socket has no room, which suits the non-blocking descriptors
// of ConnectLoopbackFrom. The 2 s bound applies to each stall, not to the whole write.
bool RawSendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd pfd{fd, POLLOUT, 0};
      if (poll(&pfd, 1, 2000) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

// The length field has 16 bits, so the payload must not exceed 65535 bytes: a larger size would be
// cut to its low 16 bits and the reader would lose the frame boundary. A payload of 300 bytes is
// written as 01 2C.
std::string RawFrameBytes(uint16_t type, uint8_t version, const std::string& payload) {
  std::string bytes;
  bytes.push_back(static_cast<char>(type >> 8));
  bytes.push_back(static_cast<char>(type & 0xFF));
  bytes.push_back(static_cast<char>(version));
  bytes.push_back('\0');
  bytes.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  bytes.push_back(static_cast<char>(payload.size() & 0xFF));
  return bytes + payload;
}

// Lowest byte first, unlike the big-endian frame header: 0x4000 becomes 00 40 00 00.
void RawPutLittle32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string RawLanPeer::FrameBytes(uint16_t type, uint8_t version, const std::string& payload) {
  return RawFrameBytes(type, version, payload);
}

bool RawLanPeer::SendAll(int fd, const std::string& bytes) { return RawSendAll(fd, bytes); }

RawLanPeer::~RawLanPeer() {
  CloseLogIn();
  CloseChannel();
}

// Starts from a closed log-in, so a peer can log in repeatedly. The bound ms covers the connect
// only; the send has the stall bound of RawSendAll. User and password enter the XML as they are,
// so they must not contain quotes or markup characters.
bool RawLanPeer::SendLogIn(int port, const std::string& user, const std::string& password,
                           uint32_t feature, int ms) {
  CloseLogIn();
  login_fd_ = ConnectLoopbackFrom("127.0.0.1", port, ms);
  if (login_fd_ < 0) return false;
  const std::string xml =
      "<QVMsg version=\"1.0\"><AuthRequest><Payload UserName=\"" + user + "\" Password=\"" +
      password + "\" RequestFeature=\"" + std::to_string(feature) +
      "\" DeviceID=\"5\" PeerName=\"raw\" UsingServerVideoDim=\"false\" VideoWidth=\"1280\" "
      "VideoHeight=\"720\"><FeatureOptions Options=\"19\"/></Payload></AuthRequest></QVMsg>";
  // Version 2: the XML form.
  return RawSendAll(login_fd_, RawFrameBytes(kRawLogInType, 2, xml));
}

// Values missing from the answer become -1 or 0, but those present must start with a number, as
// stoi and stoll throw otherwise. The frame's type is not checked.
bool RawLanPeer::ReadLogInAnswer(RawLogInAnswer* answer, int ms) {
  RawFrame frame;
  if (login_fd_ < 0 || !ReadOneFrame(login_fd_, &login_pending_, &frame, ms)) return false;
  const std::string accept = Attribute(frame.payload, "Accept");
  const std::string token = Attribute(frame.payload, "Token");
  const std::string port = Attribute(frame.payload, "VideoPort");
  answer->accept = accept.empty() ? -1 : std::stoi(accept);
  // Parsed wider than 32 bits so that a token printed as signed or unsigned gives the same value:
  // -1 and 4294967295 both become 0xFFFFFFFF.
  answer->token = token.empty() ? 0 : static_cast<uint32_t>(std::stoll(token));
  answer->videoPort = port.empty() ? 0 : std::stoi(port);
  return true;
}

void RawLanPeer::CloseLogIn() {
  if (login_fd_ >= 0) close(login_fd_);
  login_fd_ = -1;
  // Leftover bytes belong to the old connection; kept, they would be taken for the header of the
  // next one's first frame.
  login_pending_.clear();
}

bool RawLanPeer::OpenMessageChannel(int channelPort, uint32_t token, int ms) {
  return OpenChannel(channelPort, token, 1, ms);
}

bool RawLanPeer::RecoverMessageChannel(int channelPort, uint32_t token, int ms) {
  return OpenChannel(channelPort, token, 2, ms);
}

bool RawLanPeer::OpenChannel(int channelPort, uint32_t token, uint32_t kind, int ms) {
  // The peer holds one channel at a time, so recovering on the same object closes the old
  // connection before the replacement is requested. A test that needs the old one still open uses
  // a second peer.
  CloseChannel();
  channel_fd_ = ConnectLoopbackFrom("127.0.0.1", channelPort, ms, channel_receive_buffer_);
  if (channel_fd_ < 0) return false;
  std::string payload;
  RawPutLittle32(&payload, token);
  RawPutLittle32(&payload, kRawMessageChannelType);
  RawPutLittle32(&payload, kind);
  RawFrame answer;
  // The log-in token travels as the channel id. When this fails or the host refuses, the
  // descriptor stays open until the next open, CloseChannel or the destructor.
  if (!RawSendAll(channel_fd_, RawFrameBytes(kRawChannelCreateType, 0, payload)) ||
      !ReadOneFrame(channel_fd_, &channel_pending_, &answer, ms) ||
      answer.type != kRawChannelAnswerType || answer.payload.size() < 2) {
    return false;
  }
  return answer.payload[0] == '\0' && answer.payload[1] == '\0';
}

bool RawLanPeer::SendFrames(const std::vector<RawFrame>& frames) {
  if (channel_fd_ < 0) return false;
  std::string bytes;
  for (const RawFrame& frame : frames) bytes += RawFrameBytes(frame.type, 2, frame.payload);
  return RawSendAll(channel_fd_, bytes);
}

// One deadline covers the whole call, so a host that keeps sending alive checks cannot prolong it.
// Alive checks are answered only while this runs: a test that stops calling it looks silent to the
// host.
bool RawLanPeer::ReadFrame(RawFrame* frame, int ms) {
  const auto deadline = RawClock::now() + std::chrono::milliseconds(ms);
  while (channel_fd_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - RawClock::now()).count();
    if (left <= 0 || !ReadOneFrame(channel_fd_, &channel_pending_, frame, static_cast<int>(left))) {
      return false;
    }
    if (frame->type != kRawAliveCheckType) return true;
    if (!RawSendAll(channel_fd_, RawFrameBytes(kRawAliveAnswerType, 0, ""))) return false;
  }
  return false;
}

void RawLanPeer::CloseChannel() {
  if (channel_fd_ >= 0) close(channel_fd_);
  channel_fd_ = -1;
  channel_pending_.clear();
}

RawFrame RawLanPeer::Command(const std::string& name, int32_t seq) {
  RawFrame frame;
  frame.type = kRawCommandType;
  frame.payload = "<QVMsg version=\"1.0\"><Command Name=\"" + name +
                  "\" Return=\"true\"><Argument Name=\"Seq\" Type=\"OT_S32\" Value=\"" +
                  std::to_string(seq) + "\"/></Command></QVMsg>";
  return frame;
}

// The two zero bytes are the exchange id, so destination 0x0102 gives a payload starting 01 02 00
// 00.
RawFrame RawLanPeer::Data(uint16_t destination, const std::string& data) {
  RawFrame frame;
  frame.type = kRawDataType;
  frame.payload.push_back(static_cast<char>(destination >> 8));
  frame.payload.push_back(static_cast<char>(destination & 0xFF));
  frame.payload.append(2, '\0');
  frame.payload += data;
  return frame;
}

std::string RawLanPeer::Attribute(const std::string& xml, const std::string& name) {
  // The leading space keeps a name from matching the end of a longer one: Name is not found inside
  // UserName. An attribute must therefore follow a space, not a line break or tab.
  const std::string key = " " + name + "=\"";
  const size_t start = xml.find(key);
  if (start == std::string::npos) return "";
  const size_t begin = start + key.size();
  const size_t end = xml.find('"', begin);
  return end == std::string::npos ? "" : xml.substr(begin, end - begin);
}

// Looks in pending before waiting, so a frame that arrived together with an earlier one is
// returned without touching the socket, even when ms is 0. On a timeout or close, a partial frame
// stays in pending, and after a timeout a later call can complete it.
bool RawLanPeer::ReadOneFrame(int fd, std::string* pending, RawFrame* frame, int ms) {
  const auto deadline = RawClock::now() + std::chrono::milliseconds(ms);
  while (true) {
    if (pending->size() >= kRawHeaderSize) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(pending->data());
      const size_t length = (static_cast<size_t>(bytes[4]) << 8) | bytes[5];
      // With length bytes 01 2C the frame is complete at 306 bytes; anything beyond that is the
      // start of the next frame and is kept.
      if (pending->size() >= kRawHeaderSize + length) {
        frame->type = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
        frame->payload = pending->substr(kRawHeaderSize, length);
        pending->erase(0, kRawHeaderSize + length);
        return true;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - RawClock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) != 1) return false;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got == 0) return false;
    if (got < 0) {
      // Nothing was lost, so the loop goes on with whatever time is left until the deadline.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    pending->append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace lantest

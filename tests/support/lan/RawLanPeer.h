// A peer of the LAN protocol written apart from the product's client code: plain
// descriptors on 127.0.0.1, every frame built and read by hand from the layouts
// below, XML texts written as text and searched as text. It logs in through a
// reception, opens the message-transporter channel with a channel-create request
// and talks framed messages on it, answering the host's alive checks.
//
// Frame: u16 big-endian type, u8 version, u8 reserved, u16 big-endian length, then
// |length| payload bytes. Data payload: u16 big-endian destination ticket, u16
// big-endian exchange id, then the data. Channel-create request: a frame of type 9
// whose 12 payload bytes are channel id, channel type and kind, each u32
// little-endian; its answer a frame of type 10 whose first payload word (u16
// big-endian) is 0 when accepted.
//
// Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lantest {

// What the host answered to a log-in; -1 / 0 when a value was not found.
struct RawLogInAnswer {
  int accept = -1;
  uint32_t token = 0;
  int videoPort = 0;
};

// One framed message.
struct RawFrame {
  uint16_t type = 0;
  std::string payload;
};

class RawLanPeer {
 public:
  RawLanPeer() = default;
  ~RawLanPeer();
  RawLanPeer(const RawLanPeer&) = delete;
  RawLanPeer& operator=(const RawLanPeer&) = delete;

  // Connects to the reception on 127.0.0.1:|port| and sends an XML log-in
  // request (plain password) for |feature|. False when it could not be sent.
  bool SendLogIn(int port, const std::string& user, const std::string& password,
                 uint32_t feature, int ms);
  // Reads the host's answer to the log-in within |ms|; false when none came whole.
  bool ReadLogInAnswer(RawLogInAnswer* answer, int ms);
  // Closes the log-in connection (also before the answer came: a peer that left).
  void CloseLogIn();

  // Opens the message channel (type 0x4000, kind 1) under |token| on
  // 127.0.0.1:|channelPort|; true when the host accepted it within |ms|.
  bool OpenMessageChannel(int channelPort, uint32_t token, int ms);
  // Opens a replacement of a session's message channel (type 0x4000, kind 2), as a
  // peer does once the old one fell silent; otherwise as OpenMessageChannel.
  bool RecoverMessageChannel(int channelPort, uint32_t token, int ms);
  // The receive buffer (SO_RCVBUF) of the channels opened from now on; 0 keeps the
  // system's. A small one makes the host's writes back up as soon as the peer
  // stops reading.
  void SetChannelReceiveBuffer(int bytes) { channel_receive_buffer_ = bytes; }
  // Writes |frames| on the message channel in one send, so the host finds them
  // together.
  bool SendFrames(const std::vector<RawFrame>& frames);
  // The next frame on the message channel within |ms|, alive checks answered and
  // skipped; false when none came whole.
  bool ReadFrame(RawFrame* frame, int ms);
  void CloseChannel();

  // A command of type 2 asking for a return: "<name>" with the int argument
  // "Seq".
  static RawFrame Command(const std::string& name, int32_t seq);
  // A data frame of |data| for the host's ticket |destination|.
  static RawFrame Data(uint16_t destination, const std::string& data);
  // The value of attribute |name| in an XML text (the first one), or "".
  static std::string Attribute(const std::string& xml, const std::string& name);

  // The hand-built pieces, for other peers of the protocol written apart from the
  // product (the receiver stand-in): a frame's bytes; one whole frame read from
  // |fd| within |ms| (what follows stays in |pending|); a whole write with
  // MSG_NOSIGNAL, each stall bounded by 2 s.
  static std::string FrameBytes(uint16_t type, uint8_t version, const std::string& payload);
  static bool ReadOneFrame(int fd, std::string* pending, RawFrame* frame, int ms);
  static bool SendAll(int fd, const std::string& bytes);

 private:
  bool OpenChannel(int channelPort, uint32_t token, uint32_t kind, int ms);

  int channel_receive_buffer_ = 0;
  int login_fd_ = -1;
  int channel_fd_ = -1;
  std::string login_pending_;
  std::string channel_pending_;
};

}  // namespace lantest

/*
 * Plays the receiver side of a LAN session over real TCP sockets: one port takes probes and
 * log-ins, a second one channel requests. An accepted log-in gives the peer the token and the
 * channel port; the peer then opens a message channel, served by MessageLoop, and media channels,
 * which AddMedia gathers into sets read by a TestReceiver. Tests script, hold or drop answers, cut
 * connections and wait for what was recorded. The records lie under mutex_, with changed_ waking
 * the waits; write_mutex_ guards writes to the message channel. Stop joins the loops before it
 * closes descriptors.
 */
#include "support/receiver/ReceiverStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "base/Base64.h"
#include "base/MessageDigest.h"
#include "support/kit/SocketStream.h"
#include "support/lan/HeldConnectListener.h"
#include "support/lan/RawLanPeer.h"

namespace qvtest {

namespace {

using lantest::RawFrame;
using lantest::RawLanPeer;

constexpr uint16_t kStandInLogIn = 1;
constexpr uint16_t kStandInCommand = 2;
constexpr uint16_t kStandInAsyncCommand = 3;
constexpr uint16_t kStandInReturn = 4;
constexpr uint16_t kStandInAsyncReturn = 5;
constexpr uint16_t kStandInDeliver = 7;
constexpr uint16_t kStandInData = 8;
constexpr uint16_t kStandInChannelRequest = 9;
constexpr uint16_t kStandInChannelAnswer = 10;
constexpr uint16_t kStandInJob = 11;
constexpr uint16_t kStandInProbe = 13;
constexpr uint16_t kStandInProbeAnswer = 14;
constexpr uint16_t kStandInAliveCheck = 15;
constexpr uint16_t kStandInAliveAnswer = 16;
// The second word of a channel request is compared with these types; the media ones are also the
// keys of a media set's streams.
constexpr uint32_t kStandInMessageChannel = 0x4000;
constexpr uint32_t kStandInSlice0 = 0x80;
constexpr uint32_t kStandInAudio = 0x2;
constexpr uint32_t kStandInRemoteInput = 0x4;
// The type stands in bytes 0 and 1 and the payload length in bytes 4 and 5, both big-endian, as
// MessageLoop reads them.
constexpr size_t kStandInHeader = 6;
// Requests carry version 2; answers, alive messages and channel answers 0.
constexpr uint8_t kStandInRequestVersion = 2;
constexpr uint8_t kStandInAnswerVersion = 0;
// Preview requests waiting beyond this are refused at once; a picture goes in
// pieces of this size; a requested side is at most this.
constexpr size_t kStandInPreviewQueue = 4;
constexpr size_t kStandInPreviewPiece = 0x8000;
constexpr long kStandInPreviewSide = 4096;

// A decimal number of |value| within [low, high]; false otherwise.
bool StandInNumber(const StandInValue& value, long low, long high, long* out) {
  const char* text = value.value.c_str();
  char* end = nullptr;
  // strtol leaves errno alone on success, so an older error would look like an overflow.
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  // An empty text leaves end at its start, "12x" leaves it at the x, and a number too big for long
  // sets errno; all three are refused like a number out of range.
  if (end == text || *end != '\0' || errno != 0 || number < low || number > high) return false;
  *out = number;
  return true;
}

// Besides the quote that would end an attribute, the angle brackets must go too: StandInNextTag
// looks for them without regard to quotes, so a raw '>' in a value would end the tag early.
std::string StandInEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Goes through the text once and does not look again at what an entity yielded, so an escaped
// ampersand followed by "lt;" comes out as the text of an entity and not as '<'.
std::string StandInUnescape(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        const std::string e(entity);
        if (text.compare(i, e.size(), e) == 0) {
          out.push_back(c);
          i += e.size();
          matched = true;
          break;
        }
      }
    }
    // An '&' that begins none of the five entities is kept as it is.
    if (!matched) out.push_back(text[i++]);
  }
  return out;
}

// One start tag read from |xml| at |*pos|: its name and attributes; |*pos| moves
// past it. False at the end of the text or on a tag that is not closed.
bool StandInNextTag(const std::string& xml, size_t* pos, std::string* name,
                    std::map<std::string, std::string>* attributes) {
  while (true) {
    const size_t open = xml.find('<', *pos);
    if (open == std::string::npos) return false;
    const size_t close = xml.find('>', open);
    if (close == std::string::npos) return false;
    *pos = close + 1;
    // Closing tags and the XML declaration are passed over; *pos is already behind them.
    if (open + 1 < xml.size() && (xml[open + 1] == '/' || xml[open + 1] == '?')) continue;
    std::string tag = xml.substr(open + 1, close - open - 1);
    // Without this the slash of a self-closing tag would become part of the name, or be taken for
    // an attribute without a value and fail the tag.
    if (!tag.empty() && tag.back() == '/') tag.pop_back();
    // In Argument Name="a b" the name ends at index 8, the equals sign is at 13 and the closing
    // quote at 18; the value is the 3 characters from 15, and the walk goes on at 19.
    size_t i = 0;
    while (i < tag.size() && tag[i] != ' ') ++i;
    *name = tag.substr(0, i);
    attributes->clear();
    while (i < tag.size()) {
      while (i < tag.size() && tag[i] == ' ') ++i;
      if (i >= tag.size()) break;
      const size_t equals = tag.find('=', i);
      // The value must open with a double quote right behind the equals sign. Anything else
      // returns false, which the callers take for the end of the text, so the tags behind it are
      // not read either.
      if (equals == std::string::npos || equals + 1 >= tag.size() || tag[equals + 1] != '"') {
        return false;
      }
      const size_t end = tag.find('"', equals + 2);
      // A raw '>' inside a value cuts the tag there and leaves its quote open, which ends up here.
      if (end == std::string::npos) return false;
      (*attributes)[tag.substr(i, equals - i)] =
          StandInUnescape(tag.substr(equals + 2, end - equals - 2));
      i = end + 1;
    }
    return true;
  }
}

std::string StandInLowered(std::string text) {
  // tolower is defined only for unsigned char values and EOF, so a negative char must be converted
  // first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void StandInPutLittle32(std::string* out, uint32_t value) {
  // 0x4000 goes out as the bytes 00 40 00 00.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Needs four bytes from |at| on; ServeChannelRequest makes sure of 12 before it reads at 0, 4 and
// 8.
uint32_t StandInLittle32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

// A TCP listener on 127.0.0.1 (every address of the host when |anywhere|) at
// *port (0: one the system draws); its port in *port. -1 with the failing step and
// its errno in *why.
int StandInListen(int* port, bool anywhere, std::string* why) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = "socket: errno " + std::to_string(errno) + " (" + std::strerror(errno) + ")";
    return -1;
  }
  const int reuse = 1;
  // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(anywhere ? INADDR_ANY : INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t length = sizeof(address);
  // The chain below ends at the first call that fails, so errno still belongs to the step named.
  // getsockname is what tells the port when the system drew it.
  const char* step = nullptr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    step = "bind";
  } else if (listen(fd, 16) != 0) {
    step = "listen";
  } else if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    step = "getsockname";
  }
  if (step != nullptr) {
    // Kept before the text is built and the socket closed, since either may change errno.
    const int error = errno;
    *why = std::string(step) + (anywhere ? " to *:" : " to 127.0.0.1:") + std::to_string(*port) + ": errno " +
           std::to_string(error) +
           " (" + std::strerror(error) + ")";
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The next connection within |ms|, or -1.
int StandInAccept(int listenFd, int ms) {
  // The listener itself blocks, so accept4 is called only once poll has reported a connection;
  // without the bound a loop could not look at stop_ again.
  pollfd pfd{listenFd, POLLIN, 0};
  if (poll(&pfd, 1, ms) != 1 || (pfd.revents & POLLIN) == 0) return -1;
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// A connection to 127.0.0.1:|port| within |ms|, or -1.
int StandInConnect(int port, int ms) {
  // Non-blocking, so that poll and not the kernel's own connect timeout sets the limit. The
  // descriptor is handed on in that mode.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    pollfd pfd{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    // A socket turns writable after a failed connect as well; only SO_ERROR tells the two apart.
    // errno is looked at first, before poll can change it.
    if (errno != EINPROGRESS || poll(&pfd, 1, ms) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

StandInValue StandInS32(int32_t value) { return {"OT_S32", std::to_string(value)}; }
StandInValue StandInU32(uint32_t value) { return {"OT_U32", std::to_string(value)}; }
StandInValue StandInText(const std::string& value) { return {"OT_STR", value}; }
StandInValue StandInBool(bool value) { return {"OT_BLN", value ? "true" : "false"}; }

// Kind 0 builds a call: Argument children and a Return attribute that says whether an answer is
// wanted. Any other kind builds an answer, with Return children and without that attribute.
std::string ComposeStandInCommand(int kind, const std::string& name, const StandInArgs& values,
                                  bool wantsReturn) {
  std::string xml = "<QVMsg version=\"1.0\"><Command Name=\"" + StandInEscape(name) + "\"";
  if (kind == 0) xml += std::string(" Return=\"") + (wantsReturn ? "true" : "false") + "\"";
  xml += ">";
  const char* child = kind == 0 ? "Argument" : "Return";
  for (const auto& [key, value] : values) {
    xml += std::string("<") + child + " Name=\"" + StandInEscape(key) + "\" Type=\"" +
           value.type + "\" Value=\"" + StandInEscape(value.value) + "\"/>";
  }
  return xml + "</Command></QVMsg>";
}

// Reads calls and answers alike. Element names are compared in lower case, attribute names
// exactly, and a missing Type or Value becomes an empty text. *out is cleared first and may be
// partly filled when the result is false.
bool ParseStandInCommand(const std::string& xml, StandInCommand* out) {
  *out = StandInCommand();
  size_t pos = 0;
  std::string tag;
  std::map<std::string, std::string> attributes;
  bool inCommand = false;
  while (StandInNextTag(xml, &pos, &tag, &attributes)) {
    const std::string lowered = StandInLowered(tag);
    if (lowered == "command") {
      auto name = attributes.find("Name");
      if (name == attributes.end()) return false;
      out->name = name->second;
      // An absent attribute is created empty by the lookup and so counts as no return wanted.
      out->wantsReturn = StandInLowered(attributes["Return"]) == "true";
      inCommand = true;
    } else if (inCommand && (lowered == "argument" || lowered == "return")) {
      auto name = attributes.find("Name");
      if (name == attributes.end()) return false;
      // A name that comes twice keeps its last value.
      out->values[name->second] = {attributes["Type"], attributes["Value"]};
    }
  }
  // Every element seen was whole; a text cut inside a tag leaves a '<' unread.
  return inCommand && xml.find('<', pos) == std::string::npos;
}

// These options are copied into atomics that are loaded for each request, so the Set methods can
// change them while the loops run.
ReceiverStandIn::ReceiverStandIn(Options options)
    : options_(std::move(options)),
      hold_logins_(options_.holdLogIns),
      hold_probes_(options_.holdProbes),
      follow_suspend_(options_.followSuspend),
      follow_resume_(options_.followResume),
      admin_exist_(options_.adminExist) {}

ReceiverStandIn::~ReceiverStandIn() { Stop(); }

// Both listeners stand before the first thread starts, because the loops use their descriptors and
// the log-in answer carries the channel port. On false no thread runs, start_problem_ names the
// port that failed, and Stop closes a listener that was already open.
bool ReceiverStandIn::Start() {
  reception_port_ = options_.receptionPort;
  std::string why;
  reception_fd_ = StandInListen(&reception_port_, options_.listenAnywhere, &why);
  if (reception_fd_ < 0) {
    start_problem_ = "reception port: " + why;
    return false;
  }
  channel_listen_fd_ = StandInListen(&channel_port_, options_.listenAnywhere, &why);
  if (channel_listen_fd_ < 0) {
    start_problem_ = "channel port: " + why;
    return false;
  }
  threads_.emplace_back([this] { ReceptionLoop(); });
  threads_.emplace_back([this] { ChannelLoop(); });
  threads_.emplace_back([this] { MessageLoop(); });
  if (options_.previewSource && options_.previewJoiner) threads_.emplace_back([this] { PreviewLoop(); });
  // A negative delay means that sessions are not ended by themselves.
  if (options_.endSessionAfterMs >= 0) threads_.emplace_back([this] { EndSessionLoop(); });
  return true;
}

// The destructor calls this again after an explicit Stop. By then the thread and descriptor lists
// are empty and the single descriptors are -1, so none of those is closed twice.
void ReceiverStandIn::Stop() {
  {
    // Under the lock: the preview loop checks the flag under it before it waits.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
    changed_.notify_all();
  }
  // Joined without mutex_, which the loops still need to come to their end, and before any close,
  // since they use the descriptors until then.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  std::vector<TestReceiver*> receivers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& set : media_) {
      if (set->receiver) receivers.push_back(set->receiver.get());
      for (auto& [type, stream] : set->streams) stream->Close();
    }
  }
  // Done without mutex_, which the onEnd callback from AddMedia takes: a receiver ending just now
  // could not finish while the lock was held here.
  for (TestReceiver* receiver : receivers) receiver->Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  // These were shut down or left unanswered earlier. They are closed only now, when no loop runs,
  // so that their numbers could not be given to new sockets while a thread still used them.
  for (int fd : parked_fds_) close(fd);
  parked_fds_.clear();
  for (const HeldLogIn& held : held_) close(held.fd);
  held_.clear();
  for (int fd : held_probe_fds_) close(fd);
  held_probe_fds_.clear();
  if (message_fd_ >= 0) close(message_fd_);
  message_fd_ = -1;
  if (reception_fd_ >= 0) close(reception_fd_);
  if (channel_listen_fd_ >= 0) close(channel_listen_fd_);
  reception_fd_ = channel_listen_fd_ = -1;
  if (reception_filler_ >= 0) close(reception_filler_);
  if (channel_filler_ >= 0) close(channel_filler_);
  reception_filler_ = channel_filler_ = -1;
}

// Takes mutex_ itself, so code that already holds the lock must append to notes_ directly.
void ReceiverStandIn::Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  notes_.push_back(line);
}

// |done| runs with mutex_ held: it may read the recorded state but must not call a method that
// locks. A change that does not signal changed_ may be noticed only at the deadline.
bool ReceiverStandIn::WaitFor(int ms, const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), done);
}

// ---- Reception port ----

int ReceiverStandIn::AcceptUnlessHeld(int listenFd, std::mutex& acceptMutex) {
  {
    // Held during the whole accept. Once HoldPort has this mutex, the loop is out of poll and will
    // see ports_held_ before it accepts again, so the filler connection stays in the kernel's
    // queue.
    std::lock_guard<std::mutex> accepting(acceptMutex);
    if (!closed_all_.load() && !ports_held_.load()) return StandInAccept(listenFd, kPollMs);
  }
  // Keeps the loop from spinning on a held or closed port; the accept mutex is free meanwhile, so
  // HoldPort can get it.
  std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  return -1;
}

void ReceiverStandIn::ReceptionLoop() {
  while (!stop_.load()) {
    const int fd = AcceptUnlessHeld(reception_fd_, reception_accept_mutex_);
    if (fd < 0) continue;
    // Connections are served one at a time on this thread, so a peer slow to send its frame holds
    // up the next one.
    ServeLogIn(fd);
  }
}

// Settles one fresh connection. A probe or log-in is answered and closed, kept open unanswered, or
// closed without an answer. Whoever takes the descriptor owns it: this method, AnswerLogIn, held_
// or held_probe_fds_.
void ReceiverStandIn::ServeLogIn(int fd) {
  std::string pending;
  RawFrame frame;
  if (!RawLanPeer::ReadOneFrame(fd, &pending, &frame, options_.ioMs)) {
    Note("reception: no whole frame; closed");
    std::lock_guard<std::mutex> lock(mutex_);
    ++rejected_;
    changed_.notify_all();
    close(fd);
    return;
  }
  size_t pos = 0;
  std::string tag;
  std::map<std::string, std::string> attributes;
  std::map<std::string, std::string> payload;
  std::string root;
  // The last request element met decides the root. Attributes of the Payload elements are merged
  // under lower-case names, so the lookups below must be in lower case.
  while (StandInNextTag(frame.payload, &pos, &tag, &attributes)) {
    const std::string lowered = StandInLowered(tag);
    if (lowered == "authrequest" || lowered == "lanadvchallenge") root = lowered;
    if (lowered == "payload") {
      for (const auto& [key, value] : attributes) payload[StandInLowered(key)] = value;
    }
  }
  const std::string digest = talk_base::MD5Hex(options_.loginCode);
  if (frame.type == kStandInProbe && root == "lanadvchallenge") {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the hold and the code check, so it includes probes that are held or turned
      // away; probes_ counts just those whose code was right.
      ++probes_read_;
      changed_.notify_all();
    }
    if (hold_probes_.load()) {
      // A receiver that takes the probe and does not answer it.
      std::lock_guard<std::mutex> lock(mutex_);
      ++held_probes_;
      held_probe_fds_.push_back(fd);
      notes_.push_back("probe held unanswered");
      changed_.notify_all();
      return;
    }
    // Without a code of its own a probe is checked against the log-in code.
    const std::string probeDigest =
        options_.probeCode.empty() ? digest : talk_base::MD5Hex(options_.probeCode);
    if (payload["password"] != probeDigest) {
      Note("probe: not our code; closed");
      close(fd);
      return;
    }
    // SupportFeatures is sent as the decimal text 129.
    const std::string xml = "<QVMsg version=\"2.0\"><LanAdvResponse><Payload SupportFeatures=\"" +
                            std::to_string(1 | 128) + "\" DeviceID=\"" +
                            std::to_string(options_.deviceId) + "\" PeerName=\"" +
                            StandInEscape(options_.name) +
                            "\" Version_Major=\"1\" Version_Minor=\"3\"/></LanAdvResponse></QVMsg>";
    {
      // Counted before the answer goes out: the peer may look as soon as it has it.
      std::lock_guard<std::mutex> lock(mutex_);
      ++probes_;
      changed_.notify_all();
    }
    // While silent the probe still counts and its connection is closed, only without an answer.
    if (!silent_.load()) {
      RawLanPeer::SendAll(fd, RawLanPeer::FrameBytes(kStandInProbeAnswer, kStandInAnswerVersion, xml));
    }
    close(fd);
    return;
  }
  // Frame type and root element must agree: a log-in frame that holds a probe element is rejected
  // here too.
  if (frame.type != kStandInLogIn || root != "authrequest") {
    Note("reception: type " + std::to_string(frame.type) + " without a request; closed");
    std::lock_guard<std::mutex> lock(mutex_);
    ++rejected_;
    changed_.notify_all();
    close(fd);
    return;
  }
  // Decided before the hold, so that a log-in answered later by AnswerHeldLogIns still gets the
  // verdict on its own password.
  const bool accept = payload["password"] == digest;
  if (hold_logins_.load()) {
    // A receiver that takes the request and does not answer it (until asked to).
    std::lock_guard<std::mutex> lock(mutex_);
    ++held_logins_;
    // held_ owns the descriptor from here on: AnswerHeldLogIns answers and closes it,
    // ReleaseHeldLogIns and Stop just close it.
    held_.push_back(HeldLogIn{fd, accept, payload["peername"]});
    notes_.push_back("log-in held unanswered");
    changed_.notify_all();
    return;
  }
  AnswerLogIn(fd, accept, payload["peername"]);
}

void ReceiverStandIn::AnswerLogIn(int fd, bool accept, const std::string& peerName) {
  // Accept is 0 for an accepted log-in and 1 for a refused one; the other fields do not depend on
  // the verdict. The token goes out as a signed number, so 0xFFFFFFFE is sent as -2, while a
  // channel request brings it back as four raw bytes.
  std::string xml = "<QVMsg version=\"1.0\"><AuthResponse><Payload Accept=\"" +
                    std::string(accept ? "0" : "1") + "\" DeviceID=\"" +
                    std::to_string(options_.deviceId) +
                    "\" VideoWidth=\"0\" VideoHeight=\"0\" AdminExist=\"" +
                    std::to_string(admin_exist_.load()) + "\"><FeatureOptions "
                    "Options=\"0\"/><AcceptorToken Token=\"" +
                    std::to_string(static_cast<int32_t>(options_.token)) +
                    "\"/><ChannelInfo VideoPort=\"" + std::to_string(channel_port_) +
                    "\" AudioPort=\"0\"/></Payload></AuthResponse></QVMsg>";
  {
    // Counted before the answer goes out: the peer may look as soon as it has it.
    std::lock_guard<std::mutex> lock(mutex_);
    accept ? ++accepted_ : ++refused_;
    // An accepted log-in begins a new session, whose channels are served.
    if (accept) session_ended_.store(false);
    last_peer_name_ = peerName;
    notes_.push_back(std::string("log-in ") + (accept ? "accepted" : "refused (Accept 1)"));
    changed_.notify_all();
  }
  if (!silent_.load()) {
    RawLanPeer::SendAll(fd, RawLanPeer::FrameBytes(0, kStandInAnswerVersion, xml));
  }
  // A log-in connection carries one request and one answer; what follows goes through the channel
  // port.
  close(fd);
}

// ---- Channel port ----

void ReceiverStandIn::ChannelLoop() {
  while (!stop_.load()) {
    const int fd = AcceptUnlessHeld(channel_listen_fd_, channel_accept_mutex_);
    if (fd < 0) continue;
    ServeChannelRequest(fd);
  }
}

// Reads a request of three little-endian words (token, channel type, kind) and answers with status
// 0 or 0xFFFF. The descriptor then ends up in message_fd_, a media set or parked_fds_, or is
// closed.
void ReceiverStandIn::ServeChannelRequest(int fd) {
  std::string pending;
  RawFrame frame;
  // Answers, counts and closes, so that the caller has only to return. It takes mutex_ and must be
  // called without it.
  auto refuse = [&](const std::string& why) {
    Note("channel request refused: " + why);
    if (!silent_.load()) {
      // The length is given because the status is followed by zero bytes, at which a conversion
      // from a plain literal would stop.
      RawLanPeer::SendAll(fd, RawLanPeer::FrameBytes(kStandInChannelAnswer, kStandInAnswerVersion,
                                                     std::string("\xFF\xFF\0\0", 4)));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++rejected_;
    changed_.notify_all();
    close(fd);
  };
  if (!RawLanPeer::ReadOneFrame(fd, &pending, &frame, options_.ioMs)) return refuse("no whole request");
  if (frame.type != kStandInChannelRequest || frame.payload.size() != 12) {
    return refuse("type " + std::to_string(frame.type) + ", " +
                  std::to_string(frame.payload.size()) + " bytes");
  }
  const uint32_t id = StandInLittle32(frame.payload, 0);
  const uint32_t type = StandInLittle32(frame.payload, 4);
  const uint32_t kind = StandInLittle32(frame.payload, 8);
  if (silent_.load()) {
    // A hung receiver: the request is read and never answered.
    std::lock_guard<std::mutex> lock(mutex_);
    // Parked rather than closed, so that the peer sees neither an answer nor an end until
    // CloseEverything or Stop.
    parked_fds_.push_back(fd);
    return;
  }
  // Set by EndSession and cleared by the next accepted log-in; in between, the token opens no
  // channel.
  if (session_ended_.load()) return refuse("the session ended");
  // The message channel is served whatever options_.mediaTypes lists.
  bool known = type == kStandInMessageChannel;
  for (uint32_t media : options_.mediaTypes) known = known || media == type;
  if (id != options_.token || !known || (kind != 1 && kind != 2)) {
    return refuse("id " + std::to_string(id) + " type " + std::to_string(type) + " kind " +
                  std::to_string(kind));
  }
  // The answer leaves before the channel is recorded, so a peer that has its answer may be ahead
  // of the records; tests wait with WaitMessageChannel or WaitMedia.
  if (!RawLanPeer::SendAll(fd, RawLanPeer::FrameBytes(kStandInChannelAnswer, kStandInAnswerVersion,
                                                      std::string(4, '\0')))) {
    close(fd);
    return;
  }
  if (type == kStandInMessageChannel) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_all_.load()) {
      // Served while CloseEverything ran: closed like the rest, never taken in (a
      // recovery must not find a receiver that went away still answering).
      shutdown(fd, SHUT_RDWR);
      parked_fds_.push_back(fd);
      notes_.push_back("message channel refused: everything closed");
      changed_.notify_all();
      return;
    }
    if (message_fd_ >= 0) {
      // A recovery replaces the channel; the old one stays open until Stop.
      shutdown(message_fd_, SHUT_RDWR);
      // MessageLoop may be polling the old descriptor at this moment; if it were closed here, its
      // number could go to another socket under the loop's hands.
      parked_fds_.push_back(message_fd_);
    }
    message_fd_ = fd;
    message_closed_ = false;
    // EndSessionLoop waits for this count to grow and measures its delay from the time taken
    // below.
    ++message_opens_;
    message_opened_at_ = std::chrono::steady_clock::now();
    notes_.push_back("message channel open (kind " + std::to_string(kind) + ")");
    changed_.notify_all();
    return;
  }
  AddMedia(type, fd);
}

// ---- Message channel ----

void ReceiverStandIn::MessageLoop() {
  // Holds the bytes of a message not yet whole. serving remembers which channel they came from, so
  // that a new channel does not begin with the rest of an old one.
  std::string pending;
  int serving = -1;
  while (!stop_.load()) {
    int fd = -1;
    int reset = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd = message_closed_ ? -1 : message_fd_;
      // The exchange leaves -1 behind, so a reset asked for by EndSession is made once.
      reset = std::exchange(reset_fd_, -1);
    }
    if (reset >= 0) {
      // A connect to no address ends a TCP connection with a reset while its
      // descriptor stays ours; made here, where the channel is read, and apart from
      // the writers, so that no other thread uses the descriptor meanwhile.
      std::lock_guard<std::mutex> writing(write_mutex_);
      sockaddr none{};
      none.sa_family = AF_UNSPEC;
      connect(reset, &none, sizeof(none));
    }
    if (fd != serving) {
      pending.clear();
      serving = fd;
    }
    // Either there is no open channel or reading is switched off. In the second case the unread
    // bytes stay in the kernel, and a peer that keeps sending finds its TCP window filling up.
    if (fd < 0 || reading_nothing_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, kPollMs) != 1) continue;
    char buffer[4096];
    // Even after poll the read must not block, or the loop could miss stop_ and Stop would wait
    // for it in vain.
    const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (got <= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A recovery may have put a new channel in place since fd was copied; that one must not be
      // marked closed.
      if (message_fd_ == fd) message_closed_ = true;
      notes_.push_back("message channel closed by the peer");
      changed_.notify_all();
      continue;
    }
    pending.append(buffer, static_cast<size_t>(got));
    // One read may bring several messages or part of one. Whole ones are cut off and handled in
    // order, and the rest waits for more bytes.
    while (pending.size() >= kStandInHeader) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(pending.data());
      // Length bytes 01 2C mean 300, so this message is whole once 306 bytes are there.
      const size_t length = (static_cast<size_t>(bytes[4]) << 8) | bytes[5];
      if (pending.size() < kStandInHeader + length) break;
      const uint16_t type = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
      const std::string payload = pending.substr(kStandInHeader, length);
      pending.erase(0, kStandInHeader + length);
      HandleMessage(type, payload);
    }
  }
}

bool ReceiverStandIn::SendMessage(uint16_t type, uint8_t version, const std::string& payload) {
  // The header has 16 bits for the length, so a longer payload cannot be framed.
  if (payload.size() > 0xFFFF) return false;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = message_closed_ ? -1 : message_fd_;
  }
  if (fd < 0) return false;
  // Keeps frames of different threads from mixing. mutex_ is already released, so a slow peer does
  // not block the records. EndSession takes both locks, mutex_ first; code that holds write_mutex_
  // must therefore not ask for mutex_.
  std::lock_guard<std::mutex> lock(write_mutex_);
  return RawLanPeer::SendAll(fd, RawLanPeer::FrameBytes(type, version, payload));
}

// Sorts one whole message by its type: alive checks are answered, returns stored for Call, jobs
// and commands recorded and then answered. It runs on the message loop's thread, so the next
// message waits until this one is done.
void ReceiverStandIn::HandleMessage(uint16_t type, const std::string& payload) {
  if (type == kStandInAliveCheck) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++alive_checks_;
      changed_.notify_all();
    }
    if (!silent_.load()) SendMessage(kStandInAliveAnswer, kStandInAnswerVersion, "");
    return;
  }
  if (type == kStandInAliveAnswer || type == kStandInData) return;
  // Without both preview callbacks a delivered message goes on to the unknown types below and is
  // dropped with a note.
  if (type == kStandInDeliver && options_.previewSource && options_.previewJoiner) {
    HandleDelivered(payload);
    return;
  }
  if (type != kStandInCommand && type != kStandInAsyncCommand && type != kStandInReturn &&
      type != kStandInAsyncReturn && type != kStandInJob) {
    Note("message of type " + std::to_string(type) + " dropped");
    return;
  }
  StandInCommand command;
  if (!ParseStandInCommand(payload, &command)) {
    Note("message of type " + std::to_string(type) + " not readable; dropped");
    std::lock_guard<std::mutex> lock(mutex_);
    ++rejected_;
    changed_.notify_all();
    return;
  }
  if (type == kStandInReturn || type == kStandInAsyncReturn) {
    std::lock_guard<std::mutex> lock(mutex_);
    // For an asynchronous call the name is the event name that Call made up, so the answers to
    // several calls of one command stay apart.
    returns_[command.name] = command.values;
    changed_.notify_all();
    return;
  }
  if (type == kStandInJob) {
    int32_t code = 0;
    bool unanswered = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(command);
      auto answer = job_answers_.find(command.name);
      if (answer != job_answers_.end()) code = answer->second;
      unanswered = unanswered_jobs_[command.name];
      if (unanswered) notes_.push_back("job " + command.name + " left unanswered");
      // Unanswered goes before held. A held job is then marked unanswered as well, so that nothing
      // is sent below; AnswerHeldJobs answers it later.
      if (!unanswered && hold_jobs_[command.name]) {
        held_jobs_.push_back(command);
        notes_.push_back("job " + command.name + " held");
        unanswered = true;
      }
      changed_.notify_all();
    }
    if (silent_.load() || unanswered) return;
    AnswerJob(command, code);
    return;
  }
  AnswerCommand(type, command);
}

// The answer to a job is a command of our own, named by the job's EventCallName and carrying the
// ErrorCode. A job without that name gets neither an answer nor the follow-up.
void ReceiverStandIn::AnswerJob(const StandInCommand& job, int32_t code) {
  auto event = job.values.find("EventCallName");
  if (event == job.values.end() || event->second.value.empty()) return;
  StandInArgs values;
  values["ErrorCode"] = StandInS32(code);
  SendMessage(kStandInCommand, kStandInRequestVersion,
              ComposeStandInCommand(0, event->second.value, values, false));
  // Follows the answer, so that the peer has the code before it hears of the effects. Both methods
  // do nothing for a code other than 0.
  FollowHostJob(job, code);
  FollowOwnJob(job, code);
}

// The values come from the first source that fits: what SetReturnValue scripted, a newly opened
// preview exchange, or the list of hosted joiners. ErrorCode is set after that in each case and
// replaces a scripted one.
void ReceiverStandIn::AnswerCommand(uint16_t type, const StandInCommand& command) {
  StandInArgs values;
  bool unanswered = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
    auto scripted = return_values_.find(command.name);
    auto peer = command.values.find("JoinerID_0");
    if (scripted != return_values_.end()) {
      values = scripted->second;
    } else if (command.name == "OpenMsgDataExchange" && options_.previewJoiner &&
               options_.previewSource && peer != command.values.end() &&
               options_.previewJoiner(peer->second.value)) {
      const uint32_t msgId = next_exchange_++;
      const uint32_t dataId = next_exchange_++;
      // The later request for a picture names only its exchange, so the joiner has to be
      // remembered here.
      preview_exchanges_[msgId] = peer->second.value;
      values["MsgExchangeID"] = StandInU32(msgId);
      values["DataExchangeID"] = StandInU32(dataId);
    } else if (command.name == "GetJoinerList") {
      // Two joiners come back under the keys J0 and J1.
      for (size_t i = 0; i < host_joiners_.size(); ++i) {
        values["J" + std::to_string(i)] = StandInText(host_joiners_[i]);
      }
    }
    auto answer = answers_.find(command.name);
    values["ErrorCode"] = StandInS32(answer != answers_.end() ? answer->second : 0);
    unanswered = unanswered_[command.name];
    if (!unanswered && command.wantsReturn && hold_commands_[command.name]) {
      // The type is kept along with the command, since it decides under which name
      // SendCommandReturn answers.
      held_commands_.push_back(HeldCommand{type, command, values});
      notes_.push_back("command " + command.name + " held");
      unanswered = true;
    }
    changed_.notify_all();
  }
  if (silent_.load() || unanswered || !command.wantsReturn) return;
  SendCommandReturn(type, command, values);
}

void ReceiverStandIn::SendCommandReturn(uint16_t type, const StandInCommand& command,
                                        const StandInArgs& values) {
  // A plain command is answered under its own name, an asynchronous one under the event name it
  // brought along, by which its sender tells the answers apart.
  if (type == kStandInCommand) {
    SendMessage(kStandInReturn, kStandInAnswerVersion,
                ComposeStandInCommand(1, command.name, values, false));
    return;
  }
  auto event = command.values.find("EventCallName");
  if (event == command.values.end() || event->second.value.empty()) {
    Note("asynchronous command " + command.name + " without an event name; not answered");
    return;
  }
  SendMessage(kStandInAsyncReturn, kStandInAnswerVersion,
              ComposeStandInCommand(1, event->second.value, values, false));
}

// ---- Previews ----

void ReceiverStandIn::HandleDelivered(const std::string& payload) {
  // One command inside another: the outer DeliverMessage names the exchange and the message, and
  // its Payload is the Base64 text of the inner command's XML.
  StandInCommand wrapper;
  if (!ParseStandInCommand(payload, &wrapper) || wrapper.name != "DeliverMessage") {
    Note("delivered message not readable; dropped");
    return;
  }
  long receiverType = -1;
  long exchange = 0;
  // Only receiver type 1 with an id from 1 to 4294967295 goes on. A missing field reads as an
  // empty text, which StandInNumber refuses.
  if (!StandInNumber(wrapper.values["ReceiverType"], 0, 1, &receiverType) || receiverType != 1 ||
      !StandInNumber(wrapper.values["ReceiverID"], 1, 0xFFFFFFFFl, &exchange)) {
    Note("delivered message for no exchange; dropped");
    return;
  }
  std::string inner;
  StandInCommand command;
  if (!talk_base::Base64::Decode(wrapper.values["Payload"].value, talk_base::Base64::DecodeMode::kStrict,
                                 &inner) ||
      !ParseStandInCommand(inner, &command)) {
    Note("delivered payload not readable; dropped");
    return;
  }
  PreviewRequest request;
  request.msgId = wrapper.values["MsgID"].value;
  request.exchange = static_cast<uint32_t>(exchange);
  request.eventName = command.values["EventCallName"].value;
  long ticket = 0;
  long width = 0;
  long height = 0;
  // The names were copied before this check, so a refusal can still say which message and event it
  // answers. The first field that fails ends the chain and leaves the later numbers at 0.
  const bool readable = command.name == "QV_DTS_CMD_GetPreview2" && !request.msgId.empty() &&
                        StandInNumber(command.values["RxTicket"], 1, 0xFFFF, &ticket) &&
                        StandInNumber(command.values["Width"], 1, kStandInPreviewSide, &width) &&
                        StandInNumber(command.values["Height"], 1, kStandInPreviewSide, &height);
  request.ticket = static_cast<uint32_t>(ticket);
  request.width = static_cast<int>(width);
  request.height = static_cast<int>(height);
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded whether served or refused, so WaitCommand sees both.
    commands_.push_back(command);
    auto joiner = preview_exchanges_.find(request.exchange);
    // With four requests waiting the next is refused. The one PreviewLoop is working on has left
    // the queue and does not count.
    if (readable && joiner != preview_exchanges_.end() && preview_queue_.size() < kStandInPreviewQueue) {
      request.joinerId = joiner->second;
      preview_queue_.push_back(request);
      queued = true;
    }
    changed_.notify_all();
  }
  if (!queued) {
    Note("delivered " + command.name + " refused");
    if (command.wantsReturn && !request.eventName.empty() && !request.msgId.empty()) {
      AnswerPreview(request, false, std::string());
    }
  }
}

// Waits for a message channel, lets it stand for endSessionAfterMs and ends the session in order.
// It does so endSessionCount times, or until Stop when that is negative.
void ReceiverStandIn::EndSessionLoop() {
  uint64_t ended = 0;
  for (int count = 0; options_.endSessionCount < 0 || count < options_.endSessionCount; ++count) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_.load() || message_opens_ > ended; });
      if (stop_.load()) return;
      // Channels opened up to now share this one ending. One that opens during the delay below
      // puts the count ahead again and so starts the next round.
      ended = message_opens_;
      // Measured from the opening: a channel opened at 1000 ms with a delay of 500 ends at 1500,
      // even if this thread woke only at 1100.
      const auto at = message_opened_at_ + std::chrono::milliseconds(options_.endSessionAfterMs);
      if (changed_.wait_until(lock, at, [this] { return stop_.load(); })) return;
    }
    EndSession(SessionEnd::kOrderly);
  }
}

void ReceiverStandIn::PreviewLoop() {
  for (;;) {
    PreviewRequest request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_.load() || !preview_queue_.empty(); });
      if (stop_.load()) return;
      request = preview_queue_.front();
      preview_queue_.erase(preview_queue_.begin());
    }
    std::string jpeg;
    // Runs without the lock and on this thread, so a slow picture source does not keep MessageLoop
    // from answering alive checks.
    const bool ok = options_.previewSource(request.joinerId, request.width, request.height, &jpeg) &&
                    !jpeg.empty();
    if (!ok) Note("no preview of " + request.joinerId);
    AnswerPreview(request, ok, jpeg);
  }
}

// Sends the return first, wrapped in a DeliverMessage like the request, then the picture as data
// packets. Without an event name there is no return but still a picture, and a send that fails
// ends the rest.
void ReceiverStandIn::AnswerPreview(const PreviewRequest& request, bool ok, const std::string& jpeg) {
  if (silent_.load()) return;
  if (!request.eventName.empty()) {
    StandInArgs returned;
    returned["ErrorCode"] = StandInS32(ok ? 0 : -1);
    StandInArgs wrapper;
    wrapper["MsgID"] = StandInText(request.msgId);
    wrapper["Payload"] =
        StandInText(talk_base::Base64::Encode(ComposeStandInCommand(1, request.eventName, returned, false)));
    wrapper["SenderType"] = StandInS32(1);
    wrapper["SenderID"] = StandInU32(request.exchange);
    wrapper["ReceiverType"] = StandInS32(0);
    if (!SendMessage(kStandInDeliver, kStandInRequestVersion,
                     ComposeStandInCommand(0, "DeliverMessage", wrapper, false))) {
      return;
    }
  }
  if (!ok) return;
  // Data packets: destination ticket and exchange id (0: to the ticket itself),
  // both 16-bit big-endian, then the bytes.
  auto send = [&](const char* bytes, size_t length) {
    std::string packet;
    // Ticket 0x0102 gives the bytes 01 02 and then two zeros for the exchange. HandleDelivered has
    // limited the ticket of a queued request to 16 bits.
    packet.push_back(static_cast<char>(request.ticket >> 8));
    packet.push_back(static_cast<char>(request.ticket & 0xFF));
    packet.append(2, '\0');
    packet.append(bytes, length);
    return SendMessage(kStandInData, kStandInAnswerVersion, packet);
  };
  char length[8];
  // The size goes ahead as eight bytes, highest first. A picture of 70000 bytes sends 00 00 00 00
  // 00 01 11 70, then pieces of 32768, 32768 and 4464 bytes.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<char>(static_cast<uint64_t>(jpeg.size()) >> (56 - 8 * i));
  if (!send(length, sizeof(length))) return;
  // Even with its four bytes of prefix a piece stays under the 65535 bytes that SendMessage can
  // frame.
  for (size_t offset = 0; offset < jpeg.size(); offset += kStandInPreviewPiece) {
    if (!send(jpeg.data() + offset, std::min(kStandInPreviewPiece, jpeg.size() - offset))) return;
  }
}

// ---- The conference it hosts ----

bool ReceiverStandIn::AddHostJoiner(const std::string& joinerId) {
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(host_joiners_.begin(), host_joiners_.end(), joinerId) == host_joiners_.end()) {
      host_joiners_.push_back(joinerId);
    }
    // Without an open channel nothing is pushed and the call still succeeds: a peer that connects
    // later can ask for the list with GetJoinerList.
    open = message_fd_ >= 0 && !message_closed_;
    changed_.notify_all();
  }
  StandInArgs args;
  args["JoinerID"] = StandInText(joinerId);
  return !open || Push("AddJoiner", args);
}

bool ReceiverStandIn::RemoveHostJoiner(const std::string& joinerId) {
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(host_joiners_.begin(), host_joiners_.end(), joinerId);
    if (it == host_joiners_.end()) return false;
    host_joiners_.erase(it);
    // A joiner who left must not remain the presenter. The peer hears only RemoveJoiner, no
    // separate stop.
    if (host_presenter_ == joinerId) host_presenter_.clear();
    open = message_fd_ >= 0 && !message_closed_;
    changed_.notify_all();
  }
  StandInArgs args;
  args["JoinerID"] = StandInText(joinerId);
  return !open || Push("RemoveJoiner", args);
}

std::vector<std::string> ReceiverStandIn::HostJoiners() {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_joiners_;
}

std::string ReceiverStandIn::HostPresenter() {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_presenter_;
}

bool ReceiverStandIn::WaitHostPresenter(const std::string& joinerId, int ms) {
  // An empty id waits until nobody presents.
  return WaitFor(ms, [&] { return host_presenter_ == joinerId; });
}

// Carries an accepted job over to the hosted conference: a transfer to a listed joiner makes it
// the presenter, and a stop naming the presenter clears it. The peer learns of it by a push, sent
// once the lock is released because Push takes it too.
void ReceiverStandIn::FollowHostJob(const StandInCommand& job, int32_t code) {
  if (code != 0 || silent_.load()) return;
  auto value = [&job](const char* key) {
    auto it = job.values.find(key);
    return it != job.values.end() ? it->second.value : std::string();
  };
  std::string update;
  std::string presenter;
  std::string feature;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto hosted = [this](const std::string& id) {
      return !id.empty() && std::find(host_joiners_.begin(), host_joiners_.end(), id) != host_joiners_.end();
    };
    if (job.name == "KZ_CMD_Transfer" && hosted(value("NextName"))) {
      presenter = value("NextName");
      // The feature ids of a start: 1 the desktop, 2 the camera.
      feature = value("FeatureID") == "2" ? "QV_Feature_Cam" : "QV_Feature_Desktop";
      host_presenter_ = presenter;
      update = "UpdateAdmUIPlay";
    } else if (job.name == "OVC_CMD_StopFeature" && !host_presenter_.empty() &&
               value("JoinerID") == host_presenter_) {
      // Copied before it is cleared, since the push still names the one who stopped.
      presenter = host_presenter_;
      feature = value("FeatureID") == "2" ? "QV_Feature_Cam" : "QV_Feature_Desktop";
      host_presenter_.clear();
      update = "UpdateAdmUIStop";
    }
    changed_.notify_all();
  }
  if (update.empty()) return;
  Note("joiner " + presenter + (update == "UpdateAdmUIPlay" ? " presents" : " stops"));
  StandInArgs args;
  args["Presenter"] = StandInText(presenter);
  args["FeatureName"] = StandInText(feature);
  Push(update, args);
}

void ReceiverStandIn::FollowOwnJob(const StandInCommand& job, int32_t code) {
  if (code != 0 || silent_.load()) return;
  const bool suspend = job.name == "OVC_CMD_SuspendFeature";
  if (!suspend && job.name != "OVC_CMD_ResumeFeature") return;
  if (!(suspend ? follow_suspend_.load() : follow_resume_.load())) {
    Note(job.name + " accepted and not carried out");
    return;
  }
  // Without a FeatureID, or with one other than 2, the desktop is meant.
  auto id = job.values.find("FeatureID");
  // The feature ids of a job: 1 the desktop, 2 the camera.
  const std::string feature = id != job.values.end() && id->second.value == "2" ? "QV_Feature_Cam" : "QV_Feature_Desktop";
  SendHostPause(suspend, feature);
}

// Sends the pause or resume with no job behind it, whatever SetFollowSuspend and SetFollowResume
// say.
bool ReceiverStandIn::CarryOutPause(bool suspend) {
  if (silent_.load()) return false;
  return SendHostPause(suspend, "QV_Feature_Desktop");
}

// Sends the call and does not wait: FollowOwnJob may run on the message loop's thread, which has
// to be free to read the answer. An answer that comes stays in returns_ under the event name made
// here.
bool ReceiverStandIn::SendHostPause(bool suspend, const std::string& feature) {
  const std::string name = suspend ? "HostSuspendFeature" : "HostResumeFeature";
  StandInArgs args;
  args["FeatureName"] = StandInText(feature);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    args["EventCallName"] = StandInText("_" + std::to_string(++call_serial_) + "_E_" + name);
  }
  Note(name + " " + feature);
  return SendMessage(kStandInAsyncCommand, kStandInRequestVersion, ComposeStandInCommand(0, name, args, true));
}

// ---- Calls ----

bool ReceiverStandIn::Call(const std::string& name, StandInArgs args, StandInArgs* returns,
                           int ms) {
  // Sends an asynchronous command and waits until MessageLoop has stored its return. It must not
  // run on that loop's thread or with mutex_ held, or the return could not be taken in.
  std::string event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With the serial at 6, a call of StartFeature gets the event name _7_E_StartFeature. The
    // number keeps repeated calls of one command apart.
    event = "_" + std::to_string(++call_serial_) + "_E_" + name;
  }
  args["EventCallName"] = StandInText(event);
  if (!SendMessage(kStandInAsyncCommand, kStandInRequestVersion,
                   ComposeStandInCommand(0, name, args, true))) {
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // A return that came between the send and this wait is already in returns_ and ends the wait at
  // once. One that comes after the deadline stays there uncollected.
  if (!changed_.wait_for(lock, std::chrono::milliseconds(ms),
                         [&] { return returns_.count(event) != 0; })) {
    return false;
  }
  if (returns != nullptr) *returns = returns_[event];
  returns_.erase(event);
  return true;
}

// No return is asked for, so true means that the bytes were sent, not that the peer acted on them.
bool ReceiverStandIn::Push(const std::string& name, const StandInArgs& args) {
  return SendMessage(kStandInCommand, kStandInRequestVersion,
                     ComposeStandInCommand(0, name, args, false));
}

int32_t ReceiverStandIn::CallForCode(const std::string& name, StandInArgs args, int ms) {
  StandInArgs returns;
  // A missing channel, no return in time, no ErrorCode and an unreadable one all give kNoAnswer,
  // so a test cannot tell them apart by the code.
  if (!Call(name, std::move(args), &returns, ms)) return kNoAnswer;
  auto code = returns.find("ErrorCode");
  if (code == returns.end()) return kNoAnswer;
  // The peer's text: a number, or no answer.
  const char* text = code->second.value.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // long may be wider than 32 bits: 3000000000 then parses without an error and is caught only by
  // the range check.
  if (end == text || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
    Note("return of " + name + " with an unreadable ErrorCode");
    return kNoAnswer;
  }
  return static_cast<int32_t>(value);
}

StandInArgs ReceiverStandIn::StartArgs(const std::string& feature, uint32_t options) {
  StandInArgs args;
  args["FeatureName"] = StandInText(feature);
  args["Requirement"] = StandInU32(0);
  args["Options"] = StandInU32(options);
  args["HostResolution"] = StandInBool(true);
  args["VideoWidth"] = StandInU32(0);
  args["VideoHeight"] = StandInU32(0);
  return args;
}

int32_t ReceiverStandIn::StartByHost(StandInArgs args, int ms) {
  return CallForCode("HostStartFeature", std::move(args), ms);
}

// Here the peer is the listener: once it has accepted the start, a channel for each of
// options_.mediaTypes is opened towards it, in that order. A code other than 0 comes back as it
// is; -2 stands for a channel that failed, and those opened before it stay in their set.
int32_t ReceiverStandIn::StartByPeer(StandInArgs args, int peerChannelPort, int ms) {
  const int32_t code = CallForCode("StartFeature", std::move(args), ms);
  if (code != 0) return code;
  for (uint32_t type : options_.mediaTypes) {
    if (ConnectChannel(peerChannelPort, options_.token, type, ms) != 0) return -2;
  }
  return 0;
}

// The other side of ServeChannelRequest. Gives 0 when the peer took the channel, the peer's status
// when it refused, and -1 when the connection or the answer failed. On success the descriptor goes
// over to AddMedia.
int ReceiverStandIn::ConnectChannel(int port, uint32_t id, uint32_t type, int ms) {
  const int fd = StandInConnect(port, ms);
  if (fd < 0) return -1;
  std::string request;
  StandInPutLittle32(&request, id);
  StandInPutLittle32(&request, type);
  StandInPutLittle32(&request, 1);
  std::string pending;
  RawFrame answer;
  if (!RawLanPeer::SendAll(fd, RawLanPeer::FrameBytes(kStandInChannelRequest, 0, request)) ||
      !RawLanPeer::ReadOneFrame(fd, &pending, &answer, ms) ||
      answer.type != kStandInChannelAnswer || answer.payload.size() < 2) {
    close(fd);
    return -1;
  }
  // Big-endian, unlike the request: the bytes FF FF give 65535.
  const int status = (static_cast<uint8_t>(answer.payload[0]) << 8) |
                     static_cast<uint8_t>(answer.payload[1]);
  if (status != 0) {
    close(fd);
    return status;
  }
  AddMedia(type, fd);
  return 0;
}

// ---- Media ----

void ReceiverStandIn::AddMedia(uint32_t type, int fd) {
  // Adds the channel to the newest set. The set gets its TestReceiver from whichever channel
  // completes options_.mediaTypes; until then the earlier ones just wait in it.
  TestReceiver* starting = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_all_.load()) {
      shutdown(fd, SHUT_RDWR);
      parked_fds_.push_back(fd);
      return;
    }
    // A new set begins when there is none, when the last one is complete, or when it already has
    // this type. With 0x80 and 0x2 wanted, two 0x80 channels in a row give two sets, and the 0x2
    // that follows completes the second.
    if (media_.empty() || media_.back()->receiver || media_.back()->streams.count(type) != 0) {
      media_.push_back(std::make_unique<MediaSet>());
    }
    MediaSet* set = media_.back().get();
    set->streams[type] = std::make_unique<SocketStream>(fd);
    notes_.push_back("media channel " + std::to_string(type));
    for (uint32_t wanted : options_.mediaTypes) {
      if (set->streams.count(wanted) == 0) return;
    }
    TestReceiver::Streams streams;
    // One stream may have two roles: the slice channel also takes the pace words, and the audio
    // channel also brings the audio setting.
    if (set->streams.count(kStandInSlice0) != 0) {
      streams.slices[0] = set->streams[kStandInSlice0].get();
      streams.pace = streams.slices[0];
    }
    if (set->streams.count(kStandInAudio) != 0) {
      streams.audio = set->streams[kStandInAudio].get();
      streams.setting = streams.audio;
    }
    TestReceiver::Options options;
    options.creditPerFrame = true;
    options.onPicture = options_.onPicture;
    // The set lives as long as the stand-in; its reader ends before the set goes.
    options.onEnd = [this, set] {
      std::lock_guard<std::mutex> lock(mutex_);
      // closedHere is set by StopMedia and stop_ by Stop; an end that follows from either is not
      // put down to the peer.
      if (set->closedHere || stop_.load()) return;
      set->endedByPeer = true;
      notes_.push_back("a media set was closed by the peer");
      changed_.notify_all();
    };
    set->receiver = std::make_unique<TestReceiver>(streams, options);
    starting = set->receiver.get();
  }
  // Done without mutex_, since the write may have to wait for the peer and onEnd takes that lock
  // once the reader runs.
  starting->SendPaceWord(kPaceOpenWord);
  starting->Start();
  std::lock_guard<std::mutex> lock(mutex_);
  notes_.push_back("media set " + std::to_string(media_.size()) + " reading");
  changed_.notify_all();
}

int ReceiverStandIn::MediaSets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(media_.size());
}

bool ReceiverStandIn::WaitMedia(int set, int ms) {
  // Sets are numbered from 1, as in the notes, and |set| must be at least 1 because it is turned
  // into an index. A set that still lacks a channel has no receiver yet and does not count.
  return WaitFor(ms, [&] {
    return static_cast<int>(media_.size()) >= set &&
           media_[static_cast<size_t>(set - 1)]->receiver != nullptr;
  });
}

bool ReceiverStandIn::WaitMediaClosedByPeer(int set, int ms) {
  return WaitFor(ms, [&] {
    return static_cast<int>(media_.size()) >= set && media_[static_cast<size_t>(set - 1)]->endedByPeer;
  });
}

std::optional<std::chrono::steady_clock::time_point> ReceiverStandIn::LastMediaAt(int set) {
  TestReceiver* media = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A set that does not exist and one still without its receiver both give no time, rather than
    // an error.
    if (set < 1 || static_cast<int>(media_.size()) < set) return std::nullopt;
    media = media_[static_cast<size_t>(set - 1)]->receiver.get();
  }
  // The set and its receiver last as long as the stand-in.
  if (media == nullptr) return std::nullopt;
  return media->LastMediaAt();
}

TestReceiver* ReceiverStandIn::Media() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks from the newest set back and passes over one that is still gathering channels. The set
  // found may have been closed since.
  for (auto it = media_.rbegin(); it != media_.rend(); ++it) {
    if ((*it)->receiver) return (*it)->receiver.get();
  }
  return nullptr;
}

bool ReceiverStandIn::SendHid(const std::string& record) {
  SocketStream* input = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = media_.rbegin(); it != media_.rend() && input == nullptr; ++it) {
      auto found = (*it)->streams.find(kStandInRemoteInput);
      // The newest complete set with a remote input channel gets the record; older sets are tried
      // when the last has none. The pointer is used after the lock is released, because the write
      // below may take up to 5 seconds.
      if ((*it)->receiver && found != (*it)->streams.end()) input = found->second.get();
    }
  }
  if (input == nullptr) return false;
  size_t written = 0;
  int error = 0;
  return input->WriteWithTimeout(record.data(), record.size(), &written, &error, 5, 0) ==
         talk_base::SR_SUCCESS;
}

void ReceiverStandIn::StopMedia() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (media_.empty()) return;
  // Marked under the same lock as the close, so that onEnd, which takes it too, finds the mark.
  media_.back()->closedHere = true;
  for (auto& [type, stream] : media_.back()->streams) stream->Close();
  notes_.push_back("media set " + std::to_string(media_.size()) + " closed");
}

bool ReceiverStandIn::DecodeAudio(std::vector<float>* left, int* rate, std::string* problems) {
  TestReceiver* media = Media();
  if (media == nullptr || !media->Setting()) {
    *problems += "no audio setting; ";
    return false;
  }
  // The codec follows from the frame size of the setting: 1024 samples mean AAC, any other size
  // Opus.
  const bool aac = media->Setting()->FrameSize == 1024;
  AudioDecoder decoder(aac ? AudioDecoder::Codec::kAdtsAac : AudioDecoder::Codec::kOpus);
  // Trouble met while decoding is added to the text but does not make the result false; only an
  // empty left channel does.
  media->DecodeAudio(&decoder, problems);
  *left = decoder.Left();
  *rate = decoder.SampleRate();
  if (left->empty()) *problems += "no audio decoded; ";
  return !left->empty();
}

// ---- Faults and answers ----

void ReceiverStandIn::SetJobAnswer(const std::string& name, int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Also reaches jobs already held, since AnswerHeldJobs looks the code up when it answers.
  // Without an entry the code is 0.
  job_answers_[name] = code;
}

void ReceiverStandIn::SetAnswer(const std::string& name, int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[name] = code;
}

void ReceiverStandIn::SetReturnValue(const std::string& name, const std::string& key,
                                     StandInValue value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Scripted values take the place of the built-in answers to OpenMsgDataExchange and
  // GetJoinerList. An ErrorCode given here has no effect; that one comes from SetAnswer.
  return_values_[name][key] = std::move(value);
}

void ReceiverStandIn::SetUnanswered(const std::string& name, bool unanswered) {
  std::lock_guard<std::mutex> lock(mutex_);
  unanswered_[name] = unanswered;
}

void ReceiverStandIn::SetJobUnanswered(const std::string& name, bool unanswered) {
  std::lock_guard<std::mutex> lock(mutex_);
  unanswered_jobs_[name] = unanswered;
}

void ReceiverStandIn::SetHoldJob(const std::string& name, bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ending the hold changes only what comes next; jobs already held wait on for AnswerHeldJobs.
  hold_jobs_[name] = hold;
}

// Takes the held jobs of this name out in the order they came and answers them with the code set
// by now. The result counts the jobs taken out, not the answers that reached the peer.
int ReceiverStandIn::AnswerHeldJobs(const std::string& name) {
  std::vector<StandInCommand> answering;
  int32_t code = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = held_jobs_.begin(); it != held_jobs_.end();) {
      if (it->name != name) {
        ++it;
        continue;
      }
      answering.push_back(std::move(*it));
      it = held_jobs_.erase(it);
    }
    auto answer = job_answers_.find(name);
    if (answer != job_answers_.end()) code = answer->second;
    notes_.push_back("held jobs " + name + " answered: " + std::to_string(answering.size()));
  }
  // The jobs were moved out under the lock and are answered without it, because AnswerJob takes
  // mutex_ on its way.
  for (const StandInCommand& job : answering) AnswerJob(job, code);
  return static_cast<int>(answering.size());
}

void ReceiverStandIn::SetHoldCommand(const std::string& name, bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_commands_[name] = hold;
}

int ReceiverStandIn::AnswerHeldCommands(const std::string& name) {
  std::vector<HeldCommand> answering;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto answer = answers_.find(name);
    for (auto it = held_commands_.begin(); it != held_commands_.end();) {
      if (it->command.name != name) {
        ++it;
        continue;
      }
      // Only the code is brought up to date; the other values are still those worked out when the
      // command came.
      it->values["ErrorCode"] = StandInS32(answer != answers_.end() ? answer->second : 0);
      answering.push_back(std::move(*it));
      it = held_commands_.erase(it);
    }
    notes_.push_back("held commands " + name + " answered: " + std::to_string(answering.size()));
  }
  for (const HeldCommand& held : answering) SendCommandReturn(held.type, held.command, held.values);
  return static_cast<int>(answering.size());
}

// Messages go on being read and recorded while nothing is answered, and what was passed over is
// not answered afterwards. This looks to the peer like a receiver that hangs with its connections
// up.
void ReceiverStandIn::SetSilent(bool silent) {
  silent_.store(silent);
  Note(silent ? "silent" : "answering");
}

// Switches off reading on the message channel, by the flag MessageLoop checks, and on the media
// sets that have a receiver. Messages left unread are handled once reading resumes, unlike those
// that came during a silence.
void ReceiverStandIn::SetReadingNothing(bool nothing) {
  reading_nothing_.store(nothing);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& set : media_) {
      if (set->receiver == nullptr) continue;
      if (nothing) {
        set->receiver->StopReading();
      } else {
        set->receiver->ResumeReading();
      }
    }
  }
  Note(nothing ? "reading nothing" : "reading again");
}

void ReceiverStandIn::SetFollowSuspend(bool follow) {
  // A suspend job that came while this was off is not made up for; CarryOutPause can send the
  // missing call.
  follow_suspend_.store(follow);
  Note(follow ? "suspend jobs followed" : "suspend jobs only answered");
}

void ReceiverStandIn::SetFollowResume(bool follow) {
  follow_resume_.store(follow);
  Note(follow ? "resume jobs followed" : "resume jobs only answered");
}

void ReceiverStandIn::SetHoldLogIns(bool hold) {
  hold_logins_.store(hold);
  Note(hold ? "log-ins held" : "log-ins answered");
}

void ReceiverStandIn::ReleaseHeldLogIns() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const HeldLogIn& held : held_) close(held.fd);
  held_.clear();
  notes_.push_back("held log-ins closed");
  changed_.notify_all();
}

void ReceiverStandIn::AnswerHeldLogIns() {
  std::vector<HeldLogIn> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out so that AnswerLogIn can take mutex_ and close the descriptors itself, with no
    // copy left for Stop to close again.
    held.swap(held_);
  }
  for (const HeldLogIn& login : held) AnswerLogIn(login.fd, login.accept, login.peerName);
}

void ReceiverStandIn::SetHoldProbes(bool hold) {
  hold_probes_.store(hold);
  Note(hold ? "probes held" : "probes answered");
}

void ReceiverStandIn::ReleaseHeldProbes() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : held_probe_fds_) close(fd);
  held_probe_fds_.clear();
  notes_.push_back("held probes closed");
  changed_.notify_all();
}

void ReceiverStandIn::CloseEverything() {
  // Set before the lock is taken. A channel request being served now has either stored its
  // descriptor already, and it is shut down below, or finds the flag when it gets mutex_.
  closed_all_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  // Shut down only: the threads that poll these descriptors close them at Stop.
  if (message_fd_ >= 0) shutdown(message_fd_, SHUT_RDWR);
  message_closed_ = true;
  for (int fd : parked_fds_) shutdown(fd, SHUT_RDWR);
  for (const HeldLogIn& held : held_) shutdown(held.fd, SHUT_RDWR);
  for (int fd : held_probe_fds_) shutdown(fd, SHUT_RDWR);
  for (auto& set : media_) {
    for (auto& [type, stream] : set->streams) stream->Close();
  }
  // On Linux this ends the listening, so new connects are refused while the descriptor stays valid
  // for its loop.
  if (reception_fd_ >= 0) shutdown(reception_fd_, SHUT_RDWR);
  if (channel_listen_fd_ >= 0) shutdown(channel_listen_fd_, SHUT_RDWR);
  notes_.push_back("closed everything");
  changed_.notify_all();
}

// Ends the message channel and the media but leaves both ports open, so the peer can log in again;
// until a log-in is accepted, channel requests are refused.
void ReceiverStandIn::EndSession(SessionEnd how) {
  session_ended_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  if (message_fd_ >= 0 && !message_closed_) {
    if (how == SessionEnd::kResetMidMessage) {
      // A command's header promising 200 bytes, 20 of them, then a reset, which
      // the message loop makes on its own thread (see MessageLoop).
      std::string cut = RawLanPeer::FrameBytes(kStandInAsyncCommand, kStandInRequestVersion,
                                               std::string(200, 'x'));
      // 26 bytes remain while the header still promises 200 of payload, so the peer is waiting for
      // 180 more when the reset comes.
      cut.resize(kStandInHeader + 20);
      {
        std::lock_guard<std::mutex> writing(write_mutex_);
        RawLanPeer::SendAll(message_fd_, cut);
      }
      reset_fd_ = message_fd_;
    } else {
      shutdown(message_fd_, SHUT_RDWR);
    }
    // From here on SendMessage fails and MessageLoop reads nothing more, until a new message
    // channel clears the flag.
    message_closed_ = true;
  }
  for (auto& set : media_) {
    for (auto& [type, stream] : set->streams) stream->Close();
  }
  ++sessions_ended_;
  notes_.push_back(how == SessionEnd::kOrderly ? "session ended in order"
                                               : "session ended with a reset mid-message");
  changed_.notify_all();
}

// Makes a port leave connects hanging instead of refusing them: the queue is cut to one place and
// a connection of our own fills it. |acceptMutex| must be the one the port's loop accepts under.
// *filler may stay -1 even when the result is true.
bool ReceiverStandIn::HoldPort(int listenFd, int port, std::mutex& acceptMutex, int* filler) {
  // Its loop is out of accept (ports_held_ is set) once the lock is had.
  std::lock_guard<std::mutex> accepting(acceptMutex);
  // A backlog of 0 queues one connection; the kernel drops every later SYN.
  if (listen(listenFd, 0) != 0) {
    Note("hold: listen: errno " + std::to_string(errno));
    return false;
  }
  // On loopback the handshake is done within the bound unless the queue was full
  // already (a connection that came just before): held either way then.
  *filler = StandInConnect(port, 1000);
  if (*filler < 0) Note("hold: the queue of port " + std::to_string(port) + " was full already");
  return true;
}

bool ReceiverStandIn::HoldPorts() {
  // The flag must be up before the ports are touched, or a loop could accept the filler and free
  // the queue again.
  if (ports_held_.exchange(true)) return true;
  int reception = -1;
  int channel = -1;
  const bool held = HoldPort(reception_fd_, reception_port_, reception_accept_mutex_, &reception) &&
                    HoldPort(channel_listen_fd_, channel_port_, channel_accept_mutex_, &channel);
  std::lock_guard<std::mutex> lock(mutex_);
  reception_filler_ = reception;
  channel_filler_ = channel;
  notes_.push_back(held ? "ports held" : "ports not held");
  changed_.notify_all();
  return held;
}

int ReceiverStandIn::HeldConnects() {
  // A held connect does not come out of accept, so it is looked for on the sending side, among the
  // connects still waiting for an answer.
  return lantest::SynSentConnects(
      [this](uint32_t, uint16_t port) { return port == reception_port_ || port == channel_port_; });
}

bool ReceiverStandIn::WaitHeldConnects(int count, bool atLeast, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int held = HeldConnects();
    // A negative result is not taken for a count. With |atLeast| false the wait is for the number
    // to fall to |count| or below; it polls, since nothing signals changed_ when a connect starts
    // or gives up.
    if (held >= 0 && (atLeast ? held >= count : held <= count)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs / 2));
  }
}

// Ends the message channel alone. The media go on and the session is not marked as ended, so the
// peer can open a new message channel with the same token.
void ReceiverStandIn::CutMessageChannel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (message_fd_ >= 0 && !message_closed_) {
    // Shut down only: the message loop keeps the descriptor until it is replaced.
    shutdown(message_fd_, SHUT_RDWR);
    message_closed_ = true;
  }
  notes_.push_back("message channel cut");
  changed_.notify_all();
}

// ---- Observations ----

int ReceiverStandIn::Accepted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

int ReceiverStandIn::SessionsEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_ended_;
}

int ReceiverStandIn::Refused() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

int ReceiverStandIn::Probes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return probes_;
}

std::string ReceiverStandIn::LastPeerName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_peer_name_;
}

bool ReceiverStandIn::WaitLogIns(int accepted, int refused, int ms) {
  // Both totals count from the start and must be reached together: 2 and 1 wait for two accepted
  // log-ins and one refused, in whatever order.
  return WaitFor(ms, [&] { return accepted_ >= accepted && refused_ >= refused; });
}

int ReceiverStandIn::HeldLogIns() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts the log-ins ever held; answering or closing them does not lower it.
  return held_logins_;
}

bool ReceiverStandIn::WaitHeldLogIns(int count, int ms) {
  return WaitFor(ms, [&] { return held_logins_ >= count; });
}

int ReceiverStandIn::ProbesRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  return probes_read_;
}

int ReceiverStandIn::HeldProbes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_probes_;
}

bool ReceiverStandIn::WaitHeldProbes(int count, int ms) {
  return WaitFor(ms, [&] { return held_probes_ >= count; });
}

bool ReceiverStandIn::WaitMessageChannel(int ms) {
  return WaitFor(ms, [&] { return message_fd_ >= 0 && !message_closed_; });
}

bool ReceiverStandIn::WaitMessageChannelClosed(int ms) {
  // True after a close by either side; the next message channel sets the flag back.
  return WaitFor(ms, [&] { return message_closed_; });
}

int ReceiverStandIn::AliveChecks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_checks_;
}

std::vector<StandInCommand> ReceiverStandIn::Jobs() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handed out as a copy, since MessageLoop may add to the list as soon as the lock is released.
  return jobs_;
}

std::vector<StandInCommand> ReceiverStandIn::Commands() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

bool ReceiverStandIn::WaitJob(const std::string& name, int count, int ms) {
  // Jobs from before the call count as well, so waiting for a second job of the same name takes a
  // |count| of 2.
  return WaitFor(ms, [&] {
    int seen = 0;
    for (const StandInCommand& job : jobs_) seen += job.name == name ? 1 : 0;
    return seen >= count;
  });
}

bool ReceiverStandIn::WaitCommand(const std::string& name, int count, int ms) {
  // The command inside a delivered preview message counts too, under its own name, as
  // HandleDelivered records it.
  return WaitFor(ms, [&] {
    int seen = 0;
    for (const StandInCommand& command : commands_) seen += command.name == name ? 1 : 0;
    return seen >= count;
  });
}

int ReceiverStandIn::Rejected() {
  // Counts broken or refused requests on both ports and unreadable messages on the message
  // channel. A log-in with the wrong code goes to refused_ instead, and a probe with the wrong
  // code to neither.
  std::lock_guard<std::mutex> lock(mutex_);
  return rejected_;
}

std::vector<std::string> ReceiverStandIn::Notes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notes_;
}

}  // namespace qvtest

// What a Jingle session carries: an ordered list of contents, each a name, a content
// type (a namespace or a fixed string) and a description. A description also says
// what the ICE transport makes for its content, since libnice fixes a stream's
// components when the stream is made.
//
// Threading: plain values; a session reads its descriptions on the signalling and
// the worker thread, never while another thread changes them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qvjingle {

// The ICE stream of one content. A content that goes on the wire gets one stream
// with these components (ids 1, 2, ... in this order), on the reliable agent
// (PseudoTCP, data contents) or the plain one (RTP contents). A reliable content
// without component names has one component named after the content.
struct ContentTransport {
  bool onWire = false;
  bool reliable = false;
  std::vector<std::string> components;

  static ContentTransport None() { return {}; }
  static ContentTransport Plain(std::vector<std::string> names) {
    return {true, false, std::move(names)};
  }
  static ContentTransport Reliable() { return {true, true, {}}; }
};

class ContentDescription {
 public:
  virtual ~ContentDescription();
  // A new description of the same class with the same values; the caller owns it.
  virtual ContentDescription* Copy() const = 0;
  // Default: the content does not go on the wire.
  virtual ContentTransport GetTransport() const;
};

struct ContentInfo {
  std::string name;
  std::string type;
  std::unique_ptr<ContentDescription> description;
};

class SessionDescription {
 public:
  SessionDescription() = default;
  SessionDescription(const SessionDescription&) = delete;
  SessionDescription& operator=(const SessionDescription&) = delete;

  // Takes |description|.
  void AddContent(const std::string& name, const std::string& type,
                  ContentDescription* description);
  // The first content of that name, or null.
  const ContentInfo* GetContentByName(const std::string& name) const;
  const std::vector<ContentInfo>& contents() const { return contents_; }

  // A deep copy; the caller owns it.
  SessionDescription* Copy() const;

 private:
  std::vector<ContentInfo> contents_;
};

}  // namespace qvjingle

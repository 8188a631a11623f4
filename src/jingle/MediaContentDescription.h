// The descriptions of the seven kinds of content a session of this system carries,
// with the kind GetType answers and what each puts on the wire:
//
//   kind  class                           wire (ICE stream of the content)
//   0     AudioContentDescription         plain: "rtp"
//   1     VideoContentDescription         plain: "video_rtp", "video_rtcp"
//   2     ControlContentDescription       reliable (PseudoTCP)
//   3     RVideoContentDescription        reliable (PseudoTCP)
//   4     PVideoContentDescription        plain: "video_rtp", "video_rtcp"
//   5     CommonContentDescription        none
//   6     ChannelNameContentDescription   none
//
// The kinds share one header: each class adds only its kind and its transport.
//
// Threading: plain values.
#pragma once

#include <cstdint>

#include "jingle/SessionDescription.h"

namespace qvjingle {

enum ContentKind : int {
  kContentAudio = 0,
  kContentVideo = 1,
  kContentControl = 2,
  kContentRVideo = 3,
  kContentPVideo = 4,
  kContentCommon = 5,
  kContentChannelName = 6,
};

class MediaContentDescription : public ContentDescription {
 public:
  ~MediaContentDescription() override;

  MediaContentDescription* Copy() const override = 0;
  virtual int GetType() const = 0;

  uint32_t source_id() const { return m_SourceId; }
  bool source_id_set() const { return m_SourceIdSet; }
  // Sets the id and marks it set.
  void set_source_id(uint32_t id) {
    m_SourceId = id;
    m_SourceIdSet = true;
  }

 protected:
  MediaContentDescription() = default;

 private:
  uint32_t m_SourceId = 0;
  bool m_SourceIdSet = false;
};

class MediaContentDescriptionImpl : public MediaContentDescription {
 protected:
  MediaContentDescriptionImpl() = default;
};

// The concrete kinds: Copy keeps the source id and its flag.
class AudioContentDescription : public MediaContentDescriptionImpl {
 public:
  AudioContentDescription* Copy() const override { return new AudioContentDescription(*this); }
  int GetType() const override;
  ContentTransport GetTransport() const override;
};

class VideoContentDescription : public MediaContentDescriptionImpl {
 public:
  VideoContentDescription* Copy() const override { return new VideoContentDescription(*this); }
  int GetType() const override;
  ContentTransport GetTransport() const override;
};

class ControlContentDescription : public MediaContentDescriptionImpl {
 public:
  ControlContentDescription* Copy() const override { return new ControlContentDescription(*this); }
  int GetType() const override;
  ContentTransport GetTransport() const override;
};

class RVideoContentDescription : public MediaContentDescriptionImpl {
 public:
  RVideoContentDescription* Copy() const override { return new RVideoContentDescription(*this); }
  int GetType() const override;
  ContentTransport GetTransport() const override;
};

class PVideoContentDescription : public MediaContentDescriptionImpl {
 public:
  PVideoContentDescription* Copy() const override { return new PVideoContentDescription(*this); }
  int GetType() const override;
  ContentTransport GetTransport() const override;
};

class CommonContentDescription : public MediaContentDescriptionImpl {
 public:
  CommonContentDescription* Copy() const override { return new CommonContentDescription(*this); }
  int GetType() const override;
  ContentTransport GetTransport() const override;
};

class ChannelNameContentDescription : public MediaContentDescriptionImpl {
 public:
  ChannelNameContentDescription* Copy() const override { return new ChannelNameContentDescription(*this); }
  int GetType() const override;
  ContentTransport GetTransport() const override;
};

// A new description of |kind| (source id 0, not set); null for other values.
MediaContentDescription* NewContentDescription(int kind);

}  // namespace qvjingle

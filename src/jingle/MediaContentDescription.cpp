/*
 * Ties each content kind to its number and its transport, and makes an empty description from a
 * number. GetType and the switch in NewContentDescription must agree, since the number a class
 * answers is the case that creates it. A new kind therefore needs an enum value, both overrides
 * and a case here.
 */
#include "jingle/MediaContentDescription.h"

namespace qvjingle {

namespace {

// Shared by the video and pvideo kinds: changing a stream name here changes both.
ContentTransport PlainVideoTransport() { return ContentTransport::Plain({"video_rtp", "video_rtcp"}); }

}  // namespace

MediaContentDescription::~MediaContentDescription() = default;

int AudioContentDescription::GetType() const { return kContentAudio; }
ContentTransport AudioContentDescription::GetTransport() const { return ContentTransport::Plain({"rtp"}); }

int VideoContentDescription::GetType() const { return kContentVideo; }
ContentTransport VideoContentDescription::GetTransport() const { return PlainVideoTransport(); }

int ControlContentDescription::GetType() const { return kContentControl; }
ContentTransport ControlContentDescription::GetTransport() const { return ContentTransport::Reliable(); }

int RVideoContentDescription::GetType() const { return kContentRVideo; }
ContentTransport RVideoContentDescription::GetTransport() const { return ContentTransport::Reliable(); }

int PVideoContentDescription::GetType() const { return kContentPVideo; }
ContentTransport PVideoContentDescription::GetTransport() const { return PlainVideoTransport(); }

int CommonContentDescription::GetType() const { return kContentCommon; }
ContentTransport CommonContentDescription::GetTransport() const { return ContentTransport::None(); }

int ChannelNameContentDescription::GetType() const { return kContentChannelName; }
ContentTransport ChannelNameContentDescription::GetTransport() const { return ContentTransport::None(); }

// The caller owns the result. Kind 4, for example, gives a PVideoContentDescription whose GetType
// answers 4 again.
MediaContentDescription* NewContentDescription(int kind) {
  switch (kind) {
    case kContentAudio:
      return new AudioContentDescription;
    case kContentVideo:
      return new VideoContentDescription;
    case kContentControl:
      return new ControlContentDescription;
    case kContentRVideo:
      return new RVideoContentDescription;
    case kContentPVideo:
      return new PVideoContentDescription;
    case kContentCommon:
      return new CommonContentDescription;
    case kContentChannelName:
      return new ChannelNameContentDescription;
    // The parameter is a plain int, so a value outside 0 to 6, such as 7 or -1, can get here;
    // callers must check for null.
    default:
      return nullptr;
  }
}

}  // namespace qvjingle

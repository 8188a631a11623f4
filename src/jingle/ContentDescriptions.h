// The contents of this system's Jingle sessions: their names, types and namespaces,
// the offer an outgoing session sends and the answer to a received one, the lookup
// of a content by kind, and the XML form of each description in both signalling
// protocols (gloox elements).
//
// Wire forms (each element is "description" with its own default namespace;
// "media" has no namespace):
//
//   kind  legacy protocol (1)                     Jingle (any other value)
//   0     description in session/phone            description in kNsJingleRtp,
//         [src-id in session/audio: decimal id]   media="audio"
//   1     description in session/video            description in kNsJingleRtp,
//         [src-id in session/video: decimal id]   media="video"
//   2     description in session/dc, media="control"       (both)
//   3     description in session/rv, media="rvideo"        (both)
//   4     description in session/pv, media="pvideo"        (both)
//
// src-id is written only when the id is set; its text is empty for id 0. Kinds 5
// and 6 have no wire form: WriteContent refuses them, ParseContent never makes them.
//
// Threading: pure functions over values.
#pragma once

#include <memory>
#include <string>

#include "jingle/MediaContentDescription.h"
#include "jingle/SessionDescription.h"

namespace gloox {
class Tag;
}

namespace qvjingle {

// libjingle's signalling protocols: 1 is the legacy one, every other value Jingle.
enum SignalingProtocol : int {
  PROTOCOL_JINGLE = 0,
  PROTOCOL_GINGLE = 1,
  PROTOCOL_HYBRID = 2,
};

// The legacy namespaces: one base of our own, a slash and a path.
#define QV_JINGLE_LEGACY_NS_BASE "http://www.qvjingle.invalid"
inline constexpr char kNsLegacyBase[] = QV_JINGLE_LEGACY_NS_BASE;
inline constexpr char kNsPhone[] = QV_JINGLE_LEGACY_NS_BASE "/session/phone";
inline constexpr char kNsVideo[] = QV_JINGLE_LEGACY_NS_BASE "/session/video";
inline constexpr char kNsAudio[] = QV_JINGLE_LEGACY_NS_BASE "/session/audio";
inline constexpr char kNsControl[] = QV_JINGLE_LEGACY_NS_BASE "/session/dc";
inline constexpr char kNsRVideo[] = QV_JINGLE_LEGACY_NS_BASE "/session/rv";
inline constexpr char kNsPVideo[] = QV_JINGLE_LEGACY_NS_BASE "/session/pv";
#undef QV_JINGLE_LEGACY_NS_BASE

inline constexpr char kNsJingleRtp[] = "urn:xmpp:jingle:apps:rtp:1";
// Content types that are plain strings, not namespaces.
inline constexpr char kContentTypeCommon[] = "Common session";
inline constexpr char kContentTypeChannelName[] = "Channel Name";

// Content names. "control", "rvideo" and "data" name the data-channel contents;
// "rvoice" names none that this system builds.
inline constexpr char kContentNameAudio[] = "audio";
inline constexpr char kContentNameVideo[] = "video";
inline constexpr char kContentNameControl[] = "control";
inline constexpr char kContentNameRVideo[] = "rvideo";
inline constexpr char kContentNamePVideo[] = "pvideo";
inline constexpr char kContentNameRVoice[] = "rvoice";
inline constexpr char kContentNameData[] = "data";
inline constexpr char kContentNameCommon[] = "Common";

// The error texts.
inline constexpr char kUnknownContentType[] = "Unknown content type: ";
inline constexpr char kUnknownMedia[] = "Unknown media: ";

// libjingle's error records of a failed parse or write.
struct ParseError {
  std::string text;
};
struct WriteError {
  std::string text;
};

// Builds the description element of one content: true for kinds 0 to 4; otherwise
// *error says "Unknown content type: " and nothing is made.
bool WriteContent(int protocol, const ContentDescription* description,
                  std::unique_ptr<gloox::Tag>* element, WriteError* error);
// A description from a received element, or false with the reason in *error.
bool ParseContent(int protocol, const gloox::Tag& element,
                  std::unique_ptr<MediaContentDescription>* description, ParseError* error);
// True for every content.
bool IsWritable(int protocol, const ContentDescription* description);

// The offer of an outgoing session: control, rvideo, audio, [video,] Common and the
// channel-name content named |channel_name|. |session_type| is not used.
SessionDescription* CreateOffer(const std::string& session_type, bool video,
                                const std::string& channel_name);
// The answer to |offer|: one content per kind 0 to 5 found in it, in kind order, with
// the offer's names and types; the channel-name content is never answered.
SessionDescription* CreateAnswer(const SessionDescription* offer);

// The first content of a known type whose description is of |kind|, or null.
const ContentInfo* FindContent(const SessionDescription* description, int kind);
const ContentInfo* FindAudioContent(const SessionDescription* description);
const ContentInfo* FindVideoContent(const SessionDescription* description);
const ContentInfo* FindControlContent(const SessionDescription* description);
const ContentInfo* FindRVideoContent(const SessionDescription* description);
const ContentInfo* FindPVideoContent(const SessionDescription* description);
const ContentInfo* FindCommonContent(const SessionDescription* description);

// A description made from one description element alone (see the .cpp for the
// namespaces it knows); empty for any other element. A "Common session" element
// without a child element gives an empty channel name.
SessionDescription* CreateSessionDescription(const gloox::Tag& element);

}  // namespace qvjingle

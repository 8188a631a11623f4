// The RTP transport channel of a sound or video content: it joins the session's
// transport channels of that content (RTP and, when made with RTCP, RTCP) to the
// media channel that serves it (the stream hub's QVJingleSoundChannel or
// QVJingleVideoChannel), as that media channel's network interface.
//
// - Sending (any thread, the media channel's relay): SendPacket/SendRtcp put a packet
//   of at most 2048 bytes on the RTP/RTCP transport channel; larger ones are dropped
//   ("Dropping outgoing large RTP packet, size N"); -1 without that transport
//   channel or when it did not take the whole packet.
// - Receiving (worker): packets of at most 2048 bytes go to the media channel
//   (RTCP to OnRtcpReceived); larger ones are dropped (logged once per channel,
//   counted).
// - State: the channel is writable while its transport channels are; enabled by
//   Enable. ChangeState tells the media channel whether to send (enabled and
//   writable) and to play or render (enabled).
// - Session states 1 to 4 apply the first content of the channel's kind (offer or
//   answer, local or remote); applying has no effect beyond the logs (and, for
//   video, the header-extension call).
//
// Life: built on the worker (the channel manager's creation), where it connects to
// the transport channels' signals and the session's state signal; destroyed on the
// worker. Both happen while the signalling thread waits (the manager's blocking
// call), so the session's state signal, which the signalling thread emits, is
// never connected or disconnected during an emission. Destruction disables, lets
// go of the media channel (its interface cleared first, its engine's
// DestroyChannel), then of the transport channels.
//
// Threading: messages, transport signals and ChangeState on the worker; Enable,
// Mute and the content and stream calls send a message and wait (inline on the
// worker); OnSessionState on the signalling thread; SendPacket, SendRtcp and
// SetOption from any thread. The flags are atomic for the accessors.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "jingle/BaseSession.h"
#include "jingle/MediaChannel.h"

namespace qvjingle {

class JingleWorkerThread;
class MediaContentDescription;
class MediaEngine;
class TransportChannel;
class VideoRenderer;

// How a description is applied: libjingle's content actions.
enum ContentAction : int {
  CA_OFFER = 0,
  CA_ANSWER = 1,
  CA_UPDATE = 2,
};

class BaseChannel : public talk_base::MessageHandler,
                    public sigslot::has_slots<>,
                    public MediaChannel::NetworkInterface {
 public:
  // The largest packet either way.
  static constexpr size_t kMaxPacketSize = 2048;

  enum MessageId : uint32_t {
    MSG_ENABLE = 1,
    MSG_DISABLE = 2,
    MSG_MUTE = 3,
    MSG_UNMUTE = 4,
    MSG_SETREMOTECONTENT = 5,
    MSG_SETLOCALCONTENT = 6,
    MSG_SETRENDERER = 10,
    MSG_ADDSTREAM = 11,
    MSG_REMOVESTREAM = 12,
    MSG_SETSENDBANDWIDTH = 15,
    MSG_SETRTCPCNAME = 18,
  };

  ~BaseChannel() override;
  BaseChannel(const BaseChannel&) = delete;
  BaseChannel& operator=(const BaseChannel&) = delete;

  // Messages 1 / 2 on the worker, waited for.
  void Enable(bool enable);
  // Messages 3 / 4.
  void Mute(bool mute);
  // Messages 6 / 5: the result of SetLocalContent_w / SetRemoteContent_w.
  bool SetLocalContent(const MediaContentDescription* content, int action);
  bool SetRemoteContent(const MediaContentDescription* content, int action);
  // Message 12.
  bool RemoveStream(uint32_t ssrc);
  // Message 15 / 18: the media channel's answer.
  bool SetSendBandwidth(int value);
  bool SetRtcpCName(const std::string& name);

  void OnMessage(talk_base::Message* msg) override;

  virtual MediaChannel* GetMediaChannel() const { return m_pMediaChannel; }

  // MediaChannel::NetworkInterface.
  int SendPacket(const char* data, size_t length) override;
  int SendRtcp(const char* data, size_t length) override;
  // -1: libnice keeps its sockets' options to itself.
  int SetOption(int kind, talk_base::Socket::Option option, int value) override;

  virtual void RemoveStream_w(uint32_t ssrc) = 0;
  virtual void ChangeState() = 0;
  // The first content of this channel's kind, or null.
  virtual const ContentInfo* GetFirstContent(const SessionDescription* description) const = 0;
  virtual bool SetLocalContent_w(const MediaContentDescription* content, int action) = 0;
  virtual bool SetRemoteContent_w(const MediaContentDescription* content, int action) = 0;

  const std::string& content_name() const { return m_ContentName; }
  BaseSession* session() const { return m_pSession; }
  JingleWorkerThread* worker_thread() const { return m_pWorkerThread; }
  TransportChannel* rtp_transport_channel() const { return m_pRtpChannel; }
  TransportChannel* rtcp_transport_channel() const { return m_pRtcpChannel; }
  bool enabled() const { return m_Enabled.load(); }
  bool writable() const { return m_Writable.load(); }
  bool has_codec() const { return m_HasCodec.load(); }
  bool muted() const { return m_Muted.load(); }
  uint64_t dropped_incoming() const { return m_DroppedIncoming.load(); }

 protected:
  // The generic payload of the messages; the caller's, on its stack while it waits.
  struct MessageParams {
    const MediaContentDescription* content = nullptr;
    int action = 0;
    uint32_t ssrc = 0;
    uint32_t ssrc2 = 0;
    VideoRenderer* renderer = nullptr;
    int value = 0;
    std::string text;
    bool result = false;
  };

  BaseChannel(JingleWorkerThread* worker_thread, MediaEngine* media_engine, MediaChannel* media_channel,
              BaseSession* session, const std::string& content_name, bool rtcp);
  // The constructor steps: the transport channels (RTCP only when made with RTCP),
  // their signals, the session's state signal and its present state. On the worker,
  // from the subclass's constructor.
  void Init(const std::string& rtp_name, const std::string& rtcp_name);
  // Runs message |id| on the worker and waits; inline on the worker.
  void SendToWorker(uint32_t id, MessageParams* params);
  // Messages 10 and 11 differ by kind.
  virtual void SetRenderer_w(MessageParams* params) {}
  virtual void AddStream_w(MessageParams* params) = 0;
  // What SetLocalContent_w and SetRemoteContent_w do for every kind: log |line|;
  // offers and answers apply nothing (false), other actions apply (true); an
  // applied remote content sets has-codec and changes the state.
  bool ApplyLocalContent(const char* line, int action);
  bool ApplyRemoteContent(const char* line, int action);
  // The first steps of destruction, run by the subclass's destructor while its
  // ChangeState still exists: the media channel's relay lets go of this interface
  // (before any part of this object is gone), then message 2's behaviour.
  void Deinit();

 private:
  void EnableMedia_w();
  void DisableMedia_w();
  void OnWritableState(TransportChannel* channel);
  void OnChannelRead(TransportChannel* channel, const char* data, size_t length);
  void OnSessionState(BaseSession* session, BaseSession::State state);
  int SendOn(bool rtcp, const char* data, size_t length);
  bool SendContent(uint32_t id, const MediaContentDescription* content, int action);

  JingleWorkerThread* const m_pWorkerThread;
  MediaEngine* const m_pMediaEngine;
  MediaChannel* const m_pMediaChannel;
  BaseSession* const m_pSession;
  const std::string m_ContentName;
  const bool m_Rtcp;
  std::string m_RtpName;
  std::string m_RtcpName;
  TransportChannel* m_pRtpChannel = nullptr;
  TransportChannel* m_pRtcpChannel = nullptr;
  std::atomic<bool> m_Enabled{false};
  std::atomic<bool> m_Writable{false};
  std::atomic<bool> m_HasCodec{false};
  std::atomic<bool> m_Muted{false};
  std::atomic<uint64_t> m_DroppedIncoming{0};
};

}  // namespace qvjingle

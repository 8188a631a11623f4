// The transport channel of a data content ("control", "rvideo", "data"): it carries
// no packets itself but connects its data channel (a ControlMediaChannel) to the
// session and relays the data channel's writable signal.
//
// Life: made by the channel manager (with the session's signalling thread as its
// thread), connected by the media session, destroyed by the channel manager: its
// destructor asks the engine to destroy the data channel. It holds a reference on
// the data channel, which its engine may destroy earlier (a peer that closed).
//
// Threading: Connect on the signalling thread, before the data channel can raise
// its signal; SignalWritable on the worker (where the data channel raises its own);
// Enable from any thread.
#pragma once

#include <mutex>
#include <string>

#include "base/Sigslot.h"
#include "base/Thread.h"

namespace qvjingle {

class BaseSession;
class ControlMediaChannel;
class MediaEngine;
class SessionDescription;
struct ContentInfo;

class ControlChannel : public sigslot::has_slots<> {
 public:
  ControlChannel(talk_base::Thread* thread, ControlMediaChannel* data_channel, BaseSession* session,
                 const std::string& content_name, MediaEngine* media_engine);
  virtual ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Relays the data channel's SignalWritable, then connects the data channel to the
  // session (its Connect's answer).
  bool Connect();
  // Stored; nothing reads it.
  void Enable(bool enable);
  bool enabled() const;

  virtual ControlMediaChannel* GetMediaChannel() const { return m_pDataChannel; }
  // The first content of the kind this channel's name stands for ("control": 2,
  // "rvideo": 3, "data": 5), or null.
  virtual const ContentInfo* GetFirstContent(const SessionDescription* description) const;

  const std::string& content_name() const { return m_ContentName; }
  BaseSession* session() const { return m_pSession; }
  talk_base::Thread* thread() const { return m_pThread; }

  // (channel) when the data channel's transport has become writable.
  sigslot::signal1<ControlChannel*> SignalWritable;

 private:
  void OnDataChannelWritable(ControlMediaChannel* channel);

  const std::string m_ContentName;
  mutable std::mutex m_Lock;
  bool m_Enabled = false;  // guarded by m_Lock
  ControlMediaChannel* const m_pDataChannel;
  BaseSession* const m_pSession;
  talk_base::Thread* const m_pThread;
  MediaEngine* const m_pMediaEngine;
};

}  // namespace qvjingle

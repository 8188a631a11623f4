// The platform's audio render interface. No platform provides one: every operation
// of this base throws InternalInconsistencyException ("You must override <name> in
// a subclass"), and nothing is registered under kAudioRenderAudioQueueName, so a
// request for an audio renderer finds none.
#pragma once

#include "base/Sigslot.h"

inline constexpr char kAudioRenderAudioQueueName[] = "Audio_Render_AudioQueue";

class AudioRender {
 public:
  AudioRender() = default;
  virtual ~AudioRender() = default;
  AudioRender(const AudioRender&) = delete;
  AudioRender& operator=(const AudioRender&) = delete;

  // Prepares the renderer for |sampleRate|; answers the renderer.
  virtual AudioRender* initWith(int sampleRate);
  virtual bool Deinit();
  virtual void Start();
  virtual void Stop();
  virtual void Suspend();
  virtual void Resume();
  virtual void Render(void* buffer, unsigned length);

  // The renderer's request for sound from its source (built and destroyed with
  // the object; nothing emits it here).
  sigslot::signal2<int, void*> SignalDataRequest;

 protected:
  int m_SampleRate = 0;
};

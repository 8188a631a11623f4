// The platform capture interface through which the audio reader stage receives
// sound (the system-sound reader, a microphone reader). The reader pushes each
// captured buffer on SignalDataReady as (kVSPacketAudio, AudioPacket*); the packet
// and its data are reused for the next buffer, so a listener copies what it keeps
// before it returns.
//
// Order of use: the stage connects both signals (they exist from construction),
// calls init on the thread that builds the pipeline, copies GetAudioConfig, sends
// Start when its work starts and Stop when it ends. Once Stop has returned the
// reader delivers nothing more (the stage is destroyed soon after).
//
// Threading: init, Start and Stop run on the stage's threads; SignalDataReady is
// emitted from the platform's audio thread only. SignalStateChanged belongs to the
// interface; a reader that emits it from another thread serialises its emissions.
#pragma once

#include "base/Sigslot.h"
#include "media/AudioPacket.h"
#include "player/AudioConfig.h"

class AudioReader {
 public:
  AudioReader() = default;
  virtual ~AudioReader() = default;
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  // Prepares the reader and fills m_AudioConfig; false when it cannot capture (the
  // reader has logged why).
  virtual bool init() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // The format the reader delivers; owned by the reader.
  AudioConfig* GetAudioConfig() { return &m_AudioConfig; }

  // (packet type, AudioPacket*).
  sigslot::signal2<int, void*> SignalDataReady;
  // (reader, state code).
  sigslot::signal2<void*, int> SignalStateChanged;

 protected:
  AudioConfig m_AudioConfig;
  // The one packet record, rewritten for every buffer.
  AudioPacket m_AudioPkg;
};

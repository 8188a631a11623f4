// The family of audio readers: the head of the audio path, which starts and stops a
// platform AudioReader on the stage's own worker thread (QVSignalThread) and passes
// its packets on. Both inputs forward to the matching output.
//
// Lifetime: started with QVSignalThread::Start and ended with Destroy, never with
// delete.
#pragma once

#include <cstdint>

#include "core/QVSignalThread.h"
#include "media/VSReader.h"
#include "player/AudioConfig.h"

class AudioReader;

class VSAudioReader : public VSReader, public QVSignalThread {
 public:
  VSAudioReader() = default;

  using VSPipelineStage::Init;
  // Attaches and initialises |source| and copies its AudioConfig; false when the
  // source cannot capture.
  virtual bool Init(AudioReader* source) = 0;

  void OnDataReady(int type, void* packet) override { ForwardData(type, packet); }
  void OnControlReady(int type, void* data) override { ForwardControl(type, data); }

  // The platform reader's format, as copied at Init.
  const AudioConfig& GetAudioConfig() const { return m_AudioConfig; }

 protected:
  ~VSAudioReader() override = default;

  void DoWork() override {}

  AudioConfig m_AudioConfig;
  int32_t m_Reserved = 0;
};

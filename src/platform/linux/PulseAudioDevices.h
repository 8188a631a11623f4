// The audio devices of a PulseAudio server. Each sink is one device: its output
// side is the sink, its input side the sink's monitor source (what the sink plays;
// a null sink's monitor is the loopback of the system sound). Each other source is
// an input-only device. A side's name is "description [name]", so a search may
// match either. The default output is the default sink, the default input the
// default source. A capture in another channel count than its source's is remixed
// by the server (a mono source is copied to both channels of a stereo capture).
//
// Ids: a sink's index, or kSourceIdBit | a source's index.
//
// Threading: as AudioDevices. Every call asks the server and waits up to
// PulseConnection::kTimeoutMs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/AudioDevices.h"

class PulseConnection;

class PulseAudioDevices : public AudioDevices {
 public:
  static constexpr uint32_t kSourceIdBit = 0x40000000u;
  // Frames per capture callback at most.
  static constexpr uint32_t kCaptureMaxFrames = 1024;

  // Null when no server answers at |server| (empty: the client's default).
  static std::shared_ptr<PulseAudioDevices> Open(const std::string& server);
  ~PulseAudioDevices() override;

  AudioOutcome ListDevices(std::vector<AudioDeviceInfo>* devices) override;
  AudioOutcome GetDefaultInput(uint32_t* device) override;
  AudioOutcome GetDefaultOutput(uint32_t* device) override;
  AudioOutcome SetDefaultInput(uint32_t device) override;
  AudioOutcome SetDefaultOutput(uint32_t device) override;
  std::unique_ptr<AudioCapture> OpenCapture(uint32_t device, uint32_t channels,
                                            AudioOutcome* outcome) override;
  // pa_context_load_module of "module-null-sink" with
  // sink_name=<name> channels=<n> sink_properties='device.description="<description>"'.
  AudioOutcome LoadNullSink(const std::string& sinkName, const std::string& description,
                            uint32_t channels) override;

  // One device as the server describes it now.
  struct Entry {
    AudioDeviceInfo info;
    // The sink's name (empty for an input-only device) and the source recorded.
    std::string sinkName;
    std::string sourceName;
    uint32_t rate = 0;
    uint32_t channels = 0;
  };
  struct Snapshot {
    std::vector<Entry> entries;
    std::string defaultSink;
    std::string defaultSource;
  };

 private:
  explicit PulseAudioDevices(std::shared_ptr<PulseConnection> connection);
  // False (logged) when the server does not answer.
  bool Take(Snapshot* snapshot);
  const Entry* Find(const Snapshot& snapshot, uint32_t device) const;
  AudioOutcome SetDefault(bool sink, const std::string& name);

  const std::shared_ptr<PulseConnection> connection_;
};

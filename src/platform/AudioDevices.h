// Audio devices and capture: the devices with their names, the default input and
// output device, and captures of one device's sound.
//
// A device may have an input side, an output side or both; each side has its own
// name (empty when the device lacks that side). Ids are the platform's and stay
// valid while the device exists; kAudioNoDevice is none.
//
// OpenAudioDevices picks the implementation: PulseAudio when a server answers
// (PulseAudioDevices), else the null one, which has no devices and answers
// kNotAvailable.
//
// Threading: every call is safe from any thread. A capture's callback runs on the
// platform's capture thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

inline constexpr uint32_t kAudioNoDevice = 0xFFFFFFFFu;

enum class AudioOutcome { kOk = 0, kNotAvailable = 1, kFailed = 2 };

struct AudioDeviceInfo {
  uint32_t id = kAudioNoDevice;
  // The input side's name; empty when the device has no input.
  std::string inputName;
  // The output side's name; empty when the device has no output.
  std::string outputName;
};

// The format a capture delivers: 32-bit float samples at the device's own rate,
// in the device's own channel count or the one asked for.
struct AudioCaptureFormat {
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bitsPerChannel = 32;
  // Frames per callback at most.
  uint32_t maxFrames = 0;
};

// One delivery of a capture, valid only during the callback.
struct AudioCaptureBuffer {
  // 0 for a good buffer; else the platform's error (nothing else is valid).
  int status = 0;
  // The frames are silence (a gap in the device's stream); data is null.
  bool silence = false;
  // Interleaved frames, or planar: channel c's samples start at data + c * frames.
  bool interleaved = true;
  uint32_t frames = 0;
  const float* data = nullptr;
};

// An open capture of one device's input. Stop (and the destructor) return only
// when no callback runs any more, and none follows.
class AudioCapture {
 public:
  using Callback = std::function<void(const AudioCaptureBuffer&)>;

  AudioCapture() = default;
  virtual ~AudioCapture() = default;
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  virtual const AudioCaptureFormat& Format() const = 0;
  // |callback| runs on the capture thread until Stop; a running capture keeps its
  // first callback.
  virtual AudioOutcome Start(Callback callback) = 0;
  virtual AudioOutcome Stop() = 0;
};

class AudioDevices {
 public:
  AudioDevices() = default;
  virtual ~AudioDevices() = default;
  AudioDevices(const AudioDevices&) = delete;
  AudioDevices& operator=(const AudioDevices&) = delete;

  // The devices in the platform's order.
  virtual AudioOutcome ListDevices(std::vector<AudioDeviceInfo>* devices) = 0;
  virtual AudioOutcome GetDefaultInput(uint32_t* device) = 0;
  virtual AudioOutcome GetDefaultOutput(uint32_t* device) = 0;
  virtual AudioOutcome SetDefaultInput(uint32_t device) = 0;
  virtual AudioOutcome SetDefaultOutput(uint32_t device) = 0;
  // A capture of |device|'s input at its own rate (float samples) in |channels|
  // channels (0: the device's own; the platform mixes or copies the device's
  // channels into the ones asked for); null, with |outcome| saying why, when it
  // cannot be opened.
  virtual std::unique_ptr<AudioCapture> OpenCapture(uint32_t device, uint32_t channels,
                                                    AudioOutcome* outcome) = 0;
  // Makes a loopback output device: a sink named |sinkName| (letters, digits, "_",
  // "-", ".") described |description| (no quotes, no backslash) in |channels|
  // channels, lasting until the server stops. kNotAvailable where the platform
  // cannot (the default), kFailed when the server refused or did not answer in time.
  virtual AudioOutcome LoadNullSink(const std::string& sinkName, const std::string& description,
                                    uint32_t channels);
};

// The devices of the PulseAudio server |server| (empty: the client's default
// server, never spawning one); the null devices when none answers (logged).
std::shared_ptr<AudioDevices> OpenAudioDevices(const std::string& server);

// The devices of one server for everyone who asks. A server that answered is
// kept; after none answered, the next Get asks again (the server may start after
// the program, as at log-in, or greet late on a loaded machine) and meanwhile
// answers the null devices.
//
// Threading: any thread; Get waits on the server (bounded), never call it on the
// GUI thread.
class SharedAudioDevices {
 public:
  explicit SharedAudioDevices(std::string server) : server_(std::move(server)) {}
  std::shared_ptr<AudioDevices> Get();

 private:
  const std::string server_;
  std::mutex mutex_;
  std::shared_ptr<AudioDevices> answered_;  // guarded by mutex_
};

// The process-wide devices of the default server (a SharedAudioDevices).
std::shared_ptr<AudioDevices> DefaultAudioDevices();

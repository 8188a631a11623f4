#include "platform/linux/PulseAudioCapture.h"

#include <algorithm>

#include "base/Logging.h"

namespace {

void OnPulseCaptureReadable(pa_stream*, size_t, void* userdata) {
  static_cast<PulseAudioCapture*>(userdata)->OnReadable();
}

void OnPulseCaptureState(pa_stream*, void* userdata) {
  static_cast<PulseAudioCapture*>(userdata)->OnStreamState();
}

}  // namespace

PulseAudioCapture::PulseAudioCapture(std::shared_ptr<PulseConnection> connection,
                                     std::string source, const AudioCaptureFormat& format)
    : connection_(std::move(connection)), source_(std::move(source)), format_(format) {}

PulseAudioCapture::~PulseAudioCapture() { Stop(); }

AudioOutcome PulseAudioCapture::Start(Callback callback) {
  PulseConnection::Waiter ready;
  {
    PulseLock lock(connection_->loop());
    if (stream_ != nullptr) return AudioOutcome::kOk;
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = format_.sampleRate;
    spec.channels = static_cast<uint8_t>(format_.channels);
    stream_ = pa_stream_new(connection_->context(), "System sound capture", &spec, nullptr);
    if (stream_ == nullptr) {
      LOG(LS_ERROR) << "PulseAudio: no capture stream for " << source_ << ": "
                    << pa_strerror(pa_context_errno(connection_->context()));
      return AudioOutcome::kFailed;
    }
    callback_ = std::move(callback);
    ready_ = &ready;
    pa_stream_set_state_callback(stream_, &OnPulseCaptureState, this);
    pa_stream_set_read_callback(stream_, &OnPulseCaptureReadable, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = kFragmentFrames * format_.channels * sizeof(float);
    if (pa_stream_connect_record(stream_, source_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      LOG(LS_ERROR) << "PulseAudio: cannot record from " << source_ << ": "
                    << pa_strerror(pa_context_errno(connection_->context()));
      ReleaseStreamLocked();
      return AudioOutcome::kFailed;
    }
  }
  bool ok = false;
  const bool finished = ready.Wait(PulseConnection::kTimeoutMs, &ok);
  PulseLock lock(connection_->loop());
  ready_ = nullptr;
  if (finished && ok) return AudioOutcome::kOk;
  LOG(LS_ERROR) << "PulseAudio: recording from " << source_ << " did not start"
                << (finished ? "" : " in time");
  ReleaseStreamLocked();
  return AudioOutcome::kFailed;
}

AudioOutcome PulseAudioCapture::Stop() {
  PulseLock lock(connection_->loop());
  ReleaseStreamLocked();
  return AudioOutcome::kOk;
}

void PulseAudioCapture::ReleaseStreamLocked() {
  if (stream_ == nullptr) return;
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  callback_ = nullptr;
}

void PulseAudioCapture::OnStreamState() {
  if (stream_ == nullptr) return;
  const pa_stream_state_t state = pa_stream_get_state(stream_);
  if (ready_ == nullptr) return;
  if (state == PA_STREAM_READY) ready_->Done(true);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) ready_->Done(false);
}

void PulseAudioCapture::Deliver(const float* data, uint32_t frames) {
  while (frames > 0) {
    AudioCaptureBuffer buffer;
    buffer.frames = std::min(frames, format_.maxFrames);
    buffer.interleaved = true;
    buffer.silence = data == nullptr;
    buffer.data = data;
    callback_(buffer);
    frames -= buffer.frames;
    if (data != nullptr) data += static_cast<size_t>(buffer.frames) * format_.channels;
  }
}

void PulseAudioCapture::DeliverError(int status) {
  AudioCaptureBuffer buffer;
  buffer.status = status;
  callback_(buffer);
}

void PulseAudioCapture::OnReadable() {
  if (stream_ == nullptr || !callback_) return;
  const size_t frameBytes = static_cast<size_t>(format_.channels) * sizeof(float);
  while (pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
      DeliverError(pa_context_errno(connection_->context()));
      return;
    }
    if (bytes == 0) return;
    // A null with a length is a hole in the stream: that much silence.
    Deliver(static_cast<const float*>(data), static_cast<uint32_t>(bytes / frameBytes));
    pa_stream_drop(stream_);
  }
}

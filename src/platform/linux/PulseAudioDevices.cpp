#include "platform/linux/PulseAudioDevices.h"

#include <cctype>
#include <map>
#include <string>

#include "base/Logging.h"
#include "platform/linux/PulseAudioCapture.h"
#include "platform/linux/PulseConnection.h"

namespace {

struct PulseSinkRow {
  uint32_t index;
  std::string name;
  std::string description;
  uint32_t monitor;
  pa_sample_spec spec;
};

struct PulseSourceRow {
  std::string name;
  std::string description;
  uint32_t monitorOf;
  pa_sample_spec spec;
};

struct PulseListRequest {
  PulseConnection::Waiter waiter;
  std::vector<PulseSinkRow> sinks;
  std::map<uint32_t, PulseSourceRow> sources;
  std::vector<uint32_t> sourceOrder;
  std::string defaultSink;
  std::string defaultSource;
};

std::string PulseSideName(const char* description, const char* name) {
  std::string text = description != nullptr ? description : "";
  text += " [";
  text += name != nullptr ? name : "";
  text += "]";
  return text;
}

void OnPulseServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* request = static_cast<PulseListRequest*>(userdata);
  if (info != nullptr) {
    if (info->default_sink_name != nullptr) request->defaultSink = info->default_sink_name;
    if (info->default_source_name != nullptr) request->defaultSource = info->default_source_name;
  }
  request->waiter.Done(info != nullptr);
}

void OnPulseSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* request = static_cast<PulseListRequest*>(userdata);
  if (eol != 0) {
    request->waiter.Done(eol > 0);
    return;
  }
  if (info == nullptr) return;
  request->sinks.push_back({info->index, info->name != nullptr ? info->name : "",
                            PulseSideName(info->description, info->name), info->monitor_source,
                            info->sample_spec});
}

void OnPulseSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* request = static_cast<PulseListRequest*>(userdata);
  if (eol != 0) {
    request->waiter.Done(eol > 0);
    return;
  }
  if (info == nullptr) return;
  request->sources[info->index] = {info->name != nullptr ? info->name : "",
                                    PulseSideName(info->description, info->name),
                                    info->monitor_of_sink, info->sample_spec};
  request->sourceOrder.push_back(info->index);
}

void OnPulseSuccess(pa_context*, int success, void* userdata) {
  static_cast<PulseConnection::Waiter*>(userdata)->Done(success != 0);
}

struct PulseModuleRequest {
  PulseConnection::Waiter waiter;
  uint32_t index = PA_INVALID_INDEX;
};

void OnPulseModuleLoaded(pa_context*, uint32_t index, void* userdata) {
  auto* request = static_cast<PulseModuleRequest*>(userdata);
  request->index = index;
  request->waiter.Done(index != PA_INVALID_INDEX);
}

// Module arguments are parsed by the server: keep to characters that need no
// quoting rules of ours.
bool PulseArgumentSafe(const std::string& text, bool description) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '_' || c == '-' || c == '.') continue;
    if (description && (c == ' ' || c == '(' || c == ')' || c == '#')) continue;
    return false;
  }
  return true;
}

}  // namespace

AudioOutcome PulseAudioDevices::LoadNullSink(const std::string& sinkName,
                                             const std::string& description, uint32_t channels) {
  if (!PulseArgumentSafe(sinkName, false) || !PulseArgumentSafe(description, true) ||
      channels == 0 || channels > PA_CHANNELS_MAX) {
    LOG(LS_ERROR) << "PulseAudio: refused null sink arguments";
    return AudioOutcome::kFailed;
  }
  const std::string arguments = "sink_name=" + sinkName + " channels=" + std::to_string(channels) +
                                " sink_properties='device.description=\"" + description + "\"'";
  PulseModuleRequest request;
  pa_context* context = connection_->context();
  const bool ok = connection_->Call(&request.waiter, [&] {
    return pa_context_load_module(context, "module-null-sink", arguments.c_str(),
                                  &OnPulseModuleLoaded, &request);
  });
  if (!ok) {
    LOG(LS_ERROR) << "PulseAudio: module-null-sink " << sinkName
                  << " did not load: " << connection_->LastError();
    return AudioOutcome::kFailed;
  }
  LOG(LS_INFO) << "PulseAudio: null sink " << sinkName << " (\"" << description
               << "\") loaded as module " << request.index;
  return AudioOutcome::kOk;
}

std::shared_ptr<PulseAudioDevices> PulseAudioDevices::Open(const std::string& server) {
  std::shared_ptr<PulseConnection> connection = PulseConnection::Connect(server);
  if (connection == nullptr) return nullptr;
  return std::shared_ptr<PulseAudioDevices>(new PulseAudioDevices(std::move(connection)));
}

PulseAudioDevices::PulseAudioDevices(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

PulseAudioDevices::~PulseAudioDevices() = default;

bool PulseAudioDevices::Take(Snapshot* snapshot) {
  PulseListRequest info;
  PulseListRequest sinks;
  PulseListRequest sources;
  pa_context* context = connection_->context();
  const bool ok =
      connection_->Call(&info.waiter,
                        [&] { return pa_context_get_server_info(context, &OnPulseServerInfo, &info); }) &&
      connection_->Call(&sinks.waiter,
                        [&] { return pa_context_get_sink_info_list(context, &OnPulseSinkInfo, &sinks); }) &&
      connection_->Call(&sources.waiter, [&] {
        return pa_context_get_source_info_list(context, &OnPulseSourceInfo, &sources);
      });
  if (!ok) {
    LOG(LS_ERROR) << "PulseAudio: the server did not list its devices: " << connection_->LastError();
    return false;
  }
  snapshot->entries.clear();
  snapshot->defaultSink = info.defaultSink;
  snapshot->defaultSource = info.defaultSource;
  for (const PulseSinkRow& sink : sinks.sinks) {
    Entry entry;
    entry.info.id = sink.index;
    entry.info.outputName = sink.description;
    entry.sinkName = sink.name;
    entry.rate = sink.spec.rate;
    entry.channels = sink.spec.channels;
    auto monitor = sources.sources.find(sink.monitor);
    if (monitor != sources.sources.end()) {
      entry.info.inputName = monitor->second.description;
      entry.sourceName = monitor->second.name;
      entry.rate = monitor->second.spec.rate;
      entry.channels = monitor->second.spec.channels;
    }
    snapshot->entries.push_back(std::move(entry));
  }
  for (uint32_t index : sources.sourceOrder) {
    const PulseSourceRow& source = sources.sources[index];
    if (source.monitorOf != PA_INVALID_INDEX) continue;
    Entry entry;
    entry.info.id = kSourceIdBit | index;
    entry.info.inputName = source.description;
    entry.sourceName = source.name;
    entry.rate = source.spec.rate;
    entry.channels = source.spec.channels;
    snapshot->entries.push_back(std::move(entry));
  }
  return true;
}

const PulseAudioDevices::Entry* PulseAudioDevices::Find(const Snapshot& snapshot,
                                                        uint32_t device) const {
  for (const Entry& entry : snapshot.entries) {
    if (entry.info.id == device) return &entry;
  }
  return nullptr;
}

AudioOutcome PulseAudioDevices::ListDevices(std::vector<AudioDeviceInfo>* devices) {
  devices->clear();
  Snapshot snapshot;
  if (!Take(&snapshot)) return AudioOutcome::kFailed;
  for (const Entry& entry : snapshot.entries) devices->push_back(entry.info);
  return AudioOutcome::kOk;
}

AudioOutcome PulseAudioDevices::GetDefaultInput(uint32_t* device) {
  *device = kAudioNoDevice;
  Snapshot snapshot;
  if (!Take(&snapshot)) return AudioOutcome::kFailed;
  for (const Entry& entry : snapshot.entries) {
    if (!entry.sourceName.empty() && entry.sourceName == snapshot.defaultSource) {
      *device = entry.info.id;
      return AudioOutcome::kOk;
    }
  }
  return AudioOutcome::kFailed;
}

AudioOutcome PulseAudioDevices::GetDefaultOutput(uint32_t* device) {
  *device = kAudioNoDevice;
  Snapshot snapshot;
  if (!Take(&snapshot)) return AudioOutcome::kFailed;
  for (const Entry& entry : snapshot.entries) {
    if (!entry.sinkName.empty() && entry.sinkName == snapshot.defaultSink) {
      *device = entry.info.id;
      return AudioOutcome::kOk;
    }
  }
  return AudioOutcome::kFailed;
}

AudioOutcome PulseAudioDevices::SetDefault(bool sink, const std::string& name) {
  PulseConnection::Waiter waiter;
  pa_context* context = connection_->context();
  const bool ok = connection_->Call(&waiter, [&] {
    return sink ? pa_context_set_default_sink(context, name.c_str(), &OnPulseSuccess, &waiter)
                : pa_context_set_default_source(context, name.c_str(), &OnPulseSuccess, &waiter);
  });
  if (ok) return AudioOutcome::kOk;
  LOG(LS_ERROR) << "PulseAudio: " << (sink ? "sink " : "source ") << name
                << " did not become the default: " << connection_->LastError();
  return AudioOutcome::kFailed;
}

AudioOutcome PulseAudioDevices::SetDefaultInput(uint32_t device) {
  Snapshot snapshot;
  if (!Take(&snapshot)) return AudioOutcome::kFailed;
  const Entry* entry = Find(snapshot, device);
  if (entry == nullptr || entry->sourceName.empty()) return AudioOutcome::kFailed;
  return SetDefault(false, entry->sourceName);
}

AudioOutcome PulseAudioDevices::SetDefaultOutput(uint32_t device) {
  Snapshot snapshot;
  if (!Take(&snapshot)) return AudioOutcome::kFailed;
  const Entry* entry = Find(snapshot, device);
  if (entry == nullptr || entry->sinkName.empty()) return AudioOutcome::kFailed;
  return SetDefault(true, entry->sinkName);
}

std::unique_ptr<AudioCapture> PulseAudioDevices::OpenCapture(uint32_t device, uint32_t channels,
                                                             AudioOutcome* outcome) {
  Snapshot snapshot;
  if (!Take(&snapshot)) {
    *outcome = AudioOutcome::kFailed;
    return nullptr;
  }
  const Entry* entry = Find(snapshot, device);
  if (entry == nullptr || entry->sourceName.empty() || entry->rate == 0 || entry->channels == 0) {
    *outcome = AudioOutcome::kFailed;
    return nullptr;
  }
  AudioCaptureFormat format;
  format.sampleRate = entry->rate;
  format.channels = channels != 0 ? channels : entry->channels;
  if (format.channels > PA_CHANNELS_MAX) {
    *outcome = AudioOutcome::kFailed;
    return nullptr;
  }
  format.bitsPerChannel = 32;
  format.maxFrames = kCaptureMaxFrames;
  *outcome = AudioOutcome::kOk;
  return std::make_unique<PulseAudioCapture>(connection_, entry->sourceName, format);
}

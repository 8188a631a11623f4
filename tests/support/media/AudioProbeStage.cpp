/*
 * Records delivered packets and can hold the thread that delivers one. OnDataReady fills a record
 * without the lock and appends it under mutex_; if Block has set block_next_, it then sets
 * blocked_ and waits until Unblock clears it. The held thread and the waiting tests share
 * changed_, so every signal wakes all of them and each checks its own condition.
 */
#include "support/media/AudioProbeStage.h"

#include <pthread.h>

#include <chrono>

#include "media/AudioBufferList.h"
#include "media/AudioPacket.h"
#include "support/kit/KitTime.h"

namespace qvtest {

namespace {

std::vector<uint8_t> CopyAudioBytes(const void* data, uint32_t size) {
  if (data == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace

void AudioProbeStage::OnDataReady(int type, void* packet) {
  Packet record;
  record.type = type;
  record.thread = std::this_thread::get_id();
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) == 0) record.threadName = name;
  // A null packet is still recorded, with its type and thread only.
  if (const auto* in = static_cast<const AudioPacket*>(packet); in != nullptr) {
    record.size = in->Size;
    record.stamp = in->TimeStemp;
    record.hasData = in->Data != nullptr;
    if (kind_ == Kind::kEncoded) {
      record.payload = CopyAudioBytes(in->Data, in->Size);
    } else if (in->Data != nullptr) {
      // For raw packets Data points to a list, so the lengths come from each buffer's ByteSize and
      // not from Size.
      const auto* list = static_cast<const AudioBufferList*>(in->Data);
      record.bufferCount = list->BufferCount;
      if (list->BufferCount > 0)
        record.left = CopyAudioBytes(list->Buffers[0].Data, list->Buffers[0].ByteSize);
      if (list->BufferCount > 1)
        record.right = CopyAudioBytes(list->Buffers[1].Data, list->Buffers[1].ByteSize);
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Appended before the wait below, so a held packet already shows in Packets and WaitForPackets.
  packets_.push_back(std::move(record));
  if (block_next_) {
    // Cleared at once, so one Block holds one packet.
    block_next_ = false;
    blocked_ = true;
    changed_.notify_all();
    // The wait releases mutex_, which lets Unblock and the observers in while this thread is held.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(3 * kLongWaitMs),
                           [&] { return !blocked_; })) {
      ++block_timeouts_;
      blocked_ = false;
    }
  }
  changed_.notify_all();
}

void AudioProbeStage::Block() {
  std::lock_guard<std::mutex> lock(mutex_);
  block_next_ = true;
}

void AudioProbeStage::Unblock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Also cancels a Block that no packet has met yet.
    block_next_ = false;
    blocked_ = false;
  }
  changed_.notify_all();
}

bool AudioProbeStage::WaitUntilBlocked(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return blocked_; });
}

int AudioProbeStage::BlockTimeouts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return block_timeouts_;
}

std::vector<AudioProbeStage::Packet> AudioProbeStage::Packets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

size_t AudioProbeStage::PacketCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_.size();
}

bool AudioProbeStage::WaitForPackets(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return packets_.size() >= count; });
}

}  // namespace qvtest

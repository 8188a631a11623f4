/*
 * Moves audio packets from the reader's delivering thread to the stage's worker through a fixed
 * set of slots. Each slot is being written, queued in the ring, held by the worker, or on the free
 * stack, and it changes place only by pointer under the queue's mutex. Init has to run before
 * packets are accepted, because it makes the slots. DoWork starts the reader, emits what it pops
 * until a stop is requested, then stops the reader and returns the queued slots.
 */
#include "media/VSAudioReaderApple.h"

#include <algorithm>
#include <cstring>

#include "base/Check.h"
#include "base/Logging.h"
#include "media/AudioReader.h"
#include "media/VSPacketType.h"
#include "player/QVFeatureTypes.h"

VSAudioReaderApple::VSAudioReaderApple() : state_(kQVFeatureState_Created) {
  SetName("VSAudioReader", this);
}

VSAudioReaderApple::~VSAudioReaderApple() = default;

void VSAudioReaderApple::AttachReader(AudioReader* reader) {
  m_pAudioReader = reader;
  reader->SignalDataReady.connect(sigc::mem_fun(*this, &VSAudioReaderApple::OnDataReady));
  reader->SignalStateChanged.connect(sigc::mem_fun(*this, &VSAudioReaderApple::OnReaderState));
}

bool VSAudioReaderApple::Init(AudioReader* source) {
  if (source == nullptr) {
    LOG(LS_ERROR) << "Init: no audio reader";
    return false;
  }
  // Connected before the reader's init, so packets or state reports raised during it already reach
  // this stage. Packets are still ignored on a first Init, since writing_ is null until the slots
  // exist.
  AttachReader(source);
  state_ = kQVFeatureState_Initialised;
  if (!source->init()) return false;
  m_AudioConfig = *source->GetAudioConfig();
  // Made once only: ring_, free_ and writing_ point into this vector, so resizing it later would
  // leave them dangling.
  if (slots_.empty()) {
    slots_.resize(kQueuePackets + 2);
    for (Slot& slot : slots_) {
      slot.data = std::make_unique<uint8_t[]>(AudioBufferList::kChannelBuffers * kMaxChannelBytes);
    }
    std::lock_guard<std::mutex> lock(queue_mutex_);
    writing_ = &slots_[0];
    free_count_ = 0;
    for (size_t i = 1; i < slots_.size(); ++i) free_[free_count_++] = &slots_[i];
  }
  return true;
}

void VSAudioReaderApple::OnReaderState(void* sender, int code) {
  if (code == kEventExit) RequestStop();
}

void VSAudioReaderApple::RequestStop() {
  stop_ = true;
  wake_.Set();
}

// Makes a deep copy: the list and its channel bytes go into memory the slot owns, so the worker
// never reads the reader's buffers. Channel i starts at i * kMaxChannelBytes, so channel 1 begins
// at byte 16384.
void VSAudioReaderApple::CopyInto(Slot* slot, int type, const AudioPacket& in) {
  slot->type = type;
  slot->refusedBytes = 0;
  slot->packet.TimeStemp = in.TimeStemp;
  slot->packet.Size = in.Size;
  slot->packet.Data = nullptr;
  if (in.Size == 0 || in.Data == nullptr) return;
  const auto* list = static_cast<const AudioBufferList*>(in.Data);
  const uint32_t count = std::min(list->BufferCount, AudioBufferList::kChannelBuffers);
  for (uint32_t i = 0; i < count; ++i) {
    const AudioBufferRecord& from = list->Buffers[i];
    if (from.ByteSize > kMaxChannelBytes) {
      // Refused: it stands as one silent packet.
      slot->refusedBytes = from.ByteSize;
      slot->packet.Size = 0;
      return;
    }
    AudioBufferRecord& to = slot->list.Buffers[i];
    to.Channels = from.Channels;
    to.ByteSize = from.ByteSize;
    to.Data = nullptr;
    if (from.Data != nullptr) {
      to.Data = slot->data.get() + i * kMaxChannelBytes;
      std::memcpy(to.Data, from.Data, from.ByteSize);
    }
  }
  slot->list.BufferCount = count;
  slot->packet.Data = &slot->list;
}

void VSAudioReaderApple::OnDataReady(int type, void* packet) {
  // The slot is filled without the lock, which is possible because writing_ is in neither the ring
  // nor the free stack.
  if (suspended_ || stop_ || packet == nullptr || writing_ == nullptr) return;
  CopyInto(writing_, type, *static_cast<const AudioPacket*>(packet));
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (count_ == kQueuePackets) {
      Slot* oldest = ring_[head_];
      head_ = (head_ + 1) % kQueuePackets;
      --count_;
      if (dropped_ == 0) first_drop_stamp_ = oldest->packet.TimeStemp;
      ++dropped_;
      free_[free_count_++] = oldest;
    }
    // The tail wraps around: with head_ 14 and count_ 3 the packet goes to index 17 % 16 = 1.
    ring_[(head_ + count_) % kQueuePackets] = writing_;
    ++count_;
    // The queue holds at most kQueuePackets and the worker one more: a slot is free.
    writing_ = free_[--free_count_];
  }
  wake_.Set();
}

// Hands over the drop count and clears it in the same locked step, so each dropped packet is
// reported once. Drops come off the head, so they directly precede the slot returned here.
VSAudioReaderApple::Slot* VSAudioReaderApple::Pop(int* dropped, uint32_t* firstDropStamp) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (count_ == 0) return nullptr;
  Slot* slot = ring_[head_];
  head_ = (head_ + 1) % kQueuePackets;
  --count_;
  *dropped = dropped_;
  *firstDropStamp = first_drop_stamp_;
  dropped_ = 0;
  return slot;
}

void VSAudioReaderApple::Recycle(Slot* slot) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  free_[free_count_++] = slot;
}

void VSAudioReaderApple::EmptyQueue() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  // Each slot goes back to the free stack; just zeroing count_ would lose them and leave
  // OnDataReady without a slot to take.
  while (count_ > 0) {
    free_[free_count_++] = ring_[head_];
    head_ = (head_ + 1) % kQueuePackets;
    --count_;
  }
  dropped_ = 0;
}

void VSAudioReaderApple::EmitDropped(int dropped, uint32_t firstStamp) {
  if (!drop_run_logged_) {
    drop_run_logged_ = true;
    LOG(LS_WARNING) << "DoWork: the audio path fell behind; " << dropped
                    << " packets dropped, more may follow";
  }
  // At least 1, so a config without a rate cannot cause a division by zero.
  const int64_t rate = std::max(m_AudioConfig.SamplesPerSec, 1);
  AudioPacket silent;
  for (int i = 0; i < dropped; ++i) {
    // Multiplying before dividing keeps rounding from adding up: with 1024 samples at 44100 Hz,
    // packet 5 is 116 ms after the first, where five steps of 23 ms would give 115.
    silent.TimeStemp =
        firstStamp + static_cast<uint32_t>(int64_t{i} * m_AudioConfig.FrameSize * 1000 / rate);
    SignalData.emit(kVSPacketAudio, &silent);
  }
}

void VSAudioReaderApple::Emit(Slot* slot) {
  if (slot->refusedBytes != 0) {
    if (!refusal_logged_) {
      refusal_logged_ = true;
      LOG(LS_WARNING) << "OnDataReady: a packet of " << slot->refusedBytes
                      << " bytes per channel is over the largest of " << kMaxChannelBytes
                      << "; refused";
    }
  } else {
    // An accepted packet ends the run, so the next refusal is logged again.
    refusal_logged_ = false;
  }
  SignalData.emit(slot->type, &slot->packet);
}

void VSAudioReaderApple::OnWorkStart() {
  stop_ = false;
  state_ = kQVFeatureState_Running;
}

void VSAudioReaderApple::DoWork() {
  QV_DCHECK(worker()->IsOwnThread());
  if (m_pAudioReader == nullptr || slots_.empty()) return;
  m_pAudioReader->Start();
  while (!stop_) {
    int dropped = 0;
    uint32_t first_drop = 0;
    Slot* slot = Pop(&dropped, &first_drop);
    if (slot == nullptr) {
      // An empty queue means the worker has caught up, so the next drop counts as a new run and is
      // logged.
      drop_run_logged_ = false;
      // The time limit makes the loop look at stop_ again at least once per slice, even without a
      // signal.
      wake_.Wait(kIdleSliceMs);
      continue;
    }
    // Checked again because packets may have been queued before Suspend; their slots are still
    // recycled below, and the drops popped with them are forgotten.
    if (!suspended_) {
      if (dropped > 0) EmitDropped(dropped, first_drop);
      Emit(slot);
    }
    Recycle(slot);
  }
  // After the reader's Stop nothing is delivered any more.
  m_pAudioReader->Stop();
  EmptyQueue();
  state_ = kQVFeatureState_Stopped;
}

void VSAudioReaderApple::OnWorkStop() {
  state_ = kQVFeatureState_Stopped;
  RequestStop();
}

void VSAudioReaderApple::OnWorkDone() {
  LOG(LS_INFO) << "OnWorkDone: Audio stage request exit";
  SignalEvent.emit(this, kEventExit);
}

void VSAudioReaderApple::OnMessage(talk_base::Message* msg) { QVSignalThread::OnMessage(msg); }

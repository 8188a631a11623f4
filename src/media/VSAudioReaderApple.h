// The audio reader stage (facility "VS_Audio_Reader", id 10): the head of the audio
// path. It wraps a platform AudioReader, starts it when its work starts and stops it
// when the work ends, keeps a copy of the reader's AudioConfig for the producer, and
// passes the reader's packets on through output 1 unless it is suspended.
//
// The reader delivers on its own (real-time) thread, which must never wait for the
// encoder or the network. OnDataReady therefore only copies the packet (both channel
// buffers) into a queue of kQueuePackets slots made at Init and returns; it
// allocates nothing and takes one short lock. The stage's worker "VSAudioReader"
// takes the packets in order and emits them, so the encoder and what follows it
// (the gate's blocking writes) run on that worker. At the limit the oldest queued
// packet is dropped; a run of dropped packets reaches the encoder as silence, one
// packet of Size 0 per dropped packet before the next real one (stamped from the
// first dropped packet on, FrameSize samples apart), so no frame straddles the gap
// under an earlier stamp. A run is logged once, by the worker, when it next takes a
// packet. A packet whose channel buffer is over kMaxChannelBytes is refused
// (logged once a run) and stands as one silent packet.
//
// Suspend and Resume gate the packets only: while suspended none is queued or
// emitted (the reader keeps running, no silence stands for them).
//
// The reader's state report 1007 ends the work: the reader is stopped, the worker's
// work-done message reaches the owner thread, which logs "OnWorkDone: Audio stage
// request exit" and reports 1007 on the event output, once.
//
// Threading: Init, Suspend, Resume, OnWorkStart, OnWorkStop and OnWorkDone run on
// the owner thread (the producer's); OnDataReady on the reader's delivering thread
// (one at a time); DoWork and every emission on output 1 on the worker;
// OnReaderState on any thread. Flags and state are atomics; the queue has a mutex.
//
// Lifetime: made by the factory, Init with the platform reader, wired,
// QVSignalThread::Start, then Destroy. The platform reader is not owned and
// outlives the stage; after its Stop returns it delivers nothing more.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Event.h"
#include "media/AudioBufferList.h"
#include "media/AudioPacket.h"
#include "media/VSAudioReader.h"

inline constexpr char kVSAudioReaderName[] = "VS_Audio_Reader";
inline constexpr int32_t kVSAudioReaderId = 10;

class VSAudioReaderApple : public VSAudioReader {
 public:
  // Packets waiting for the worker at most.
  static constexpr int kQueuePackets = 16;
  // The largest channel buffer taken: 4096 float samples.
  static constexpr uint32_t kMaxChannelBytes = 16384;
  // The worker's wait for the next packet, in slices of this length.
  static constexpr int kIdleSliceMs = 100;

  // Names the worker "VSAudioReader".
  VSAudioReaderApple();

  using VSAudioReader::Init;
  // AttachReader, state 1001, the reader's init (false when it fails: the reader has
  // logged why), then the AudioConfig copy and the queue's slots. False, logged,
  // without a reader.
  bool Init(AudioReader* source) override;
  void Suspend() override { suspended_ = true; }
  void Resume() override { suspended_ = false; }
  // Keeps |reader| and listens to its packets and state reports.
  void AttachReader(AudioReader* reader);
  // 1007 ends the work; other codes are ignored.
  void OnReaderState(void* sender, int code);
  // Queues a copy of (type, AudioPacket*); the reader's delivering thread.
  void OnDataReady(int type, void* packet) override;

  // The QVFeatureState code.
  int GetState() const { return state_.load(); }

 protected:
  ~VSAudioReaderApple() override;

  void OnWorkStart() override;
  void DoWork() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  struct Slot {
    int type = 0;
    AudioPacket packet;
    AudioBufferList list;
    // The channel bytes of a refused packet; 0 otherwise.
    uint32_t refusedBytes = 0;
    std::unique_ptr<uint8_t[]> data;
  };

  void RequestStop();
  void CopyInto(Slot* slot, int type, const AudioPacket& in);
  // Takes the oldest queued slot and the count of packets dropped before it (and
  // the first one's stamp); null when the queue is empty.
  Slot* Pop(int* dropped, uint32_t* firstDropStamp);
  void Recycle(Slot* slot);
  void EmitDropped(int dropped, uint32_t firstStamp);
  void Emit(Slot* slot);
  void EmptyQueue();

  std::atomic<int> state_;
  std::atomic<bool> suspended_{false};
  std::atomic<bool> stop_{false};
  AudioReader* m_pAudioReader = nullptr;
  // Set by a queued packet and by a stop request; the worker waits on it.
  talk_base::Event wake_{false, false};

  // Made at Init; kQueuePackets + 2: the queue, the slot being written and the one
  // being emitted.
  std::vector<Slot> slots_;
  std::mutex queue_mutex_;
  Slot* ring_[kQueuePackets] = {};      // guarded by queue_mutex_
  int head_ = 0;                        // guarded by queue_mutex_
  int count_ = 0;                       // guarded by queue_mutex_
  Slot* free_[kQueuePackets + 2] = {};  // guarded by queue_mutex_
  int free_count_ = 0;                  // guarded by queue_mutex_
  int dropped_ = 0;                     // guarded by queue_mutex_
  uint32_t first_drop_stamp_ = 0;       // guarded by queue_mutex_
  // The delivering thread's slot.
  Slot* writing_ = nullptr;

  // The worker's.
  bool drop_run_logged_ = false;
  bool refusal_logged_ = false;
};

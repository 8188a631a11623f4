// A pipeline stage that records what reaches it, to stand in for the encoder, the
// pace control or the pipeline owner of a stage under test:
//   - input 1: each packet's type and pointer, and the frame number read from its
//     pixels when a frame layout is set (SetFrameLayout; read during the call, while
//     the pixels are valid);
//   - input 2: each token's type, whether it had data and its value; with
//     SetTokenAnswer it writes a value (e.g. -1 to stop the reader) into tokens;
//   - OnVideoConfig: copies of configuration records (connect a SignalVideoConfig);
//   - OnStageEvent: (stage, code) events (Watch connects a stage's event output).
// For each packet it gives the frame-done token (kVSControlFrameToken, no data) back
// on output 2: at once (the default) or, with SetAutoRelease(false), when the test
// calls ReleaseFrame.
//
// Threading: inputs run on the stages' threads, the controls and observations on
// any thread. Records have a mutex; emissions on output 2 have one of their own, so
// the reader's thread and the test's never emit at once. Waits take a deadline.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "media/VSPipelineStage.h"
#include "media/tVideoConfig.h"
#include "support/media/FramePattern.h"

namespace qvtest {

class ProbeStage : public VSPipelineStage {
 public:
  struct Packet {
    int type = 0;
    const void* data = nullptr;
    // -1 without a frame layout, or when the pixels do not read as a frame.
    int frameNumber = -1;
  };
  struct Token {
    int type = 0;
    bool hasData = false;
    // The token's value when it arrived (0 without data).
    int value = 0;
  };
  struct Event {
    VSPipelineStage* stage = nullptr;
    int code = 0;
  };

  ProbeStage() = default;

  bool Init() override { return true; }
  void OnDataReady(int type, void* packet) override;
  void OnControlReady(int type, void* data) override;
  void OnVideoConfig(tVideoConfig* config);
  void OnStageEvent(VSPipelineStage* stage, int code);
  // Records |stage|'s events.
  void Watch(VSPipelineStage* stage);

  void SetAutoRelease(bool atOnce);
  // Frames whose token has not been given back.
  int HeldFrames();
  // Gives one held frame's token back on the calling thread; false when none is held.
  bool ReleaseFrame();
  // Written into every token that arrives with data; 0 leaves tokens alone.
  void SetTokenAnswer(int value);
  // Frames are BGRA pictures of this geometry carrying the pattern in |area|.
  void SetFrameLayout(int width, int height, int bytesPerRow, PatternRect area);

  std::vector<Packet> Packets();
  std::vector<Token> Tokens();
  std::vector<tVideoConfig> Configs();
  std::vector<Event> Events();
  // Each waits until at least |count| records of its kind exist; false at the deadline.
  bool WaitForPackets(size_t count, int timeoutMs);
  bool WaitForTokens(size_t count, int timeoutMs);
  bool WaitForEvents(size_t count, int timeoutMs);

 private:
  bool WaitFor(const std::function<bool()>& done, int timeoutMs);
  void EmitFrameDone();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool auto_release_ = true;          // guarded by mutex_
  int held_ = 0;                      // guarded by mutex_
  int token_answer_ = 0;              // guarded by mutex_
  bool has_layout_ = false;           // guarded by mutex_
  PictureView layout_;                // guarded by mutex_ (data unused)
  PatternRect area_;                  // guarded by mutex_
  std::vector<Packet> packets_;       // guarded by mutex_
  std::vector<Token> tokens_;         // guarded by mutex_
  std::vector<tVideoConfig> configs_;  // guarded by mutex_
  std::vector<Event> events_;         // guarded by mutex_
  std::mutex emit_mutex_;
};

}  // namespace qvtest

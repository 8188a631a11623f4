// Screen changes for the shell: registers with DisplayServices for reconfiguration
// reports and, for a burst of them, calls |onChange| once on the GUI thread,
// kCoalesceMs after the first report of the burst (a report after that call starts
// a new burst).
//
// Threading: create and destroy on the GUI thread. Reports arrive on the display
// service's thread and only start a GuiThread timer. The destructor removes the
// callback (waiting for one in flight) and cancels the timer; |onChange| is not
// called afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>


class DisplayServices;

class DisplayChangeNotifier {
 public:
  static constexpr int kCoalesceMs = 200;

  // |services| must outlive the notifier.
  DisplayChangeNotifier(DisplayServices* services, std::function<void()> onChange,
                        int coalesceMs = kCoalesceMs);
  ~DisplayChangeNotifier();
  DisplayChangeNotifier(const DisplayChangeNotifier&) = delete;
  DisplayChangeNotifier& operator=(const DisplayChangeNotifier&) = delete;

  // Whether the display service delivers reports (its token was not 0).
  bool Registered() const { return m_Token != 0; }

 private:
  struct State;

  DisplayServices* const m_Services;
  std::shared_ptr<State> m_State;
  uint64_t m_Token = 0;
};

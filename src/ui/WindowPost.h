// How another thread hands work to a window: the task, holding values the caller
// copied in, travels the one road to the GUI thread (GuiThread::Post) and runs
// there only if the window still exists; work for a window already gone is
// dropped. No queue of its own.
//
// |window| is a QPointer made on the GUI thread (a window or its controller keeps
// one to itself for its callers); copying it on another thread is safe, and
// whether the window is alive is looked at on the GUI thread only.
//
// Threading: any thread.
#pragma once

#include <QPointer>

#include <functional>
#include <utility>

#include "app/GuiThread.h"

template <class Window, class Task>
bool PostToWindow(QPointer<Window> window, Task task) {
  return GuiThread::Post([window = std::move(window), task = std::move(task)]() mutable {
    if (Window* alive = window.data()) task(alive);
  });
}

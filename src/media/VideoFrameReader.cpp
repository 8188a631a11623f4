/*
 * One recursive mutex covers connecting, disconnecting and emitting, so once DisconnectReconfig
 * has returned on one thread, no emission from another thread is still running the slot.
 */
#include "media/VideoFrameReader.h"

sigc::connection VideoFrameReader::ConnectReconfig(const sigc::slot<void(int, void*)>& slot) {
  std::lock_guard<std::recursive_mutex> lock(emit_mutex_);
  return SignalReconfig.connect(slot);
}

void VideoFrameReader::DisconnectReconfig(sigc::connection& connection) {
  std::lock_guard<std::recursive_mutex> lock(emit_mutex_);
  connection.disconnect();
}

void VideoFrameReader::EmitReconfig(int code, void* data) {
  std::lock_guard<std::recursive_mutex> lock(emit_mutex_);
  SignalReconfig.emit(code, data);
}

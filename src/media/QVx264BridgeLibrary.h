// Loads the encoder bridge and resolves its eight entry points into a table.
//
// Code loaded at run time must come from where the program was installed: the
// library is opened by absolute path from the directory of the running executable
// (/proc/self/exe), never by a bare name (which the loader would look up on
// LD_LIBRARY_PATH and the like) or from the working directory, and with
// RTLD_NOW | RTLD_LOCAL so that a missing symbol fails here and nothing it
// defines leaks into the program's namespace.
//
// Threading: one thread at a time. The table stays valid until Unload or the
// destructor.
#pragma once

#include <string>

#include "media/QVx264BridgeTable.h"

inline constexpr char kQVx264BridgeFileName[] = "QVx264Bridge.so";

class QVx264BridgeLibrary {
 public:
  QVx264BridgeLibrary() = default;
  ~QVx264BridgeLibrary() { Unload(); }
  QVx264BridgeLibrary(const QVx264BridgeLibrary&) = delete;
  QVx264BridgeLibrary& operator=(const QVx264BridgeLibrary&) = delete;

  // Opens |fileName| (a plain file name, no directory part) from the executable's
  // directory and resolves the eight functions. False, logged once with the
  // loader's error text, when the name has a directory part, the library cannot be
  // opened or any function is missing; nothing stays loaded then.
  bool Load(const std::string& fileName = kQVx264BridgeFileName);
  void Unload();

  bool IsLoaded() const { return handle_ != nullptr; }
  const QVx264BridgeTable& Table() const { return table_; }

  // The directory of the running executable, without a trailing slash; empty when
  // it cannot be read.
  static std::string ExecutableDirectory();

 private:
  void* handle_ = nullptr;
  QVx264BridgeTable table_;
};

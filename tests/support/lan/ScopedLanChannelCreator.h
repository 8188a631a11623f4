// A channel creator listening on 127.0.0.1 with an ephemeral port, current for the
// scope, with its thread running. It starts from a clean process state (no
// creator, reception not started, channel ids from 1) and leaves one behind.
//
// Threading: build and destroy on the test's thread.
#pragma once

#include "lan/QVLanDomainOptions.h"

class QVLanChannelCreator;

namespace lantest {

class ScopedLanChannelCreator {
 public:
  // LanTestOptions() unless |options| are given.
  ScopedLanChannelCreator();
  explicit ScopedLanChannelCreator(const QVLanDomainOptions& options);
  ~ScopedLanChannelCreator();
  ScopedLanChannelCreator(const ScopedLanChannelCreator&) = delete;
  ScopedLanChannelCreator& operator=(const ScopedLanChannelCreator&) = delete;

  // Listening and running.
  bool ok() const { return m_bOk; }
  int Port() const;
  QVLanChannelCreator* creator() const { return m_pCreator; }

 private:
  QVLanChannelCreator* m_pCreator = nullptr;  // owned by the process state
  bool m_bOk = false;
};

}  // namespace lantest

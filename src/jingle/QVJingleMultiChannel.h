// The "data" channel: a data channel in push mode whose bytes go to its sub-channel
// demultiplexer (DataChannelRemap). This side only receives on it.
//
// Threading: as QVJingleDataChannel; RegisterSubChannel before Connect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "jingle/DataChannelRemap.h"
#include "jingle/QVJingleDataChannel.h"

namespace qvjingle {

class QVJingleMultiChannel : public QVJingleDataChannel {
 public:
  QVJingleMultiChannel(const std::string& content_name, int32_t tag, MediaEngine* owner,
                       const QVJingleDomainOptions& options);
  // Stops the channel (and its pump) before the demultiplexer goes.
  ~QVJingleMultiChannel() override;

  void RegisterSubChannel(int32_t id, QVJingleCallBackAdapt* handler);
  // The close message also closes every sub-channel buffer.
  void OnMessage(talk_base::Message* msg) override;

  DataChannelRemap* remap() const { return m_pRemap.get(); }

 private:
  std::unique_ptr<DataChannelRemap> m_pRemap;
};

}  // namespace qvjingle

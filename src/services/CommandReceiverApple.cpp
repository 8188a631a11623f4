/*
 * Runs the stored callback through Invoke, which lends it a scratch map instead of the caller's
 * own returns map.
 */
#include "services/CommandReceiverApple.h"

#include <utility>

CommandReceiverApple::CommandReceiverApple(Callback callback, bool oneShot)
    : m_Callback(std::move(callback)), m_bOneShot(oneShot) {}

CommandReceiverApple::~CommandReceiverApple() = default;

void CommandReceiverApple::Invoke(const Callback& callback, const Map* args, Map* returns) {
  Map out;
  if (returns != nullptr) returns->clear();
  if (callback) callback(args, returns != nullptr ? &out : nullptr);
  if (returns != nullptr) {
    for (const auto& entry : out) (*returns)[entry.first] = entry.second;
  }
}

void CommandReceiverApple::OnCommand(const std::string&, Map* args, Map* returns) {
  Invoke(m_Callback, args, returns);
  // Must stay the last statement: no member may be used once the object is gone.
  if (m_bOneShot) delete this;
}

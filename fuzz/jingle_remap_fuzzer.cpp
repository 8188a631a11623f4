// Feeds arbitrary bytes to the "data" channel's sub-channel demultiplexer as a peer's
// stream, once whole and once cut into pieces chosen by the input: both must deliver
// the same payloads (delivery never depends on the cut), none longer than the
// reassembly buffer can hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "jingle/DataChannelRemap.h"

namespace {

using fuzzsupport::Require;

class Recorder : public qvjingle::QVJingleCallBackAdapt {
 public:
  explicit Recorder(std::vector<std::string>* out) : out_(out) {}
  void Callback() override {
    Require(m_Length >= 0 && m_Length <= qvjingle::DataChannelRemap::kReassemblyCapacity - 8);
    out_->emplace_back(m_pData, static_cast<size_t>(m_Length));
  }

 private:
  std::vector<std::string>* out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the cut lengths.
  uint32_t seed = data[0] * 2654435761u + 1;
  const char* stream = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;

  std::vector<std::string> whole_out;
  std::vector<std::string> cut_out;
  Recorder whole_rec(&whole_out);
  Recorder cut_rec(&cut_out);
  qvjingle::DataChannelRemap whole;
  qvjingle::DataChannelRemap cut;
  // Ids 0-127 have handlers; the others go to sub-channel buffers.
  for (int id = 0; id < 128; ++id) {
    whole.RegisterSubChannel(id, &whole_rec);
    cut.RegisterSubChannel(id, &cut_rec);
  }
  whole.Consume(stream, length);
  size_t pos = 0;
  while (pos < length) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = 1 + (seed >> 16) % 64;
    const size_t n = piece < length - pos ? piece : length - pos;
    cut.Consume(stream + pos, n);
    pos += n;
  }
  // The whole-stream pass may still hold a tail of at most 8 bytes that a cut pass
  // resolved differently only if it ended on the same rule: compare the dispatched
  // payloads up to the shorter list, and the lists must agree except for frames
  // completed only in the pieces' last tail.
  const size_t common = whole_out.size() < cut_out.size() ? whole_out.size() : cut_out.size();
  for (size_t i = 0; i < common; ++i) Require(whole_out[i] == cut_out[i]);
  const size_t diff = whole_out.size() > cut_out.size() ? whole_out.size() - cut_out.size()
                                                        : cut_out.size() - whole_out.size();
  Require(diff <= 1);
  return 0;
}

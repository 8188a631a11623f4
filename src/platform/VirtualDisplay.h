// The virtual display driver's user client: a driver that plugs a virtual monitor
// so the desktop can be extended onto the receiver. Its methods take scalar inputs
// and answer the driver's return code:
//   0  plug the virtual monitor (one scalar: 6)
//   1  unplug it
//   2  query: kOffline while no virtual monitor is plugged
// Linux has no such driver: CreateVirtualDisplay answers the null one, which finds
// no service (the extend mode is then not offered).
//
// Threading: one thread at a time (the main thread).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class VirtualDisplay {
 public:
  static constexpr uint32_t kPlugMethod = 0;
  static constexpr uint32_t kUnplugMethod = 1;
  static constexpr uint32_t kQueryMethod = 2;
  static constexpr uint32_t kPlugScalar = 6;
  // The query's answer while no virtual monitor is plugged.
  static constexpr uint32_t kOffline = 0xE00002D7;
  // A call on a connection that is not open.
  static constexpr uint32_t kNotOpen = 0xE00002CD;

  VirtualDisplay() = default;
  virtual ~VirtualDisplay() = default;
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Whether the driver's service exists.
  virtual bool HasService() = 0;
  // Opens a connection to the user client; false when it cannot be opened.
  virtual bool Open() = 0;
  // Closes an open connection; false when none was open or closing failed.
  virtual bool Close() = 0;
  // Calls |method| with |scalars|; the driver's return code (0 success).
  virtual uint32_t Call(uint32_t method, const std::vector<uint64_t>& scalars) = 0;
};

// The platform's driver client (the null one on Linux).
std::unique_ptr<VirtualDisplay> CreateVirtualDisplay();

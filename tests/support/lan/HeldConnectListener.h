// A loopback address and port where a TCP connect neither completes nor fails: a
// listener with a backlog of 0 whose one queued connection is never accepted, so
// the kernel drops every later SYN and a connecting socket waits out its own
// time-out (a subnet sweep's probe held in its connect). Closing the listener
// (destruction) lets those connects fail at their next SYN.
//
// HeldConnects counts the connects to it that wait now (SYN-SENT in this network
// namespace's TCP table), for a test to know that a probe is held before it acts.
//
// Threading: any thread; the counts read the kernel's table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lantest {

// The connects of this network namespace that wait now (SYN-SENT in the kernel's
// TCP table) for an address and port |to| takes (the address as in_addr's s_addr,
// the port in host order); -1 when the table cannot be read.
int SynSentConnects(const std::function<bool(uint32_t address, uint16_t port)>& to);

class HeldConnectListener {
 public:
  // Listens on |address| (a 127.x address) at a port of the kernel's choosing.
  explicit HeldConnectListener(const std::string& address = "127.0.0.1");
  ~HeldConnectListener();
  HeldConnectListener(const HeldConnectListener&) = delete;
  HeldConnectListener& operator=(const HeldConnectListener&) = delete;

  // Listening with its queue full: connects to it are held.
  bool Holding() const { return m_Filler >= 0; }
  const std::string& Address() const { return m_Address; }
  // 0 when it could not listen.
  int Port() const { return m_Port; }

  // Connects to it in SYN-SENT now; -1 when the table cannot be read.
  int HeldConnects() const;
  // Polls the table until at least |count| connects are held, at most |ms|.
  bool WaitForHeldConnects(int count, int ms) const;

 private:
  const std::string m_Address;
  int m_Listener = -1;
  int m_Filler = -1;
  int m_Port = 0;
};

}  // namespace lantest

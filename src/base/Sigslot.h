// Signals and slots on libsigc++ 3. A receiver derives from HasSlots; connecting one
// of its member functions with Connect() ties the connection to the receiver's
// lifetime, so destroying the receiver disconnects it from every signal.
//
// Threading: single-threaded policy. A signal and its receivers are used by one
// thread at a time; emitting from one thread while another connects is not safe.
#pragma once

#include <sigc++/sigc++.h>

namespace talk_base {

template <class... Args>
using Signal = sigc::signal<void(Args...)>;

using HasSlots = sigc::trackable;
using Connection = sigc::connection;

// Connects receiver->method to the signal. The receiver must derive from HasSlots
// for the automatic disconnection to take place.
template <class... Args, class Receiver, class Method>
Connection Connect(Signal<Args...>& signal, Receiver* receiver, Method method) {
  return signal.connect(sigc::mem_fun(*receiver, method));
}

}  // namespace talk_base

// The library's historical spelling, used by the system's own class definitions:
// sigslot::signal2<A, B> or sigslot::signal2<A, B, sigslot::single_threaded>, and
// receivers deriving from sigslot::has_slots<> (with or without the policy). Only
// the single-threaded policy exists.
namespace sigslot {
struct single_threaded {};

template <class Policy = single_threaded>
class has_slots : public sigc::trackable {};

template <class Policy = single_threaded>
using signal0 = sigc::signal<void()>;
template <class A1, class Policy = single_threaded>
using signal1 = sigc::signal<void(A1)>;
template <class A1, class A2, class Policy = single_threaded>
using signal2 = sigc::signal<void(A1, A2)>;
template <class A1, class A2, class A3, class Policy = single_threaded>
using signal3 = sigc::signal<void(A1, A2, A3)>;
template <class A1, class A2, class A3, class A4, class Policy = single_threaded>
using signal4 = sigc::signal<void(A1, A2, A3, A4)>;
template <class A1, class A2, class A3, class A4, class A5, class Policy = single_threaded>
using signal5 = sigc::signal<void(A1, A2, A3, A4, A5)>;
}  // namespace sigslot

// Argument tuples of a call marshalled to another thread as a message:
// MessageArgN<T1, ..., TN> is a MessageData with the public fields arg1 ... argN of
// types T1 ... TN, in the order of the call's parameters. Post one directly, or wrap
// it in a ScopedMessageData. The tuple owns its fields by value; pointers stored in
// it are not owned (the poster keeps their targets alive until the message has run).
//
//   auto* args = new MessageArg2<int, std::string>(7, "name");
//   thread->Post(this, kMsgRename, args);   // in OnMessage: args->arg1, args->arg2
#pragma once

#include <utility>

#include "base/MessageData.h"

namespace talk_base {

template <class T1>
class MessageArg1 : public MessageData {
 public:
  MessageArg1() = default;
  explicit MessageArg1(T1 a1) : arg1(std::move(a1)) {}

  T1 arg1{};
};

template <class T1, class T2>
class MessageArg2 : public MessageData {
 public:
  MessageArg2() = default;
  MessageArg2(T1 a1, T2 a2) : arg1(std::move(a1)), arg2(std::move(a2)) {}

  T1 arg1{};
  T2 arg2{};
};

template <class T1, class T2, class T3>
class MessageArg3 : public MessageData {
 public:
  MessageArg3() = default;
  MessageArg3(T1 a1, T2 a2, T3 a3) : arg1(std::move(a1)), arg2(std::move(a2)), arg3(std::move(a3)) {}

  T1 arg1{};
  T2 arg2{};
  T3 arg3{};
};

template <class T1, class T2, class T3, class T4>
class MessageArg4 : public MessageData {
 public:
  MessageArg4() = default;
  MessageArg4(T1 a1, T2 a2, T3 a3, T4 a4) : arg1(std::move(a1)), arg2(std::move(a2)), arg3(std::move(a3)), arg4(std::move(a4)) {}

  T1 arg1{};
  T2 arg2{};
  T3 arg3{};
  T4 arg4{};
};

template <class T1, class T2, class T3, class T4, class T5>
class MessageArg5 : public MessageData {
 public:
  MessageArg5() = default;
  MessageArg5(T1 a1, T2 a2, T3 a3, T4 a4, T5 a5) : arg1(std::move(a1)), arg2(std::move(a2)), arg3(std::move(a3)), arg4(std::move(a4)), arg5(std::move(a5)) {}

  T1 arg1{};
  T2 arg2{};
  T3 arg3{};
  T4 arg4{};
  T5 arg5{};
};

template <class T1, class T2, class T3, class T4, class T5, class T6>
class MessageArg6 : public MessageData {
 public:
  MessageArg6() = default;
  MessageArg6(T1 a1, T2 a2, T3 a3, T4 a4, T5 a5, T6 a6) : arg1(std::move(a1)), arg2(std::move(a2)), arg3(std::move(a3)), arg4(std::move(a4)), arg5(std::move(a5)), arg6(std::move(a6)) {}

  T1 arg1{};
  T2 arg2{};
  T3 arg3{};
  T4 arg4{};
  T5 arg5{};
  T6 arg6{};
};

template <class T1, class T2, class T3, class T4, class T5, class T6, class T7>
class MessageArg7 : public MessageData {
 public:
  MessageArg7() = default;
  MessageArg7(T1 a1, T2 a2, T3 a3, T4 a4, T5 a5, T6 a6, T7 a7) : arg1(std::move(a1)), arg2(std::move(a2)), arg3(std::move(a3)), arg4(std::move(a4)), arg5(std::move(a5)), arg6(std::move(a6)), arg7(std::move(a7)) {}

  T1 arg1{};
  T2 arg2{};
  T3 arg3{};
  T4 arg4{};
  T5 arg5{};
  T6 arg6{};
  T7 arg7{};
};

template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8>
class MessageArg8 : public MessageData {
 public:
  MessageArg8() = default;
  MessageArg8(T1 a1, T2 a2, T3 a3, T4 a4, T5 a5, T6 a6, T7 a7, T8 a8) : arg1(std::move(a1)), arg2(std::move(a2)), arg3(std::move(a3)), arg4(std::move(a4)), arg5(std::move(a5)), arg6(std::move(a6)), arg7(std::move(a7)), arg8(std::move(a8)) {}

  T1 arg1{};
  T2 arg2{};
  T3 arg3{};
  T4 arg4{};
  T5 arg5{};
  T6 arg6{};
  T7 arg7{};
  T8 arg8{};
};

template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8, class T9>
class MessageArg9 : public MessageData {
 public:
  MessageArg9() = default;
  MessageArg9(T1 a1, T2 a2, T3 a3, T4 a4, T5 a5, T6 a6, T7 a7, T8 a8, T9 a9) : arg1(std::move(a1)), arg2(std::move(a2)), arg3(std::move(a3)), arg4(std::move(a4)), arg5(std::move(a5)), arg6(std::move(a6)), arg7(std::move(a7)), arg8(std::move(a8)), arg9(std::move(a9)) {}

  T1 arg1{};
  T2 arg2{};
  T3 arg3{};
  T4 arg4{};
  T5 arg5{};
  T6 arg6{};
  T7 arg7{};
  T8 arg8{};
  T9 arg9{};
};

}  // namespace talk_base

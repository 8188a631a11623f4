/*
 * Builds the receiver from the callback that PBCCommandReceiverApple makes, so both receivers
 * treat the selector and user data alike.
 */
#include "app/PBCJobEventReceiverApple.h"

#include <utility>

#include "app/PBCCommandReceiverApple.h"

PBCJobEventReceiverApple::PBCJobEventReceiverApple(TwoObjectSelector selector, QVariant userData)
    : JobEventReceiverApple(
          PBCCommandReceiverApple::MakeCallback(std::move(selector), std::move(userData)), true) {}

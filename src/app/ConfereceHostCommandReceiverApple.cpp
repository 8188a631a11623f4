/*
 * Hands the selector to the base receiver with an empty QVariant as user data.
 */
#include "app/ConfereceHostCommandReceiverApple.h"

#include <utility>

ConfereceHostCommandReceiverApple::ConfereceHostCommandReceiverApple(TwoObjectSelector selector)
    : PBCCommandReceiverApple(std::move(selector), QVariant()) {}

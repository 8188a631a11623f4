/*
 * Adapts a selector taking two Qt values to the receiver's callback on core maps, converting the
 * arguments on the way in and, where wanted, the selector's reply on the way out.
 */
#include "app/PBCCommandReceiverApple.h"

#include <QVariantMap>

#include <utility>

#include "app/QVObjConversion.h"

PBCCommandReceiverApple::PBCCommandReceiverApple(TwoObjectSelector selector, QVariant userData)
    : CommandReceiverApple(MakeCallback(std::move(selector), std::move(userData)), true) {}

CommandReceiverApple::Callback PBCCommandReceiverApple::MakeCallback(TwoObjectSelector selector,
                                                                     QVariant userData) {
  return [selector = std::move(selector), userData = std::move(userData)](const Map* args,
                                                                          Map* outData) {
    const QVariant answer = args != nullptr ? QVariant(NSDictionaryFromQVObjMap(*args)) : QVariant();
    const bool withUserData = userData.isValid();
    QVariant second;
    // User data takes the second argument's place, and then outData is left untouched. The
    // selector gets a copy, so assigning to it does not change what the next call receives.
    if (withUserData) {
      second = userData;
    } else if (outData != nullptr) {
      second = QVariant(QVariantMap());
    }
    if (selector) selector(answer, second);
    if (outData != nullptr && !withUserData) QVObjMapFromNSDictionary(second.toMap(), *outData);
  };
}

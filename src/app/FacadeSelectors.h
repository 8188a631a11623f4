// The shape of the facade's two-object callbacks (an observer with its selector in
// one std::function): the first object is the answer (a QVariantMap, or an invalid
// QVariant when there is none); the second is the caller's user data, or a
// dictionary the callback may fill to answer back (an invalid QVariant when no
// answer is wanted).
#pragma once

#include <QVariant>

#include <functional>

using TwoObjectSelector = std::function<void(const QVariant& first, QVariant& second)>;

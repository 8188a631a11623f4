// The one set of rules between the facade's values and the core's QVObj and Map.
//
// Facade to core (QVObjFromNSObject): an invalid QVariant (null) gives nil; int
// gives int32, uint uint32, qlonglong and long int64, qulonglong and ulong uint64,
// float and double the floating kinds, bool a bool; a QString its UTF-8 bytes; a
// NotificationInfo its pointer. Every other value gives nil: short and ushort, the
// char kinds, lists, byte arrays, nested maps.
//
// Core to facade (NSObjectFromQVObj): int32 gives qlonglong (sign-extended), uint32
// qulonglong, int64 qlonglong, uint64 qulonglong, float float, double double, a text
// a QString read as UTF-8, a pointer a NotificationInfo, a bool a bool, a map a
// QVariantMap filled by the same rules, anything else an invalid QVariant. A map
// nested deeper than kMaxFacadeMapDepth below the converted one (peer values are
// hostile) gives an invalid QVariant and a logged line.
//
// Threading: pure functions.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "core/QVObj.h"

// Map levels kept below the top map; the next level converts to nil.
inline constexpr int kMaxFacadeMapDepth = 32;

QVObj QVObjFromNSObject(const QVariant& value);
QVariant NSObjectFromQVObj(const QVObj& value);
// Sets every entry of |map|, in key order, into |dictionary| under its key read as
// UTF-8 (existing keys are replaced).
void NSDictionaryFromQVObjMap(const Map& map, QVariantMap& dictionary);
// Assigns every entry of |dictionary| to |map| under its key's UTF-8 bytes (an
// existing entry is replaced).
void QVObjMapFromNSDictionary(const QVariantMap& dictionary, Map& map);
// A new dictionary from |map|.
QVariantMap NSDictionaryFromQVObjMap(const Map& map);
// A new map from |dictionary|.
Map QVObjMapFromNSDictionary(const QVariantMap& dictionary);

// The integer a facade number carries: true with *out set for the integer kinds,
// float, double and bool (as the number's intValue); false for anything else
// (text, null, maps, boxes), so a peer's value of the wrong kind is never read.
bool FacadeIntValue(const QVariant& value, int32_t* out);

// The map as one log line ({key=value, ...}, nested maps inside braces) with the
// value of every key that names a password ("Password", "m_Password",
// "OldPassword", "NewPassword", in any letter case) replaced by "<redacted>".
QString FacadeLogText(const QVariantMap& dictionary);
// Whether |key| names a password in the sense above.
bool IsPasswordKey(const QString& key);

/*
 * Converts values between QVariant and the core's QVObj, one at a time or as whole maps, and
 * renders dictionaries for the log. Core to facade goes through two functions that call each
 * other, FacadeValueAtDepth and FillDictionaryAtDepth, with a depth count that bounds the
 * recursion. Facade to core is flat, so a nested map does not survive a round trip. Integer widths
 * may change as well: an int32 comes out as qlonglong and goes back as int64.
 */
#include "app/QVObjConversion.h"

#include <QByteArray>
#include <QMetaType>
#include <QStringList>

#include <cmath>
#include <limits>
#include <string>

#include "app/NotificationInfo.h"
#include "base/Logging.h"

namespace {

// Declared early because the map filler and the value converter call each other.
QVariant FacadeValueAtDepth(const QVObj& value, int depth);

// |depth| is given to the entries as it stands; the caller adds the level.
void FillDictionaryAtDepth(const Map& map, QVariantMap& dictionary, int depth) {
  for (const auto& entry : map) {
    dictionary.insert(QString::fromUtf8(entry.first.data(), static_cast<qsizetype>(entry.first.size())),
                      FacadeValueAtDepth(entry.second, depth));
  }
}

// |depth|: how many maps enclose |value| below the converted one.
QVariant FacadeValueAtDepth(const QVObj& value, int depth) {
  switch (value.GetType()) {
    case OT_S32:
      return QVariant(static_cast<qlonglong>(value.ToInt32()));
    case OT_U32:
      return QVariant(static_cast<qulonglong>(value.ToUInt32()));
    case OT_S64:
      return QVariant(static_cast<qlonglong>(value.ToInt64()));
    case OT_U64:
      // ToInt64 yields the 64 bits as a signed number; the cast to uint64_t restores the unsigned
      // reading, so -1 becomes 18446744073709551615.
      return QVariant(static_cast<qulonglong>(static_cast<uint64_t>(value.ToInt64())));
    case OT_F32:
      return QVariant(value.ToFloat());
    case OT_F64:
      return QVariant(value.ToDouble());
    case OT_STR:
      return QVariant(QString::fromUtf8(value.ToCString()));
    case OT_PTR:
      return QVariant::fromValue(NotificationInfo(value.ToPointer()));
    case OT_BLN:
      return QVariant(value.ToBool());
    case OT_MAP: {
      // Entries of a dictionary start at depth 0, so maps nested in it at depths 0 to 31 are
      // converted and one at depth 32 becomes null. Without the bound, a deeply nested value could
      // exhaust the stack.
      if (depth >= kMaxFacadeMapDepth) {
        LOG(LS_WARNING) << "A map nested deeper than " << kMaxFacadeMapDepth
                        << " levels converts to null";
        return QVariant();
      }
      QVariantMap nested;
      FillDictionaryAtDepth(value.ToMap(), nested, depth + 1);
      return QVariant(nested);
    }
    default:
      return QVariant();
  }
}

void AppendLogText(const QVariant& value, QString* out);

// Entries come out in key order, since QVariantMap is sorted: {a=1, b=(null)}.
void AppendDictionaryText(const QVariantMap& dictionary, QString* out) {
  out->append(QLatin1Char('{'));
  bool first = true;
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
    if (!first) out->append(QLatin1String(", "));
    first = false;
    out->append(it.key());
    out->append(QLatin1Char('='));
    // The check comes before the value is looked at, so a password entry is hidden whatever its
    // type, even when it is a map. Nested maps come back through here, so their keys are checked
    // too.
    if (IsPasswordKey(it.key())) {
      out->append(QLatin1String("<redacted>"));
    } else {
      AppendLogText(it.value(), out);
    }
  }
  out->append(QLatin1Char('}'));
}

void AppendLogText(const QVariant& value, QString* out) {
  if (!value.isValid()) {
    out->append(QLatin1String("(null)"));
  } else if (value.typeId() == QMetaType::QVariantMap) {
    AppendDictionaryText(value.toMap(), out);
  } else if (value.metaType() == QMetaType::fromType<NotificationInfo>()) {
    // Only the kind is written; the address stays out of the log.
    out->append(QLatin1String("<pointer>"));
  } else if (value.canConvert<QString>()) {
    out->append(value.toString());
  } else {
    out->append(QLatin1Char('<'));
    // A value with no text form shows its type name alone.
    out->append(QLatin1String(value.typeName()));
    out->append(QLatin1Char('>'));
  }
}

}  // namespace

QVObj QVObjFromNSObject(const QVariant& value) {
  if (!value.isValid()) return QVObj();
  // Tested ahead of the switch because a custom type has no constant id to use as a case label.
  if (value.metaType() == QMetaType::fromType<NotificationInfo>()) {
    return QVObj(value.value<NotificationInfo>().Data());
  }
  switch (value.typeId()) {
    case QMetaType::Int:
      return QVObj(static_cast<int32_t>(value.toInt()));
    case QMetaType::UInt:
      return QVObj(static_cast<uint32_t>(value.toUInt()));
    // Long has a type id of its own even where it is as wide as LongLong, so both are listed.
    case QMetaType::LongLong:
    case QMetaType::Long:
      return QVObj(static_cast<int64_t>(value.toLongLong()));
    case QMetaType::ULongLong:
    case QMetaType::ULong:
      return QVObj(static_cast<uint64_t>(value.toULongLong()));
    case QMetaType::Float:
      return QVObj(value.toFloat());
    case QMetaType::Double:
      return QVObj(value.toDouble());
    case QMetaType::Bool:
      return QVObj(value.toBool());
    case QMetaType::QString: {
      const QByteArray utf8 = value.toString().toUtf8();
      // Built with the byte count, so the text is not cut at an embedded zero character.
      return QVObj(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
    }
    default:
      // Short, the char kinds, lists, byte arrays, maps and every other object.
      return QVObj();
  }
}

QVariant NSObjectFromQVObj(const QVObj& value) { return FacadeValueAtDepth(value, 0); }

void NSDictionaryFromQVObjMap(const Map& map, QVariantMap& dictionary) {
  FillDictionaryAtDepth(map, dictionary, 0);
}

void QVObjMapFromNSDictionary(const QVariantMap& dictionary, Map& map) {
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
    const QByteArray key = it.key().toUtf8();
    // operator[] overwrites an entry under the same key and leaves the other entries of |map|
    // alone. A value with no core form still makes an entry, holding nil.
    map[std::string(key.constData(), static_cast<size_t>(key.size()))] =
        QVObjFromNSObject(it.value());
  }
}

QVariantMap NSDictionaryFromQVObjMap(const Map& map) {
  QVariantMap dictionary;
  NSDictionaryFromQVObjMap(map, dictionary);
  return dictionary;
}

Map QVObjMapFromNSDictionary(const QVariantMap& dictionary) {
  Map map;
  QVObjMapFromNSDictionary(dictionary, map);
  return map;
}

bool FacadeIntValue(const QVariant& value, int32_t* out) {
  if (!value.isValid()) return false;
  switch (value.typeId()) {
    // Integers keep their low 32 bits instead of being clamped: 4294967297 gives 1.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
      *out = static_cast<int32_t>(value.toLongLong());
      return true;
    case QMetaType::Bool:
      *out = value.toBool() ? 1 : 0;
      return true;
    case QMetaType::Float:
    // Fractions are cut toward zero (2.9 gives 2) and values out of range are clamped (3e9 gives
    // 2147483647), because casting such a double to int32_t is undefined.
    case QMetaType::Double: {
      const double d = value.toDouble();
      // NaN fails both range comparisons below and would reach the cast, so it is caught first.
      if (std::isnan(d)) {
        *out = 0;
      } else if (d >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        *out = std::numeric_limits<int32_t>::max();
      } else if (d <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        *out = std::numeric_limits<int32_t>::min();
      } else {
        *out = static_cast<int32_t>(d);
      }
      return true;
    }
    default:
      // |out| is left untouched here, so the caller must check the result before reading it.
      return false;
  }
}

bool IsPasswordKey(const QString& key) {
  static const QStringList kKeys = {QStringLiteral("Password"), QStringLiteral("m_Password"),
                                    QStringLiteral("OldPassword"), QStringLiteral("NewPassword")};
  // The whole key has to match: "newpassword" does, "PasswordHint" does not.
  return kKeys.contains(key, Qt::CaseInsensitive);
}

QString FacadeLogText(const QVariantMap& dictionary) {
  QString out;
  AppendDictionaryText(dictionary, &out);
  return out;
}

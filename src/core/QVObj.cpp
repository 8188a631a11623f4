/*
 * Implements a tagged value that holds a number, bool, pointer, text or map. The kind says which
 * union member is valid, and the length says how many of its bytes count in a comparison. Texts
 * and maps are owned and deeply copied, while a plain pointer is copied without its target.
 * Assignment builds the new value first and swaps it in, so the old content is freed last. The To
 * accessors convert between numeric kinds and throw on the rest, whereas the Parse ones also read
 * text.
 */
#include "core/QVObj.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

#include "base/Logging.h"

// Constant initialisation makes Nil usable from the static initialisers of other files.
constinit const QVObj QVObj::Nil;

namespace {

char* DuplicateText(const char* text) {
  // Null is stored as an empty text, so a text value always has a buffer to read and free.
  if (!text) text = "";
  size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

// Float-to-integer conversions outside the target range are undefined in C++;
// these saturate at the limits and map NaN to 0.
int64_t SaturateToInt64(double d) {
  if (std::isnan(d)) return 0;
  // The bound is 2^63, which a double holds exactly; the largest int64 would round up to it. The
  // lower bound -2^63 is itself valid, hence the strict comparison below.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

int32_t SaturateToInt32(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  // Conversion drops the fraction, so -2147483648.5 still fits as -2147483648; only -2147483649
  // and below must saturate.
  if (d <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

float NarrowToFloat(double d) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // Only finite values need this: infinities and NaN convert to float as they are.
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
    return std::signbit(d) ? -kInfinity : kInfinity;
  return static_cast<float>(d);
}

// atol's reading of a text, with overflow saturating as strtol does instead of
// being undefined.
int64_t ParseDecimal(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint64_t magnitude = 0;
  // The negative range reaches one further, so the limit is 2^63 with a minus sign and 2^63 - 1
  // without.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  bool saturated = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64_t digit = *p - '0';
    // Tests before multiplying, so the magnitude cannot overflow. For a positive text at
    // 922337203685477580, a next digit 7 gives the bound 922337203685477580 and is accepted, while
    // 8 gives 922337203685477579 and saturates.
    if (saturated || magnitude > (limit - digit) / 10) {
      saturated = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (saturated) magnitude = limit;
  if (!negative) return static_cast<int64_t>(magnitude);
  // 2^63 has no positive int64 counterpart; unsigned negation then conversion
  // is modular and gives INT64_MIN.
  return static_cast<int64_t>(~magnitude + 1);
}

}  // namespace

QVObj::QVObj(int32_t v) : QVObj() {
  Set(OT_S32, 4);
  value_.s32 = v;
}

QVObj::QVObj(uint32_t v) : QVObj() {
  Set(OT_U32, 4);
  value_.u32 = v;
}

QVObj::QVObj(int64_t v) : QVObj() {
  Set(OT_S64, 8);
  value_.s64 = v;
}

QVObj::QVObj(uint64_t v) : QVObj() {
  Set(OT_U64, 8);
  value_.u64 = v;
}

QVObj::QVObj(float v) : QVObj() {
  Set(OT_F32, 4);
  value_.f32 = v;
}

QVObj::QVObj(double v) : QVObj() {
  Set(OT_F64, 8);
  value_.f64 = v;
}

QVObj::QVObj(const char* text) : QVObj() {
  Set(OT_STR, 8);
  value_.str = DuplicateText(text);
}

// Goes through a C string, so the text ends at its first embedded zero character.
QVObj::QVObj(const std::string& text) : QVObj(text.c_str()) {}

QVObj::QVObj(void* pointer) : QVObj() {
  Set(OT_PTR, 8);
  value_.ptr = pointer;
}

QVObj::QVObj(bool v) : QVObj() {
  Set(OT_BLN, 1);
  value_.bln = v;
}

QVObj::QVObj(const Map& map) : QVObj() {
  Map* copy = new Map(map);
  Set(OT_MAP, 8);
  value_.map = copy;
}

QVObj::QVObj(const QVObj& other) : QVObj() { CopyFrom(other); }

QVObj::QVObj(QVObj&& other) noexcept : QVObj() { Swap(other); }

QVObj& QVObj::operator=(const QVObj& other) {
  // Copy first: |other| may be an entry of this value's own map.
  QVObj copy(other);
  Swap(copy);
  return *this;
}

QVObj& QVObj::operator=(QVObj&& other) noexcept {
  if (this != &other) {
    // Takes the content out first, because |other| may be an entry of this value's own map; that
    // map is freed with |taken|, after the swap.
    QVObj taken(std::move(other));
    Swap(taken);
  }
  return *this;
}

void QVObj::Clear() {
  if (type_ == OT_STR) {
    delete[] value_.str;
  } else if (type_ == OT_MAP) {
    delete value_.map;
  }
  // Back to nil, so a second Clear frees nothing.
  Set(OT_NIL, 8);
}

void QVObj::CopyFrom(const QVObj& other) {
  // Only called on a nil value.
  switch (other.type_) {
    case OT_STR:
      value_.str = DuplicateText(other.value_.str);
      break;
    case OT_MAP:
      value_.map = new Map(*other.value_.map);
      break;
    default:
      value_ = other.value_;
      break;
  }
  // The kind is set last: if an allocation above throws, this value is still nil and owns nothing.
  type_ = other.type_;
  length_ = other.length_;
}

// Exchanges ownership along with the bits and allocates nothing, so it cannot fail.
void QVObj::Swap(QVObj& other) noexcept {
  std::swap(type_, other.type_);
  std::swap(value_, other.value_);
  std::swap(length_, other.length_);
}

// Never returns, which is why the accessors' default branches give no value.
void QVObj::ThrowTypeMismatch() const {
  LOG(LS_VERBOSE) << "QVObj type not match (kind " << type_ << ")";
  throw NumBaseException();
}

// The caller must have checked for a floating kind, as anything but OT_F32 is read as a double.
double QVObj::FloatingValue() const {
  return type_ == OT_F32 ? static_cast<double>(value_.f32) : value_.f64;
}

int32_t QVObj::ToInt32() const {
  switch (type_) {
    case OT_S32:
      return value_.s32;
    case OT_U32:
      return static_cast<int32_t>(value_.u32);
    case OT_S64:
      // Wide integers keep their low 32 bits, whereas floating values saturate: the integer
      // 4294967301 gives 5, the double 4294967301.0 gives 2147483647.
      return static_cast<int32_t>(static_cast<uint32_t>(value_.s64));
    case OT_U64:
      return static_cast<int32_t>(static_cast<uint32_t>(value_.u64));
    case OT_F32:
    case OT_F64:
      return SaturateToInt32(FloatingValue());
    case OT_BLN:
      return value_.bln ? 1 : 0;
    default:
      ThrowTypeMismatch();
  }
}

uint32_t QVObj::ToUInt32() const {
  switch (type_) {
    case OT_S32:
      return static_cast<uint32_t>(value_.s32);
    case OT_U32:
      return value_.u32;
    case OT_S64:
      return static_cast<uint32_t>(value_.s64);
    case OT_U64:
      return static_cast<uint32_t>(value_.u64);
    case OT_F32:
    case OT_F64:
      // Goes through int64, so negative values wrap instead of becoming 0: -1.0 gives 4294967295.
      return static_cast<uint32_t>(SaturateToInt64(FloatingValue()));
    case OT_BLN:
      return value_.bln ? 1 : 0;
    default:
      ThrowTypeMismatch();
  }
}

int64_t QVObj::ToInt64() const {
  switch (type_) {
    case OT_S32:
      return value_.s32;
    case OT_U32:
      return value_.u32;
    case OT_S64:
      return value_.s64;
    case OT_U64:
      // Values above the int64 range wrap to negative ones: 2^64 - 1 gives -1.
      return static_cast<int64_t>(value_.u64);
    case OT_F32:
    case OT_F64:
      return SaturateToInt64(FloatingValue());
    case OT_BLN:
      return value_.bln ? 1 : 0;
    default:
      ThrowTypeMismatch();
  }
}

float QVObj::ToFloat() const {
  switch (type_) {
    case OT_S32:
      return static_cast<float>(value_.s32);
    case OT_U32:
      return static_cast<float>(value_.u32);
    case OT_S64:
      return static_cast<float>(value_.s64);
    case OT_U64:
      return static_cast<float>(value_.u64);
    case OT_F32:
      return value_.f32;
    case OT_F64:
      return NarrowToFloat(value_.f64);
    case OT_BLN:
      return value_.bln ? 1.0f : 0.0f;
    default:
      ThrowTypeMismatch();
  }
}

double QVObj::ToDouble() const {
  switch (type_) {
    case OT_S32:
      return static_cast<double>(value_.s32);
    case OT_U32:
      return static_cast<double>(value_.u32);
    case OT_S64:
      return static_cast<double>(value_.s64);
    case OT_U64:
      return static_cast<double>(value_.u64);
    case OT_F32:
    case OT_F64:
      return FloatingValue();
    case OT_BLN:
      return value_.bln ? 1.0 : 0.0;
    default:
      ThrowTypeMismatch();
  }
}

bool QVObj::ToBool() const {
  switch (type_) {
    case OT_S32:
      return value_.s32 != 0;
    case OT_U32:
      return value_.u32 != 0;
    case OT_S64:
      return value_.s64 != 0;
    case OT_U64:
      return value_.u64 != 0;
    case OT_F32:
      // NaN differs from zero and so counts as true; negative zero counts as false.
      return value_.f32 != 0.0f;
    case OT_F64:
      return value_.f64 != 0.0;
    case OT_BLN:
      return value_.bln;
    default:
      ThrowTypeMismatch();
  }
}

const char* QVObj::ToCString() const {
  if (type_ != OT_STR) ThrowTypeMismatch();
  // The buffer still belongs to this value and is gone once the value is changed or destroyed.
  return value_.str;
}

void* QVObj::ToPointer() const {
  if (type_ != OT_PTR) ThrowTypeMismatch();
  return value_.ptr;
}

Map& QVObj::ToMap() {
  if (type_ != OT_MAP) ThrowTypeMismatch();
  return *value_.map;
}

const Map& QVObj::ToMap() const {
  if (type_ != OT_MAP) ThrowTypeMismatch();
  return *value_.map;
}

uint32_t QVObj::ParseUInt32() const {
  // Keeps the low 32 bits of the parsed number: "-1" gives 4294967295, "12abc" gives 12, and a
  // text without leading digits gives 0.
  if (type_ == OT_STR) return static_cast<uint32_t>(ParseDecimal(value_.str));
  return ToUInt32();
}

bool QVObj::ParseBool() const {
  if (type_ != OT_STR) return ToBool();
  std::string lower(value_.str);
  // The cast to unsigned char matters, since tolower is undefined for negative characters.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true") return true;
  if (lower == "false") return false;
  // Any other text counts by its leading number: "2" is true, "yes" is false.
  return ParseDecimal(value_.str) != 0;
}

std::string QVObj::ToString() const {
  switch (type_) {
    case OT_NIL:
      return "(nil)";
    case OT_S32:
      return std::to_string(value_.s32);
    case OT_U32:
      return std::to_string(value_.u32);
    case OT_S64:
      return std::to_string(value_.s64);
    case OT_U64:
      return std::to_string(value_.u64);
    case OT_F32:
    case OT_F64: {
      std::ostringstream out;
      // The classic locale fixes the point as decimal separator and adds no digit grouping. The
      // stream's default precision of six digits applies, so 1234567.0 becomes "1.23457e+06".
      out.imbue(std::locale::classic());
      out << FloatingValue();
      return out.str();
    }
    case OT_STR:
      return value_.str;
    case OT_PTR:
      // Only the low 32 bits of the address are printed, in decimal.
      return std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value_.ptr)));
    case OT_BLN:
      return value_.bln ? "true" : "false";
    case OT_MAP:
      return std::string();
  }
  return std::string();
}

bool QVObj::operator==(const QVObj& other) const {
  // Kinds are not converted, so an int32 5 and an int64 5 differ.
  if (type_ != other.type_) return false;
  switch (type_) {
    case OT_STR:
      return std::strcmp(value_.str, other.value_.str) == 0;
    case OT_MAP: {
      // The index operator adds a nil entry for each name this map lacks.
      Map& mine = *value_.map;
      for (const auto& [name, theirs] : *other.value_.map) {
        // Only the other map's names are checked: {a:1, b:2} equals {a:1}, but not the other way
        // round. Despite the const, a lookup can grow this map, so comparing needs the same
        // exclusion as writing.
        if (mine[name] != theirs) return false;
      }
      return true;
    }
    default:
      // Compares just the bytes in use. Floating values are therefore compared by bits: 0.0 and
      // -0.0 differ, and a NaN equals an identical NaN.
      return std::memcmp(value_.bytes, other.value_.bytes, length_) == 0;
  }
}

// Lays |other| over this value, going down only where both sides are maps; elsewhere the other
// side wins, even when it is nil. {a:1, m:{x:1}} merged with {a:2, m:{y:3}} gives {a:2, m:{x:1,
// y:3}}.
void QVObj::Merge(const QVObj& other) {
  if (type_ != OT_MAP || other.type_ != OT_MAP) {
    *this = other;
    return;
  }
  Map& mine = *value_.map;
  for (const auto& [name, theirs] : *other.value_.map) {
    // A missing name is created as nil here and filled by the branch below.
    QVObj& entry = mine[name];
    if (entry == QVObj::Nil) {
      entry = theirs;
    } else {
      entry.Merge(theirs);
    }
  }
}

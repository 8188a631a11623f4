// The system's one value type: a small tagged value that owns its text or nested
// map, copies deeply and converts among its numeric kinds on request.
//
// Threading: none inside. A value (and a Map) is used by one thread at a time;
// managers that share values copy them under their own locks. Equality and lookups
// with Map's index operator may insert nil entries, so even a read is a write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/NumBaseException.h"

class Map;

// The tags double as the type names of the command XML.
enum QVObjType : int32_t {
  OT_NIL = 0,
  OT_S32 = 1,
  OT_U32 = 2,
  OT_S64 = 3,
  OT_U64 = 4,
  OT_F32 = 5,
  OT_F64 = 6,
  OT_STR = 7,  // owned NUL-terminated text, never null
  OT_PTR = 8,  // pointer, not owned
  OT_BLN = 9,
  OT_MAP = 10,  // owned Map, never null
};

class QVObj {
 public:
  // OT_NIL, value bytes 0, length 8. Constant-initialised, so QVObj::Nil is usable
  // during static construction.
  constexpr QVObj() : type_(OT_NIL), value_{}, length_(8) {}
  QVObj(int32_t v);
  QVObj(uint32_t v);
  QVObj(int64_t v);
  QVObj(uint64_t v);
  QVObj(float v);
  QVObj(double v);
  // A heap copy of the text; a null pointer is taken as the empty text.
  QVObj(const char* text);
  QVObj(const std::string& text);
  // The pointer itself; the value does not own what it points to.
  QVObj(void* pointer);
  QVObj(bool v);
  // A new map holding a deep copy of every entry.
  QVObj(const Map& map);

  // Deep copy: texts are duplicated, maps rebuilt entry by entry.
  QVObj(const QVObj& other);
  // Takes over the other's text or map; the other is left nil.
  QVObj(QVObj&& other) noexcept;
  ~QVObj() { Clear(); }

  // Deep copy as the copy constructor. Safe when |other| lives inside this value.
  QVObj& operator=(const QVObj& other);
  QVObj& operator=(QVObj&& other) noexcept;

  // Frees an owned text or map; the value becomes nil.
  void Clear();

  QVObjType GetType() const { return type_; }
  // Kind tests: the integer kinds (OT_S32..OT_U64), the floating kinds, and every
  // kind the numeric accessors take (those and OT_BLN). Peer values are tested with
  // these before a throwing accessor reads them.
  bool IsInteger() const { return type_ >= OT_S32 && type_ <= OT_U64; }
  bool IsFloating() const { return type_ == OT_F32 || type_ == OT_F64; }
  bool IsNumeric() const { return IsInteger() || IsFloating() || type_ == OT_BLN; }
  // The number of value bytes that carry the payload: 4 for OT_S32, OT_U32 and
  // OT_F32, 1 for OT_BLN, 8 for the other kinds. Equality compares this many bytes.
  size_t GetLength() const { return length_; }

  // Numeric accessors accept OT_S32..OT_F64 and OT_BLN, and throw
  // NumBaseException for the other kinds. Integers narrow to their low bits.
  // Floating-point values are truncated toward zero; values beyond the target
  // range saturate at its limits and NaN gives 0 (ToUInt32 saturates to 64 bits
  // first, then keeps the low 32 bits, so -1.0 gives 0xFFFFFFFF).
  int32_t ToInt32() const;
  uint32_t ToUInt32() const;
  int64_t ToInt64() const;
  // Doubles beyond the range of float become +/- infinity.
  float ToFloat() const;
  // Exact for both floating kinds and for integers up to 2^53.
  double ToDouble() const;
  // Non-zero; for floating-point kinds not equal to 0.0 (NaN gives true).
  bool ToBool() const;

  // The value's own text, map or pointer; any other kind throws NumBaseException.
  const char* ToCString() const;
  void* ToPointer() const;
  Map& ToMap();
  const Map& ToMap() const;

  // As ToUInt32, and an OT_STR is read as a decimal integer the way atol does
  // (white space, optional sign, digits; no digits give 0; overflow saturates),
  // keeping the low 32 bits. OT_NIL, OT_PTR and OT_MAP throw.
  uint32_t ParseUInt32() const;
  // As ToBool, and an OT_STR is "true" or "false" in any letter case, or else a
  // decimal integer read as by ParseUInt32 that is true when non-zero.
  bool ParseBool() const;

  // "(nil)"; decimal integers; floating-point values as printf's %g (0.5,
  // 1.23457e+06); the whole text; a pointer's low 32 bits in decimal;
  // "true"/"false"; an empty string for a map.
  std::string ToString() const;

  // Different kinds are unequal; texts compare byte by byte; other scalars compare
  // their first GetLength() value bytes (so floats compare by bits). Maps: every
  // entry of |other| must equal the entry of the same name in this map, which is
  // looked up with Map's index operator and so inserted as nil when missing;
  // entries only this map has are ignored ({a:1,b:2} == {a:1} is true).
  bool operator==(const QVObj& other) const;
  bool operator!=(const QVObj& other) const { return !(*this == other); }

  // Overlays |other| onto this value: unless both are maps this value becomes a
  // deep copy of |other|; two maps are merged key by key, entries that are nil
  // here taking a copy of |other|'s entry and the rest merged recursively.
  void Merge(const QVObj& other);

  // The nil value against which lookups test for absence.
  static const QVObj Nil;

 private:
  // u64 comes first so that value-initialisation zeroes all eight bytes.
  union Value {
    uint64_t u64;
    int32_t s32;
    uint32_t u32;
    int64_t s64;
    float f32;
    double f64;
    char* str;
    void* ptr;
    bool bln;
    Map* map;
    unsigned char bytes[8];
  };
  static_assert(sizeof(Value) == 8, "the value field is 8 bytes");

  void Set(QVObjType type, size_t length) {
    type_ = type;
    length_ = length;
    value_.u64 = 0;
  }
  void CopyFrom(const QVObj& other);
  void Swap(QVObj& other) noexcept;
  // Widens a numeric kind to double, for the floating-point sources.
  double FloatingValue() const;
  [[noreturn]] void ThrowTypeMismatch() const;

  QVObjType type_;
  Value value_;
  size_t length_;
};

// Map and QVObj need each other; including one header gives both.
#include "core/Map.h"
